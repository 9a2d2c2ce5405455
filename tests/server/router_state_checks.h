#pragma once
// A Brenfo or Saldin switcher's state for the first-contact tests: scripted
// so that it shares nothing with a freshly set-up state picture, and the
// check that the picture holds it.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <string>

#include "model/state_picture.h"
#include "support/fake_switcher_peer.h"

// Output o fed from input (7 o + seed) mod n, inhibiting input (5 o + 1) mod
// n alone; input i named after seed and i.
inline void ScriptRouterState(FakeRouterState& st, int seed = 3) {
    const int n = static_cast<int>(st.crosspoints.size());
    for (int o = 0; o < n; ++o) {
        st.crosspoints[static_cast<size_t>(o)] = (o * 7 + seed) % n;
        auto& row = st.inhibits[static_cast<size_t>(o)];
        std::fill(row.begin(), row.end(), false);
        row[static_cast<size_t>((o * 5 + 1) % n)] = true;
    }
    for (int i = 0; i < st.sourceNames.size(); ++i)
        st.sourceNames[i] = FakeName8("s" + QByteArray::number(seed) + " " + QByteArray::number(i));
}

// Another routing for every table a panel holds: output o fed from input
// (7 o + seed) mod n and inhibiting input (5 o + seed) mod n alone, source
// and destination names after seed. With a seed other than 1 or 3 it shares
// no entry with ScriptRouterState's.
inline void ScriptAnotherRouting(FakeRouterState& st, int seed) {
    const int n = static_cast<int>(st.crosspoints.size());
    for (int o = 0; o < n; ++o) {
        st.crosspoints[static_cast<size_t>(o)] = (o * 7 + seed) % n;
        auto& row = st.inhibits[static_cast<size_t>(o)];
        std::fill(row.begin(), row.end(), false);
        row[static_cast<size_t>((o * 5 + seed) % n)] = true;
    }
    for (int i = 0; i < st.sourceNames.size(); ++i)
        st.sourceNames[i] = FakeName8("i" + QByteArray::number(seed) + " " + QByteArray::number(i));
    for (int o = 0; o < st.destinationNames.size(); ++o)
        st.destinationNames[o] = FakeName8("o" + QByteArray::number(seed) + " " + QByteArray::number(o));
}

// Every output's crosspoint and inhibit row, and every source name, are the
// switcher's.
inline void ExpectRouterState(const FakeRouterState& st, const StatePicture& picture) {
    const int n = static_cast<int>(st.crosspoints.size());
    for (int o = 0; o < n; ++o) {
        SCOPED_TRACE("output " + std::to_string(o));
        EXPECT_EQ(picture.CrosspointMap[static_cast<size_t>(o)].Source[0], st.crosspoints[static_cast<size_t>(o)]);
        QByteArray expected(n, '0');
        expected[(o * 5 + 1) % n] = '1';
        EXPECT_EQ(picture.InhibitMaps.Row(o).left(n), expected);
    }
    for (int i = 0; i < st.sourceNames.size(); ++i)
        EXPECT_EQ(picture.SourceLabelsByNumber[i], QString::fromLatin1(st.sourceNames[i])) << i;
}
