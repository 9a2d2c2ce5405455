// First contact in every family when the switcher's answer is cut short:
// the whole server against each family's fake switcher, on loopback TCP or
// a pseudo-terminal, the poll cycle driven tick by tick (one second = four
// ticks, the loop turned between them).
//
// Each case asks: once the switcher answers whole again, how many seconds
// until clients are told "ready", and does every table of the state picture
// hold the switcher's values (none left from start-up)? The fakes' tables
// are scripted so that no start-up value matches them.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <functional>
#include <random>
#include <string>

#include "base/bytes.h"
#include "model/client_table.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "model/settings.h"
#include "model/family/switcher_decoding.h"
#include "support/fake_brenfo_switcher.h"
#include "support/fake_saldin_switcher.h"
#include "support/fake_tolvex_full_state.h"
#include "support/fake_tolvex_switcher.h"
#include "support/family_link_server.h"
#include "support/test_support.h"
#include "router_state_checks.h"

namespace {

constexpr int kComPort = 9;

enum class Cut {
    // The switcher stops after part of its answer and is back 8 s later;
    // the link is kept (a serial line).
    LinkKept,
    // The switcher closes the TCP connection after part of its answer; the
    // server makes it again.
    LinkClosed,
    // Line noise (with stray poll answers in it) for 6 s before the
    // switcher answers at all (TCP).
    NoiseFirst,
};

const char* NameOf(Cut cut) {
    switch (cut) {
    case Cut::LinkKept: return "cut, the link kept";
    case Cut::LinkClosed: return "cut, the link closed and made again";
    case Cut::NoiseFirst: return "noise first";
    }
    return "";
}

// Bytes of line noise: random, with the poll answer 0xF4 among them, and
// without the negative acknowledge (a Saldin switcher's opens a box).
QByteArray Noise(std::mt19937& random, int n) {
    QByteArray out;
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < n; ++i) {
        int b = byte(random);
        if (b == msgNack) b = msgAck;
        out.append(static_cast<char>(b));
    }
    out.append(static_cast<char>(msgAck));
    return out;
}

// The part of a full answer the switcher sends before it stops: for Brenfo
// it stops in the middle of its inhibit rows (they come last).
int AnswersBeforeTheCut(int family, int held) { return family == swBrenfo ? held - 100 : held / 2; }

// Runs one case on a server of family `type` against its fake; expectState
// checks the state picture against the fake's tables.
template <class Fake>
void RunCase(int type, Cut cut, const std::function<void(Fake&)>& script,
             const std::function<void(const Fake&, const StatePicture&)>& expectState, int maxSeconds = 4) {
    using Server = FamilyLinkServer<Fake>;
    const auto line = cut == Cut::LinkKept ? Server::Line::Serial : Server::Line::Tcp;
    Server s(type, kComPort, line, false);
    if (line == Server::Line::Serial && !s.serialReady) return;  // socat is needed for the serial link
    script(s.sw);
    auto client = s.client(ctKVT);
    std::mt19937 random(65);

    if (cut == Cut::NoiseFirst)
        s.sw.setSwitchedOn(false);
    else
        s.sw.holdAnswers(true);
    if (line == Server::Line::Serial) {
        ASSERT_TRUE(s.openSerial());
    }
    ASSERT_TRUE(s.connectAndAsk());

    if (cut == Cut::NoiseFirst) {
        for (int i = 0; i < 6; ++i) {
            s.sw.send(Noise(random, 300));
            s.second();
        }
        EXPECT_EQ(client->pollAnswer(), '\xF1');
        s.sw.setSwitchedOn(true);
    } else {
        // The answer to the request for everything waits at the switcher;
        // part of it goes out, then the switcher stops.
        ASSERT_TRUE(s.sw.waitFor([&] { return s.sw.heldAnswers() > 0; }));
        s.settle();
        s.sw.releaseAnswers(AnswersBeforeTheCut(type, s.sw.heldAnswers()));
        s.sw.discardHeldAnswers();
        s.sw.holdAnswers(false);
        if (cut == Cut::LinkClosed) {
            s.sw.dropConnection();
            s.settle();
        } else {
            s.sw.setSwitchedOn(false);
            for (int i = 0; i < 8; ++i) s.second();
            EXPECT_EQ(client->pollAnswer(), '\xF1') << "a state with parts missing is not served";
            EXPECT_FALSE(s.ctx.model.SwitcherDataReady);
            s.sw.setSwitchedOn(true);
        }
    }

    // The switcher answers whole from here on: seconds until "ready".
    int seconds = 0;
    while (!s.ctx.model.SwitcherDataReady && seconds < 30) {
        s.second();
        s.sw.waitFor([&] { return s.ctx.model.SwitcherDataReady; }, 100);
        ++seconds;
    }
    // After noise, a request that no byte of an answer followed is asked
    // again two switcher ticks after it went out, and the whole answer
    // follows: a few seconds more.
    const int limit = cut == Cut::NoiseFirst ? std::max(maxSeconds, 8) : maxSeconds;
    EXPECT_LE(seconds, limit) << "asked again as soon as the switcher speaks whole messages";
    ASSERT_TRUE(s.ctx.model.SwitcherDataReady);
    EXPECT_EQ(client->pollAnswer(), '\xF4');
    EXPECT_EQ(s.ctx.model.requests.InfoRequestMask.word(1), 0u);
    EXPECT_EQ(s.ctx.model.requests.InfoRequestMask.word(2), 0u);
    EXPECT_FALSE(s.ctx.model.AwaitingSwitcherData);
    expectState(s.sw, s.ctx.model.state);
}

constexpr int kTolvexChannels = 8;

// Every output's crosspoint, inhibit row and source name are the Tolvex
// system's.
void ExpectTolvexState(const FakeTolvexSystem& system, const StatePicture& picture) {
    for (int o = 0; o < system.channels; ++o) {
        SCOPED_TRACE("output " + std::to_string(o));
        EXPECT_EQ(picture.CrosspointMap[static_cast<size_t>(o)].Source[0], system.sourceOf(o));
        const QByteArray row = picture.InhibitMaps.Row(o);
        ASSERT_GT(row.size(), o);
        EXPECT_EQ(row[o], '1');
        EXPECT_EQ(row.count('1'), 1);
        EXPECT_EQ(picture.SourceLabelsByNumber[o], QString::fromLatin1(FakeTolvexLabel("Src ", o)));
    }
}

}  // namespace

// A switcher whose answer was cut short is asked again as soon as it speaks
// whole messages again, in every family, and its state is served only once
// every part of it has come.
TEST(FirstContactCutShort, EveryFamilyIsAskedAgainAndReadyOnlyWithTheWholeState) {
    for (const Cut cut : {Cut::LinkKept, Cut::LinkClosed, Cut::NoiseFirst}) {
        {
            SCOPED_TRACE(std::string("Tolvex, ") + NameOf(cut));
            const FakeTolvexSystem system = FakeTolvexSystemOf(kTolvexChannels);
            RunCase<FakeTolvexSwitcher>(
                swTolvex, cut, [&](FakeTolvexSwitcher& sw) { ScriptFullState(sw, system); },
                [&](const FakeTolvexSwitcher&, const StatePicture& picture) { ExpectTolvexState(system, picture); });
        }
        {
            SCOPED_TRACE(std::string("Brenfo, ") + NameOf(cut));
            RunCase<FakeBrenfoSwitcher>(
                swBrenfo, cut, [](FakeBrenfoSwitcher& sw) { ScriptRouterState(sw.state()); },
                [](const FakeBrenfoSwitcher& sw, const StatePicture& picture) {
                    ExpectRouterState(sw.state(), picture);
                });
        }
        {
            SCOPED_TRACE(std::string("Saldin, ") + NameOf(cut));
            RunCase<FakeSaldinSwitcher>(
                swSaldin, cut, [](FakeSaldinSwitcher& sw) { ScriptRouterState(sw.state()); },
                [](const FakeSaldinSwitcher& sw, const StatePicture& picture) {
                    ExpectRouterState(sw.state(), picture);
                });
        }
    }
}

// At 8,196 channels: the state is asked for again on the new connection and
// is whole after its transfer time and a few seconds.
TEST(FirstContactCutShort, ALargeTolvexSystemCutByAClosedLinkIsWholeAfterItsTransfer) {
    const FakeTolvexSystem system = FakeTolvexSystemOf(8196);
    RunCase<FakeTolvexSwitcher>(
        swTolvex, Cut::LinkClosed, [&](FakeTolvexSwitcher& sw) { ScriptFullState(sw, system); },
        [&](const FakeTolvexSwitcher&, const StatePicture& picture) { ExpectTolvexState(system, picture); }, 10);
}

// What each family's reader reports of a call: a whole message of its own
// (the poll answer, an answer, a report), bytes of no switcher message (data
// bytes, a frame cut short, a command byte the link has no message for, the
// server's own poll coming back) and a message still arriving.
TEST(SwitcherReaderReport, EachFamilyTellsWhatItTook) {
    using M = SwitcherRead::Message;
    const QByteArray tolvexTake = bytes({0xFE, 0x04, 0x00, 0x05, 0x00, 0x0A, 0x00, 0xFF});
    const struct Case {
        int family;
        const char* what;
        QByteArray buffer;
        M message;
        bool foreign;
        qsizetype arriving;  // left at the front after the call
    } cases[] = {
        // clang-format off
        {swTolvex, "the poll answer", bytes({0xF4}), M::PollAnswer, false, 0},
        {swTolvex, "a take report", tolvexTake, M::Report, false, 0},
        {swTolvex, "data bytes, then a take", bytes({0x05, 0x06}) + tolvexTake, M::Report, true, 0},
        {swTolvex, "the server's poll coming back", bytes({0xF5}), M::None, true, 0},
        {swTolvex, "an unknown command byte", framed({0x81, 0x01}), M::None, true, 0},
        {swTolvex, "a take on its way", tolvexTake.left(5), M::None, false, 5},
        {swTolvex, "an abandoned start, then the poll answer", bytes({0xFE, 0x04, 0xF4}), M::PollAnswer, true, 0},
        {swTolvex, "a crosspoint map page", framed({0xF6, 0x04, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x08}), M::Answer, false, 0},
        {swBrenfo, "the poll answer", bytes({0xF4}), M::PollAnswer, false, 0},
        {swBrenfo, "a frame cut short by the poll answer", bytes({0xFE, 0x04, 0xF4}), M::PollAnswer, true, 0},
        {swBrenfo, "the server's request coming back, then the poll answer", bytes({0xF2, 0xF4}), M::PollAnswer, true, 0},
        {swBrenfo, "a message on its way", bytes({0xF6, 0x01, 0x02}), M::None, false, 3},
        {swSaldin, "the poll answer", bytes({0xF4}), M::PollAnswer, false, 0},
        {swSaldin, "one data byte", bytes({0x41, 0xF4}), M::None, true, 0},
        {swSaldin, "a message only the server sends", bytes({0xE7, 0x01, 0x01, 0xFF}), M::None, true, 0},
        {swSaldin, "a message on its way", bytes({0xF6, 0x01}), M::None, false, 2},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.family) + ", " + c.what);
        TestContext t;
        t.ctx.model.settings.SwitcherType = static_cast<qint16>(c.family);
        t.ctx.BindFamily();
        t.ctx.io.family().decoding().SetupState(t.ctx.model);
        QByteArray rx = c.buffer;
        const SwitcherRead read = t.ctx.io.family().decoding().DecodeSwitcherMessage(t.ctx.model, t.ctx.io, rx);
        EXPECT_EQ(read.message, c.message);
        EXPECT_EQ(read.foreign > 0, c.foreign);
        EXPECT_EQ(read.arriving, c.arriving);
    }
}
