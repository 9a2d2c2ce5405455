// The Saldin command encoders and the outbox that holds their messages while
// the switcher has requests outstanding: the bytes each command puts on the
// link, in which order, and what happens to commands that wait.
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "model/client_table.h"
#include "saldin_fixture.h"
#include "support/take_command.h"
#include "switchers/saldin/encoders.h"
#include "switchers/saldin/outbox.h"

// Runs each command on a fresh fixture and compares everything written to the link and logged. A
// case with nothing sent and an error was refused before its first byte went out.
TEST(SaldinEncoders, EachCommandPutsItsMessageOnTheLinkByteForByte) {
    struct Case {
        const char* name;
        std::function<void(SaldinFixture&)> call;
        QStringList sent;  // the first writes, in order
        // Left empty, it means that the command must not log an error.
        QString error;
    };
    // The case names count inputs and outputs from 1, the calls from 0. Output 17 goes out as 01
    // 01, that is 16 * 1 + 1, and input 20 as 14 00, its low 7 bits and then the rest. The check
    // byte has 7 bits too: salvo 200 is 72 + 128 * 1, sent as 48 01 with check byte 48.
    const std::vector<Case> cases = {
        {"take of input 21 to output 18",
         [](SaldinFixture& f) { f.family.Take(f.model, f.io, 20, 17, kTakeCommand, 0x3FFF); },
         {"FE 01 01 14 00 14 FF"},
         {}},
        {"take with a flag bit",
         [](SaldinFixture& f) { f.family.Take(f.model, f.io, 3, 0, 0x204, 0x3FFF); },
         {"FE 00 00 03 00 03 FF"},
         {}},
        {"a command without a Saldin form",
         [](SaldinFixture& f) { f.family.Take(f.model, f.io, 3, 0, 5, 0x3FFF); },
         {},
         {}},
        {"take of input 201 to output 18: beyond the channels",
         [](SaldinFixture& f) { f.family.Take(f.model, f.io, 200, 17, kTakeCommand, 0x3FFF); },
         {},
         QStringLiteral("Switcher Command Error | Error Sending Take: Error # 9 - Subscript out of range")},
        {"take to output 33: it would wrap onto output 1",
         [](SaldinFixture& f) { f.family.Take(f.model, f.io, 1, 32, kTakeCommand, 0x3FFF); },
         {},
         QStringLiteral("Switcher Command Error | Error Sending Take: Error # 9 - Subscript out of range")},
        {"salvo execute 3", [](SaldinFixture& f) { f.family.SalvoExecute(f.model, f.io, 3); }, {"E7 03 00 03 FF"}, {}},
        {"salvo execute 200: a 7-bit check byte",
         [](SaldinFixture& f) { f.family.SalvoExecute(f.model, f.io, 200); },
         {"E7 48 01 48 FF"},
         {}},
        {"salvo execute 255: never an end byte inside",
         [](SaldinFixture& f) { f.family.SalvoExecute(f.model, f.io, 255); },
         {"E7 7F 01 7F FF"},
         {}},
        {"salvo execute 256",
         [](SaldinFixture& f) { f.family.SalvoExecute(f.model, f.io, 256); },
         {},
         QStringLiteral("Switcher Command Error | Error Sending Salvo Execute: Error # 6 - Overflow")},
        {"destination display order of 20 entries",
         [](SaldinFixture& f) {
             std::vector<qint16> order(20);
             // Reverses the 20 outputs, so the order sent cannot be mistaken for the plain
             // numbering.
             for (int i = 0; i < 20; ++i) order[static_cast<size_t>(i)] = static_cast<qint16>(19 - i);
             f.family.SortTable(f.model, f.io, order, 20);
         },
         {[] {
             QByteArray data;
             // The message always has 32 entries of two bytes, low byte first. Positions past the
             // 20 given are filled with 31, the last output.
             for (int i = 0; i < 32; ++i) data.append(static_cast<char>(i < 20 ? 19 - i : 31)).append('\0');
             return hex(FakeFrames::texts(0xEE, {data}));
         }()},
         {}},
        {"links: the source table waits for the destination table",
         [](SaldinFixture& f) {
             std::vector<qint16> sources(32, 0), destinations(32, 0);
             // Links are sent as one bit for each pair of channels, 16 bits in two bytes with the
             // high byte first. Channels 0 and 1 form pair 0, which gives 00 01 for the sources.
             sources[0] = sources[1] = 1;
             // Channel 30 is 0, so pair 15 stays unlinked and its bit is not set.
             sources[31] = 1;  // an odd channel: its pair's even channel decides
             // Channel 16 leads pair 8, the lowest bit of the high byte, so the destinations go
             // out as 01 00. A value of 3 counts as linked just as 1 does.
             destinations[16] = 3;
             // One message carries both tables, so the sources are only kept here and the
             // destinations trigger the sending. The order of the two calls matters: the next case
             // sends destinations without sources and gets an error.
             f.family.Links(f.model, f.io, sources, 10);
             EXPECT_TRUE(f.sent().isEmpty());
             f.family.Links(f.model, f.io, destinations, 20);
         },
         {hex(FakeFrames::values(0xFA, {0x00, 0x01, 0x01, 0x00})), "F2", "F2"},
         {}},
        {"links: a destination table first",
         [](SaldinFixture& f) { f.family.Links(f.model, f.io, std::vector<qint16>(32, 1), 20); },
         {},
         QStringLiteral("Switcher Command Error | Error Sending Links: Error # 9 - Subscript out of range")},
        {"an inhibit row with its first and last input set",
         [](SaldinFixture& f) { f.family.InhibitMap(f.model, f.io, {QByteArray("1").leftJustified(31, '0') + "1"}); },
         {"F7 01 00 00 00 00 00 00 01 01 FF", "F2", "F2"},
         {}},
        {"inhibit rows beyond the switcher's outputs are not sent",
         [](SaldinFixture& f) { f.family.InhibitMap(f.model, f.io, std::vector<QByteArray>(40, QByteArray("1"))); },
         {hex(FakeFrames::values(0xF7,
                                 [] {
                                     std::vector<int> v;
                                     // A row is four bytes of eight inputs each, with the first
                                     // input in the lowest bit, and characters missing from a
                                     // short row count as 0. So "1" becomes 1, 0, 0, 0, while
                                     // input 31 in the case above is bit 7 of the last byte, 128,
                                     // sent as 00 01.
                                     for (int o = 0; o < 32; ++o) v.insert(v.end(), {1, 0, 0, 0});
                                     return v;
                                 }())),
          "F2", "F2"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaldinFixture f;
        // Leaves no request outstanding. Otherwise the commands would wait in the outbox and
        // nothing would be written.
        f.quiet();
        c.call(f);
        EXPECT_EQ(f.sent(), c.sent);
        EXPECT_EQ(f.errorLog(), c.error);
    }
}

// The table always has 32 entries: names are cut or padded to 8 characters, and entries without a
// name get a numbered filler.
TEST(SaldinEncoders, NamesGoAsEightBytesAnEntryWithFillersPastTheLastNameGiven) {
    SaldinFixture f;
    f.quiet();
    std::vector<QString> sources;
    for (int i = 0; i < 30; ++i) sources.push_back(QStringLiteral("Mic %1").arg(i));
    sources[2] = QStringLiteral("A name too long");
    const qint64 before = f.t.clock.nowMs();
    f.family.AlphaTable(f.model, f.io, sources, 10);
    QByteArray entries = Names("Mic ", 30);
    // Entry 2 starts at 2 * 8 = 16, and the long name is cut after its eighth character.
    entries.replace(16, 8, "A name t");
    // The fillers carry the entry number counted from 0. In ASCII "{" comes after "z", so a sort
    // by character code puts them behind names that begin with a letter.
    entries += "{nput030{nput031";
    EXPECT_EQ(f.sent(), QStringList({hex(FakeFrames::texts(0xFC, {entries})), "F2", "F2"}));
    EXPECT_GE(f.t.clock.nowMs() - before, 500) << "the switcher is given time to store the table";
    EXPECT_EQ(f.model.requests.InfoRequestMask.word(1), kSaldinRequestWord1) << "everything is asked again";

    // Destination fillers are padded to the same 8 bytes.
    SaldinFixture g;
    g.quiet();
    g.family.AlphaTable(g.model, g.io, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, 20);
    // An ASSERT, because front() on an empty list of writes is undefined.
    ASSERT_FALSE(g.rec.switcher.written.empty());
    const QByteArray destinations = g.rec.switcher.written.front();
    // Start byte, 32 names of 8 bytes, check byte and end byte: 1 + 256 + 2 = 259.
    ASSERT_EQ(destinations.size(), 259);
    EXPECT_EQ(destinations.mid(1 + 8 * 5, 8), QByteArray("{ut 005 "));
    EXPECT_EQ(destinations.mid(1 + 8 * 2, 8), QByteArray("C       "));
}

// Both messages are built from tables in the state that the test fills first. The buttons come
// from the Upload tables, so the tables downloaded from the switcher are not what is sent.
TEST(SaldinEncoders, ButtonsAndThePortMapCarryTheUploadedTables) {
    SaldinFixture f;
    f.quiet();
    StatePicture& s = f.model.state;
    s.TemplateNumbersUpload[3] = 7;
    s.ButtonTableUpload[2][5].RowInputs[0] = 300;
    f.family.Buttons(f.model, f.io);
    // The button table and then the two F2 messages that ask for everything again.
    ASSERT_EQ(f.sent().size(), 3);
    const QByteArray buttons = f.rec.switcher.written.front();
    // 32 template numbers and 1024 rows of two bytes, with start, check and end byte: 1 + 2112 + 2
    // = 2115.
    ASSERT_EQ(buttons.size(), 2115);
    EXPECT_EQ(buttons[1 + 2 * 3], 7);
    // The rows begin at byte 65, after the start byte and the template numbers, and row 5 of
    // template 2 is row 69 overall.
    const int at = 65 + 2 * (32 * 2 + 5);
    // 300 is 44 + 128 * 2, so the low 7 bits go out as 2C and the rest as 02.
    EXPECT_EQ(hex(buttons.mid(at, 2)), "2C 02");
    EXPECT_EQ(hex(buttons.mid(at + 2, 2)), "06 00") << "row 6 of template 2 still selects input 6";

    // The port map: the client's addresses and X-Y ports, the switcher's activity.
    SaldinFixture g;
    g.quiet();
    SlotRecord& config = g.model.state.SaldinSlotConfig;
    for (int p = 0; p < 16; ++p) {
        // The devices have to be created before they are indexed; the encoder reads an address
        // from each of the two.
        config.Port[static_cast<size_t>(p)].Device.assign(2, DeviceRecord{});
        config.Port[static_cast<size_t>(p)].Device[0].Output = static_cast<qint16>(p);
        // The second addresses start at 200, so they cannot be confused with the first ones if the
        // two blocks are swapped.
        config.Port[static_cast<size_t>(p)].Device[1].Output = static_cast<qint16>(200 + p);
    }
    config.Port[9].PortType = 2900;
    // The activity is read from the frame table, not from the slot configuration that supplies the
    // addresses.
    g.model.state.FrameTable[0].Slot[0].Port[1].State = 1;
    g.family.SwitcherState(g.model, g.io);
    std::vector<int> words;
    for (int p = 0; p < 16; ++p) words.push_back(p);
    for (int p = 0; p < 16; ++p) words.push_back(200 + p);
    // Two sets of 16 flags, one bit per port. Port 9 is 0x0200 and port 1 is 0x0002, so each puts
    // a 02 into a different byte of its pair.
    words.insert(words.end(), {0x00, 0x02, 0x02, 0x00});
    EXPECT_EQ(g.sent(), QStringList{hex(FakeFrames::values(0xF0, words))}) << "no pause and no request";
}

// Five messages have to leave in a fixed order before the request for everything. The display
// order is the reverse of the salvo numbers here, so each message shows which of the two orders it
// uses.
TEST(SaldinEncoders, ASalvoUploadGoesCountKeysOrderEventsNamesThenAsksForEverything) {
    SaldinFixture f;
    f.quiet();
    StatePicture& s = f.model.state;
    s.SalvoCountUpload = 2;
    s.SalvoEventCountUpload = 3;
    s.SalvoEventUpload.assign(3, SalvoEvent{});
    s.SalvoEventUpload[0].SalvoIndex = 0;
    s.SalvoEventUpload[0].SalvoKey = 5;
    s.SalvoEventUpload[1].SalvoIndex = 1;
    s.SalvoEventUpload[1].SalvoKey = 6;
    s.SalvoEventUpload[1].EventByte1 = 2;
    // Packed into one byte as 3 * 16 + 2 = 0x32, with EventByte1 in the low four bits.
    s.SalvoEventUpload[1].EventByte2 = 3;
    s.SalvoEventUpload[2].SalvoIndex = 1;
    // A second event of salvo 1 with another key. The key message still carries 6, the key of the
    // salvo's first event.
    s.SalvoEventUpload[2].SalvoKey = 9;
    // The names are taken from SalvoLabels itself, in salvo number order, while the counts and
    // events come from the Upload fields. They also go out in that order, unlike the keys.
    s.SalvoLabels = {QStringLiteral("Zulu"), QStringLiteral("Alpha")};
    s.SalvoSortOrder = {1, 0};
    const qint64 before = f.t.clock.nowMs();
    f.family.SalvoEvents(f.model, f.io);

    EXPECT_EQ(f.sent(),
              QStringList({hex(FakeFrames::values(0xE9, {0, 3, 2})),
                           hex(FakeFrames::values(0xE8, {6, 5})),  // keys in display order
                           hex(FakeFrames::texts(0xED, {bytes({1, 0, 0, 0})})),
                           hex(FakeFrames::values(0xEB, {0, 5, 0, 0, 0, 0, 1, 6, 0, 0, 0, 0x32, 1, 9, 0, 0, 0, 0})),
                           hex(FakeFrames::texts(0xEC, {"Zulu    Alpha   "})), "F2", "F2"}));
    // The encoder pauses between messages, and the test clock shows at least 1500 ms for the whole
    // upload.
    EXPECT_GE(f.t.clock.nowMs() - before, 1500);
    EXPECT_EQ(f.errorLog(), QString());

    // A display position whose salvo has no event: nothing after the count.
    SaldinFixture g;
    g.quiet();
    g.model.state.SalvoCountUpload = 1;
    g.model.state.SalvoEventCountUpload = 1;
    g.model.state.SalvoEventUpload.assign(1, SalvoEvent{});
    // The keys are looked up salvo by salvo in display order, and no event belongs to salvo 4. The
    // count is already on the link by then, and the failure also drops the request for everything.
    g.model.state.SalvoSortOrder = {4};
    g.family.SalvoEvents(g.model, g.io);
    EXPECT_EQ(g.sent(), QStringList{hex(FakeFrames::values(0xE9, {0, 1, 1}))});
    EXPECT_EQ(
        g.errorLog(),
        QStringLiteral("Switcher Command Error | Error Sending Salvo Events: Error # 9 - Subscript out of range"));
}

// Held commands have two ways out: the decoder that clears the last request releases them at once,
// and a check on the Pacer catches requests cleared by other means.
TEST(SaldinOutbox, CommandsWaitWhileRequestsAreOutstandingAndLeaveInOrderOnceTheLastTableArrives) {
    SaldinFixture f;
    // Leaves a single request open, so that one crosspoint map is enough to release the line.
    f.model.requests.InfoRequestMask.word(1) = RequestWordFor(1, {reqCrosspointMap});
    f.family.Take(f.model, f.io, 1, 2, kTakeCommand, 0x3FFF);
    f.family.SalvoExecute(f.model, f.io, 7);
    f.family.Take(f.model, f.io, 3, 4, kTakeCommand, 0x3FFF);
    EXPECT_TRUE(f.sent().isEmpty());
    EXPECT_EQ(f.family.linkState().outbox.held(), 3);
    // The first held command schedules the check and the next two rely on it, so three commands
    // still leave one entry on the Pacer.
    ASSERT_EQ(f.rec.pacer.pending.size(), 1u) << "one check at a time";

    // The map is the last table outstanding: its decoding lets them go.
    f.feed(FakeFrames::values(0xF6, std::vector<int>(32, 0)));
    EXPECT_EQ(f.sent(), QStringList({"FE 00 02 01 00 01 FF", "E7 07 00 07 FF", "FE 00 04 03 00 03 FF"}));
    EXPECT_EQ(f.family.linkState().outbox.held(), 0);
    f.rec.pacer.run();  // the check finds nothing left
    // A check that finds the outbox empty does not schedule another one.
    EXPECT_TRUE(f.rec.pacer.pending.empty());

    // An upload asks for everything again: what follows waits for the whole state.
    f.family.AlphaTable(f.model, f.io, {QStringLiteral("One")}, 10);
    f.family.Take(f.model, f.io, 5, 6, kTakeCommand, 0x3FFF);
    // Three commands released earlier, one names message and two F2.
    ASSERT_EQ(f.sent().size(), 6) << "the names and the request for everything; the take waits";
    EXPECT_TRUE(f.sent()[3].startsWith(QLatin1String("FC")));
    EXPECT_EQ(f.sent().mid(4), QStringList({"F2", "F2"}));
    // Cleared some other way (the check on the Pacer sees it).
    f.model.requests.InfoRequestMask.word(1) = 0;
    f.rec.pacer.run();
    EXPECT_EQ(f.sent().last(), "FE 00 06 05 00 05 FF");
}

// Each command is timed from the moment it was held, so an old one can expire while a later one
// stays in line.
TEST(SaldinOutbox, ACommandHeldTooLongIsGivenUpAndTheLineIsBounded) {
    SaldinFixture f;
    f.family.Take(f.model, f.io, 1, 2, kTakeCommand, 0x3FFF);
    // Puts the two commands 1000 ms short of the timeout apart. After the next advance the take
    // has waited the full time and is given up, while the salvo has waited only 1000 ms.
    f.t.clock.advance(kSaldinHeldCommandTimeoutMs - 1000);
    f.family.SalvoExecute(f.model, f.io, 1);
    f.t.clock.advance(1000);
    f.rec.pacer.run();
    EXPECT_EQ(f.errorLines(), QStringList{QStringLiteral("Switcher | Held Command Timed Out - Take")});
    EXPECT_EQ(f.family.linkState().outbox.held(), 1);
    // Clears the requests by hand, so the next check may send what is left.
    f.quiet();
    f.rec.pacer.run();
    EXPECT_EQ(f.sent(), QStringList{"E7 01 00 01 FF"}) << "only the salvo, which had not waited too long";

    SaldinFixture g;
    // Offers one command more than the line holds. The modulo keeps each input within 0 to 31, so
    // none is refused for its range and the last one fails only because the line is full.
    for (int i = 0; i < kSaldinHeldCommandLimit + 1; ++i) g.family.Take(g.model, g.io, i % 32, 0, kTakeCommand, 0x3FFF);
    EXPECT_EQ(g.family.linkState().outbox.held(), kSaldinHeldCommandLimit);
    EXPECT_EQ(g.errorLines(), QStringList{QStringLiteral("Switcher | Held Commands Full - Take")});

    // Once the switcher type is no longer Saldin, nothing held reaches the link.
    g.model.settings.SwitcherType = swBrenfo;
    g.quiet();
    g.rec.pacer.run();
    EXPECT_TRUE(g.sent().isEmpty());
    // The check empties the outbox instead of keeping the commands for a later return to Saldin.
    EXPECT_EQ(g.family.linkState().outbox.held(), 0);
}

// In demonstration mode the family answers its own commands: it builds the reports a switcher
// would send and decodes them into the state, so one test covers encoder and decoder together.
TEST(SaldinDemonstration, TheFamilyPlaysTheSwitcherForTakesAndUploads) {
    SaldinFixture f;
    f.model.settings.DemoMode = true;
    // The reports are read from buffers of their own: what waits in the
    // switcher link's buffer stays.
    f.model.SwitcherRxBuffer = bytes({0xFE, 0x01});
    // Even with requests left outstanding, a simulated switcher is quiet.
    f.model.requests.InfoRequestMask.word(1) = kSaldinRequestWord1;
    f.family.Take(f.model, f.io, 9, 30, kTakeCommand, 0x3FFF);
    EXPECT_TRUE(f.sent().isEmpty()) << "nothing goes onto a link";
    // The take has already been reported back and decoded, so the map shows it without a message
    // being fed.
    EXPECT_EQ(f.model.state.CrosspointMap[30].Source[0], 9);
    EXPECT_EQ(f.calls(QStringLiteral("client take")), QStringList{QStringLiteral("client take 30 9 4")});

    f.family.AlphaTable(f.model, f.io, {QStringLiteral("Zed"), QStringLiteral("Abe")}, 10);
    EXPECT_EQ(f.model.state.SourceLabelsByNumber[1], QStringLiteral("Abe     "));
    // The decoder keeps the names twice: by source number, where "Abe" is 1, and sorted for
    // display, where it comes first.
    EXPECT_EQ(f.model.state.SourceLabels[0], QStringLiteral("Abe     "));

    // A salvo upload is reported count, names, events: the events get their names.
    StatePicture& s = f.model.state;
    s.SalvoCountUpload = 2;
    s.SalvoEventCountUpload = 2;
    s.SalvoEventUpload.assign(2, SalvoEvent{});
    s.SalvoEventUpload[1].SalvoIndex = 1;
    // Given in salvo number order. The names report is decoded back into SalvoLabels, so the field
    // does not keep this order.
    s.SalvoLabels = {QStringLiteral("Night"), QStringLiteral("Day")};
    s.SalvoSortOrder = {1, 0};
    f.family.SalvoEvents(f.model, f.io);
    EXPECT_TRUE(f.sent().isEmpty());
    EXPECT_EQ(s.SalvoCount, 2);
    // An ASSERT, because the next lines index both entries.
    ASSERT_EQ(s.SalvoEventTable.size(), 2u);
    // The event gets its name by salvo number. Salvo 0 is "Night", although "Day" comes first in
    // the display order, and the padding shows that the name passed through a message.
    EXPECT_EQ(s.SalvoEventTable[0].SalvoName, QStringLiteral("Night   "));
    EXPECT_EQ(s.SalvoEventTable[1].SalvoName, QStringLiteral("Day     "));
    EXPECT_EQ(f.errorLog(), QString());
    EXPECT_EQ(hex(f.model.SwitcherRxBuffer), hex(bytes({0xFE, 0x01})));
}
