// Console shows from the switcher: save data becomes a show file in the
// program folder, a restore request sends it back as restore data, progress
// reports reach every logged-in client, and the show labels fill the show
// table in show-number order.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <vector>

#include "label_recording.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "storage/show_files.h"
#include "switchers/tolvex/decoders.h"

using namespace label_test;

namespace {

// A show message of sub-type for console and show, with data bytes.
Frame ShowFrame(int subType, int console, int show, const QByteArray& data = {}) {
    // Leaves the frame open so that callers can finish it with done() or damaged(). The sub-type
    // ends up at index 2 of the message, after the command and the 3, which is where the restore
    // test changes it. Console and show count from zero here, while log lines show them one
    // higher.
    Frame f(0xD7);
    f.u7(3).u7(subType).u7(0).u14(console).u14(show).text(data);
    return f;
}

// One label entry; show is the zero-based place in the show table, independent of the entry's
// position in the message.
struct ShowAlpha {
    int value1;
    int show;
    int value2;
    int value3;
    QByteArray label;
};
// The label length is sent once for all entries, so each label must already be padded to exactly
// labelLength bytes or the following entries would shift.
Frame AlphasFrame(int labelLength, const std::vector<ShowAlpha>& entries) {
    Frame f(0xD7);
    f.u7(127).u7(5).u7(0).u14(static_cast<int>(entries.size())).u7(labelLength);
    for (const ShowAlpha& e : entries) f.u14(e.value1).u14(e.show).u14(e.value2).u14(e.value3).text(e.label);
    return f;
}

}  // namespace

// Fixture with freshly set-up tables and the switcher link up. Tests rely on the labels from that
// set-up, such as "Show003" for entry 3, to recognise entries that were not written.
struct Shows : ::testing::Test {
    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingDecoderPorts out{ctx};

    Shows() {
        InitTolvexTables(ctx.model);
        ctx.model.SwitcherLinkFlags[0] = 1;
    }
    void decode(const QByteArray& m) { DecodeTolvexConsoleShowControl(ctx.model, out.io, m); }
    // Takes the zero-based show number, whereas the file name counts from one: show 6 is kept in
    // Show007.shw. Default labels in the table do count from zero.
    QString showFile(int show) const { return ShowFilePath(ctx.model.AppFolder, show); }
    const ShowAlphaRecord& alpha(int k) const { return ctx.model.state.ShowAlphaTable[static_cast<size_t>(k)]; }
};

TEST_F(Shows, SaveDataIsKeptAndARestoreRequestSendsItBackAsRestoreData) {
    // The message is kept byte for byte, including its checksum, which is why the file can be
    // compared with the whole frame.
    const QByteArray saved = ShowFrame(10, 2, 6, bytes({1, 2, 3, 0x7F, 0})).done();
    decode(saved);
    EXPECT_EQ(readFile(t.path("Shows/Show007.shw")), saved);
    EXPECT_EQ(out.events, QStringList{"Console Show save data (Console 003, Show 007)"});

    // Console 4 asks for a show that console 2 saved. The log names the asking console, but the
    // data sent back still carries the console from the file.
    decode(ShowFrame(1, 4, 6).done());
    ASSERT_EQ(out.switcher.written.size(), 1u);
    QByteArray expected = saved;
    expected[2] = 20;
    // Raising the sub-type from 10 to 20 adds 10 to the checksum, which is kept to seven bits: a
    // checksum of 120 would become 130 & 0x7F, which is 2.
    expected[expected.size() - 2] = static_cast<char>((static_cast<uint8_t>(saved[saved.size() - 2]) + 10) & 0x7F);
    EXPECT_EQ(out.switcher.written[0], expected);
    EXPECT_TRUE(FrameReader(out.io.log, out.switcher.written[0]).checksumOk());
    EXPECT_EQ(out.events.last(), "Console Show restore request (Console 005, Show 007)");

    // The second form of save data comes back in the second form of restore
    // data; a new save of the show replaces its file.
    const QByteArray second = ShowFrame(11, 2, 6, bytes({9})).done();
    decode(second);
    EXPECT_EQ(readFile(showFile(6)), second);
    decode(ShowFrame(1, 2, 6).done());
    ASSERT_EQ(out.switcher.written.size(), 2u);
    EXPECT_EQ(static_cast<int>(out.switcher.written[1][2]), 21);
    EXPECT_TRUE(FrameReader(out.io.log, out.switcher.written[1]).checksumOk());
    EXPECT_TRUE(ErrorLines(out.log).isEmpty()) << ErrorLines(out.log).join('\n').toStdString();
}

TEST_F(Shows, ARestoreRequestForAShowNeverSavedDoesNothing) {
    // Without a file for show 41 not even the request itself is logged, unlike a request that can
    // be answered.
    decode(ShowFrame(1, 0, 41).done());
    EXPECT_TRUE(out.switcher.written.empty());
    EXPECT_TRUE(out.events.isEmpty());
    EXPECT_TRUE(ErrorLines(out.log).isEmpty());
}

TEST_F(Shows, ADamagedShowFileIsLoggedAndNothingIsSent) {
    // Opening a QFile does not create missing folders, and no save has come before to make this
    // one.
    QDir().mkpath(ctx.model.AppFolder + "Shows");
    const QByteArray good = ShowFrame(10, 0, 3, bytes({5, 6})).done();
    // Each content fails in its own way: nothing to read, the final byte missing, a wrong
    // checksum, and a finished frame of another command with two zero bytes after it.
    const std::vector<std::pair<const char*, QByteArray>> files{
        {"empty", QByteArray()},
        {"cut short", good.left(good.size() - 1)},
        {"checksum wrong", Frame(ShowFrame(10, 0, 3, bytes({5, 6}))).damaged()},
        {"another message", Frame(0xFE).u14(4).u14(1).u14(2).done() + QByteArray(2, 0)},
    };
    for (const auto& [what, content] : files) {
        SCOPED_TRACE(what);
        QFile f(showFile(3));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        // Closing writes the content out to disk before the decoder opens the file.
        f.close();
        decode(ShowFrame(1, 0, 3).done());
        EXPECT_TRUE(out.switcher.written.empty());
        EXPECT_TRUE(out.events.isEmpty());
        EXPECT_TRUE(HasErrorLine(out.log, "Error Receiving Console Show Control Info", "Switcher Message Error"));
        EXPECT_EQ(readFile(showFile(3)), content);  // left as it was
    }
}

TEST_F(Shows, ProgressReportsReachEveryLoggedInClientWhateverTheLink) {
    AddClients(ctx);
    // Label messages go only to asking and restoring clients and need the link; these reports must
    // arrive with the link down, at panels too.
    ctx.model.SwitcherLinkFlags[0] = 0;
    // Sub-types 20 and 21 share one name, and an unlisted one such as 77 is still reported, as
    // unknown.
    const std::vector<std::pair<int, const char*>> reports{
        {0, "KVT Show save rqst"},     {2, "Console Show restored"},   {20, "KVT Show restore data"},
        {21, "KVT Show restore data"}, {50, "KVT Show restore abort"}, {77, "Unknown Show data"},
    };
    for (const auto& [subType, name] : reports) {
        SCOPED_TRACE(subType);
        decode(ShowFrame(subType, 255, 999).done());
        EXPECT_EQ(out.passes.back(),
                  (std::vector<int>{kKvt, kKvtAsking, kPanel, kMultiPanel, kOutputLevel, kRestoring}));
        EXPECT_EQ(out.events.last(), QString::fromLatin1(name) + " (Console 256, Show 1000)");
    }
    // Neither the set-up nor a report creates the folder, although sub-types 20 and 21 concern
    // restore data.
    EXPECT_FALSE(QDir(ctx.model.AppFolder + "Shows").exists());
    EXPECT_TRUE(out.switcher.written.empty());
}

TEST_F(Shows, ShowLabelsFillTheTableInShowNumberOrder) {
    AddClients(ctx, {reqSnapshotAlphas});
    // The entries arrive as shows 2, 0 and 1, and each label is stored under its show number. The
    // control character in "Drive" is replaced by a dot, so the label keeps its eight characters.
    decode(AlphasFrame(8, {{7, 2, 8, 9, "Morning "}, {1, 0, 2, 3, "Drive\x01  "}, {4, 1, 5, 6, "Night   "}}).done());
    EXPECT_EQ(alpha(0).ShowLabel, "Drive.  ");
    EXPECT_EQ(alpha(1).ShowLabel, "Night   ");
    EXPECT_EQ(alpha(2).ShowLabel, "Morning ");
    EXPECT_EQ(alpha(2).ShowValue1, 7);
    EXPECT_EQ(alpha(2).ShowValue2, 8);
    EXPECT_EQ(alpha(2).ShowValue3, 9);
    EXPECT_EQ(alpha(3).ShowLabel, "Show003");  // beyond the message: as set up
    EXPECT_EQ(out.events, QStringList{"Console Show alphas"});
    // Label #2 is the entry's place in the message counted from one; its show number is 0.
    EXPECT_TRUE(
        HasErrorLine(out.log, "Console Show Control Info", "Invalid Character in Alpha Label - Chr(1) Label #2"));
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqSnapshotAlphas));
    // Clients that asked and restoring clients, while the link is up.
    EXPECT_EQ(out.passes.back(), (std::vector<int>{kKvtAsking, kRestoring}));
    EXPECT_FALSE(IsClientPending(Client(ctx, kKvtAsking), reqSnapshotAlphas));
}

TEST_F(Shows, ShowLabelsBeyondTheListOrTheTable) {
    // Show number 3 in a list of three ends the decoding; nothing is stored.
    decode(AlphasFrame(4, {{0, 0, 0, 0, "AAAA"}, {0, 3, 0, 0, "BBBB"}, {0, 1, 0, 0, "CCCC"}}).done());
    EXPECT_EQ(alpha(0).ShowLabel, "Show000");
    EXPECT_TRUE(HasErrorLine(out.log, "Error Receiving Console Show Control Info", "Error # 9"));
    EXPECT_TRUE(IsRequestOutstanding(ctx.model.requests, reqSnapshotAlphas));

    // 201 labels: entries 0 to 199 are stored, entry 200 keeps its label.
    std::vector<ShowAlpha> many;
    // Padded to three digits, "000" to "200", to match the label length of 3 announced in the
    // message.
    for (int k = 0; k < 201; ++k) many.push_back({0, k, 0, 0, QByteArray::number(k).rightJustified(3, '0')});
    decode(AlphasFrame(3, many).done());
    EXPECT_EQ(alpha(199).ShowLabel, "199");
    // The table does have an entry 200, but a label message does not fill it.
    EXPECT_EQ(alpha(200).ShowLabel, "Show200");

    // The same list with one byte too many, which the length check reports.
    decode(AlphasFrame(3, many).longer(1));
    EXPECT_TRUE(HasErrorLine(out.log, "Console Show Control Info", "Message Length Error"));
}
