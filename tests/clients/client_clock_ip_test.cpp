// A client's clock, IP configuration, MCU and device-ID commands, and the
// clock and device-ID answers: what reaches the switcher byte for byte on
// each family, the event lines, and the bytes a client receives.
#include <gtest/gtest.h>

#include <QByteArray>
#include <vector>

#include "client_tables_fixture.h"
#include "clients/client_clock_ip.h"
#include "clients/client_device_ids.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "switchers/tolvex/builders.h"

namespace {

using Decoder = void (*)(Model&, Ports&, const QByteArray&, int);

}  // namespace

// The frame table needs an entry before these tests run: the IP configuration decoder ignores its
// message while frame 0 has no slots, and one test writes to that frame directly.
struct Commands : TablesFixture {
    Commands() { SizeFrameTable(model, base.io.log, 1); }
};

namespace {

// A fresh fixture inside a table-driven test.
struct FreshCommands : Commands {
    // GoogleTest leaves TestBody pure virtual, so an empty body is needed before an object can be
    // made by hand. SetUp and TearDown are not called for such an object; whatever it relies on
    // must be done in constructors.
    void TestBody() override {}
};

// The option word is in bytes 6 and 7, low part first. With both at 0x7F the log shows 8191, not
// the 16383 that fourteen set bits would make.
QByteArray MCUOptions(int low, int high) { return framed({0xE7, 0, 0, 0, 0, 0, low, high}); }

}  // namespace

// Each command is run on all four families with a fixture of its own. The relayed bytes must equal
// the client's frame, and no error line may appear, not even where the family is sent nothing.
TEST_F(Commands, EachCommandReachesTheSwitcherAsItCameOrNotAtAllByFamily) {
    struct Case {
        const char* what;
        Decoder decoder;
        QByteArray message;
        // What each family does: relayed (true) or not; the event line
        // written (empty: none).
        bool tolvexRelays;
        const char* tolvexEvent;
        bool merethRelays;
        // Used for Saldin as well as Brenfo. Neither is sent any of these commands, but some of
        // them are still logged.
        const char* brenfoEvent;
    };
    const std::vector<Case> cases{
        {"clock source", &DecodeClientClockMessage, framed({0xED, 1, 2}), true, "Received Clock Message", true, ""},
        {"clock rate", &DecodeClientClockConfig, framed({0xEF, 0, 5}), true, "Received Clock Config", true,
         "Received Clock Config"},
        {"clock source set", &DecodeClientClockConfig, framed({0xEF, 20, 2}), true, "Received Clock Message", true,
         "Received Clock Config"},
        {"another clock sub-type", &DecodeClientClockConfig, framed({0xEF, 7, 2}), true, "Received ", true,
         "Received Clock Config"},
        {"MAC address", &DecodeClientIPConfig, framed({0xCE, 0, 5, 1, 2, 3}), true, "Received IP MAC Address (Slot)",
         true, ""},
        {"IP sub-type without a name", &DecodeClientIPConfig, framed({0xCE, 0, 4, 1}), true, "Received ", true, ""},
        {"MCU options", &DecodeClientMCUOptions, MCUOptions(0x7F, 0x7F), true, "MCU Options: 8191", true,
         "MCU Options: 8191"},
        {"MCU sync", &DecodeClientMCUSync, framed({0xC6, 0, 3, 0, 1}), true, "Received MCU Sync, Type: 3", false, ""},
        {"device IDs, one record", &DecodeClientDeviceIDInfo, framed({0xD9, 127, 1, 0, 0, 0, 0}), true,
         "Received Device ID Message", true, "Received Device ID Message"},
    };
    for (const Case& c : cases) {
        for (int family : {swTolvex, swMereth, swBrenfo, swSaldin}) {
            SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(family));
            FreshCommands x;
            x.useSwitcher(family);
            c.decoder(x.model, x.io, c.message, x.kvt);
            // Tolvex and Mereth follow their own columns; for the other two families the
            // expression is always false.
            const bool relays = family == swTolvex ? c.tolvexRelays : family == swMereth && c.merethRelays;
            const char* event = family == swTolvex || (family == swMereth && relays) ? c.tolvexEvent : c.brenfoEvent;
            // Mereth logs the Tolvex line when it relays and nothing when it does not. MCU sync is
            // the one case where it does not.
            if (family == swMereth && !relays) event = "";
            EXPECT_EQ(x.switcherBytes(), relays ? c.message : QByteArray());
            EXPECT_EQ(x.eventTexts(), *event ? std::vector<QString>{QLatin1String(event)} : std::vector<QString>{});
            EXPECT_TRUE(x.errorLogEmpty()) << x.errorLog().toStdString();
        }
    }
}

// The first faulty property found ends a command, with nothing relayed and nothing in the event
// log. The location and text differ from decoder to decoder, so each case names its own pair.
TEST_F(Commands, DamagedOrMisshapenCommandsAreRefused) {
    struct Case {
        const char* what;
        Decoder decoder;
        QByteArray message;
        const char* location;
        const char* text;
    };
    const std::vector<Case> cases{
        {"clock source, bad checksum", &DecodeClientClockMessage, withBadChecksum(framed({0xED, 1, 2})),
         "Clock Message", "KVT Check Sum Error"},
        {"clock configuration of 6 bytes", &DecodeClientClockConfig, framed({0xEF, 20, 2, 0}), "Clock Message",
         "Length Error"},
        {"clock rate, bad checksum", &DecodeClientClockConfig, withBadChecksum(framed({0xEF, 0, 2})), "Clock Config",
         "KVT Check Sum Error"},
        {"IP configuration, bad checksum", &DecodeClientIPConfig, withBadChecksum(framed({0xCE, 0, 5})),
         "IP Config Message", "KVT Check Sum Error"},
        {"MCU options, bad checksum", &DecodeClientMCUOptions, withBadChecksum(MCUOptions(1, 0)), "MCU Options",
         "Tolvex Check Sum Error"},
        {"MCU options too short for its word", &DecodeClientMCUOptions, framed({0xE7, 0, 0, 0, 0}), "KVT Message Error",
         "Error Receiving MCU Options"},
        {"MCU sync, bad checksum", &DecodeClientMCUSync, withBadChecksum(framed({0xC6, 0, 3})), "MCU Sync Message",
         "KVT Check Sum Error"},
        {"device IDs, bad checksum", &DecodeClientDeviceIDInfo, withBadChecksum(framed({0xD9, 127, 0})),
         "Device ID Command", "KVT Check Sum Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshCommands x;
        c.decoder(x.model, x.io, c.message, x.kvt);
        EXPECT_TRUE(x.switcherBytes().isEmpty());
        EXPECT_TRUE(x.events.empty());
        EXPECT_TRUE(x.errorLogged(QLatin1String(c.location), QLatin1String(c.text))) << x.errorLog().toStdString();
    }
    // An IP configuration while frame 0 has no slots: ignored without a line.
    model.state.FrameTable[0].SlotCount = 0;
    // The same damaged frame is reported as a checksum error in the table above. Its silence here
    // shows that the slot count is looked at before the checksum.
    DecodeClientIPConfig(model, io, withBadChecksum(framed({0xCE, 0, 5})), kvt);
    EXPECT_TRUE(errorLogEmpty());
    EXPECT_TRUE(switcherBytes().isEmpty());
}

// Byte 2 is 0 for a table and 1 for a single record. Only the table is followed by a request,
// which is also noted as outstanding; the single record in the family test is relayed alone.
TEST_F(Commands, ADeviceIdTableCommandIsFollowedByARequestForTheTable) {
    // One record from index 0, ten bytes long. The three 0, 8 pairs are 1024 each (8 * 128).
    const QByteArray table = framed({0xD9, 127, 0, 1, 0, 0, 0, 4, 2, 0, 0, 0, 8, 0, 8, 0, 8, 0, 0});
    DecodeClientDeviceIDInfo(model, io, table, kvt);
    EXPECT_EQ(hex(switcherBytes()).toStdString(),
              hex(table + BuildTolvexInfoRequest(0, RequestWordFor(2, {reqDeviceIDInfo}), 0, 0x3FFF, 0)).toStdString());
    EXPECT_TRUE(IsRequestOutstanding(model.requests, reqDeviceIDInfo));
}

// The sender first looks at the link and keeps the request if it is down. Otherwise it builds both
// clock messages before anything is sent, then clears the request.
TEST_F(Commands, ClockInformationGoesToTheClientsThatAskedInOneSend) {
    model.state.ClockSource = 2;
    model.state.ClockRate = 5;
    const int other = addClient(ctKVT, true);
    SetClientPending(client(kvt), reqClockInfo);

    model.SwitcherLinkFlags[0] = 0;
    SendClientClockInfo(model, io);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(IsClientPending(client(kvt), reqClockInfo));

    model.SwitcherLinkFlags[0] = 1;
    SendClientClockInfo(model, io);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].slot, kvt);
    // Two complete frames in one send: the source, with checksum 1 + 2 = 3, and the rate, with
    // checksum 0 + 5 = 5.
    EXPECT_EQ(sent[0].bytes, bytes({0xED, 0x01, 0x02, 0x03, 0xFF, 0xEF, 0x00, 0x05, 0x05, 0xFF}));
    EXPECT_FALSE(IsClientPending(client(kvt), reqClockInfo));
    EXPECT_TRUE(sentTo(other).isEmpty());

    // A clock source beyond a byte ends the sender before anything goes.
    model.state.ClockSource = 300;
    SetClientPending(client(kvt), reqClockInfo);
    SendClientClockInfo(model, io);
    // Still the one send from before: a source that cannot be built holds back the rate as well.
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(errorLogged(QStringLiteral("KVT Message Error"), QStringLiteral("Error Sending Clock Message")));
}

// This sender serves the one slot it is given and does not look at the link itself, so the answers
// go out although the flag is 0. Its caller has to test the link first.
TEST_F(Commands, EachClientAskingForDeviceIdsGetsTheWholeTableOfItsOwn) {
    StatePicture& st = model.state;
    DeviceIdRecord& d = st.DeviceIdTable[2];
    d.Source = 0x3FFF;
    d.Trim = 1024;
    d.Fader = 129;
    d.Pan = 1024;
    d.DeviceByte1 = 7;
    d.DeviceByte2 = 9;
    const int other = addClient(ctAutomation, true);
    model.SwitcherLinkFlags[0] = 0;  // the engine has tested the link
    for (int slot : {kvt, other}) {
        SetClientPending(client(slot), reqDeviceIDInfo);
        SendClientDeviceIDInfo(model, io, 0, kDeviceIdCount - 1, slot);
        EXPECT_FALSE(IsClientPending(client(slot), reqDeviceIDInfo));
    }
    ASSERT_EQ(sent.size(), 2u);
    const QByteArray& m = sent[0].bytes;
    EXPECT_EQ(m, sent[1].bytes);
    EXPECT_EQ(sent[1].slot, other);
    // Nine header bytes, 8191 records of ten bytes, the checksum and 0xFF. The count is in the
    // header as 0x7F, 0x3F (63 * 128 + 127).
    ASSERT_EQ(m.size(), 11 + 10 * 8191);
    EXPECT_EQ(m.left(9), bytes({0xD9, 127, 0, 0x7F, 0x3F, 0, 0, 4, 2}));
    // Record 2 starts after two records of ten bytes. Source 0x3FFF gives 0x7F, 0x7F, trim and pan
    // 1024 give 0, 8, and fader 129 gives 1, 1; the two single bytes come last.
    EXPECT_EQ(m.mid(9 + 20, 10), bytes({0x7F, 0x7F, 0, 8, 1, 1, 0, 8, 7, 9}));
    EXPECT_EQ(static_cast<uint8_t>(m.back()), 0xFF);

    // A table that does not fit: nothing sent, the bit stays.
    d.Fader = -1;
    SetClientPending(client(kvt), reqDeviceIDInfo);
    SendClientDeviceIDInfo(model, io, 0, kDeviceIdCount - 1, kvt);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_TRUE(IsClientPending(client(kvt), reqDeviceIDInfo));
    EXPECT_TRUE(errorLogged(QStringLiteral("KVT Message Error"), QStringLiteral("Error Sending Device ID Info")));
}
