// The hardware inventory on the client port: the bytes of the state,
// configuration, description, version and status reports, who receives
// them, how a table that does not fit ends a sender, and what becomes of a
// client's state, configuration and description messages per family.
#include <gtest/gtest.h>

#include <QByteArray>
#include <functional>
#include <vector>

#include "client_tables_fixture.h"
#include "clients/client_inventory.h"
#include "clients/info_request.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "switchers/tolvex/builders.h"

// Sizes the frame table in the constructor, so a fixture is complete as soon as it exists and can
// also be created by hand inside a test. The two extra clients are member initialisers and are
// therefore added before that constructor body runs.
struct InventoryFixture : TablesFixture {
    StatePicture& st = model.state;
    InventoryFixture() { SizeFrameTable(model, base.io.log, 1); }

    FrameRecord& frame(int f) { return st.FrameTable[static_cast<size_t>(f)]; }
    SlotRecord& slot(int f, int s) { return frame(f).Slot[static_cast<size_t>(s)]; }
    PortRecord& port(int f, int s, int p) { return slot(f, s).Port[static_cast<size_t>(p)]; }

    // One frame of one card of one port of one address.
    void smallInventory() {
        // The values are chosen so that each field can be recognised in the report bytes, and
        // types above 127 show the split into pairs: 2000 is 15 * 128 + 80 and goes out as 50 0F.
        // The frame table must have been sized before, since the records are only filled in here.
        // The device's text is left empty on purpose, for the default text in the version report.
        st.FrameCount = 1;
        FrameRecord& f = frame(0);
        f.State = 1;
        f.Status = 21;
        f.SlotCount = 1;
        f.FrameType = 2000;
        f.ChannelFirst = 0;
        f.ChannelLast = 64;
        SlotRecord& s = slot(0, 0);
        s.State = 1;
        s.Status = 21;
        s.StatusWord = 5;
        s.PortCount = 1;
        s.CardType = 2020;
        s.VersionText = QStringLiteral("CPU");
        s.VersionCount = 1;
        s.Version[0] = {3, QStringLiteral("V1")};
        s.FirstInput = 1;
        s.FirstOutput = 2;
        s.FirstOpto = 0x3FFF;
        s.FirstRelay = 0;
        PortRecord& p = port(0, 0, 0);
        p.State = 1;
        p.Status = 20;
        p.AddressCount = 1;
        p.PortType = 2920;
        DeviceRecord& d = p.Device[0];
        d.State = 0;
        d.Status = 21;
        d.DeviceType = 100;
        d.Input = 5;
        d.Output = 17;
        d.Opto = 0x3FFF;
        d.Relay = 2;
    }
    // A slot per client type: an admitted router-control client is kvt.
    int panel = addClient(ctSoftPanel, true);
    // Not admitted, so it must get no report even while its pending bit is set.
    int unadmitted = addClient(ctKVT, false);

    // A length byte of 16, then the text padded with five blanks to those 16 characters.
    QByteArray notDefined() const { return QByteArrayLiteral("\x10") + QByteArrayLiteral("Not Defined     "); }
};

namespace {

// A fresh fixture inside a table-driven test.
struct FreshInventory : InventoryFixture {
    // The test body is pure virtual in the gtest base class, so an empty one is needed before a
    // fixture can be created as a local variable. SetUp and TearDown don't run for such an object;
    // all it needs comes from constructors. Each case gets its own model this way and sees nothing
    // of the case before.
    void TestBody() override {}
};

using Sender = void (*)(Model&, Ports&);

}  // namespace

// ---- The reports ----------------------------------------------------------------------

TEST_F(InventoryFixture, ReportsListEveryUnitInTheirLayout) {
    smallInventory();
    struct Case {
        const char* what;
        QByteArray built;
        QByteArray expected;
    };
    // The reports walk frames, slots, ports and addresses in nested order, and each level opens
    // with a count and the number of its first unit, here 1 and 0. Values of 14 bits go low seven
    // bits first: 0x3FFF becomes 7F 7F and the port type 2920 becomes 68 16. The description is
    // flat instead and has just a pair of channel values for each frame.
    const std::vector<Case> cases{
        {"state", BuildClientSwitcherState(model), framed({0xE1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 0})},
        {"configuration", BuildClientSwitcherConfig(model),
         framed({0xE2, 0, 1, 0, 1, 0, 1, 0, 2, 0, 0x7F, 0x7F, 0, 0, 1, 0, 1, 5, 0, 17, 0, 0x7F, 0x7F, 2, 0})},
        {"description", BuildClientDescription(model), framed({0xE4, 1, 0, 1, 0, 0, 64, 0})},
        {"version: an empty text is \"Not Defined\"", BuildClientVersionInfo(model),
         framed(bytes({0xE5, 0, 1, 0, 0x50, 0x0F, 1, 0, 0x64, 0x0F, 3}) + "CPU" + bytes({1, 0, 3, 0, 2}) + "V1" +
                bytes({1, 0, 0x68, 0x16, 1, 0, 0x64, 0}) + notDefined())},
        {"status", BuildClientSwitcherStatus(model), framed({0xF0, 0, 1, 0, 21, 1, 0, 21, 5, 0, 1, 0, 20, 1, 0, 21})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hex(c.built).toStdString(), hex(c.expected).toStdString());
    }
}

TEST_F(InventoryFixture, ReportsOfAFrameAsSizedAtStart) {
    // One frame of 21 cards of 32 ports, no addresses, nothing reported yet.
    EXPECT_EQ(BuildClientSwitcherState(model).size(), 6 + 3 * (1 + 21 + 672));
    // Four bytes of head and two of closing, two for the frame, ten for each of the 21 cards (four
    // channel pairs, port count, first port) and one address count for each of the 672 ports.
    EXPECT_EQ(BuildClientSwitcherConfig(model).size(), 6 + 2 + 210 + 672);
    // A card takes 23 bytes here: two of type, the 17 of the default text, and a count and a first
    // number for both its versions and its ports. A port takes four: its type, then the count and
    // first number of its addresses.
    EXPECT_EQ(BuildClientVersionInfo(model).size(), 4 + 4 + 21 * 23 + 672 * 4 + 2);
    EXPECT_TRUE(BuildClientVersionInfo(model).contains(notDefined()));

    st.FrameCount = 2;
    // Values above 127 show the order within a pair: 200 is 128 + 72 and goes out as 48 01, 300 is
    // 256 + 44 and goes out as 2C 02.
    frame(1).ChannelFirst = 200;
    frame(1).ChannelLast = 300;
    EXPECT_EQ(hex(BuildClientDescription(model)).toStdString(),
              hex(framed({0xE4, 1, 0, 2, 0, 0, 0, 0, 0x48, 1, 0x2C, 2})).toStdString());

    // More frames in use than the table holds: the twelve it holds.
    SizeFrameTable(model, base.io.log, 13);
    // The frame count in the model keeps its 13; only the report is held to the table's size, in
    // its count byte as well as in the units that follow.
    EXPECT_EQ(st.FrameCount, 13);
    const QByteArray state = BuildClientSwitcherState(model);
    EXPECT_EQ(static_cast<uint8_t>(state[2]), 12);
    EXPECT_EQ(state.size(), 6 + 3 * 12 * (1 + 21 + 672));
}

TEST_F(InventoryFixture, NetworkStatusSendsEightUnitsOfTwoPairs) {
    NetworkStatusRecord& n = st.NetworkStatus;
    n.FirstValue = 3;
    n.SecondValue = 4;
    // The second array's 300 needs a pair, while the values of the first array go out as single
    // bytes.
    n.Units[2] = {7, {5, 6}, {300, 0}};
    n.Units[9].UnitValue = 99;  // beyond the eight sent
    const QByteArray m = BuildClientNetworkStatus(model);
    // Six bytes of head, eight units of eight bytes and two closing bytes.
    ASSERT_EQ(m.size(), 72);
    EXPECT_EQ(m.left(6), bytes({0xF0, 10, 1, 3, 4, 8}));
    // Unit 2 starts 16 bytes after the head: its value 7, the count 2, then twice a single byte
    // and a pair, 5 with 300 (2C 02) and 6 with 0.
    EXPECT_EQ(m.mid(6 + 2 * 8, 8), bytes({7, 2, 5, 0x2C, 0x02, 6, 0, 0}));
    EXPECT_FALSE(m.contains(char(99)));
}

TEST_F(InventoryFixture, EachReportReachesItsRecipientsAndClearsTheirBit) {
    struct Case {
        const char* what;
        Sender sender;
        int code;
        bool everyClient;  // all admitted clients, else router-control clients only
    };
    // Only the version report also reaches the panel; the other five are for router-control
    // clients.
    const std::vector<Case> cases{
        {"version", &SendClientVersionInfo, reqVersion, true},
        {"state", &SendClientSwitcherState, reqState, false},
        {"status", &SendClientSwitcherStatus, reqStatus, false},
        {"configuration", &SendClientSwitcherConfig, reqConfiguration, false},
        {"network status", &SendClientNetworkStatus, reqNetworkStatus, false},
        {"description", &SendClientDescription, reqDescription, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshInventory x;
        // The KVT client is left out here, to show that an admitted router-control client gets the
        // reports without a pending bit.
        for (int s : {x.panel, x.unadmitted}) SetClientPending(x.client(s), c.code);

        x.model.SwitcherLinkFlags[0] = 0;
        c.sender(x.model, x.io);
        EXPECT_TRUE(x.sent.empty()) << "nothing while the link is down";
        // Matters most for the state and description senders: a client marked as described while
        // the link is down would later get states without a description.
        EXPECT_FALSE(x.client(x.kvt).DescriptionSent);

        x.model.SwitcherLinkFlags[0] = 1;
        c.sender(x.model, x.io);
        EXPECT_FALSE(x.sentTo(x.kvt).isEmpty()) << "a router-control client that never asked";
        EXPECT_EQ(x.sentTo(x.panel).isEmpty(), !c.everyClient);
        // The bit goes only with a delivery. A panel that a report skips keeps waiting, and so
        // does the client that is not admitted.
        EXPECT_EQ(IsClientPending(x.client(x.panel), c.code), !c.everyClient);
        EXPECT_TRUE(x.sentTo(x.unadmitted).isEmpty());
        EXPECT_TRUE(IsClientPending(x.client(x.unadmitted), c.code));
    }
}

TEST_F(InventoryFixture, TheStateGoesAfterTheDescriptionToClientsThatHaveNotHadIt) {
    smallInventory();
    const int second = addClient(ctKVT, true);
    // One client already has the description and one does not, so the sender has to choose what to
    // do with a mixed group.
    client(second).DescriptionSent = true;
    SendClientSwitcherState(model, io);
    const QByteArray description = BuildClientDescription(model);
    const QByteArray state = BuildClientSwitcherState(model);
    EXPECT_EQ(hex(sentTo(kvt)).toStdString(), hex(description + state).toStdString());
    EXPECT_EQ(hex(sentTo(second)).toStdString(), hex(description + state).toStdString())
        << "the description goes to every router-control client";
    EXPECT_TRUE(client(kvt).DescriptionSent);

    sent.clear();
    SendClientSwitcherState(model, io);
    EXPECT_EQ(sentTo(kvt), state) << "once described, only the state";

    // Pass-through: the server describes nothing.
    client(kvt).DescriptionSent = false;
    useSwitcher(swPassThru);
    sent.clear();
    SendClientDescription(model, io);
    EXPECT_TRUE(sent.empty());
    // The mark stays off because nothing was sent; it records a delivery, not an attempt.
    EXPECT_FALSE(client(kvt).DescriptionSent);
}

TEST_F(InventoryFixture, ATableThatDoesNotFitItsReportSendsNothing) {
    struct Case {
        const char* what;
        std::function<void(InventoryFixture&)> spoil;
        Sender sender;
        const char* where;
    };
    // Each case goes just past a limit of the tables or of the byte layout: 21 slots, 32 ports, 8
    // addresses, 16 version entries, 127 characters for a length held in seven bits, and no
    // negative channel. The error text names the sender that gave up.
    const std::vector<Case> cases{
        {"22 slots", [](InventoryFixture& x) { x.frame(0).SlotCount = 22; }, &SendClientSwitcherStatus,
         "Error Sending Status"},
        {"33 ports", [](InventoryFixture& x) { x.slot(0, 3).PortCount = 33; }, &SendClientSwitcherConfig,
         "Error Sending Switcher Configuration"},
        {"9 addresses", [](InventoryFixture& x) { x.port(0, 0, 0).AddressCount = 9; }, &SendClientVersionInfo,
         "Error Sending Version Info"},
        {"17 version entries", [](InventoryFixture& x) { x.slot(0, 0).VersionCount = 17; }, &SendClientVersionInfo,
         "Error Sending Version Info"},
        {"a text of 128 characters", [](InventoryFixture& x) { x.slot(0, 0).VersionText = QString(128, 'x'); },
         &SendClientVersionInfo, "Error Sending Version Info"},
        {"a negative channel", [](InventoryFixture& x) { x.slot(0, 0).FirstInput = -1; }, &SendClientSwitcherConfig,
         "Error Sending Switcher Configuration"},
        {"a negative channel range", [](InventoryFixture& x) { x.frame(0).ChannelLast = -2; }, &SendClientDescription,
         "Error Sending Description"},
        {"the state, while it is built", [](InventoryFixture& x) { x.frame(0).SlotCount = 22; },
         &SendClientSwitcherState, "Error Sending State to KVT - Decode Error "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshInventory x;
        // Without this mark the state sender would first send a description, and the check that
        // nothing was sent would fail for a reason that has nothing to do with the damaged table.
        x.client(x.kvt).DescriptionSent = true;
        SetClientPending(x.client(x.kvt), reqStatus);
        c.spoil(x);
        c.sender(x.model, x.io);
        // A sender must not leave a partial report behind: the bad entry may lie deep in the
        // table, yet no client may have received the units before it.
        EXPECT_TRUE(x.sent.empty());
        EXPECT_TRUE(x.errorLogged(QStringLiteral("KVT Message Error"), QLatin1String(c.where)))
            << x.errorLog().toStdString();
    }
}

// ---- A client's messages ----------------------------------------------------------------

namespace {

// A state message written by hand: first frame, then per frame (state,
// slots from first), per slot (state, ports from first), per port (state,
// addresses from first), addresses' states.
QByteArray ClientState(int firstFrame, const QByteArray& frames, int frameCount) {
    // The count stands before the first frame in the message, the reverse of the parameter order,
    // and nothing checks it against the frames passed in. Tests use that to write messages whose
    // counts are wrong.
    return framed(bytes({0xE1, 0, frameCount, firstFrame}) + frames);
}

}  // namespace

TEST_F(InventoryFixture, AClientsStateIsRelayedToATolvexSwitcherAsItCame) {
    // Counts that do not add up: only the checksum is tested.
    const QByteArray odd = ClientState(0, bytes({1, 5, 0}), 1);
    DecodeClientSwitcherState(model, io, odd, kvt);
    EXPECT_EQ(switcherBytes(), odd);
    EXPECT_EQ(eventTexts(), std::vector<QString>{"State Message"});
    EXPECT_EQ(frame(0).State, 0) << "nothing is stored";

    rec.switcher.written.clear();
    // Refused here, unlike a configuration, which a Tolvex switcher gets even when damaged.
    DecodeClientSwitcherState(model, io, withBadChecksum(odd), kvt);
    EXPECT_TRUE(switcherBytes().isEmpty());
    EXPECT_TRUE(errorLogged(QStringLiteral("State Message"), QStringLiteral("KVT Check Sum Error")));

    // While frame 0 has no slots nothing is looked at.
    frame(0).SlotCount = 0;
    DecodeClientSwitcherState(model, io, withBadChecksum(odd), kvt);
    DecodeClientSwitcherConfig(model, io, odd, kvt);
    DecodeClientDescription(model, io, odd, kvt);
    EXPECT_TRUE(switcherBytes().isEmpty());
    // Still the single line from the damaged message above: the slot test comes before the
    // checksum test, so the damaged message sent after it adds none.
    EXPECT_EQ(errorLines(QStringLiteral("KVT Check Sum Error")), 1);
}

TEST_F(InventoryFixture, OtherFamiliesStoreAClientsStatesAndSendTheirOwnStateMessage) {
    SizeFrameTable(model, base.io.log, 2);
    struct Case {
        const char* what;
        int family;
        QByteArray message;
        const char* line;  // empty: none
        bool stored;
    };
    // Frame 1: on line, one card (slot 2) of three ports from 4, the middle
    // one with one address.
    const QByteArray frame1 = bytes({1, 1, 2, 1, 3, 4, 1, 0, 0, 1, 1, 0, 1, 0, 0, 0});
    // Two frames starting at 1 would need a frame 2, which a table of two does not have, so the
    // message is refused before frame 1 is stored. A wrong length is milder: it is logged, but the
    // states are kept and passed on.
    const std::vector<Case> cases{
        {"frames 1 and 2 of two", swBrenfo, ClientState(1, frame1 + bytes({1, 0, 0}), 2), "Frame Size", false},
        {"frame 1 of two", swBrenfo, ClientState(1, frame1, 1), "", true},
        {"one byte too long", swSaldin, framed(bytes({0xE1, 0, 1, 1}) + frame1 + bytes({0})),
         "KVT Message Length Error", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshInventory x;
        SizeFrameTable(x.model, x.base.io.log, 2);
        x.useSwitcher(c.family);
        // The model has no address on this port while the message brings one. The address state
        // stored below therefore shows that the walk follows the message's counts and not the
        // model's.
        x.port(1, 2, 5).AddressCount = 0;
        DecodeClientSwitcherState(x.model, x.io, c.message, x.kvt);
        if (*c.line) {
            EXPECT_TRUE(x.errorLogged(QStringLiteral("State Message"), QLatin1String(c.line)))
                << x.errorLog().toStdString();
        }
        EXPECT_EQ(x.frame(1).State, c.stored ? 1 : 0);
        EXPECT_EQ(x.port(1, 2, 5).State, c.stored ? 1 : 0);
        // The message names port 6 with state 0, and port 7 lies past the three ports from 4.
        EXPECT_EQ(x.port(1, 2, 6).State, 0);
        EXPECT_EQ(x.port(1, 2, 7).State, 0) << "only the ports the message names";
        EXPECT_EQ(x.port(1, 2, 5).Device[0].State, c.stored ? 1 : 0);
        EXPECT_EQ(x.slot(1, 2).PortCount, kPortsPerSlot) << "the counts only drive the walk";
        EXPECT_EQ(x.port(1, 2, 5).AddressCount, 0);
        // The family is told only after a message has been stored, so a refused one causes neither
        // this call nor an event.
        EXPECT_EQ(x.rec.calls.contains(QStringLiteral("switcher state")), c.stored);
        EXPECT_EQ(x.eventTexts(), c.stored ? std::vector<QString>{"Received State Message"} : std::vector<QString>{});
        // A Brenfo switcher gets its own activity message, built from frame
        // 0 (nothing of it is on line here).
        const bool brenfoState = c.stored && c.family == swBrenfo;
        EXPECT_EQ(hex(x.switcherBytes()), brenfoState ? QStringLiteral("F0 00 00 00 00 00 00 00 FF") : QString());
    }
}

TEST_F(InventoryFixture, AClientsConfigurationGoesToATolvexSwitcherEvenDamaged) {
    const QByteArray config = framed({0xE2, 0, 1, 0, 1, 0, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0});
    // The checksum is spoilt on purpose: on this path the bytes go out as they came and no error
    // is logged.
    DecodeClientSwitcherConfig(model, io, withBadChecksum(config), kvt);
    EXPECT_EQ(switcherBytes(), withBadChecksum(config));
    EXPECT_EQ(eventTexts(), std::vector<QString>{"Config Message"});
    EXPECT_TRUE(errorLogEmpty());
}

TEST_F(InventoryFixture, ASaldinSystemKeepsTheFirstCardOfAClientsConfiguration) {
    useSwitcher(swSaldin);
    // One frame, one card (0) of two ports (from 0) with 3 and 0 addresses.
    QByteArray data =
        bytes({0xE2, 0, 1, 0, 1, 0}) + pair14(10) + pair14(20) + pair14(30) + pair14(40) + bytes({2, 0, 3});
    // Each address takes four pairs, input, output, opto and relay, so three of them add 24 bytes.
    // Outputs start at 100 to set them apart from the inputs.
    for (int a = 0; a < 3; ++a) data += pair14(a) + pair14(100 + a) + pair14(0x3FFF) + pair14(7);
    // The second port has no addresses and consists of its count alone. That makes 42 bytes, and
    // 44 with the two closing ones.
    data += bytes({0});
    const QByteArray config = framed(data);
    ASSERT_EQ(config.size(), 44);
    DecodeClientSwitcherConfig(model, io, config, kvt);
    const SlotRecord& kept = st.SaldinSlotConfig;
    EXPECT_EQ(kept.PortCount, 2);
    EXPECT_EQ(kept.FirstInput, 10);
    EXPECT_EQ(kept.FirstRelay, 40);
    EXPECT_EQ(kept.Port[0].AddressCount, 3);
    // The record list is sized to the addresses in the message. The ASSERT keeps the next line
    // from reading Device[2] in a shorter list.
    ASSERT_EQ(kept.Port[0].Device.size(), 3u);
    EXPECT_EQ(kept.Port[0].Device[2].Output, 102);
    EXPECT_EQ(kept.Port[1].AddressCount, 0);
    EXPECT_EQ(eventTexts(), std::vector<QString>{"Config Message"});
    EXPECT_TRUE(switcherBytes().isEmpty());
    EXPECT_TRUE(errorLogEmpty());

    // Addresses are numbered from the card's first port: with P0 = 1 the
    // second of two addresses is beyond its port's records.
    QByteArray shifted =
        bytes({0xE2, 0, 1, 0, 1, 0}) + pair14(1) + pair14(2) + pair14(3) + pair14(4) + bytes({1, 1, 2});
    // The two addresses land on records 0 + 1 = 1 and 1 + 1 = 2, while a port with two addresses
    // has only records 0 and 1. The failure comes in the middle of the message, so the kept card
    // may be replaced only after the whole message has been read.
    for (int a = 0; a < 2; ++a) shifted += pair14(a) + pair14(a) + pair14(a) + pair14(a);
    DecodeClientSwitcherConfig(model, io, framed(shifted), kvt);
    EXPECT_TRUE(errorLogged(QStringLiteral("KVT Message Error"), QStringLiteral("Error Receiving Config Message")));
    EXPECT_EQ(st.SaldinSlotConfig.FirstInput, 10) << "kept as it was";

    // A message one byte long: stored all the same.
    DecodeClientSwitcherConfig(model, io, framed(data + bytes({0})), kvt);
    EXPECT_TRUE(errorLogged(QStringLiteral("Configuration Message"), QStringLiteral("KVT Message Length Error")));
}

TEST_F(InventoryFixture, ABrenfoSwitcherTakesNothingFromAClientsConfigurationOrDescription) {
    useSwitcher(swBrenfo);
    // A marker value: had the configuration been stored, its first input, 1, would have replaced
    // it.
    st.SaldinSlotConfig.FirstInput = 77;
    DecodeClientSwitcherConfig(model, io, framed({0xE2, 0, 1, 0, 1, 0, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0}), kvt);
    DecodeClientDescription(model, io, framed({0xE4, 1, 0, 1, 0, 0, 0, 0}), kvt);
    EXPECT_EQ(st.SaldinSlotConfig.FirstInput, 77);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(switcherBytes().isEmpty());
    EXPECT_TRUE(errorLogEmpty());
    // Its checksum is tested all the same.
    DecodeClientDescription(model, io, withBadChecksum(framed({0xE4, 1, 0, 1, 0, 0, 0, 0})), kvt);
    EXPECT_TRUE(errorLogged(QStringLiteral("Description Message"), QStringLiteral("KVT Check Sum Error")));
}

TEST_F(InventoryFixture, AClientsDescriptionIsRelayedToATolvexSwitcher) {
    const QByteArray d = framed({0xE4, 1, 0, 1, 0, 0, 64, 0});
    DecodeClientDescription(model, io, d, kvt);
    // Sent on byte for byte, with the client's own checksum, rather than rebuilt from the model.
    EXPECT_EQ(switcherBytes(), d);
    EXPECT_EQ(eventTexts(), std::vector<QString>{"Description Message"});
}

// ---- The engine's answers ---------------------------------------------------------------

TEST_F(InventoryFixture, TheEngineAnswersTheInventoryKindsInItsOrder) {
    smallInventory();
    model.SwitcherDataReady = true;
    // The kinds are listed in another order than the answers checked below, so the order seen
    // there is the engine's own and not that of the request.
    const quint32 word1 =
        RequestWordFor(1, {reqVersion, reqStatus, reqState, reqDescription, reqConfiguration, reqClockInfo});
    const quint32 word2 = RequestWordFor(2, {reqNetworkStatus, reqDeviceIDInfo});
    ProcessClientInfoRequest(model, io, BuildTolvexInfoRequest(word1, word2, 0, 0x3FFF, 0), kvt);
    QByteArray firsts;
    // The first two bytes of a message are its code and subtype, enough to tell the answers apart:
    // status and network status share F0 and differ only in the second byte.
    for (const Sent& s : sent)
        if (s.slot == kvt) firsts += s.bytes.left(2);
    // E4 comes first and only once: the description marks the client as described, so the state
    // that follows doesn't bring a second one.
    EXPECT_EQ(hex(firsts).toStdString(), "E4 01 E5 00 E1 00 F0 00 F0 0A E2 00 ED 01 D9 7F");
    // Both words must end empty; a bit left over would mean a kind that was asked for and never
    // delivered.
    EXPECT_EQ(client(kvt).PendingMask.word(1), 0u);
    EXPECT_EQ(client(kvt).PendingMask.word(2), 0u);
    EXPECT_FALSE(errorLog().contains("Not yet answered")) << errorLog().toStdString();
}
