// The sum-change lines: which sources of an output's plain sum or priority
// set left or joined between two records, and which consoles hear of it.
#include <gtest/gtest.h>

#include <initializer_list>

#include "consoles/qlt/qlt_fixture.h"
#include "consoles/qlt/qlt_notices.h"
#include "consoles/qlt/qlt_record.h"
#include "model/state_picture.h"
#include "support/recording_ports.h"

namespace {

// A record from its plain and DSP sources of each set (0-based numbers).
CrosspointRecord Record(std::initializer_list<int> plain, std::initializer_list<int> dsp = {},
                        std::initializer_list<int> priorityPlain = {}, std::initializer_list<int> priorityDsp = {},
                        int level = -1) {
    // Plain and DSP sources lie in separate arrays, but SumCount covers both: Record({2}, {9})
    // gives Source[0] = 2, DspSource[0] = 9, DspCount 1 and SumCount 2.
    CrosspointRecord r;
    int i = 0;
    for (int s : plain) r.Source[static_cast<size_t>(i++)] = static_cast<qint16>(s);
    i = 0;
    for (int s : dsp) r.DspSource[static_cast<size_t>(i++)] = static_cast<qint16>(s);
    r.DspCount = static_cast<qint16>(dsp.size());
    r.SumCount = static_cast<quint8>(plain.size() + dsp.size());
    i = 0;
    // i runs on through both priority loops because the set shares one array: plain {7} and DSP
    // {8} give PrioritySource 7, 8 with PriorityDspCount 1 and PrioritySumCount 2.
    for (int s : priorityPlain) r.PrioritySource[static_cast<size_t>(i++)] = static_cast<qint16>(s);
    for (int s : priorityDsp) r.PrioritySource[static_cast<size_t>(i++)] = static_cast<qint16>(s);  // DSP after plain
    r.PriorityDspCount = static_cast<qint16>(priorityDsp.size());
    r.PrioritySumCount = static_cast<quint8>(priorityPlain.size() + priorityDsp.size());
    // Left at -1, the level follows from the priority set: 1 if it has entries, 0 if not. Cases
    // that need level 1 with an empty set, or level 2, pass it themselves.
    r.PriorityLevel = static_cast<quint8>(level >= 0 ? level : (r.PrioritySumCount > 0 ? 1 : 0));
    return r;
}

// QLT connections with the given (mode, protocol) in slots 1, 2, ...
struct Notices {
    // The members are built in this order and each refers to an earlier one, so t must stay first
    // and ports ahead of io.
    TestContext t;
    Model& model = t.ctx.model;
    RecordingPorts ports{model, t.ctx.io};
    Ports& io = ports.io;

    // Slot 0 stays unused, hence the extra table entry: nine settings make a table of ten with
    // slots 1 to 9 open. Mode and protocol are written after the open, so they hold whatever the
    // open puts into a record.
    explicit Notices(std::initializer_list<std::pair<int, int>> settings) {
        model.state.InputCount = model.state.OutputCount = 16;
        ResizeTolvexTables(model);
        for (int k = 0; k < 16; ++k) {
            model.state.SourceLabelsByNumber.push_back(QStringLiteral("In %1").arg(k + 1));
            model.state.DestinationLabelsByNumber.push_back(QStringLiteral("Out %1").arg(k + 1));
        }
        model.QLTConnections.resize(settings.size() + 1);
        int slot = 0;
        for (auto [mode, protocol] : settings) {
            ConsoleConnection& r = model.QLTConnections[static_cast<size_t>(++slot)];
            OpenConsoleRecord(r, QStringLiteral("10.0.0.%1").arg(slot));
            QLTSettings(r).TallyMode = mode;
            QLTSettings(r).TallyProtocol = protocol;
        }
        model.QLTSlotCount = model.QLTConnected = slot;
    }
    // Joins the slot's writes in the order they were made, so a comparison checks content and
    // order but not how the lines were split into writes.
    QByteArray writtenTo(int slot) const {
        QByteArray all;
        for (const auto& w : ports.consoles.written)
            if (w.slot == slot) all += w.bytes;
        return all;
    }
};

// A line is made of A, 1 for the priority set or 0 for the plain one, 1 for joined or 0 for left,
// then input and output as four 1-based digits each. Source 7 joining the priority set of output
// 11 thus gives A, 1, 1, 0008, 0012. Sources that left come before those that joined.
TEST(QltSumChanges, SourcesThatLeaveOrJoinAreReportedByTheSetsTheyBelongTo) {
    struct Case {
        const char* name;
        CrosspointRecord before;
        CrosspointRecord after;
        QByteArray lines;  // short forms, for output 12
    };
    const std::vector<Case> cases = {
        {"plain take replaces source 3 by 7", Record({2}), Record({6}), "A0000030012\r\nA0100070012\r\n"},
        {"sum on adds a source", Record({2}), Record({2, 4}), "A0100050012\r\n"},
        {"turn off removes them all, in order", Record({2, 4}), Record({}), "A0000030012\r\nA0000050012\r\n"},
        {"same sources in another order: no change", Record({2, 4}), Record({4, 2}), ""},
        {"DSP entries are never reported", Record({2}, {9}), Record({2}, {10, 11}), ""},
        {"level 0 to 1 with an empty priority set: the main sources join", Record({2, 4}),
         Record({2, 4}, {}, {}, {}, 1), "A1100030012\r\nA1100050012\r\n"},
        {"level 1 to 0 with an empty priority set: the main sources leave", Record({2, 4}, {}, {}, {}, 1),
         Record({2, 4}), "A1000030012\r\nA1000050012\r\n"},
        {"level 0 to 1: the priority set's plain sources join", Record({2}), Record({2}, {}, {7}, {8}),
         "A1100080012\r\n"},
        {"level 1 to 0: the old priority set leaves", Record({2}, {}, {7, 9}), Record({2}),
         "A1000080012\r\nA1000100012\r\n"},
        {"both priority: priority sets compared", Record({2}, {}, {7}), Record({3}, {}, {9}),
         "A1000080012\r\nA1100100012\r\n"},
        {"both priority, empty priority sets: main sets compared", Record({2}, {}, {}, {}, 1),
         Record({3}, {}, {}, {}, 1), "A1000030012\r\nA1100040012\r\n"},
        {"a level other than 0 or 1: nothing", Record({2}, {}, {}, {}, 2), Record({3}, {}, {}, {}, 2), ""},
    };
    for (const Case& c : cases) {
        Notices n({{1, 3}});
        SendQLTSumChanges(n.model, n.io, 11, c.before, c.after);
        EXPECT_EQ(n.writtenTo(1), c.lines) << c.name;
    }
}

// Bitmap 9 shares its lowest bit with 1 and 5 and still gets nothing, so testing that bit alone
// would not do.
TEST(QltSumChanges, ConsolesOfProtocol3GetTheShortOrLongFormByTheirBitmap) {
    // Bitmaps 1 and 5: short form; 3 and 7: short and long; others nothing;
    // any protocol but 3 nothing.
    Notices n({{1, 3}, {5, 3}, {3, 3}, {7, 3}, {9, 3}, {2, 3}, {0, 3}, {1, 0}, {3, 2}});
    n.model.state.SourceLabelsByNumber[6] = QStringLiteral("Microphone");  // cut to eight
    SendQLTSumChanges(n.model, n.io, 0, Record({}), Record({6}));
    const QByteArray shortForm = "A0100070001";
    // The names extend the short line instead of following on a line of their own, each filled or
    // cut to eight characters: Out 1 gets three blanks.
    const QByteArray longForm = shortForm + "[Micropho - Out 1   ]";
    const QByteArray expected[] = {shortForm, shortForm, longForm, longForm, "", "", "", "", ""};
    for (int slot = 1; slot <= 9; ++slot) {
        const QByteArray want = expected[slot - 1].isEmpty() ? QByteArray() : expected[slot - 1] + "\r\n";
        EXPECT_EQ(n.writtenTo(slot), want) << "slot " << slot;
    }
}

TEST(QltSumChanges, ClosedConnectionsKeepTheirSettingsButGetNothing) {
    Notices n({{1, 3}, {1, 3}, {1, 3}});
    // The closed slot lies between two open ones, so a loop that ended at the first closed slot
    // would leave slot 3 without its lines.
    CloseConsoleRecord(n.model.QLTConnections[2]);
    SendQLTSumChanges(n.model, n.io, 0, Record({}), Record({1}));
    SendQLTOptoRelayState(n.model, n.io, 40, 0, 1);
    SendQLTChannelOnOff(n.model, n.io, 0, 0, 1);
    EXPECT_EQ(n.writtenTo(1), n.writtenTo(3));
    // The channel change leaves no line here: mode 1 selects the sum and relay lines but not the
    // channel line.
    EXPECT_EQ(n.writtenTo(3), QByteArrayLiteral("A0100020001\r\nZ01:0001:1\r\n"));
    EXPECT_TRUE(n.writtenTo(2).isEmpty());
}

}  // namespace
