// The channel configuration message from the switcher: the dispatch by
// sub-type, the supplemental configuration of the frame inventory, the
// input and output channel attributes and the sample-rate conversion flags.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "channel_bench.h"
#include "switchers/tolvex/builders.h"
#include "switchers/tolvex/channel_config.h"
#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/frame_reader.h"

using namespace channel_test;

namespace {

// ---- Supplemental configuration frames ----

// One address record: the 14 fields of its first 28 bytes (as 14-bit words;
// the 28-bit value as its two halves), the key count and the aux values.
struct Address {
    // The position of a word matters, because a later test replaces one by index. Words 1 and 2
    // are the low and high halves of the 28-bit value, and each of the others fills one field.
    std::vector<int> words{1, 5, 3, 10, 20, 30, 31, 2, 3, 4, 40, 50, 51, 60};
    int keys = 12;
    std::vector<int> aux{};
};
// One port of a card. An empty address list is valid and sends a port that has a type but no
// device records.
struct Port {
    int type;
    std::vector<Address> addresses;
};
// One slot's worth of ports, numbered upwards from firstPort: three ports with firstPort 30 are
// ports 30, 31 and 32.
struct Card {
    int firstPort;
    std::vector<Port> ports;
};
// One frame's block. Its cards go to consecutive slots from firstSlot, while the frame itself is
// given by the block's position in the message: the second block is frame 1, whatever its location
// says.
struct FrameBlock {
    int location;
    int firstSlot;
    std::vector<Card> cards;
};

// Builds a supplemental configuration message of nested blocks: frames, cards, ports, addresses.
// Each level carries the count of the next, taken from the vector sizes, so the counts agree with
// the contents and a test bends the length afterwards with Longer or Damaged.
QByteArray Supplemental(int subType, const std::vector<FrameBlock>& frames) {
    FrameBuilder b(0xD0);
    b.u14(subType).u7(static_cast<int>(frames.size())).u7(0);
    for (const FrameBlock& f : frames) {
        b.u14(f.location).u7(static_cast<int>(f.cards.size())).u7(f.firstSlot);
        for (const Card& s : f.cards) {
            b.u7(static_cast<int>(s.ports.size())).u7(s.firstPort);
            for (const Port& p : s.ports) {
                b.u14(p.type).u7(static_cast<int>(p.addresses.size()));
                for (const Address& a : p.addresses) {
                    for (int w : a.words) b.u14(w);
                    b.u7(a.keys).u7(static_cast<int>(a.aux.size()));
                    for (int v : a.aux) b.u14(v);
                }
            }
        }
    }
    return b.finish();
}

// Sizes frame 0 (every port with its eight address records).
void SizeInventory(ChannelBench& b, int frames = 1) {
    // Only the frames asked for get device records. Those beyond keep their slots and ports but
    // have no records to write to, which one test relies on to make the decoder fail.
    for (int f = 0; f < frames; ++f)
        for (SlotRecord& s : b.state().FrameTable[static_cast<size_t>(f)].Slot)
            for (PortRecord& p : s.Port) p.Device.resize(kAddressesPerPort);
    b.state().FrameCount = static_cast<qint16>(frames);
}

// The fields of one device record as a line, in message order.
QString Fields(const DeviceRecord& d) {
    // Makes 22 numbers. The 28-bit value is one number here but two entries in Address::words, so
    // from the third number on, the positions are one lower than in that list.
    QStringList f;
    // clang-format off
    for (int v : {int(d.SupplementalType), int(d.SupplementalValue), int(d.DeviceLocation), int(d.Console),
                  int(d.DeviceId1), int(d.DeviceId2), int(d.InputDisplayList), int(d.OutputDisplayList),
                  int(d.Template), int(d.SupplementalInput), int(d.MixMinusOnLine), int(d.MixMinusOffline),
                  int(d.PollPacing), int(d.KeyCount), int(d.Aux1), int(d.Aux2), int(d.Aux3), int(d.Aux4),
                  int(d.Aux5), int(d.Aux6), int(d.Aux7), int(d.Aux8)})
        f << QString::number(v);
    // clang-format on
    return f.join(QLatin1Char(' '));
}

// ---- Channel attribute frames ----

// One attribute record: its words, then its bytes.
struct AttributeRow {
    // The row's own sizes are sent as its word and byte counts, so a test can send fewer or more
    // than the decoder knows.
    std::vector<int> words;
    // When left empty, a byte count of zero is still sent.
    std::vector<int> bytes{};
};

// Builds an attributes message for channels from first on, 0-based. Sub-type 10 carries inputs, 20
// and 21 carry outputs, and all share this layout.
QByteArray Attributes(int subType, int first, const std::vector<AttributeRow>& records) {
    FrameBuilder b(0xD0);
    b.u14(subType).u14(static_cast<int>(records.size())).u14(first);
    for (const AttributeRow& r : records) {
        b.u7(static_cast<int>(r.words.size()));
        for (int w : r.words) b.u14(w);
        b.u7(static_cast<int>(r.bytes.size()));
        for (int v : r.bytes) b.u7(v);
    }
    return b.finish();
}

// Sub-type 12 has one byte per input and no counts inside the records, so its length follows from
// the number of flags alone.
QByteArray SampleRates(int first, const std::vector<int>& flags) {
    FrameBuilder b(0xD0);
    b.u14(12).u14(static_cast<int>(flags.size())).u14(first);
    for (int f : flags) b.u7(f);
    return b.finish();
}

// The eleven message words come first, in message order, so index n of the split line is word n of
// the record. The sample-rate flag and the label follow, which an attributes message does not
// carry.
QString Fields(const InputChannelRecord& r) {
    QStringList f;
    for (int v : {int(r.ChannelLocation), int(r.SecondWord), int(r.ChannelType), int(r.AssociatedOutput), int(r.OptoOn),
                  int(r.OptoOff), int(r.OptoCough), int(r.OptoCue), int(r.OptoOffLed), int(r.RelayOn), int(r.RelayOff),
                  int(r.SampleRateConversion)})
        f << QString::number(v);
    return f.join(QLatin1Char(' ')) + QLatin1Char(' ') + r.LocalLabel;
}

// The nine message words come first, in order, then the relay control byte. The last two numbers
// and the label are not in the message: the numbers are cleared when a record is stored and the
// label is kept.
QString Fields(const OutputChannelRecord& r) {
    QStringList f;
    for (int v : {int(r.ChannelLocation), int(r.AuxId), int(r.ThirdWord), int(r.ChannelType), int(r.AssociatedInput),
                  int(r.AssociatedOutput), int(r.AssociatedRelay), int(r.MixMinusOut), int(r.MixMinusSource),
                  int(r.RelayControl), int(r.MmState), int(r.MmSource)})
        f << QString::number(v);
    return f.join(QLatin1Char(' ')) + QLatin1Char(' ') + r.LocalLabel;
}

// Goes through the dispatching decoder, so each test also covers the choice of handler by
// sub-type.
void DecodeChannelConfig(ChannelBench& b, const QByteArray& m) { DecodeTolvexChannelConfig(b.ctx.model, b.io, m); }

}  // namespace

// ---- Dispatch ---------------------------------------------------------------------

TEST(TolvexChannelConfig, SubTypesWithoutARowAreIgnoredWholly) {
    // The last value, 138, has the same low seven bits as sub-type 10. It would be taken for input
    // attributes if only the low byte were compared.
    for (int subType : {2, 11, 22, 10 + 128}) {
        SCOPED_TRACE(subType);
        ChannelBench b;
        // Had one of these been handled as input attributes, this request would be cleared and
        // location 5 stored for input 0.
        b.outstanding(reqInputChannelConfig);
        DecodeChannelConfig(b, Attributes(subType, 0, {{{5}}}));
        EXPECT_TRUE(b.receivers().empty());
        EXPECT_TRUE(b.errors().isEmpty());
        EXPECT_TRUE(b.events().isEmpty());
        EXPECT_EQ(b.state().InputChannelTable[0].ChannelLocation, 0);
        EXPECT_TRUE(b.isOutstanding(reqInputChannelConfig));
    }
    // Every sub-type with a row answers its own request.
    for (const ChannelConfigKind& k : ChannelConfigKinds()) {
        SCOPED_TRACE(k.subType);
        EXPECT_NE(k.decoder, nullptr);
        EXPECT_NE(k.forward, nullptr);
    }
}

// ---- Supplemental configuration ------------------------------------------------------

TEST(TolvexSupplementalConfig, OneDeviceRecordAtItsAddress) {
    using enum ChannelBench::Slot;
    ChannelBench b;
    SizeInventory(b);
    // This is the very record the message writes. Only its third aux value is left alone, because
    // the message carries two.
    DeviceRecord& untouched = b.state().FrameTable[0].Slot[4].Port[2].Device[0];
    untouched.Aux3 = 77;
    b.outstanding(reqSupplementalConfig);
    Address a;
    a.aux = {100, 0x3FFF};
    // From the outside in: location 12, slot 4, port 2 of type 5, one address. The second aux
    // value, 0x3FFF, is accepted without an error line.
    const QByteArray m = Supplemental(0, {{12, 4, {{2, {{5, {a}}}}}}});
    ASSERT_EQ(m.size(), 50);

    DecodeChannelConfig(b, m);

    const DeviceRecord& d = b.state().FrameTable[0].Slot[4].Port[2].Device[0];
    EXPECT_EQ(Fields(d), "1 49157 10 20 30 31 2 3 4 40 50 51 60 12 100 16383 77 0 0 0 0 0");  // 5 + 3 * 16384
    EXPECT_EQ(b.state().FrameTable[0].Location, 12);
    EXPECT_EQ(b.state().FrameTable[0].Slot[4].Port[2].PortType, 5);
    EXPECT_TRUE(b.errors().isEmpty()) << b.errors().join(QLatin1Char('\n')).toStdString();
    // A message with exactly one address names its place. The slot is counted from 1, but port and
    // address are counted from 0.
    EXPECT_EQ(b.events(), QStringList{"Supplemental Configuration(S:5 P:2 A:0)"});
    EXPECT_FALSE(b.isOutstanding(reqSupplementalConfig));
    EXPECT_EQ(b.receivers(), (std::vector<int>{kKvt, kKvtAsking}));  // the restoring one is skipped
}

TEST(TolvexSupplementalConfig, EachAddressFieldAtAndBeyondItsLimit) {
    struct Case {
        // Must be 3 or more, because the table of field readers below has no function for the
        // first three words.
        int word;   // index into Address::words
        int value;  // sent
        int kept;   // stored
        const char* line;
    } cases[] = {
        {3, 256, 256, nullptr},
        {3, 257, 0x3FFF, "Supplemental Config | Invalid location - F:1 S:3 P:1 A:1 (257)"},
        {4, 256, 256, nullptr},
        {4, 300, 0x3FFF, "Supplemental Config | Invalid Console - F:1 S:3 P:1 A:1 (300)"},
        {4, 0x3FFF, 0x3FFF, nullptr},
        {5, 8192, 8192, nullptr},
        {5, 8193, 0x3FFF, "Supplemental Config | Invalid Device ID 1 - F:1 S:3 P:1 A:1 (8193)"},
        {6, 9000, 0x3FFF, "Supplemental Config | Invalid Device ID 2 - F:1 S:3 P:1 A:1 (9000)"},
        {7, 127, 127, nullptr},
        {7, 200, 0, "Configuration | Invalid input display list - F:1 S:3 P:1 A:1 (200)"},
        {8, 0x3FFF, 0, "Configuration | Invalid output display list - F:1 S:3 P:1 A:1 (16383)"},
        {9, 0x3FFF, 0x3FFF, nullptr},
        {9, 2000, 0x3FFF, "Configuration | Invalid Template - F:1 S:3 P:1 A:1 (2000)"},
        {10, 256, 0x3FFF, "Supplemental Config | Invalid input - F:1 S:3 P:1 A:1 (256)"},
        {11, 8197, 0x3FFF, "Supplemental Config | Invalid mix minus on line - F:1 S:3 P:1 A:1 (8197)"},
        {12, 8197, 0x3FFF, "Supplemental Config | Invalid mix minus offline - F:1 S:3 P:1 A:1 (8197)"},
        {13, 100, 100, nullptr},
        {13, 101, 0, "Supplemental Config | Invalid Poll Pacing - F:1 S:3 P:1 A:1 (101)"},
    };
    // Indexed by the same number as Address::words. The first three entries are empty functions,
    // and calling one of those throws.
    const std::function<int(const DeviceRecord&)> field[] = {
        {},
        {},
        {},
        [](const DeviceRecord& d) { return int(d.DeviceLocation); },
        [](const DeviceRecord& d) { return int(d.Console); },
        [](const DeviceRecord& d) { return int(d.DeviceId1); },
        [](const DeviceRecord& d) { return int(d.DeviceId2); },
        [](const DeviceRecord& d) { return int(d.InputDisplayList); },
        [](const DeviceRecord& d) { return int(d.OutputDisplayList); },
        [](const DeviceRecord& d) { return int(d.Template); },
        [](const DeviceRecord& d) { return int(d.SupplementalInput); },
        [](const DeviceRecord& d) { return int(d.MixMinusOnLine); },
        [](const DeviceRecord& d) { return int(d.MixMinusOffline); },
        [](const DeviceRecord& d) { return int(d.PollPacing); },
    };
    // A value beyond its limit is replaced by 0x3FFF in most fields, but by 0 in the display lists
    // and poll pacing. Console and template also accept 0x3FFF itself, while the output display
    // list reports it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "in range");
        ChannelBench b;
        SizeInventory(b);
        Address second;
        // The first address keeps its valid defaults, so the changed word is the only possible
        // cause of a line. In these lines slot 2 and port 0 appear as S:3 and P:1, while address 1
        // stays A:1.
        second.words[static_cast<size_t>(c.word)] = c.value;
        // Frame 0, slot 2, port 0, address 1.
        DecodeChannelConfig(b, Supplemental(1, {{1, 2, {{0, {{5, {Address{}, second}}}}}}}));
        EXPECT_EQ(field[c.word](b.state().FrameTable[0].Slot[2].Port[0].Device[1]), c.kept);
        // Compares the whole log, so an extra line fails the test as surely as a missing one.
        EXPECT_EQ(b.errors(), c.line ? QStringList{QString::fromLatin1(c.line)} : QStringList{});
    }
    // Auxiliary values: the first eight are kept, checked against 8196.
    ChannelBench b;
    SizeInventory(b);
    Address many;
    // The first value is exactly at the limit and the second one above it. The ninth and tenth
    // have no field to go to and must be skipped without upsetting the length check.
    many.aux = {8196, 8197, 3, 4, 5, 6, 7, 8, 9, 10};
    const QByteArray m = Supplemental(0, {{1, 0, {{0, {{5, {many}}}}}}});
    // The sum is 7 bytes of header, checksum and end, 4 for the frame, 2 for the card, 3 for the
    // port, 30 for the address without aux values, and 20 for ten aux values.
    EXPECT_EQ(m.size(), 7 + 4 + 2 + 3 + 30 + 20);
    DecodeChannelConfig(b, m);
    const DeviceRecord& d = b.state().FrameTable[0].Slot[0].Port[0].Device[0];
    EXPECT_EQ(QStringList({QString::number(d.Aux1), QString::number(d.Aux2), QString::number(d.Aux8)}).join(' '),
              "8196 16383 8");
    EXPECT_EQ(b.errors(), QStringList{"Supplemental Config | Invalid Aux 2 - F:1 S:1 P:1 A:0 (8197)"});
}

TEST(TolvexSupplementalConfig, CountsAreKeptOnlyByTheWholeConfigurationAndOutOfRangeCountsAreReported) {
    for (int subType : {0, 1}) {
        SCOPED_TRACE(subType);
        ChannelBench b;
        SizeInventory(b);
        // The 9 and 7 are markers. Sub-type 1 replaces them with the message's counts, while
        // sub-type 0 leaves them and still stores the port type and the records.
        b.state().FrameTable[0].Slot[0].PortCount = 9;
        b.state().FrameTable[0].Slot[0].Port[1].AddressCount = 7;
        DecodeChannelConfig(b, Supplemental(subType, {{3, 0, {{1, {{20, {Address{}, Address{}}}}}}}}));
        const SlotRecord& s = b.state().FrameTable[0].Slot[0];
        EXPECT_EQ(s.PortCount, subType == 1 ? 1 : 9);
        EXPECT_EQ(s.Port[1].AddressCount, subType == 1 ? 2 : 7);
        EXPECT_EQ(s.Port[1].PortType, 20);
        // Both addresses were sent with the same contents, so equal records show that the second
        // was read from the right offset.
        EXPECT_EQ(Fields(s.Port[1].Device[1]), Fields(s.Port[1].Device[0]));
        EXPECT_EQ(b.events(), QStringList{"Supplemental Configuration"});  // two addresses
    }
    // Counts beyond the inventory are reported; a port beyond it ends the walk.
    ChannelBench b;
    SizeInventory(b);
    b.outstanding(reqSupplementalConfig);
    // The three ports are 30, 31 and 32. Port 31 is the last that exists, so its type 8 is stored
    // before port 32 stops the walk.
    FrameBlock wide{1, 20, {Card{30, {{7, {}}, {8, {}}, {9, {Address{}}}}}}};
    DecodeChannelConfig(b, Supplemental(1, {wide}));
    EXPECT_EQ(b.state().FrameTable[0].Slot[20].Port[31].PortType, 8);
    EXPECT_EQ(
        b.errors(),
        QStringList{"Switcher Message Error | Error Receiving Supplemental Configuration: Error # 9 - Subscript out "
                    "of range"});
    // A walk that ends in the trap leaves the request waiting and writes no event, although what
    // came before it is stored.
    EXPECT_TRUE(b.isOutstanding(reqSupplementalConfig));
    EXPECT_TRUE(b.events().isEmpty());

    ChannelBench counts;
    SizeInventory(counts);
    // One slot more than a frame has, and in the first slot one port more than a slot has.
    std::vector<Card> cards(22, Card{0, {}});
    cards[0] = Card{0, std::vector<Port>(33, Port{1, {}})};
    counts.state().FrameTable[0].Slot[0].PortCount = 0;
    DecodeChannelConfig(counts, Supplemental(0, {{1, 0, cards}}));
    // Only the first two lines are compared, so anything the walk logs after the two count checks
    // does not matter here.
    EXPECT_EQ(counts.errors().mid(0, 2), (QStringList{"Supplemental Configuration | Invalid Slot Count F:1(22)",
                                                      "Supplemental Configuration | Invalid port count F:1 S:1(33)"}));
}

TEST(TolvexSupplementalConfig, WrongLengthKeepsWhatWasWalkedAndAFrameNeverSizedEndsIt) {
    using enum ChannelBench::Slot;
    ChannelBench b;
    SizeInventory(b);
    b.outstanding(reqSupplementalConfig);
    // Two extra bytes under a correct checksum give a pure length error. It is noticed only after
    // the walk, so the console value 20 is already stored.
    DecodeChannelConfig(b, Longer(Supplemental(1, {{7, 0, {{0, {{5, {Address{}}}}}}}}), 2));
    EXPECT_EQ(b.state().FrameTable[0].Slot[0].Port[0].Device[0].Console, 20);
    EXPECT_EQ(b.errors(), QStringList{"Supplemental Configuration | Length Error"});
    EXPECT_TRUE(b.isOutstanding(reqSupplementalConfig));
    EXPECT_TRUE(b.events().isEmpty());
    EXPECT_EQ(b.receivers(), (std::vector<int>{kKvt, kKvtAsking}));  // passed on all the same

    // Frame 1 was never sized: its records do not exist.
    ChannelBench u;
    SizeInventory(u);
    // The first block has no cards and touches no records. The second stores its location 8 before
    // it reaches the device record that does not exist.
    DecodeChannelConfig(u, Supplemental(1, {{7, 0, {}}, {8, 0, {{0, {{5, {Address{}}}}}}}}));
    EXPECT_EQ(u.state().FrameTable[1].Location, 8);
    EXPECT_EQ(u.errors().size(), 1);
    EXPECT_TRUE(u.errors()[0].contains("Error Receiving Supplemental Configuration: Error # 9"));
}

TEST(TolvexSupplementalConfig, TheLastPartServesTheRestoringClientsItSkipped) {
    using enum ChannelBench::Slot;
    struct Case {
        const char* what;
        // The first slot of the part, 0-based. Of the values tried, 20 counts as the last part and
        // 19 does not.
        int lastFirstSlot;
        bool restoring;
        bool served;
    } cases[] = {
        {"last part from slot 20, a restoring client skipped", 20, true, true},
        {"an earlier part", 19, true, false},
        {"nobody restoring", 20, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelBench b;
        SizeInventory(b);
        b.client(kRestoring).RestoreMode = c.restoring;
        // One port without addresses is enough, since serving depends on the slot the part starts
        // from and on somebody restoring, not on device records.
        DecodeChannelConfig(b, Supplemental(1, {{1, c.lastFirstSlot, {{0, {{5, {}}}}}}}));
        EXPECT_EQ(b.rec.calls.contains(QStringLiteral("serve restoring 29")), c.served);
        // The request is answered in all three cases, so whether restoring clients are served is a
        // separate matter from completing it.
        EXPECT_FALSE(b.isOutstanding(reqSupplementalConfig));
    }
}

TEST(TolvexSupplementalConfig, DamagedMessageIsAskedAgainOnce) {
    ChannelBench b;
    SizeInventory(b);
    // The same damaged message is decoded twice, yet only one new request goes to the switcher.
    const QByteArray m = Damaged(Supplemental(1, {{7, 0, {{0, {{5, {Address{}}}}}}}}));
    DecodeChannelConfig(b, m);
    DecodeChannelConfig(b, m);
    // A bad checksum stops the message before it is stored or passed on, unlike the wrong length
    // above.
    EXPECT_TRUE(b.receivers().empty());
    EXPECT_EQ(b.state().FrameTable[0].Location, 0);
    // An assertion that ends the test, because the next line reads element 0.
    ASSERT_EQ(b.toSwitcher().size(), 1u);
    EXPECT_EQ(hex(b.toSwitcher()[0]), hex(BuildTolvexInfoRequest(0, 1u << 1, 0, 0x3FFF, 0)));
}

// ---- Channel attributes -----------------------------------------------------------------

TEST(TolvexChannelAttributes, RecordsReplaceTheChannelsTheyName) {
    struct Case {
        const char* what;
        QByteArray message;
        const char* after;  // input 2 or output 1, as Fields() shows it
        const char* event;
    };
    // All values differ, so two fields stored in each other's place would show in the line.
    const std::vector<int> eleven{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const std::vector<int> nine{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Case cases[] = {
        {"input: eleven words, the flag and label kept", Attributes(10, 2, {{eleven}}), "1 2 3 4 5 6 7 8 9 10 11 1 In",
         "1 Input Channel Attributes, Starting with 3"},
        {"input: a twelfth word skipped, bytes skipped",
         Attributes(10, 2, {{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {9, 9}}}), "1 2 3 4 5 6 7 8 9 10 11 1 In",
         "1 Input Channel Attributes, Starting with 3"},
        {"input: missing words are 0", Attributes(10, 2, {{{9, 0x3FFF}}}), "9 16383 0 0 0 0 0 0 0 0 0 1 In",
         "1 Input Channel Attributes, Starting with 3"},
        {"output: one word clears the rest, mix-minus state too", Attributes(20, 1, {{{17}}}),
         "17 0 0 0 0 0 0 0 0 0 0 0 Out", "1 Output Channel Attributes, Starting with 2"},
        {"output (21): nine words and the relay control", Attributes(21, 1, {{nine, {69, 100}}}),
         "1 2 3 4 5 6 7 8 9 69 0 0 Out", "1 Output Channel Attributes, Starting with 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelBench b;
        InputChannelRecord& in = b.state().InputChannelTable[2];
        // The flag and the labels are set beforehand because a record must not change them. The
        // mix-minus values below are set because an output record must clear them.
        in.SampleRateConversion = 1;
        in.LocalLabel = QStringLiteral("In");
        OutputChannelRecord& out = b.state().OutputChannelTable[1];
        out.LocalLabel = QStringLiteral("Out");
        out.MmState = 4;
        out.MmSource = 0x3FFF;
        out.MixMinusSource = 0x3FFF;
        DecodeChannelConfig(b, c.message);
        // Byte 1 holds the low seven bits of the sub-type, so 10 means an input message, and 20 or
        // 21 an output one.
        const bool input = c.message[1] == 10;
        EXPECT_EQ(input ? Fields(b.state().InputChannelTable[2]) : Fields(b.state().OutputChannelTable[1]),
                  QString::fromLatin1(c.after));
        EXPECT_EQ(b.events(), QStringList{QString::fromLatin1(c.event)});
        EXPECT_TRUE(b.errors().isEmpty()) << b.errors().join(QLatin1Char('\n')).toStdString();
    }
}

TEST(TolvexChannelAttributes, WordsBeyondTheirLimitsAreReportedAndReplaced) {
    struct Case {
        int subType;
        int word;  // 0-based position in the record
        int value;
        // Types fall back to 0 when out of range, the other checked words to 0x3FFF. Limits belong
        // to the table: type 127 is fine for an input, but 51 is too high for an output.
        const char* line;  // null: kept
        int kept;
    } cases[] = {
        {10, 0, 256, nullptr, 256},
        {10, 0, 257, "Input Channel Configuration | Invalid location - Channel 4 (257)", 0x3FFF},
        {10, 1, 9999, nullptr, 9999},
        {10, 2, 127, nullptr, 127},
        {10, 2, 128, "Input Channel Configuration | Invalid type - Channel 4 (128)", 0},
        {10, 2, 0x3FFF, nullptr, 0x3FFF},
        {10, 3, 8197, "Input Channel Configuration | Invalid associated output - Channel 4 (8197)", 0x3FFF},
        {10, 4, 8197, "Input Channel Configuration | Invalid opto on - Channel 4 (8197)", 0x3FFF},
        {10, 5, 8197, "Input Channel Configuration | Invalid opto off - Channel 4 (8197)", 0x3FFF},
        {10, 6, 8197, "Input Channel Configuration | Invalid opto cough - Channel 4 (8197)", 0x3FFF},
        {10, 7, 8197, "Input Channel Configuration | Invalid opto cue - Channel 4 (8197)", 0x3FFF},
        {10, 8, 8197, "Input Channel Configuration | Invalid opto off LED - Channel 4 (8197)", 0x3FFF},
        {10, 9, 8196, nullptr, 8196},
        {10, 9, 8197, "Input Channel Configuration | Invalid relay on - Channel 4 (8197)", 0x3FFF},
        {10, 10, 8197, "Input Channel Configuration | Invalid relay off - Channel 4 (8197)", 0x3FFF},
        {20, 0, 300, "Output Channel Configuration | Invalid location - Channel 4 (300)", 0x3FFF},
        {20, 1, 8197, "Output Channel Configuration | Invalid aux ID - Channel 4 (8197)", 0x3FFF},
        {20, 2, 9999, nullptr, 9999},
        {20, 3, 50, nullptr, 50},
        {20, 3, 51, "Output Channel Configuration | Invalid type - Channel 4 (51)", 0},
        {20, 4, 8197, "Output Channel Configuration | Invalid assoc input - Channel 4 (8197)", 0x3FFF},
        {20, 5, 8197, "Output Channel Configuration | Invalid assoc output - Channel 4 (8197)", 0x3FFF},
        {20, 6, 8197, "Output Channel Configuration | Invalid assoc relay - Channel 4 (8197)", 0x3FFF},
        {20, 7, 8197, "Output Channel Configuration | Invalid mix minus out - Channel 4 (8197)", 0x3FFF},
        {20, 8, 8197, "Output Channel Configuration | Invalid mix minus source - Channel 4 (8197)", 0x3FFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "kept");
        ChannelBench b;
        // A full-length record of zeros, which are in range everywhere, so only the one changed
        // word can cause a line.
        std::vector<int> words(c.subType == 10 ? 11 : 9, 0);
        words[static_cast<size_t>(c.word)] = c.value;
        // The record goes to channel 3, which the error lines show as Channel 4.
        DecodeChannelConfig(b, Attributes(c.subType, 3, {{words}}));
        // Fields() lists a record's words in message order.
        const QStringList fields =
            (c.subType == 10 ? Fields(b.state().InputChannelTable[3]) : Fields(b.state().OutputChannelTable[3]))
                .split(QLatin1Char(' '));
        EXPECT_EQ(fields[c.word].toInt(), c.kept);
        EXPECT_EQ(b.errors(), c.line ? QStringList{QString::fromLatin1(c.line)} : QStringList{});
    }
    // The relay control byte.
    for (int value : {69, 70}) {
        ChannelBench b;
        // One word is enough, since the relay control byte is found through the word count sent
        // before it. The value 69 is kept, while 70 is reported and stored as 0.
        DecodeChannelConfig(b, Attributes(20, 0, {{{1}, {value}}}));
        EXPECT_EQ(b.state().OutputChannelTable[0].RelayControl, value == 69 ? 69 : 0);
        EXPECT_EQ(b.errors(),
                  value == 69 ? QStringList{}
                              : QStringList{"Output Channel Configuration | Invalid relay control - Channel 1 (70)"});
    }
}

TEST(TolvexChannelAttributes, SampleRateFlagsChangeNothingElseAndTheAttributesNeverChangeThem) {
    ChannelBench b;
    b.state().InputChannelTable[5].ChannelLocation = 44;
    // Inputs 4, 5 and 6 get 1, 2 and 0. The 2 is reported but stored as it is, whereas attribute
    // words beyond their limit are replaced.
    DecodeChannelConfig(b, SampleRates(4, {1, 2, 0}));
    EXPECT_EQ(b.state().InputChannelTable[4].SampleRateConversion, 1);
    EXPECT_EQ(b.state().InputChannelTable[5].SampleRateConversion, 2);  // reported, kept
    EXPECT_EQ(b.state().InputChannelTable[5].ChannelLocation, 44);
    EXPECT_EQ(b.errors(), QStringList{"Sample Rate Conversion | Invalid Sample Rate Conversion - Input 6 (2)"});
    EXPECT_EQ(b.events(), QStringList{"3 Sample Rate Conversion, Starting with 5"});

    // A one-word record sets the other words to 0, but the flag from the earlier message must
    // survive.
    DecodeChannelConfig(b, Attributes(10, 4, {{{7}}}));
    EXPECT_EQ(b.state().InputChannelTable[4].SampleRateConversion, 1);
}

TEST(TolvexChannelAttributes, ChannelsBeyondTheTableAreCountedNotStored) {
    ChannelBench b(8, 64);
    std::vector<AttributeRow> ten(10, AttributeRow{{7}});
    // Ten records from output 60 would reach output 69. The table ends at 63, so four are stored
    // and the event says 4.
    DecodeChannelConfig(b, Attributes(20, 60, ten));
    EXPECT_EQ(b.events(), QStringList{"4 Output Channel Attributes, Starting with 61"});
    EXPECT_EQ(b.state().OutputChannelTable[63].ChannelLocation, 7);

    // Nothing fits: the count shown is what was stored, below zero.
    ChannelBench n(8, 64);
    // The count shown is the room left from the first channel: 64 - 100 = -36.
    DecodeChannelConfig(n, Attributes(20, 100, ten));
    EXPECT_EQ(n.events(), QStringList{"-36 Output Channel Attributes, Starting with 101"});
}

TEST(TolvexChannelAttributes, RejectedMessagesStoreNothing) {
    struct Case {
        const char* what;
        QByteArray message;
        QStringList lines;
        bool passedOn;
    };
    // Two records, for inputs 1 and 2. Cutting two bytes damages only the second, yet input 1 must
    // stay unwritten as well, so nothing may be stored until the whole message has been read.
    const QByteArray input = Attributes(10, 1, {{{7}}, {{8}}});
    const Case cases[] = {
        {"damaged", Damaged(input), {"Input Channel Attributes | Tolvex Check Sum Error"}, false},
        {"too long", Longer(input, 1), {"Input Channel Attributes | Message Length Error"}, true},
        {"shorter than its records",
         Shorter(input, 2),
         {"Switcher Message Error | Error Receiving Input Channel Attributes: Error # 9 - Subscript out of range"},
         true},
        {"damaged sample rates",
         Damaged(SampleRates(0, {1})),
         {"Sample Rate Conversion | Tolvex Check Sum Error"},
         false},
        {"output attributes too long",
         Longer(Attributes(20, 1, {{{7}}}), 1),
         {"Output Channel Attributes | Message Length Error"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelBench b;
        // Every code is pending on the asking clients, so an empty receiver list means the message
        // was held back, not that nobody wanted it.
        b.addClients({reqInputChannelConfig, reqSampleRateConversion, reqOutputChannelConfig});
        for (int code : {reqInputChannelConfig, reqSampleRateConversion, reqOutputChannelConfig}) b.outstanding(code);
        DecodeChannelConfig(b, c.message);
        EXPECT_EQ(b.errors(), c.lines);
        EXPECT_EQ(b.state().InputChannelTable[1].ChannelLocation, 0);
        EXPECT_EQ(b.state().InputChannelTable[0].SampleRateConversion, 0);
        EXPECT_EQ(b.state().OutputChannelTable[1].ChannelLocation, 0);
        // A damaged message reaches no client, but one with a wrong length is still passed on, as
        // with the supplemental configuration.
        EXPECT_EQ(!b.receivers().empty(), c.passedOn);
        EXPECT_TRUE(b.events().isEmpty());
        // This differs from the supplemental configuration, where a bad checksum sends a new
        // request. Here the old request simply stays outstanding.
        EXPECT_TRUE(b.toSwitcher().empty());  // nothing asked again
        for (int code : {reqInputChannelConfig, reqSampleRateConversion, reqOutputChannelConfig})
            EXPECT_TRUE(b.isOutstanding(code));
    }
}

TEST(TolvexChannelAttributes, PassedOnToWhoAskedOrIsRestoringUnderEachTablesGate) {
    using enum ChannelBench::Slot;
    struct Case {
        const char* what;
        QByteArray message;
        int code;
        // The cases set this opposite to ready, which shows that input attributes and sample rates
        // look only at the link, and output attributes only at the complete state.
        bool linkUp;
        bool ready;
        std::vector<int> receivers;
    };
    const QByteArray input = Attributes(10, 0, {{{7}}});
    const QByteArray rates = SampleRates(0, {1});
    const QByteArray output = Attributes(20, 0, {{{7}}});
    const Case cases[] = {
        {"input attributes: any type, while the link is up",
         input,
         reqInputChannelConfig,
         true,
         false,
         {kKvtAsking, kRestoring, kAutomation}},
        {"input attributes: link down", input, reqInputChannelConfig, false, true, {}},
        {"sample rates", rates, reqSampleRateConversion, true, false, {kKvtAsking, kRestoring, kAutomation}},
        {"output attributes: router control only, state complete",
         output,
         reqOutputChannelConfig,
         false,
         true,
         {kKvtAsking, kRestoring}},
        {"output attributes: state incomplete", output, reqOutputChannelConfig, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelBench b;
        b.addClients({c.code});
        // Set after the bench is built, because its constructor turns both the link flag and the
        // ready flag on.
        b.ctx.model.SwitcherLinkFlags[0] = c.linkUp ? 1 : 0;
        b.ctx.model.SwitcherDataReady = c.ready;
        b.outstanding(c.code);
        DecodeChannelConfig(b, c.message);
        // The restoring client gets the message without having asked. The automation client asked
        // in every case, but is left out for output attributes.
        EXPECT_EQ(b.receivers(), c.receivers);
        for (int slot : c.receivers) EXPECT_FALSE(IsClientPending(b.client(slot), c.code)) << slot;
        // The client that has not logged in had the code pending too. It is not served, and its
        // request stays pending.
        EXPECT_TRUE(IsClientPending(b.client(kNotLoggedIn), c.code));
        EXPECT_FALSE(b.isOutstanding(c.code));  // stored whatever the gate
    }
}
