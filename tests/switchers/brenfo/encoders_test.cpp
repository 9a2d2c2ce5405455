// The Brenfo command encoders, byte by byte, and the simulated switcher of a
// Brenfo demonstration. Expected bytes are written out by hand from the
// message layouts.
#include <gtest/gtest.h>

#include <functional>

#include "model/messages/takes.h"
#include "model/request_masks.h"
#include "switchers/brenfo/brenfo_fixture.h"
#include "switchers/brenfo/encoders.h"

namespace {

// Running 7-bit sum of values.
int Sum7(const std::vector<int>& values) {
    int s = 0;
    // Masking after each step gives the same result as masking the total, since 0x80 and above
    // never reach the low seven bits: 100 + 100 = 200 leaves 72.
    for (int v : values) s = (s + v) & 0x7F;
    return s;
}

// The true argument makes leftJustified cut as well as pad, so the result is exactly 8 bytes
// whatever the length of text.
QByteArray Names8(const QByteArray& text) { return text.leftJustified(8, ' ', true); }

}  // namespace

TEST(BrenfoTakeEncoder, TakesAndRelayCommandsByteByByte) {
    struct Case {
        const char* name;
        int input, output, command;
        QByteArray sent;  // empty: nothing
    };
    // Output 65 is 0x41 and travels as two nibbles: 0x04, then 0x01 with 0x10 added, giving 0x11.
    // The input follows as a 7-bit pair, low part first. A relay command carries its number in the
    // input's place, with 0x10, 0x00 or 0x20 in the third byte for latch, release and momentary.
    // The check is the low seven bits of the number itself, not a sum of the bytes sent: 255 goes
    // as 0x7F 0x01 with check 0x7F, where adding the two bytes would give 0.
    const std::vector<Case> cases = {
        {"take of input 6 to output 66", 5, 65, opTake, bytes({0xFE, 0x04, 0x11, 0x05, 0x00, 0x05, 0xFF})},
        {"take of the last input to the last output", 255, 255, opTake,
         bytes({0xFE, 0x0F, 0x1F, 0x7F, 0x01, 0x7F, 0xFF})},
        {"the command's flags above 7 bits go", 5, 65, opTake | 0x200,
         bytes({0xFE, 0x04, 0x11, 0x05, 0x00, 0x05, 0xFF})},
        {"latch relay 8", 0, 7, opLatchRelay, bytes({0xFE, 0x30, 0x10, 0x07, 0x00, 0x07, 0xFF})},
        {"release relay 8", 0, 7, opReleaseRelay, bytes({0xFE, 0x30, 0x00, 0x07, 0x00, 0x07, 0xFF})},
        {"momentary relay 8", 0, 7, opMomentaryRelay, bytes({0xFE, 0x30, 0x20, 0x07, 0x00, 0x07, 0xFF})},
        {"momentary relay 201", 0, 200, opMomentaryRelay, bytes({0xFE, 0x30, 0x20, 0x48, 0x01, 0x48, 0xFF})},
        {"opto on is not carried", 7, 0, opOptoOn, {}},
        {"turn off is not carried", 0, 9, opTurnOff, {}},
        {"sum on is not carried", 3, 9, opSumOn, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case, so that what was sent and logged belongs to this command
        // alone.
        BrenfoFixture f;
        SendBrenfoTake(f.model, f.io, c.input, c.output, c.command);
        EXPECT_EQ(f.sent(), c.sent.isEmpty() ? QStringList{} : QStringList{hex(c.sent)});
        // This holds for the commands that are not carried too: they are dropped without an error
        // line, unlike the numbers out of range in the next test.
        EXPECT_TRUE(f.errorLines().isEmpty()) << f.errorLog().toStdString();
    }
}

// A number beyond the switcher's channels would land in the mode bits or
// put a command byte into the message: such a command is refused.
TEST(BrenfoTakeEncoder, NumbersBeyondTheSwitchersChannelsAreRefused) {
    struct Case {
        const char* name;
        int input, output, command;
    };
    // The high part of an output is its number shifted right by 4: 256 gives 0x10, one bit too
    // many for a nibble, and 2048 gives 0x80, where command bytes begin. A pair holds 14 bits, so
    // 16384 is the first number that does not fit one.
    for (const Case& c : std::vector<Case>{
             {"output 257, whose high part would be the opto mode", 5, 256, opTake},
             {"output 2049, whose high part would be a command byte", 5, 2048, opTake},
             {"input 257", 256, 3, opTake},
             {"input 16385, beyond a pair", 16384, 3, opTake},
             {"a negative input", -1, 3, opTake},
             {"relay 257", 0, 256, opLatchRelay},
         }) {
        SCOPED_TRACE(c.name);
        BrenfoFixture f;
        SendBrenfoTake(f.model, f.io, c.input, c.output, c.command);
        EXPECT_TRUE(f.sent().isEmpty());
        EXPECT_EQ(f.errorLines(),
                  QStringList{"Switcher Command Error | Error Sending Take: Error # 9 - Subscript out of range"});
    }
}

TEST(BrenfoRequests, InformationRequestsPollsAndFullStateRequests) {
    BrenfoFixture f;
    RequestMasks& m = f.model.requests;
    // Word and countdown start at values the request must change, so the checks below cannot pass
    // on what was there before.
    m.InfoRequestMask.word(1) = 0;
    m.RequestCountdown = 3;
    SendBrenfoInfoRequest(f.model, f.io, 1);
    EXPECT_EQ(f.sent(), QStringList{"DF 01 00 00 00 00 00 00 00 01 FF"});
    // The message carries only bit 0, but the mask takes the thirteen codes whose answers are
    // awaited (bits 2 to 4, 7 to 14, 16 and 17). Bit 0 itself is not left outstanding.
    EXPECT_EQ(m.InfoRequestMask.word(1), 0x37F9Cu) << "everything the family answers is outstanding";
    EXPECT_EQ(m.RequestCountdown, 40);

    // The family's whole word goes out as "everything".
    SendBrenfoInfoRequest(f.model, f.io, 0x37F9C);
    // Sent group by group this word would begin 1C 00 7F 00 0D 00; it is replaced by the single
    // bit 0 instead.
    EXPECT_EQ(f.sent().last(), QStringLiteral("DF 01 00 00 00 00 00 00 00 01 FF"));
    EXPECT_EQ(m.InfoRequestMask.word(1), 0x37F9Cu);

    // Another word is added to what is outstanding: codes 10 and 14 are
    // bit 3 of group 1 (bits 7 to 13) and bit 0 of group 2; the check is
    // the sum of the groups.
    m.InfoRequestMask.word(1) = RequestWordFor(1, {reqVersion});
    SendBrenfoInfoRequest(f.model, f.io, RequestWordFor(1, {reqSalvos, reqInputLinks}));
    EXPECT_EQ(f.sent().last(), QStringLiteral("DF 00 00 08 00 01 00 00 00 09 FF"));
    // reqVersion stays outstanding from before but was not sent again: the message above holds
    // only the two new codes.
    EXPECT_EQ(m.InfoRequestMask.word(1), RequestWordFor(1, {reqVersion, reqSalvos, reqInputLinks}));

    SendBrenfoPoll(f.model, f.io);
    SendBrenfoFullStateRequest(f.model, f.io);
    // mid(3) skips the three information requests. A poll and a full state request are one byte
    // each, with no check and no 0xFF at the end.
    EXPECT_EQ(f.sent().mid(3), (QStringList{"F5", "F2"}));
    EXPECT_EQ(m.InfoRequestMask.word(1), RequestWordFor(1, {reqVersion, reqSalvos, reqInputLinks}))
        << "no mask changes";
}

TEST(BrenfoTableEncoders, NamesAreEightBytesAndMissingOnesTheirNumber) {
    BrenfoFixture f;
    SendBrenfoAlphaTable(f.model, f.io, {QStringLiteral("MIC 1"), QStringLiteral("TURNTABLE2"), QStringLiteral("T\tB")},
                         10);
    ASSERT_EQ(f.sent().size(), 2);
    const QByteArray& names = f.rec.switcher.written[0];
    // 2051 is the command byte, 256 names of 8 bytes, the check and the closing 0xFF.
    ASSERT_EQ(names.size(), 2051) << "a longer name is cut to its 8 bytes";
    // The tab in the third name goes out as a space.
    QByteArray body = Names8("MIC 1") + "TURNTABL" + Names8("T B");
    // A missing name is its index counted from 0, in three digits: the fourth name is "003", not
    // "004".
    for (int i = 3; i < 256; ++i) body += Names8(QByteArray::number(i).rightJustified(3, '0'));
    int check = 0;
    // The cast keeps a byte of 0x80 or more from counting as negative where char is signed.
    for (char c : body) check = (check + static_cast<quint8>(c)) & 0x7F;
    EXPECT_EQ(hex(names), hex(bytes({0xFC}) + body + bytes({check, 0xFF})));
    EXPECT_EQ(hex(f.rec.switcher.written[1]), hex(BrenfoRequestFor(reqInputAlphas))) << "the names asked back";

    // Salvo names: one per name, nothing asked back; other types nothing.
    SendBrenfoAlphaTable(f.model, f.io, {QStringLiteral("Am"), QStringLiteral("Pm")}, 50);
    const QByteArray salvo = Names8("Am") + Names8("Pm");
    int salvoCheck = 0;
    for (char c : salvo) salvoCheck = (salvoCheck + static_cast<quint8>(c)) & 0x7F;
    EXPECT_EQ(f.sent().last(), hex(bytes({0xEC}) + salvo + bytes({salvoCheck, 0xFF})));
    SendBrenfoAlphaTable(f.model, f.io, {QStringLiteral("x")}, 30);
    SendBrenfoSortTable(f.model, f.io, {1}, 60);
    // The three are the source names, the request for them and the salvo names; table types 30 and
    // 60 added nothing.
    EXPECT_EQ(f.sent().size(), 3);
}

TEST(BrenfoTableEncoders, DisplayOrdersFillToTheSwitchersSize) {
    BrenfoFixture f;
    std::vector<qint16> order;
    std::vector<int> values;
    for (int i = 0; i < 100; ++i) {
        order.push_back(static_cast<qint16>(99 - i));
        values.push_back(99 - i);
    }
    SendBrenfoSortTable(f.model, f.io, order, 20);
    QByteArray expected = bytes({0xEE});
    for (int v : values) expected += bytes({v & 0x7F, v >> 7});
    // Places past the end of the given order are filled with 255, the pair 0x7F 0x01. The filler
    // counts in the check, so it goes into values as well.
    for (int i = 100; i < 256; ++i) {
        expected += bytes({0x7F, 0x01});
        values.push_back(255);
    }
    expected += bytes({Sum7(values), 0xFF});
    ASSERT_EQ(f.rec.switcher.written.size(), 1u) << "no table asked back";
    EXPECT_EQ(hex(f.rec.switcher.written[0]), hex(expected));

    // A value that does not fit a pair sends nothing.
    SendBrenfoSortTable(f.model, f.io, {static_cast<qint16>(-1)}, 50);
    EXPECT_EQ(f.rec.switcher.written.size(), 1u);
    EXPECT_EQ(f.errorLines(), QStringList{"Switcher Command Error | Error Sending Alpha Table: Error # 6 - Overflow"});
}

TEST(BrenfoTableEncoders, InhibitsGoOneRowAMessageThenAreAskedBack) {
    BrenfoFixture f;
    // More rows than the switcher has outputs: rows 256 to 299 must not be sent.
    std::vector<QByteArray> maps(300, QByteArray(256, '0'));
    maps[1][0] = '1';
    maps[1][2] = '1';
    maps[255][255] = '1';
    SendBrenfoInhibitMap(f.model, f.io, maps);
    const auto& w = f.rec.switcher.written;
    ASSERT_EQ(w.size(), 257u) << "rows 0 to 255, then one request";
    // 69 bytes are the command, two nibbles of row number, 32 pairs of eight inputs each, the
    // check and 0xFF.
    for (size_t r = 0; r < 256; ++r) ASSERT_EQ(w[r].size(), 69) << r;
    // Inputs 0 and 2 are bits 0 and 2 of the first pair, so its value is 5. The check is 5 too:
    // the row number is not part of it.
    QByteArray row1 = bytes({0xF8, 0x00, 0x01, 0x05, 0x00});
    for (int k = 1; k < 32; ++k) row1 += bytes({0, 0});
    EXPECT_EQ(hex(w[1]), hex(row1 + bytes({0x05, 0xFF})));
    EXPECT_EQ(hex(w[255].left(3)), "F8 0F 0F");
    EXPECT_EQ(hex(w[255].right(4)), "00 01 00 FF") << "input 256: value 0x80 of the last pair";
    EXPECT_EQ(hex(w[256]), hex(BrenfoRequestFor(reqInhibits)));
}

TEST(BrenfoTableEncoders, LinksButtonsStateAndSalvoExecute) {
    BrenfoFixture f;
    std::vector<qint16> links(256, 0);
    links[0] = links[1] = 1;  // the first channel of a pair decides
    links[17] = 1;            // a second channel alone links nothing
    // Any value but 0 links. Channel 254 is the first of pair 127, which is bit 7 of word 15.
    links[254] = 2;
    SendBrenfoLinks(f.model, f.io, links, 20);
    QByteArray expected = bytes({0xF9, 0x01, 0x00});
    for (int k = 1; k < 15; ++k) expected += bytes({0, 0});
    expected += bytes({0x00, 0x01, 0x01, 0xFF});  // word 15 = 0x80; check 1 + 0x80 & 0x7F
    EXPECT_EQ(f.sent().value(0), hex(expected));
    EXPECT_EQ(f.sent().value(1), hex(BrenfoRequestFor(reqOutputLinks)));

    StatePicture& s = f.model.state;
    s.TemplateNumbersUpload.assign(256, 3);
    s.ButtonTableUpload[63][63].RowInputs[0] = 200;
    f.rec.switcher.written.clear();
    SendBrenfoButtons(f.model, f.io);
    ASSERT_EQ(f.rec.switcher.written.size(), 2u);
    const QByteArray& buttons = f.rec.switcher.written[0];
    // 8707 is the command byte, 256 template numbers and 64 times 64 row inputs as pairs (512 +
    // 8192 bytes), the check and 0xFF.
    ASSERT_EQ(buttons.size(), 8707);
    std::vector<int> values(256, 3);
    for (int t = 0; t < 64; ++t)
        for (int r = 0; r < 64; ++r) values.push_back(t == 63 && r == 63 ? 200 : r);
    // Only the last six bytes are compared, but the check among them covers the whole table: row
    // 62, then 200 as 72 and 1.
    EXPECT_EQ(hex(buttons.mid(8701)), hex(bytes({62, 0, 72, 1, Sum7(values), 0xFF})));
    EXPECT_EQ(hex(f.rec.switcher.written[1]), hex(BrenfoRequestFor(reqButtons)));

    FrameRecord& frame = s.FrameTable[0];
    frame.Slot[0].State = frame.Slot[2].State = frame.Slot[9].State = 1;
    frame.Slot[20].Port[5].State = 1;
    f.rec.switcher.written.clear();
    SendBrenfoState(f.model, f.io);
    SendBrenfoSalvoExecute(f.model, f.io, 300);
    // Slots 0 and 2 make the first pair 5, slot 9 is bit 1 of the second, and port 5 of slot 20 is
    // bit 5 of the third, 0x20; the check is 5 + 2 + 0x20 = 0x27. Salvo 300 is 2 * 128 + 44, so 2C
    // 02.
    EXPECT_EQ(f.sent(), (QStringList{"F0 05 00 02 00 20 00 27 FF", "E7 2C 02 2C FF"}));
    EXPECT_TRUE(f.errorLines().isEmpty()) << f.errorLog().toStdString();
}

TEST(BrenfoTableEncoders, ASalvoUploadSendsItsPartsInOrderWithTheKeysInNameOrder) {
    BrenfoFixture f;
    StatePicture& s = f.model.state;
    // Salvo 0 "B" (two events), salvo 1 "A" (one event).
    s.SalvoEventUpload.assign(3, SalvoEvent{});
    const struct {
        int salvo;
        const char* name;
        int key;
    } events[] = {{0, "B", 11}, {0, "B", 12}, {1, "A", 21}};
    for (int e = 0; e < 3; ++e) {
        SalvoEvent& ev = s.SalvoEventUpload[static_cast<size_t>(e)];
        ev.SalvoIndex = static_cast<qint16>(events[e].salvo);
        ev.SalvoName = QString::fromLatin1(events[e].name);
        ev.SalvoKey = static_cast<quint8>(events[e].key);
        ev.EventWord1 = 1000 + e;
        ev.EventByte1 = 2;
        ev.EventByte2 = 3;
    }
    s.SalvoEventCountUpload = 3;
    s.SalvoCountUpload = 2;
    s.SalvoLabels = {QStringLiteral("A"), QStringLiteral("B")};
    // The order maps a place in the sorted labels to a salvo number: "A" comes first and is salvo
    // 1.
    s.SalvoSortOrder = {1, 0};

    SendBrenfoSalvoEvents(f.model, f.io);
    const QStringList sent = f.sent();
    // This must stop the test on a wrong count, because the lines below index the list up to 5.
    ASSERT_EQ(sent.size(), 6) << sent.join(QLatin1Char('\n')).toStdString();
    // The opening message holds the pairs 0, 3 (events) and 2 (salvos), with check 5.
    EXPECT_EQ(sent[0], hex(bytes({0xE9, 0, 0, 3, 0, 2, 0, 5, 0xFF})));
    QByteArray eventBytes = bytes({0xEB});
    std::vector<int> values;
    for (int e = 0; e < 3; ++e) {
        const int v1 = 1000 + e;
        // The last value packs both event bytes, EventByte2 in the high nibble: 3 and 2 make 0x32.
        // The events go out in the order of the upload, before the table is sorted by name.
        for (int v : {events[e].salvo, events[e].key, v1, 0, 0, 0x32}) {
            eventBytes += bytes({v & 0x7F, v >> 7});
            values.push_back(v);
        }
    }
    EXPECT_EQ(sent[1], hex(eventBytes + bytes({Sum7(values), 0xFF})));
    // Salvo 1 (A) first; the exchange sort brought salvo 0's second event
    // before its first, so that one's key stands for salvo 0.
    EXPECT_EQ(sent[2], hex(bytes({0xE8, 21, 0, 12, 0, 33, 0xFF})));
    // The display order follows as pairs, salvo 1 and then salvo 0.
    EXPECT_EQ(sent[3], hex(bytes({0xED, 1, 0, 0, 0, 1, 0xFF})));
    EXPECT_EQ(sent[4].left(2), QStringLiteral("EC"));
    EXPECT_EQ(sent[5], hex(BrenfoRequestFor(reqSalvos)));
    EXPECT_EQ(s.SalvoEventUpload[0].SalvoName, QStringLiteral("A")) << "the upload table stays in name order";
}

// In demonstration mode nothing goes out: the family plays the switcher and
// its decoders take what the switcher would report.
TEST(BrenfoDemonstration, TheFamilyPlaysTheSwitcher) {
    BrenfoFixture f;
    f.model.settings.DemoMode = true;
    // The reports are read from buffers of their own: what waits in the
    // switcher link's buffer stays.
    f.model.SwitcherRxBuffer = bytes({0xFE, 0x01});

    SendBrenfoTake(f.model, f.io, 5, 65, opTake);
    EXPECT_EQ(f.model.state.CrosspointMap[65].Source[0], 5);
    // The client protocol is handed the output before the input, the reverse of the arguments
    // above.
    EXPECT_EQ(f.calls(QStringLiteral("client take")), QStringList{"client take 65 5 4"});

    SendBrenfoTake(f.model, f.io, 0, 7, opLatchRelay);
    SendBrenfoTake(f.model, f.io, 0, 9, opMomentaryRelay);
    // A momentary relay is reported twice, on and then off, while a latched one is reported once;
    // so relay 7 ends at 1 and relay 9 at 0.
    EXPECT_EQ(f.calls(QStringLiteral("relay/opto")),
              (QStringList{"relay/opto 40 7 1 take", "relay/opto 40 9 1 take", "relay/opto 40 9 0 take"}));
    EXPECT_EQ(f.model.state.RelayConfigTable[7].State, 1);
    EXPECT_EQ(f.model.state.RelayConfigTable[9].State, 0);

    // Uploaded names are stored as the switcher reports them back; a display
    // order is only taken.
    SendBrenfoSortTable(f.model, f.io, {1, 0}, 10);
    SendBrenfoAlphaTable(f.model, f.io, {QStringLiteral("ZULU"), QStringLiteral("ALPHA")}, 10);
    EXPECT_EQ(f.model.state.SourceLabelsByNumber[0], QStringLiteral("ZULU    "));
    EXPECT_EQ(f.model.state.SourceLabels[0], QStringLiteral("002     "));
    // Digits sort before letters: the 254 numbered names "002" to "255" take places 0 to 253,
    // ALPHA is at 254 and ZULU, source 0, at 255.
    EXPECT_EQ(f.model.state.SourceLabels[254], QStringLiteral("ALPHA   "));
    EXPECT_EQ(f.model.state.SourceSortOrder[255], 0);

    EXPECT_TRUE(f.sent().isEmpty());
    EXPECT_TRUE(f.errorLines().isEmpty()) << f.errorLog().toStdString();
    // The two bytes are the start of a take. Had the simulated reports gone through this buffer,
    // they would have been appended to it and the bytes read or dropped.
    EXPECT_EQ(hex(f.model.SwitcherRxBuffer), hex(bytes({0xFE, 0x01})));
}
