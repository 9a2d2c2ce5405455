// Channel configuration on the client port: a client's tables go to a
// Tolvex or Mereth switcher and are asked back; the server's tables are
// built from the state picture.
#include <gtest/gtest.h>

#include <QByteArray>
#include <vector>

#include "client_tables_fixture.h"
#include "clients/client_channel_config.h"
#include "clients/client_reader.h"
#include "clients/info_request.h"
#include "switchers/tolvex/builders.h"

namespace {

// A 0xD0 frame of a sub-type with some body bytes (not read by the client side).
QByteArray ChannelConfig(int subType, const QByteArray& body = bytes({1, 0, 0, 0, 1, 7, 0, 0})) {
    FrameBuilder b(0xD0);
    // The sub-type takes two bytes, low seven bits first, so 138 is sent as 10, 1.
    b.u14(subType).raw(body);
    return b.finish();
}

}  // namespace

// Adds to the tables fixture what the tests here share: a decoder call on behalf of client kvt,
// the logged lines as a list, and channel tables of a chosen size.
struct ChannelFixture : TablesFixture {
    // Goes straight to the decoder, past the reader, so a frame can be tried without a receive
    // buffer.
    void decode(const QByteArray& m) { DecodeClientChannelConfig(model, io, m, kvt); }
    QStringList eventLines() const {
        QStringList out;
        for (const Event& e : events) out << e.text;
        return out;
    }
    // The counts must be set first: the resize gets nothing but the model, so it has to find the
    // sizes there. Tests that write to InputChannelTable[1] or OutputChannelTable[1] need this
    // call before it.
    void sizeChannels(int inputs, int outputs) {
        model.state.InputCount = static_cast<qint16>(inputs);
        model.state.OutputCount = static_cast<qint16>(outputs);
        ResizeTolvexTables(model);
    }
};

// Runs each sub-type once on a switcher that takes it and once on one that does not. The expected
// list begins with the client's frame, because the request must follow the tables it asks back;
// the other way round the switcher could answer with its old values.
TEST_F(ChannelFixture, ClientTablesAreRelayedAndAskedBackBySubType) {
    struct Case {
        const char* what;
        int switcher;
        int subType;
        std::vector<QByteArray> askedBack;
        QStringList events;
    };
    const std::vector<Case> cases = {
        {"supplemental configuration: nothing asked back", swTolvex, 0, {}, {"Supplemental Configuration"}},
        {"the whole supplemental configuration", swMereth, 1, {}, {"Supplemental Configuration"}},
        {"input attributes",
         swTolvex,
         10,
         {BuildTolvexInfoRequest(0, 0x4, 0, 0x3FFF, 0)},
         {"Input Channel Attributes"}},
        {"sample-rate conversion: first parameter 0",
         swTolvex,
         12,
         {BuildTolvexInfoRequest(0, 0x8000, 0, 0, 0)},
         {"Sample Rate Conversion"}},
        {"output attributes",
         swTolvex,
         20,
         {BuildTolvexInfoRequest(0, 0x8, 0, 0x3FFF, 0)},
         {"Output Channel Attributes"}},
        {"output attributes (21)",
         swMereth,
         21,
         {BuildTolvexInfoRequest(0, 0x8, 0, 0x3FFF, 0)},
         {"Output Channel Attributes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The recorder and the event log keep growing, so both are emptied before each decode;
        // otherwise a case would be compared with the bytes of the one before.
        rec.switcher.written.clear();
        events.clear();
        useSwitcher(c.switcher);
        const QByteArray m = ChannelConfig(c.subType);
        decode(m);
        std::vector<QByteArray> expected{m};
        expected.insert(expected.end(), c.askedBack.begin(), c.askedBack.end());
        EXPECT_EQ(rec.switcher.written, expected);
        EXPECT_EQ(eventLines(), c.events);

        // Any other family: dropped without a line.
        rec.switcher.written.clear();
        events.clear();
        // Odd sub-types (1 and 21) are tried on Saldin and even ones (0, 10, 12, 20) on Brenfo, so
        // both families are covered without a second loop.
        useSwitcher(c.subType % 2 ? swSaldin : swBrenfo);
        decode(m);
        EXPECT_TRUE(rec.switcher.written.empty());
        EXPECT_TRUE(events.empty());
    }
    EXPECT_TRUE(errorLogEmpty()) << errorLog().toStdString();
}

TEST_F(ChannelFixture, OtherSubTypesAndDamagedTablesLeaveNoTraceButTheirLine) {
    // 138 has the low byte of sub-type 10 and a high byte of 1. It must be ignored, which shows
    // that the decoder looks at both bytes and not at the first alone.
    for (int subType : {5, 11, 10 + 128}) {
        SCOPED_TRACE(subType);
        decode(ChannelConfig(subType));
        EXPECT_TRUE(rec.switcher.written.empty());
        EXPECT_TRUE(events.empty());
    }
    EXPECT_TRUE(errorLogEmpty()) << errorLog().toStdString();

    struct Damaged {
        int subType;
        const char* location;
    } damaged[] = {{1, "KVT Supplemental Configuration Message"},
                   {10, "Input Channel Attributes"},
                   {12, "Sample Rate Conversion"},
                   {21, "Output Channel Attributes"}};
    for (const Damaged& d : damaged) {
        SCOPED_TRACE(d.location);
        // The checksum error is logged under a name that depends on the sub-type, so the sub-type
        // has already been read when the fault is reported. Nothing may be relayed by then.
        decode(withBadChecksum(ChannelConfig(d.subType)));
        EXPECT_TRUE(rec.switcher.written.empty());
        EXPECT_TRUE(errorLogged(QString::fromLatin1(d.location), "KVT Check Sum Error"));
    }

    // The reader hands 0xD0 to this decoder.
    model.ClientTable[static_cast<size_t>(kvt)].RxBuffer = ChannelConfig(20);
    DecodeClientMessage(model, io, kvt);
    // Two writes: the relayed frame and the request that asks the output attributes back.
    EXPECT_EQ(rec.switcher.written.size(), 2u);
}

// ---- The tables the server sends ------------------------------------------------------

TEST_F(ChannelFixture, AttributeTablesAreBuiltFromTheChannelTables) {
    // Three inputs of 24 bytes and two outputs of 21, with seven bytes of header and two of
    // trailer, give the sizes 7 + 72 + 2 = 81 and 7 + 42 + 2 = 51 checked below.
    sizeChannels(3, 2);
    StatePicture& s = model.state;
    // The record's order is not the message's: the relay words 1 and 2 stand before the optos 3 to
    // 7 here but after them in the message. 8196 is 64 * 128 + 4 and goes out as 4, 64. The last
    // number, 1, appears only in the sample-rate message, and the text in neither.
    s.InputChannelTable[1] = InputChannelRecord{256, 9, 127, 8196, 1, 2, 3, 4, 5, 6, 7, 1, QStringLiteral("kept out")};
    s.OutputChannelTable[1].ChannelLocation = 0x3FFF;
    s.OutputChannelTable[1].MixMinusSource = 300;
    s.OutputChannelTable[1].RelayControl = 0x85;

    const QByteArray inputs = BuildClientInputChannelAttributes(model);
    ASSERT_EQ(inputs.size(), 81);
    EXPECT_EQ(hex(inputs.left(7)), hex(bytes({0xD0, 10, 0, 3, 0, 0, 0})));
    const QByteArray zeros(22, '\0');
    EXPECT_EQ(hex(inputs.mid(7, 24)), hex(bytes({11}) + zeros + bytes({0})));
    // Location, second word, type, associated output, the five optos, the two relays.
    EXPECT_EQ(hex(inputs.mid(31, 24)),
              hex(bytes({11, 0, 2, 9, 0, 127, 0, 4, 64, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 1, 0, 2, 0, 0})));

    const QByteArray rates = BuildClientSampleRateConversion(model);
    // One byte for each input after the header, so the 1 of the second record stands between two
    // zeros.
    EXPECT_EQ(hex(rates), hex(framed({0xD0, 12, 0, 3, 0, 0, 0, 0, 1, 0})));

    const QByteArray outputs = BuildClientOutputChannelAttributes(model);
    ASSERT_EQ(outputs.size(), 51);
    EXPECT_EQ(hex(outputs.mid(7, 21)), hex(bytes({9}) + QByteArray(18, '\0') + bytes({1, 0})));
    // The source 300 becomes 44, 2 (2 * 128 + 44), and the relay control 0x85 loses its top bit
    // and goes out as 0x05. The 1 between them is also there in the untouched first record.
    EXPECT_EQ(hex(outputs.mid(28, 21)), hex(bytes({9, 0x7F, 0x7F}) + QByteArray(14, '\0') + bytes({44, 2, 1, 0x05})));
}

// Frame, slot, port and devices are written one inside the other, each level giving the count of
// what follows. Before the devices that takes 5 header bytes, 4 for the frame, 2 for the slot and
// 3 for the port, 14 in all; two devices of 46 bytes and a two-byte trailer complete the message.
TEST_F(ChannelFixture, SupplementalConfigurationWalksTheInventoryDepthFirst) {
    StatePicture& s = model.state;
    SizeFrameTable(model, base.io.log, 1);
    FrameRecord& f = s.FrameTable[0];
    f.Location = 12;
    f.SlotCount = 1;
    f.Slot[0].PortCount = 1;
    PortRecord& p = f.Slot[0].Port[0];
    // 2920 is 22 * 128 + 104, sent as 0x68, 0x16.
    p.PortType = 2920;
    p.AddressCount = 2;
    DeviceRecord& d = p.Device[1];
    d.SupplementalType = 1;
    // Written as its seven-bit groups so that the expected bytes can be read off: 96, 39, 18 and a
    // last group of 0.
    d.SupplementalValue = 18 * 16384 + 39 * 128 + 96;
    d.DeviceLocation = 0x3FFF;
    d.KeyCount = 200;
    d.Aux8 = 8196;

    const QByteArray m = BuildClientSupplementalConfig(model);
    ASSERT_EQ(m.size(), 7 + 4 + 2 + 3 + 2 * 46);
    EXPECT_EQ(hex(m.left(14)), hex(bytes({0xD0, 1, 0, 1, 0, 12, 0, 1, 0, 1, 0, 0x68, 0x16, 2})));
    // The first device was left at its defaults but still takes its full 46 bytes, since the
    // address count is 2. The filled one therefore starts at 14 + 46 = 60.
    const QByteArray second = m.mid(14 + 46, 46);
    EXPECT_EQ(hex(second.left(8)), hex(bytes({1, 0, 96, 39, 18, 0, 0x7F, 0x7F})));
    EXPECT_EQ(hex(second.mid(28, 2)), hex(bytes({72, 8})));  // key count 200 AND 0x7F, eight aux values
    EXPECT_EQ(hex(second.right(2)), hex(bytes({4, 64})));    // aux 8: 8196
}

// Two rules for choosing recipients are compared: by client type, whether or not the client asked,
// and by pending request, whatever the type. A request is cleared only once its answer has gone
// out.
TEST_F(ChannelFixture, SendersPickTheirRecipientsAndKeepBitsWhenAValueDoesNotFit) {
    sizeChannels(2, 2);
    const int panel = addClient(ctSoftPanel, true);
    const int other = addClient(ctKVT, true);
    const int automation = addClient(ctAutomation, true);
    const auto pending = [&](int slot, int code) { return IsClientPending(client(slot), code); };

    // The supplemental configuration reaches every router-control client.
    SetClientPending(client(panel), reqSupplementalConfig);
    SendClientSupplementalConfig(model, io);
    const QByteArray supplemental = BuildClientSupplementalConfig(model);
    EXPECT_EQ(sentTo(kvt), supplemental);
    EXPECT_EQ(sentTo(other), supplemental);
    EXPECT_TRUE(sentTo(panel).isEmpty());
    // The panel asked but is not a router-control client, so it gets nothing and its request stays
    // set.
    EXPECT_TRUE(pending(panel, reqSupplementalConfig));

    // The attribute tables reach who asked, any type.
    sent.clear();
    SetClientPending(client(automation), reqInputChannelConfig);
    SetClientPending(client(other), reqSampleRateConversion);
    SetClientPending(client(panel), reqOutputChannelConfig);
    SendClientInputChannelAttributes(model, io);
    SendClientSampleRateConversion(model, io);
    SendClientOutputChannelAttributes(model, io);
    EXPECT_EQ(sentTo(automation), BuildClientInputChannelAttributes(model));
    EXPECT_EQ(sentTo(other), BuildClientSampleRateConversion(model));
    EXPECT_EQ(sentTo(panel), BuildClientOutputChannelAttributes(model));
    EXPECT_TRUE(sentTo(kvt).isEmpty());
    EXPECT_FALSE(pending(automation, reqInputChannelConfig) || pending(other, reqSampleRateConversion) ||
                 pending(panel, reqOutputChannelConfig));

    // A stored word beyond 14 bits: nothing goes out, the bit stays.
    sent.clear();
    // 16383 is the largest value two seven-bit bytes can hold. One word that is too large stops
    // the whole table, so a client never gets part of it.
    model.state.InputChannelTable[1].RelayOff = 20000;
    SetClientPending(client(automation), reqInputChannelConfig);
    SendClientInputChannelAttributes(model, io);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(pending(automation, reqInputChannelConfig));
    EXPECT_TRUE(errorLogged("KVT Message Error", "Error Sending Input Attributes: Error # 6 - Overflow"));

    // The link down: nothing, bits kept.
    model.SwitcherLinkFlags[0] = 0;
    SetClientPending(client(other), reqSampleRateConversion);
    SendClientSampleRateConversion(model, io);
    SendClientSupplementalConfig(model, io);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(pending(other, reqSampleRateConversion));
}

// A client that announced a device-ID request gets the output attributes
// from the switcher once, and from the table afterwards.
TEST_F(ChannelFixture, OutputAttributesAfterADeviceIdNoticeComeFromTheSwitcherOnce) {
    sizeChannels(2, 2);
    model.SwitcherDataReady = true;
    client(kvt).DeviceIdRequestPending = true;
    FrameBuilder request(0xF2);
    // Bit 3 of the second mask is the 0x8 that the request to the switcher carries.
    request.mask28(0).mask28(1u << 3).u7(0).u7(0).u14(0x3FFF).u14(0);
    const QByteArray ask = request.finish();
    ProcessClientInfoRequest(model, io, ask, kvt);
    EXPECT_TRUE(sentTo(kvt).isEmpty());
    // The switcher gets a newly built request, not the client's frame: its last argument is
    // 0x3FFF, where the client's frame ended with 0.
    EXPECT_EQ(rec.switcher.written, std::vector<QByteArray>{BuildTolvexInfoRequest(0, 0x8, 0, 0x3FFF, 0x3FFF)});
    EXPECT_FALSE(client(kvt).DeviceIdRequestPending);

    // The same frame again. The first pass cleared the notice, so the answer now comes from the
    // server's own table.
    ProcessClientInfoRequest(model, io, ask, kvt);
    EXPECT_EQ(sentTo(kvt), BuildClientOutputChannelAttributes(model));
}
