/*
 * Checks the soft-panel files byte for byte: crosspoint maps, takes, inhibits, labels, the status
 * byte, and the take requests that come in as files. Each test builds a Panels, which sets the
 * family, the table sizes and the support switch, then fills the model, calls a function and reads
 * back files, log lines or switcher frames. The save functions are handed the model, a log and the
 * family's traits, while ReadSoftPanelTake works through the context, so their lines land in
 * different logs. The change counter lives in the model and so carries from one call to the next.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QList>

#include "server/server_context.h"
#include "server/switcher_link_writer.h"
#include "server/soft_panel_takes.h"
#include "storage/soft_panel_files.h"
#include "support/error_lines.h"
#include "support/test_support.h"
#include "support/write_file.h"
#include "switchers/tolvex/builders.h"
#include "model/state_picture.h"
#include "model/switcher_family.h"

namespace {

// 16-bit little-endian words, as the long-form files hold them.
QByteArray words(std::initializer_list<int> values) {
    // The low byte goes first: 300 becomes 2C 01. Masking after the shift also lets a test write
    // negative words, -1 becoming FF FF.
    QByteArray out;
    for (int v : values) {
        out.append(static_cast<char>(v & 0xFF));
        out.append(static_cast<char>((v >> 8) & 0xFF));
    }
    return out;
}

// A serial switcher link that keeps each message it is given.
struct RecordingSwitcher : SwitcherLinkWriter {
    QList<QByteArray> frames;
    // With no socket to offer and the serial port reported open, a message has only serialOutput
    // to go to, where it is kept in the order sent.
    TcpSocket* switcherSocket() override { return nullptr; }
    bool serialPortOpen() const override { return true; }
    void serialOutput(const QByteArray& bytes) override { frames.append(bytes); }
};

// The log the server context writes to, made before the context.
struct ServerLines {
    // This is a base of Panels and not a member, because bases are built before members and in the
    // order listed: server.log must exist when TestContext is given its address.
    RecordedLog server;
};

// A program folder and a state picture of a given family and size. The
// storage functions are handed `log`, which keeps their error lines; the
// server's take reading logs through the context, to `server`.
struct Panels : ServerLines, TestContext {
    RecordingSwitcher link;
    QStringList calls;
    // calls has to stay declared above log, since members are built in the order of declaration
    // and log is handed calls in its initialiser.
    RecordingEventLog log{calls};
    Panels(int switcherType, int inputs, int outputs, bool softPanels = true) : TestContext(&server.log) {
        ctx.model.settings.SwitcherType = static_cast<qint16>(switcherType);
        // The type is set before the family is bound, as the tests take the traits from the bound
        // family afterwards.
        ctx.BindFamily();
        ctx.model.settings.SoftPanelSupport = softPanels;
        ctx.model.state.InputCount = static_cast<qint16>(inputs);
        ctx.model.state.OutputCount = static_cast<qint16>(outputs);
        // The resize is handed only the model, so both counts must already be in it. A test that
        // calls route() relies on the map having been sized here.
        ResizeTolvexTables(ctx.model);
        ctx.switcherLinkWriter = &link;
    }
    // Replaces the sources of one output, keeping their order: {5, 7} gives SumCount 2 with 5 in
    // Source[0] and 7 in Source[1]. Entries past SumCount keep what they held, so SumCount alone
    // says how many are valid.
    void route(int output, std::initializer_list<int> sources) {
        CrosspointRecord& r = ctx.model.state.CrosspointMap.at(static_cast<size_t>(output));
        r.SumCount = static_cast<quint8>(sources.size());
        int i = 0;
        for (int s : sources) r.Source[static_cast<size_t>(i++)] = static_cast<qint16>(s);
    }
    // A missing file has to read as empty here, because the table tests compare it with an empty
    // expectation; exists() is what tells a missing file from an empty one.
    QByteArray file(const char* name) const { return readFile(path(QLatin1String(name))); }
    bool exists(const char* name) const { return QFile::exists(path(QLatin1String(name))); }
    // Reads the log file itself, for functions that are handed no log whose lines a test could
    // look at.
    QString errorLogFile() const { return QString::fromLatin1(logEntries(file("Errorlog.txt"))); }
    // The lines the server wrote.
    QString serverErrors() const { return ErrorLog(server.log); }
    QString serverEvents() const { return EventLines(server.log); }
};

}  // namespace

// ---- Crosspoint files ---------------------------------------------------------------

TEST(SoftPanelCrosspointFiles, LongFormHoldsEachOutputsSourcesInOrder) {
    // 400 inputs make source 300 valid, and 300 needs both bytes of a word. Blocks vary in length
    // with SumCount, so the block of output 2 can be found only by walking the ones before it: it
    // starts at 3 + 6 + 2 = 11.
    Panels p(swTolvex, 400, 3);
    p.route(0, {5, 7});
    p.route(2, {300});  // output 1 stays off
    SaveCrosspointMapFiles(p.ctx.model, p.log, p.ctx.io.family().traits());

    // counter, OutputCount, then SumCount and the sources of each output:
    // 6 bytes for the two-source output, 2 for the one without any.
    const QByteArray expected = bytes({1}) + words({3, 2, 5, 7, 0, 1, 300});
    EXPECT_EQ(hex(p.file("lxptmap.ndf")), hex(expected));
    for (const char* brenfoOnly : {"xptmap.ndf", "butns.ndf"}) EXPECT_FALSE(p.exists(brenfoOnly)) << brenfoOnly;
}

TEST(SoftPanelCrosspointFiles, ChangeCounterCountsEveryUpdateAndWrapsAfter255) {
    Panels p(swBrenfo, 256, 256);
    SaveCrosspointMapFiles(p.ctx.model, p.log, p.ctx.io.family().traits());
    EXPECT_EQ(p.file("lxptmap.ndf").at(0), 1) << "the first update after start writes 1";
    SaveSoftPanelTake(p.ctx.model, p.log, p.ctx.io.family().traits(), 0, 0);  // a take is an update too
    EXPECT_EQ(p.file("xptmap.ndf").at(0), 2);

    // Starting from 254 reaches the edge in two saves, the first writing 255 and the second 0. The
    // 255 is read through quint8 because at() returns a char, which would compare as -1 where char
    // is signed.
    p.ctx.model.SoftPanelChangeCounter = 254;
    SaveCrosspointMapFiles(p.ctx.model, p.log, p.ctx.io.family().traits());
    EXPECT_EQ(static_cast<quint8>(p.file("butns.ndf").at(0)), 255);
    SaveCrosspointMapFiles(p.ctx.model, p.log, p.ctx.io.family().traits());
    // One update puts the same counter value in all three files, so a file left behind by the
    // update would show an older number here.
    for (const char* name : {"butns.ndf", "xptmap.ndf", "lxptmap.ndf"}) EXPECT_EQ(p.file(name).at(0), 0) << name;
}

TEST(SoftPanelCrosspointFiles, BrenfoWritesTheByteFilesBesideTheLongForm) {
    Panels p(swBrenfo, 256, 256);
    // Reversed routing gives each output a different source, so a shifted or swapped byte shows
    // up. Output 0 gets 255, the largest source a byte can hold.
    for (int o = 0; o < 256; ++o) p.route(o, {255 - o});
    SaveCrosspointMapFiles(p.ctx.model, p.log, p.ctx.io.family().traits());

    EXPECT_EQ(hex(p.file("butns.ndf")), hex(bytes({1})));
    const QByteArray xptmap = p.file("xptmap.ndf");
    ASSERT_EQ(xptmap.size(), 257);
    EXPECT_EQ(xptmap.at(0), 1);
    for (int o = 0; o < 256; ++o) ASSERT_EQ(static_cast<quint8>(xptmap.at(1 + o)), 255 - o) << "output " << o;

    // One source per output: 4-byte blocks, the source of output o at 5 + 4 o.
    const QByteArray lxptmap = p.file("lxptmap.ndf");
    // The counter and the count word take 3 bytes and 256 blocks of 4 follow, 1027 in all. Output
    // 2, for instance, has its source 253 at byte 5 + 8 = 13.
    ASSERT_EQ(lxptmap.size(), 3 + 4 * 256);
    EXPECT_EQ(lxptmap.mid(1, 2), words({256}));
    for (int o = 0; o < 256; ++o) ASSERT_EQ(lxptmap.mid(3 + 4 * o, 4), words({1, 255 - o})) << "output " << o;
}

TEST(SoftPanelCrosspointFiles, SourceTooLargeForAByteFailsAfterTheBytesBeforeIt) {
    Panels p(swBrenfo, 512, 256);
    for (int o = 0; o < 256; ++o) p.route(o, {9});
    // Source 300 is a valid input of this 512-input switcher but does not fit a byte, so
    // xptmap.ndf ends after the counter and the bytes of outputs 0 to 2.
    p.route(3, {300});
    SaveCrosspointMapFiles(p.ctx.model, p.log, p.ctx.io.family().traits());

    EXPECT_TRUE(ErrorLog(p.log).contains("Error Saving Crosspoint Map: Error # 6 - Overflow"))
        << ErrorLog(p.log).toStdString();
    EXPECT_TRUE(ErrorLog(p.log).contains("Switcher Message Error"));
    EXPECT_EQ(hex(p.file("xptmap.ndf")), hex(bytes({1, 9, 9, 9}))) << "bytes before the failure stay written";
    // The byte file is written before the long form, so the overflow also costs lxptmap.ndf its
    // update, although a word there could have held 300.
    EXPECT_FALSE(p.exists("lxptmap.ndf")) << "the failure ends the update";
    EXPECT_EQ(p.ctx.model.SoftPanelChangeCounter, 1) << "the counter keeps its new value";
}

TEST(SoftPanelCrosspointFiles, WritesInPlaceWithoutShorteningOrTouchingOtherBytes) {
    Panels p(swTolvex, 8, 2);
    p.route(0, {4});
    writeFile(p.path("lxptmap.ndf"), QByteArray(40, '\xAA'));
    SaveCrosspointMapFiles(p.ctx.model, p.log, p.ctx.io.family().traits());

    // Two outputs, the first with the single source 4 and the second with none, make 1 + 4 * 2 = 9
    // bytes, so 31 of the 40 old bytes must survive. Whoever reads the file has to go by the
    // counts in it and not by its size.
    const QByteArray written = bytes({1}) + words({2, 1, 4, 0});
    const QByteArray now = p.file("lxptmap.ndf");
    ASSERT_EQ(now.size(), 40) << "a longer file is never shortened";
    EXPECT_EQ(hex(now.left(written.size())), hex(written));
    EXPECT_EQ(now.mid(written.size()), QByteArray(40 - written.size(), '\xAA'));
}

// ---- Takes recorded by the family decoders ---------------------------------------------

TEST(SoftPanelTake, RecordsOneTakeInTheCrosspointFiles) {
    struct Case {
        const char* name;
        int type, output, input;
        QByteArray xptmap;   // empty: no file
        QByteArray lxptmap;  // empty: no file
        const char* error;   // null: none
    };
    // counter at 0, the input at 1 + output (xptmap) or 5 + 4 output (lxptmap); zeros between.
    const QByteArray brenfoTake = bytes({1, 0, 0, 3});
    // Output 2 has its source word at 5 + 4 * 2 = 13, after the counter and 12 zeros. A take
    // writes only the counter and that word, so in a new file OutputCount and the SumCount words
    // stay 0 until a full save fills them.
    const QByteArray longTake = bytes({1}) + QByteArray(12, '\0') + bytes({3, 0});
    // The overflow strikes once xptmap.ndf has its counter, leaving a file of one byte, whereas a
    // bad output fails before either file is created. With 256 outputs the last valid one is 255,
    // so 256 is the first to be refused.
    const Case cases[] = {
        {"Brenfo take 3 -> 2", swBrenfo, 2, 3, brenfoTake, longTake, nullptr},
        {"Saldin: long form only", swSaldin, 2, 3, {}, longTake, nullptr},
        {"Brenfo input beyond a byte", swBrenfo, 2, 300, bytes({1}), {}, "Error Saving Take: Error # 6 - Overflow"},
        {"output outside the map", swBrenfo, 256, 3, {}, {}, "Error Saving Take: Error # 9 - Subscript out of range"},
        {"negative output", swSaldin, -1, 3, {}, {}, "Error Saving Take: Error # 9 - Subscript out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panels p(c.type, 256, 256, /*softPanels=*/false);  // recorded whatever the setting
        SaveSoftPanelTake(p.ctx.model, p.log, p.ctx.io.family().traits(), c.output, c.input);
        if (c.error) {
            EXPECT_TRUE(ErrorLog(p.log).contains(c.error)) << ErrorLog(p.log).toStdString();
            EXPECT_TRUE(ErrorLog(p.log).contains("File Error"));
        } else {
            EXPECT_TRUE(ErrorLines(p.log).isEmpty()) << ErrorLog(p.log).toStdString();
        }
        EXPECT_EQ(p.exists("xptmap.ndf"), !c.xptmap.isEmpty());
        EXPECT_EQ(hex(p.file("xptmap.ndf")), hex(c.xptmap));
        EXPECT_EQ(p.exists("lxptmap.ndf"), !c.lxptmap.isEmpty());
        EXPECT_EQ(hex(p.file("lxptmap.ndf")), hex(c.lxptmap));
        // The counter goes up before anything can fail, so it stands at 1 even in the cases where
        // no file was written.
        EXPECT_EQ(p.ctx.model.SoftPanelChangeCounter, 1);
    }
}

// ---- Inhibit files ------------------------------------------------------------------

TEST(SoftPanelInhibits, BrenfoWritesRowsLongFormAndMarksStatus) {
    Panels p(swBrenfo, 4, 3);
    SetInhibitRows(p.ctx.model.state.InhibitMaps, {"0100", "11", "0001"});  // output 1 reported two inputs only
    // The last two arguments are the first output and how many follow from it: 1, 2 saves outputs
    // 1 and 2, just as 0, 3 covers a whole three-output map.
    SaveInhibitMapFiles(p.ctx.model, p.log, p.ctx.io.family().traits(), 1, 2);

    const QByteArray inhbt = p.file("inhbt.ndf");
    // Each output has a row of 256 bytes whatever the input count, so input i of output o lies at
    // 256 * o + i and the rows of outputs 1 and 2 start at 256 and 512.
    ASSERT_EQ(inhbt.size(), 3 * 256);
    EXPECT_EQ(inhbt.left(256), QByteArray(256, '\0')) << "output 0 was not named: the gap is zeros";
    // This file holds the numbers 0 and 1, while linhbt.ndf holds the characters "0" and "1".
    // Inputs 2 and 3, which output 1 did not report, come out as not inhibited in both.
    EXPECT_EQ(hex(inhbt.mid(256, 6)), hex(bytes({1, 1, 0, 0, 0, 0})));
    EXPECT_EQ(hex(inhbt.mid(512, 6)), hex(bytes({0, 0, 0, 1, 0, 0})));

    // OutputCount, InputCount, then InputCount characters per output at 4 + o * InputCount.
    EXPECT_EQ(hex(p.file("linhbt.ndf")), hex(words({3, 4}) + QByteArray(4, '\0') + "1100" + "0001"));
    EXPECT_EQ(hex(p.file("Status.ndf")), hex(bytes({1})));
}

TEST(SoftPanelInhibits, LongFormKeepsEveryOutputInItsOwnPlace) {
    Panels p(swTolvex, 3, 3);
    // Old ones in each place show that zeros are really written and not skipped, and the tail
    // shows that writing ends at byte 4 + 3 * 3 = 13.
    writeFile(p.path("linhbt.ndf"), words({3, 3}) + "111" + "111" + "111" + "tail");
    writeFile(p.path("Status.ndf"), bytes({0, 7}));
    // Rows come out exactly InputCount wide: "1" is filled up to "100" and "00110" is cut to
    // "001". A row of another width would run into the next output's place.
    SetInhibitRows(p.ctx.model.state.InhibitMaps, {"010", "1", "00110"});  // short and over-long strings
    SaveInhibitMapFiles(p.ctx.model, p.log, p.ctx.io.family().traits(), 0, 3);

    EXPECT_EQ(p.file("linhbt.ndf"), words({3, 3}) + "010" + "100" + "001" + "tail");
    EXPECT_EQ(hex(p.file("Status.ndf")), hex(bytes({1, 7})));
    EXPECT_FALSE(p.exists("inhbt.ndf"));
}

TEST(SoftPanelInhibits, NothingWhileSupportIsOffAndAnOutputOutsideTheMapFails) {
    Panels off(swBrenfo, 4, 2, /*softPanels=*/false);
    SetInhibitRows(off.ctx.model.state.InhibitMaps, {"1111", "1111"});
    SaveInhibitMapFiles(off.ctx.model, off.log, off.ctx.io.family().traits(), 0, 2);
    EXPECT_TRUE(QDir(off.dir.path()).entryList(QDir::Files).isEmpty());

    Panels on(swTolvex, 4, 2);
    SetInhibitRows(on.ctx.model.state.InhibitMaps, {"1111", "1111"});
    // Five outputs from output 1 on run past the last of the two, which is output 1 itself.
    // Status.ndf is marked only after the map has been written without error.
    SaveInhibitMapFiles(on.ctx.model, on.log, on.ctx.io.family().traits(), 1, 5);
    EXPECT_TRUE(ErrorLog(on.log).contains("Error Saving Inhbt.ndf: Error # 9 - Subscript out of range"))
        << ErrorLog(on.log).toStdString();
    EXPECT_FALSE(on.exists("Status.ndf")) << "a failed write does not claim fresh inhibit data";
}

// ---- Labels ---------------------------------------------------------------------------

TEST(SoftPanelLabels, SortsCaseInsensitivelyAndKeepsEachLabelsNumber) {
    struct Case {
        std::vector<QString> labels;
        std::vector<QString> sorted;
        // Entry i is the number, counted from 0, that the label now at sorted place i had before
        // sorting. "CD" was the last of four labels and sorts first, so its order begins with 3.
        std::vector<qint16> order;
    };
    const Case cases[] = {
        {{"b", "A", "c"}, {"A", "b", "c"}, {1, 0, 2}},
        {{"MIC 2", "mic 1", "Mic 3", "CD"}, {"CD", "mic 1", "MIC 2", "Mic 3"}, {3, 1, 0, 2}},
        {{"Z"}, {"Z"}, {0}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        Panels p(swSaldin, static_cast<int>(c.labels.size()), 2, /*softPanels=*/false);
        // The function sorts the caller's vector in place, so each call gets a fresh copy;
        // otherwise the destination call below would start from labels already in order.
        std::vector<QString> labels = c.labels;
        SortAndSaveLabels(p.ctx.model, p.log, p.ctx.io.family().traits(), labels, kSoftPanelSourceLabels);
        EXPECT_EQ(labels, c.sorted);
        EXPECT_EQ(p.ctx.model.state.SourceLabels, c.sorted);
        EXPECT_EQ(p.ctx.model.state.SourceSortOrder, c.order);

        labels = c.labels;
        SortAndSaveLabels(p.ctx.model, p.log, p.ctx.io.family().traits(), labels, kSoftPanelDestinationLabels);
        EXPECT_EQ(p.ctx.model.state.DestinationLabels, c.sorted);
        EXPECT_EQ(p.ctx.model.state.DestinationSortOrder, c.order);
        // Support being off holds back the file only: the sorted labels and their order have still
        // gone into the state, as the checks above show.
        EXPECT_FALSE(p.exists("lalpha.ndf")) << "no label file while support is off";
    }
}

TEST(SoftPanelLabels, SalvoLabelsChangeNothing) {
    // Support is on for this family, so the empty folder at the end is due to the salvo kind and
    // not to the setting.
    Panels p(swBrenfo, 2, 2);
    p.ctx.model.state.SourceLabels = {"keep"};
    std::vector<QString> labels = {"b", "a"};
    SortAndSaveLabels(p.ctx.model, p.log, p.ctx.io.family().traits(), labels, kSoftPanelSalvoLabels);
    EXPECT_EQ(labels, (std::vector<QString>{"b", "a"}));
    EXPECT_EQ(p.ctx.model.state.SourceLabels, (std::vector<QString>{"keep"}));
    EXPECT_TRUE(QDir(p.dir.path()).entryList(QDir::Files).isEmpty());
}

TEST(SoftPanelLabels, BrenfoLabelFilesLayout) {
    Panels p(swBrenfo, 3, 2);
    // The three names cover an exact sort and both fittings to 8 characters: "cd" is padded with
    // spaces and "Microphone 1" is cut to "Micropho". Sorted they are cd, Microphone 1, Tape,
    // which gives the numbers 1, 2, 0.
    std::vector<QString> sources = {"Tape", "cd", "Microphone 1"};
    std::vector<QString> destinations = {"Studio", "Air"};
    SortAndSaveLabels(p.ctx.model, p.log, p.ctx.io.family().traits(), sources, kSoftPanelSourceLabels);
    SortAndSaveLabels(p.ctx.model, p.log, p.ctx.io.family().traits(), destinations, kSoftPanelDestinationLabels);

    // alpha.ndf: 8-character labels at sorted positions, then the numbers as bytes.
    const QByteArray alpha = p.file("alpha.ndf");
    // Room for 256 labels of 8 characters takes 2048 bytes and the 256 source numbers follow, so
    // destination labels start at 2304 and their numbers at 2304 + 2048 = 4352. The file ends with
    // the last number written, here the second.
    ASSERT_EQ(alpha.size(), 4352 + 2);
    EXPECT_EQ(alpha.left(24), QByteArray("cd      Micropho") + "Tape    ");
    EXPECT_EQ(hex(alpha.mid(2048, 3)), hex(bytes({1, 2, 0})));
    EXPECT_EQ(alpha.mid(2304, 16), QByteArray("Air     Studio  "));
    EXPECT_EQ(hex(alpha.mid(4352, 2)), hex(bytes({1, 0})));

    // lalpha.ndf with N = 3, M = 2, D = 10 N + 4 = 34.
    const QByteArray expected = words({swBrenfo, 3}) + "cd      Micropho" + "Tape    " + words({1, 2, 0}) + words({2}) +
                                "Air     Studio  " + words({1, 0});
    // Unlike alpha.ndf, this file keeps no room for unused labels: the source part is 4 + 3 * 8 +
    // 3 * 2 = 34 bytes, so the place of the destination part depends on the input count.
    EXPECT_EQ(hex(p.file("lalpha.ndf")), hex(expected));
}

TEST(SoftPanelLabels, SaldinWritesTheLongFormOnly) {
    // D follows from the 2 inputs, 10 * 2 + 4 = 24, although no source labels are saved here. The
    // gap is just as long as the source part would be, so the two parts can be saved in either
    // order.
    Panels p(swSaldin, 2, 1);
    std::vector<QString> destinations = {"Out"};
    SortAndSaveLabels(p.ctx.model, p.log, p.ctx.io.family().traits(), destinations, kSoftPanelDestinationLabels);
    // Only the destination part is written: D = 24, the rest is a zero gap.
    EXPECT_EQ(hex(p.file("lalpha.ndf")), hex(QByteArray(24, '\0') + words({1}) + "Out     " + words({0})));
    EXPECT_FALSE(p.exists("alpha.ndf"));
}

// ---- Take requests ------------------------------------------------------------------

TEST(SoftPanelTakeRequests, CarriesOutTheRequestAndDeletesTheFile) {
    // A request names the input and then the output, both counted from 0, while event lines count
    // from 1: words {3, 2} are logged as In:004-->Out:003.
    struct Case {
        const char* name;
        int type;
        const char* file;
        // The byte form needs 2 bytes and the word form 4. Anything shorter, down to an empty
        // file, ends in the same Error # 9 as a number out of range.
        QByteArray content;
        QByteArray frame;   // to the switcher; empty: nothing
        const char* line;   // event line; null: none
        const char* error;  // error line; null: none
    };
    // 4 inputs, 3 outputs; output 2 currently fed by input 1.
    const Case cases[] = {
        // clang-format off
        {"byte form", swTolvex, kTakeRequestByteFile, bytes({0, 1}), BuildTolvexTake(0, 1, 4, 0x3FFF),
         "Take - In:001-->Out:002", nullptr},
        {"word form", swMereth, kTakeRequestWordFile, words({3, 2}), BuildTolvexTake(3, 2, 4, 0x3FFF),
         "Take - In:004-->Out:003", nullptr},
        {"one past the last input turns off", swTolvex, kTakeRequestWordFile, words({4, 2}),
         BuildTolvexTake(1, 2, 0, 0x3FFF), "Turn Off -->Out:003", nullptr},
        {"Brenfo: one past the last input is a take", swBrenfo, kTakeRequestByteFile, bytes({4, 0}), {},
         "Take - In:005-->Out:001", nullptr},
        {"output outside the switcher", swTolvex, kTakeRequestByteFile, bytes({0, 3}), {}, nullptr,
         "Error Sending SoftPanel Take: Error # 9 - Subscript out of range"},
        {"input beyond the turn-off", swTolvex, kTakeRequestByteFile, bytes({5, 0}), {}, nullptr,
         "Error Sending SoftPanel Take: Error # 9 - Subscript out of range"},
        {"negative numbers", swTolvex, kTakeRequestWordFile, words({-1, 0}), {}, nullptr,
         "Error Sending SoftPanel Take: Error # 9 - Subscript out of range"},
        {"byte form cut short", swTolvex, kTakeRequestByteFile, bytes({1}), {}, nullptr,
         "Error Sending SoftPanel Take: Error # 9 - Subscript out of range"},
        {"word form cut short", swTolvex, kTakeRequestWordFile, words({1}) + bytes({2}), {}, nullptr,
         "Error Sending SoftPanel Take: Error # 9 - Subscript out of range"},
        {"empty file", swTolvex, kTakeRequestWordFile, {}, {}, nullptr,
         "Error Sending SoftPanel Take: Error # 9 - Subscript out of range"},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panels p(c.type, 4, 3);
        // The turn-off request names no source of its own; the expected frame carries input 1
        // because that is what feeds output 2 here. With 4 inputs, input number 4 means off,
        // except for Brenfo, where it is an ordinary take.
        p.route(2, {1});
        writeFile(p.path(QLatin1String(c.file)), c.content);
        ReadSoftPanelTake(p.ctx);

        EXPECT_FALSE(p.exists(c.file)) << "a request is read once, good or bad";
        // An empty frame stands for nothing sent, so it must become an empty list and not a list
        // holding one empty message.
        const QList<QByteArray> expectedFrames = c.frame.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{c.frame};
        EXPECT_EQ(p.link.frames, expectedFrames);
        if (c.line) {
            EXPECT_TRUE(p.serverEvents().contains(QLatin1String(c.line))) << p.serverEvents().toStdString();
            EXPECT_TRUE(p.serverEvents().contains("Soft Panel"));
        } else {
            EXPECT_TRUE(p.serverEvents().isEmpty()) << p.serverEvents().toStdString();
        }
        if (c.error) {
            EXPECT_TRUE(p.serverErrors().contains(c.error)) << p.serverErrors().toStdString();
            EXPECT_TRUE(p.serverErrors().contains("Switcher Command Error"));
        }
    }
}

TEST(SoftPanelTakeRequests, ByteFileGoesFirstAndTheOtherWaits) {
    Panels p(swTolvex, 4, 3);
    writeFile(p.path(kTakeRequestByteFile), bytes({0, 0}));
    writeFile(p.path(kTakeRequestWordFile), words({1, 1}));
    // One call carries out at most one request, so the word file survives the first call and is
    // sent by the second.
    ReadSoftPanelTake(p.ctx);
    EXPECT_EQ(p.link.frames, QList<QByteArray>{BuildTolvexTake(0, 0, 4, 0x3FFF)});
    EXPECT_TRUE(p.exists(kTakeRequestWordFile));
    ReadSoftPanelTake(p.ctx);
    EXPECT_EQ(p.link.frames.size(), 2);
    // value(1) gives an empty array when there is no second frame, so a failed size check above,
    // which does not end the test, is not followed by an access out of range.
    EXPECT_EQ(p.link.frames.value(1), BuildTolvexTake(1, 1, 4, 0x3FFF));
    ReadSoftPanelTake(p.ctx);  // nothing left: nothing happens
    EXPECT_EQ(p.link.frames.size(), 2);
}

// ---- Deleting and the status file --------------------------------------------------------

TEST(SoftPanelFiles, DeleteRemovesTheDataFilesAndKeepsTheStatusFile) {
    Panels p(swBrenfo, 4, 4);
    const char* data[] = {"alpha.ndf",  "inhbt.ndf",   "butns.ndf",  "xptmap.ndf",
                          "lalpha.ndf", "lxptmap.ndf", "linhbt.ndf", "lbutns.ndf"};
    for (const char* name : data) writeFile(p.path(QLatin1String(name)), "x");
    writeFile(p.path("Status.ndf"), bytes({1}));
    // A file with the same extension but another name shows that files are deleted by name and not
    // by pattern.
    writeFile(p.path("other.ndf"), "x");
    DeleteSoftPanelFiles(p.ctx.model);
    for (const char* name : data) EXPECT_FALSE(p.exists(name)) << name;
    EXPECT_TRUE(p.exists("Status.ndf"));
    EXPECT_TRUE(p.exists("other.ndf"));
    DeleteSoftPanelFiles(p.ctx.model);  // nothing there: nothing happens
}

TEST(SoftPanelFiles, AFileThatCannotBeDeletedDoesNotStopTheOthers) {
    Panels p(swBrenfo, 4, 4);
    // A folder in the place of alpha.ndf cannot be deleted as a file.
    ASSERT_TRUE(QDir(p.dir.path()).mkpath("alpha.ndf/inner"));
    writeFile(p.path("inhbt.ndf"), "x");
    writeFile(p.path("lbutns.ndf"), "x");
    DeleteSoftPanelFiles(p.ctx.model);
    EXPECT_FALSE(p.exists("inhbt.ndf"));
    EXPECT_FALSE(p.exists("lbutns.ndf"));
    EXPECT_TRUE(p.errorLogFile().isEmpty()) << "nothing is reported";
}

TEST(SoftPanelFiles, StatusResetWritesZeroAndCreatesTheFileOnlyWhenAsked) {
    Panels p(swTolvex, 1, 1);
    ResetSoftPanelStatus(p.ctx.model, false);
    EXPECT_FALSE(p.exists("Status.ndf")) << "start-up leaves a missing file missing";
    ResetSoftPanelStatus(p.ctx.model, true);
    EXPECT_EQ(hex(p.file("Status.ndf")), hex(bytes({0})));
    // The reset overwrites the first byte alone, 1 5 6 becoming 0 5 6. That is the byte
    // SaveInhibitMapFiles sets to 1.
    writeFile(p.path("Status.ndf"), bytes({1, 5, 6}));
    ResetSoftPanelStatus(p.ctx.model, false);
    EXPECT_EQ(hex(p.file("Status.ndf")), hex(bytes({0, 5, 6})));
}
