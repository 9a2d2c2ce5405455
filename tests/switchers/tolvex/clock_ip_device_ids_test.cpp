// The switcher's clock, IP configuration, MCU sync and device-ID messages:
// what is kept, which request each clears, who receives them, the lines.
#include <gtest/gtest.h>

#include <vector>

#include "label_recording.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "support/test_support.h"
#include "switchers/tolvex/decoders.h"

using namespace label_test;

// One decoder set-up that serves both as the base of the fixture and as a fresh local object for
// each case of a table test. The member order matters: ctx refers into t, and out and st are both
// built from ctx, so t has to stay first.
struct ClockIpBench {
    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingDecoderPorts out{ctx};
    StatePicture& st = ctx.model.state;

    // Loads the request words, then marks the IP and network requests by hand, so that a later
    // check that one was cleared has something to clear. reqClockInfo is not marked here, yet the
    // tests count on it being outstanding after this set-up. The client kKvtAsking starts out
    // waiting for the clock and device-ID information.
    ClockIpBench() {
        SizeFrameTable(ctx.model, out.io.log, 1);
        LoadTolvexRequestWords(ctx.model.requests);
        MarkRequestOutstanding(ctx.model.requests, reqIPConnectStatusSlot);
        MarkRequestOutstanding(ctx.model.requests, reqIPConnectStatusPort);
        for (int code : {reqIPAddrConfigPort, reqIPServerConfigPort, reqMACAddressPort, reqNetworkStatus})
            MarkRequestOutstanding(ctx.model.requests, code);
        AddClients(ctx, {reqClockInfo, reqDeviceIDInfo});
        ctx.model.SwitcherDataReady = true;
        ctx.model.SwitcherLinkFlags[0] = 1;
    }
    // Tells whether the server itself still waits for an answer. What a single client waits for is
    // kept separately and read with IsClientPending; one can be cleared without the other.
    bool outstanding(int code) const { return IsRequestOutstanding(ctx.model.requests, code); }
    void clock(const QByteArray& m) { DecodeTolvexClockMessage(ctx.model, out.io, m); }
    void clockConfig(const QByteArray& m) { DecodeTolvexClockConfig(ctx.model, out.io, m); }
    void deviceIds(const QByteArray& m) { DecodeTolvexDeviceIDInfo(ctx.model, out.io, m); }
};

// Deriving from the bench lets test bodies call clock(), clockConfig() and deviceIds() directly.
// Table tests ignore these inherited members and build their own ClockIpBench.
struct SmallMessages : ::testing::Test, ClockIpBench {};

namespace {

// Builds a whole message from a command and 7-bit data. done() adds two closing bytes, the
// checksum and a final byte, so two data bytes give the five-byte message and three give the
// six-byte one.
QByteArray Bytes(int command, std::initializer_list<int> data) {
    Frame f(command);
    for (int b : data) f.u7(b);
    return f.done();
}

}  // namespace

// ---- Clock ------------------------------------------------------------------------

TEST_F(SmallMessages, TheClockSourceIsKeptFromAFiveByteClockMessage) {
    // The source is the second data byte, here 2; the leading 1 is not what gets stored.
    clock(Bytes(0xED, {1, 2}));
    EXPECT_EQ(st.ClockSource, 2);
    EXPECT_FALSE(outstanding(reqClockInfo));
    EXPECT_EQ(out.events, QStringList{"Received Clock Message"});
    // The message goes to the asking client and also to one that never asked, as well as to a
    // restoring one. Panels get nothing.
    EXPECT_EQ(out.passes.back(), (std::vector<int>{kKvt, kKvtAsking, kRestoring}));
    EXPECT_FALSE(IsClientPending(Client(ctx, kKvtAsking), reqClockInfo));

    // Out of range: reported and kept all the same.
    clock(Bytes(0xED, {1, 5}));
    EXPECT_TRUE(HasErrorLine(out.log, "Clock Message", "Invalid clock (5)"));
    EXPECT_EQ(st.ClockSource, 5);

    // Six bytes: passed on, nothing else.
    MarkRequestOutstanding(ctx.model.requests, reqClockInfo);
    out.events.clear();
    // The 3 sits where a five-byte message has its source, so a decoder that ignored the length
    // would replace the stored 5.
    clock(Bytes(0xED, {1, 3, 0}));
    // One pass for each of the three messages in this test, so the six-byte one was forwarded too.
    EXPECT_EQ(out.passes.size(), 3u);
    EXPECT_EQ(st.ClockSource, 5);
    EXPECT_TRUE(outstanding(reqClockInfo));
    EXPECT_TRUE(out.events.isEmpty());
}

TEST_F(SmallMessages, ClockConfigurationBySubType) {
    // The first data byte is the sub-type: 0 carries a clock rate and 20 a clock source, each in
    // the second byte. Only the source form clears reqClockInfo; a rate leaves it outstanding.
    struct Case {
        const char* what;
        QByteArray message;
        int rate;    // ClockRate afterwards
        int source;  // ClockSource afterwards
        bool cleared;
        const char* event;  // null: none
        const char* line;   // location|text, empty: none
    };
    // An unknown sub-type still writes an event, but with nothing after "Received ", while a
    // message of the wrong length writes an error line and no event.
    const std::vector<Case> cases{
        {"rate 127: no line", Bytes(0xEF, {0, 127}), 127, 0, false, "Received Clock Config", ""},
        {"rate 21: reported and kept", Bytes(0xEF, {0, 21}), 21, 0, false, "Received Clock Config",
         "Clock Config|Invalid clock rate (21)"},
        {"source 2", Bytes(0xEF, {20, 2}), 0, 2, true, "Received Clock Message", ""},
        {"source 4: reported and kept", Bytes(0xEF, {20, 4}), 0, 4, true, "Received Clock Message",
         "Clock Message|Invalid clock (4)"},
        {"another sub-type stores nothing", Bytes(0xEF, {5, 9}), 0, 0, false, "Received ", ""},
        {"six bytes", Bytes(0xEF, {20, 2, 0}), 0, 0, false, nullptr, "Clock Message|Length Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new bench for each case, because the expected zeros and the single event and pass hold
        // only if no earlier case has left anything behind.
        ClockIpBench x;
        x.clockConfig(c.message);
        EXPECT_EQ(x.st.ClockRate, c.rate);
        EXPECT_EQ(x.st.ClockSource, c.source);
        EXPECT_EQ(x.outstanding(reqClockInfo), !c.cleared);
        EXPECT_EQ(x.out.events, c.event ? QStringList{QLatin1String(c.event)} : QStringList{});
        EXPECT_EQ(x.out.passes.size(), 1u) << "passed on whatever follows";
        // A text such as "Clock Config|Invalid clock rate (21)" splits into two parts, location
        // and text. An empty one never gives two, which selects the check that no error line was
        // written.
        const QStringList line = QString::fromLatin1(c.line).split(QLatin1Char('|'));
        if (line.size() == 2) {
            EXPECT_TRUE(HasErrorLine(x.out.log, line[0], line[1])) << ErrorLines(x.out.log).join('\n').toStdString();
        } else {
            EXPECT_TRUE(ErrorLines(x.out.log).isEmpty()) << ErrorLines(x.out.log).join('\n').toStdString();
        }
    }
}

// ---- IP configuration and MCU sync -----------------------------------------------------

TEST_F(SmallMessages, IPConfigurationClearsTheRequestOfItsSubType) {
    // The sub-type decides both the name in the event line and the request that is cleared. A code
    // of -1 stands for a sub-type with neither.
    struct Case {
        int subTypeByte;
        const char* name;
        int code;  // -1: none
    };
    // 0x4A is 0x0A with bit 6 set, and is still expected to count as the slot's connection status.
    // Sub-type 4 has no name, so its event is just "Received ".
    const std::vector<Case> cases{
        {0, "IP Address Configuration (Slot)", reqIPAddrConfigSlot},
        {1, "IP Address Configuration (Port)", reqIPAddrConfigPort},
        {3, "IP Server Configuration (Port)", reqIPServerConfigPort},
        {6, "IP MAC Address (Port)", reqMACAddressPort},
        {0x4A, "IP Connection Status (Slot)", reqIPConnectStatusSlot},
        {11, "IP Connection Status (Port)", reqIPConnectStatusPort},
        {4, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subTypeByte);
        ClockIpBench x;
        // The case without a request still needs a valid code to set up the asking client;
        // reqIPAddrConfigSlot merely fills that place and is not checked afterwards.
        AddClients(x.ctx, {c.code < 0 ? reqIPAddrConfigSlot : c.code});
        // A copy taken before decoding, so that the unnamed sub-type can be shown to change no
        // request word at all.
        const RequestMasks before = x.ctx.model.requests;
        DecodeTolvexIPConfig(x.ctx.model, x.out.io, Bytes(0xCE, {0, c.subTypeByte, 1, 2, 3}));
        EXPECT_EQ(x.out.events, QStringList{QStringLiteral("Received ") + QLatin1String(c.name)});
        EXPECT_EQ(x.out.passes.back(), (std::vector<int>{kKvt, kKvtAsking, kRestoring}));
        if (c.code >= 0) {
            EXPECT_FALSE(x.outstanding(c.code));
            EXPECT_FALSE(IsClientPending(Client(x.ctx, kKvtAsking), c.code));
        } else {
            // Request words are numbered from 1, so the loop includes kRequestWordCount itself.
            for (int w = 1; w <= kRequestWordCount; ++w)
                EXPECT_EQ(x.ctx.model.requests.InfoRequestMask.word(w), before.InfoRequestMask.word(w));
        }
    }
    // Not set up: nothing at all. A bad checksum: the line, nothing asked.
    st.FrameTable[0].SlotCount = 0;
    DecodeTolvexIPConfig(ctx.model, out.io, Bytes(0xCE, {0, 0}));
    EXPECT_TRUE(out.passes.empty());
    // The frame has to count as set up again, otherwise the damaged message would be dropped
    // before its checksum is looked at.
    st.FrameTable[0].SlotCount = 1;
    QByteArray damaged = Bytes(0xCE, {0, 0});
    // The checksum is the last byte but one.
    damaged[damaged.size() - 2] = 0x7F;
    DecodeTolvexIPConfig(ctx.model, out.io, damaged);
    EXPECT_TRUE(HasErrorLine(out.log, "IP Configuration", "Tolvex Check Sum Error"));
    // A failed checksum does not make the server send anything to the switcher, such as a request
    // to repeat the message.
    EXPECT_TRUE(out.switcher.written.empty());
    EXPECT_TRUE(out.events.isEmpty());
}

TEST_F(SmallMessages, MCUSyncIsPassedOnAndLogged) {
    DecodeTolvexMCUSync(ctx.model, out.io, Bytes(0xC6, {0, 3, 0, 1}));
    EXPECT_EQ(out.events, QStringList{"Received MCU Sync Message - Type: 3, Data: 1"});
    EXPECT_EQ(out.passes.back(), (std::vector<int>{kKvt, kKvtAsking, kRestoring}));
}

// ---- Device IDs --------------------------------------------------------------------------

namespace {

// One device record as sent. The words are source, trim, fader and pan in that order, and the
// bytes are DeviceByte1 and DeviceByte2.
struct DeviceIdRow {
    int id;  // ignored in mode 0
    std::vector<int> words;
    std::vector<int> bytes;
};

// Mode 0 sends the first ID once and the records follow on from it; modes 1 and 2 put an ID before
// each record instead. The two counts are written as given and not compared with the rows, so a
// caller with rows of another size must pass matching counts.
QByteArray DeviceIds(int mode, int first, const std::vector<DeviceIdRow>& records, int words = 4, int bytes = 2) {
    Frame f(0xD9);
    f.u7(127).u7(mode).u14(static_cast<int>(records.size()));
    if (mode == 0) f.u14(first);
    f.u7(words).u7(bytes);
    for (const DeviceIdRow& r : records) {
        if (mode == 1 || mode == 2) f.u14(r.id);
        for (int w : r.words) f.u14(w);
        for (int b : r.bytes) f.u7(b);
    }
    return f.done();
}

// Builds a message that holds IDs without device values. The flag of an entry is sent in mode 3
// only; in other modes, such as 10, it is left out and being listed is what counts.
QByteArray IdList(int mode, const std::vector<std::pair<int, int>>& entries) {
    Frame f(0xD9);
    f.u7(127).u7(mode).u14(0).u14(static_cast<int>(entries.size()));
    for (const auto& [id, flag] : entries) {
        f.u14(id);
        if (mode == 3) f.u7(flag);
    }
    return f.done();
}

}  // namespace

TEST_F(SmallMessages, DeviceRecordsAreStoredWithTheirSourceChangesLogged) {
    // Sources are stored from zero but logged from one with four digits: the stored 20 appears as
    // 0021 and 21 as 0022.
    deviceIds(DeviceIds(1, 0, {{7, {20, 1024, 2048, 0}, {5, 6}}, {300, {21, 1024, 100, 2048}, {1, 2}}}));
    const DeviceIdRecord& d = st.DeviceIdTable[7];
    EXPECT_EQ(d.Source, 20);
    EXPECT_EQ(d.Fader, 2048);
    EXPECT_EQ(d.DeviceByte1, 5);
    EXPECT_EQ(d.DeviceByte2, 6);
    EXPECT_EQ(st.DeviceIdTable[300].Source, 21);
    EXPECT_EQ(out.events, (QStringList{"Device ID: 7 source changed to: 0021", "Device ID: 300 source changed to: 0022",
                                       "2 Device ID Info - Type:1"}));
    EXPECT_FALSE(outstanding(reqDeviceIDInfo));
    // Modes 1 to 3 go to router-control clients and multi-panels; no bit.
    EXPECT_EQ(out.passes.back(), (std::vector<int>{kKvt, kKvtAsking, kMultiPanel, kRestoring}));
    // The server's own request is cleared, but the asking client goes on waiting, since single
    // records do not answer a request for the table.
    EXPECT_TRUE(IsClientPending(Client(ctx, kKvtAsking), reqDeviceIDInfo));

    // A whole table (32 records or more) changes sources without a line; it
    // goes to the clients that asked and to reloading ones.
    out.events.clear();
    // The records run from ID 0, so the 41st lands on ID 40. Device 7 changes from 20 to 9 on the
    // way, and even that gives no line.
    std::vector<DeviceIdRow> table(41, DeviceIdRow{0, {9, 1024, 1024, 1024}, {0, 0}});
    deviceIds(DeviceIds(0, 0, table));
    EXPECT_EQ(st.DeviceIdTable[40].Source, 9);
    EXPECT_EQ(out.events, QStringList{"41 Device ID Info - Type:0"});
    // Unlike mode 1, kKvt is left out because it did not ask, and the asking client is now served.
    EXPECT_EQ(out.passes.back(), (std::vector<int>{kKvtAsking, kRestoring}));
    EXPECT_FALSE(IsClientPending(Client(ctx, kKvtAsking), reqDeviceIDInfo));
}

TEST_F(SmallMessages, OutOfRangeDeviceValuesAreReportedAndReplaced) {
    struct Case {
        std::vector<int> words;
        const char* line;
        int field;  // 0 source, 1 trim, 2 fader, 3 pan
        int stored;
    };
    // A bad source becomes 0x3FFF, a value that is itself accepted without a line, as the second
    // case shows. Bad trim, fader and pan values all become 1024. The double space after "Trim"
    // belongs to the expected text.
    const std::vector<Case> cases{
        {{8197, 1024, 0, 0}, "Invalid Input - Device ID 4 (8197)", 0, 0x3FFF},
        {{0x3FFF, 1024, 0, 0}, "", 0, 0x3FFF},
        {{1, 1000, 0, 0}, "Invalid Trim  - Device ID 4 (1000)", 1, 1024},
        {{1, 1024, 2049, 0}, "Invalid Fader - Device ID 4 (2049)", 2, 1024},
        {{1, 1024, 0, 3000}, "Invalid Pan - Device ID 4 (3000)", 3, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ClockIpBench x;
        // Mode 0 starting at ID 4, so the 0 in the row is not sent and the error lines name device
        // 4.
        x.deviceIds(DeviceIds(0, 4, {{0, c.words, {0, 0}}}));
        const DeviceIdRecord& d = x.st.DeviceIdTable[4];
        // The order must match the numbering of Case::field.
        const std::vector<int> fields{d.Source, d.Trim, d.Fader, d.Pan};
        EXPECT_EQ(fields[static_cast<size_t>(c.field)], c.stored);
        if (*c.line) {
            EXPECT_TRUE(HasErrorLine(x.out.log, "Device ID Info", c.line))
                << ErrorLines(x.out.log).join('\n').toStdString();
        } else {
            EXPECT_TRUE(ErrorLines(x.out.log).isEmpty());
        }
    }
}

TEST_F(SmallMessages, IdListsMarkWhichIdsArePresent) {
    // Device 9 is marked beforehand and missing from the list. The total of 3 instead of 4 shows
    // that a mode 10 list replaces the earlier marks.
    st.DeviceIdTable[9].Present = 1;
    deviceIds(IdList(10, {{1, 0}, {2, 0}, {8191, 0}}));
    int present = 0;
    for (const DeviceIdRecord& d : st.DeviceIdTable) present += d.Present;
    EXPECT_EQ(present, 3);
    EXPECT_EQ(st.DeviceIdTable[8191].Present, 1);
    EXPECT_TRUE(out.passes.back().empty()) << "mode 10 goes to no client";

    // Mode 3 changes only the devices it lists: 1 is unmarked, 5 is marked, and 2 keeps the mark
    // it got from the mode 10 list.
    deviceIds(IdList(3, {{1, 0}, {5, 1}}));
    EXPECT_EQ(st.DeviceIdTable[1].Present, 0) << "mode 3 takes the flag byte";
    EXPECT_EQ(st.DeviceIdTable[5].Present, 1);
    EXPECT_EQ(st.DeviceIdTable[2].Present, 1);
    EXPECT_EQ(out.events, (QStringList{"3 Device ID Info - Type:10", "2 Device ID Info - Type:3"}));
}

TEST_F(SmallMessages, FrequentUpdatesAreLoggedOnlyAsTheGainSettingsSay) {
    // LogGains comes first: when it is on, the text goes to the event log and no activity row
    // appears, even with DisplayGains on. DisplayGains alone gives the row, and with both off the
    // update leaves no trace in either.
    struct Case {
        bool logGains;
        bool displayGains;
        bool eventLine;
        bool listRow;
    };
    for (const Case& c :
         std::vector<Case>{{true, true, true, false}, {false, true, false, true}, {false, false, false, false}}) {
        SCOPED_TRACE(c.logGains * 2 + c.displayGains);
        ClockIpBench x;
        x.ctx.model.settings.LogGains = c.logGains;
        x.ctx.model.settings.DisplayGains = c.displayGains;
        x.ctx.model.settings.SerialPortNumber = 3;
        x.deviceIds(DeviceIds(2, 0, {{7, {0x3FFF, 1024, 1000, 1024}, {0, 0}}}));
        EXPECT_EQ(x.out.events.contains("1 Device ID Info - Type:2"), c.eventLine);
        EXPECT_EQ(x.out.log.activity.size(), c.listRow ? 1u : 0u);
        if (c.listRow) {
            EXPECT_EQ(x.out.log.activity[0].text, QStringLiteral("1 Device ID Info - Type:2"));
            EXPECT_EQ(x.out.log.activity[0].address, QStringLiteral("Switcher COM3"));
        }
        // The settings affect logging only; the new fader value is stored in each case.
        EXPECT_EQ(x.st.DeviceIdTable[7].Fader, 1000);
    }
}

TEST_F(SmallMessages, ADeviceIdMessageThatDoesNotFitIsStoredAsFarAsItGoes) {
    // One byte too many: stored, reported, the table still counts as missing.
    Frame f(0xD9);
    // Written out by hand: one record with four words and two bytes for device 7, followed by a
    // third byte that the announced counts do not cover.
    f.u7(127).u7(1).u14(1).u7(4).u7(2).u14(7).u14(30).u14(1024).u14(0).u14(0).u7(0).u7(0).u7(0);
    deviceIds(f.done());
    EXPECT_EQ(st.DeviceIdTable[7].Source, 30);
    EXPECT_TRUE(HasErrorLine(out.log, "Device ID Info", "Message Length Error"));
    EXPECT_TRUE(outstanding(reqDeviceIDInfo));
    // The source change is logged while the record is stored, but the closing "1 Device ID Info"
    // line is missing because the length check failed.
    EXPECT_EQ(out.events, QStringList{"Device ID: 7 source changed to: 0031"});

    // An ID beyond the table ends the decoding.
    deviceIds(DeviceIds(0, 8191, {{0, {1, 1024, 0, 0}, {0, 0}}, {0, {2, 1024, 0, 0}, {0, 0}}}));
    EXPECT_EQ(st.DeviceIdTable[8191].Source, 1);
    EXPECT_TRUE(HasErrorLine(out.log, "Switcher Message Error", "Error Receiving Device ID Info: Error # 9"));
    EXPECT_TRUE(outstanding(reqDeviceIDInfo));
}
