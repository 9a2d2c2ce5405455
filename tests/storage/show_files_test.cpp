// Show files: one file per show number in the shows folder, replaced whole,
// read back only when they hold one whole show message.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "storage/show_files.h"
#include "support/test_support.h"

namespace {

// Builds one whole show message. With two bytes per 14-bit field, eight bytes precede the data:
// the command byte 0xD7, three 7-bit fields, then two 14-bit fields, the last being the zero-based
// show number. finish() closes the frame with a checksum and the end byte 0xFF.
QByteArray SaveData(int show, const QByteArray& data) {
    FrameBuilder b(0xD7);
    b.u7(0).u7(10).u7(0).u14(1).u14(show).raw(data);
    return b.finish();
}

// Gives 0 when nothing is thrown, so a call that wrongly succeeds fails the comparison with its
// kErr constant. Other exception types pass through to the test runner.
int ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const RuntimeError& e) {
        return e.number();
    }
    return 0;
}

}  // namespace

TEST(ShowFiles, NamesCarryTheOneBasedShowNumberAndNeverLeaveTheShowsFolder) {
    EXPECT_EQ(ShowFileName(0), "Show001.shw");
    EXPECT_EQ(ShowFileName(6), "Show007.shw");
    // Three digits are a minimum width, not a limit: index 999 becomes 1000 and keeps all four.
    EXPECT_EQ(ShowFileName(999), "Show1000.shw");
    EXPECT_EQ(ShowFileName(16383), "Show16384.shw");
    EXPECT_EQ(ShowFilePath("/srv/cvn/", 1233), "/srv/cvn/Shows/Show1234.shw");
    EXPECT_EQ(ErrorOf([] { ShowFileName(-1); }), kErrBadFileName);
    // 16383 is the largest value a 14-bit show field can carry, so 16384 is the first index
    // refused.
    EXPECT_EQ(ErrorOf([] { ShowFileName(16384); }), kErrBadFileName);
}

TEST(ShowFiles, SavedShowsReadBackByteForByteAndANewSaveReplacesTheFile) {
    TestContext t;
    const QString folder = t.ctx.model.AppFolder;
    QByteArray read;
    // A missing file is an ordinary false, unlike a damaged one, which throws.
    EXPECT_FALSE(ReadShowFile(folder, 4, read));

    const QByteArray first = SaveData(4, QByteArray(300, 0x11));
    SaveShowFile(folder, 4, first);
    ASSERT_TRUE(ReadShowFile(folder, 4, read));
    EXPECT_EQ(read, first);

    // Far shorter than the first save, so any leftover tail of the old 300 data bytes would break
    // the comparison.
    const QByteArray second = SaveData(4, QByteArray(3, 0x22));
    SaveShowFile(folder, 4, second);
    ASSERT_TRUE(ReadShowFile(folder, 4, read));
    EXPECT_EQ(read, second);
    // Nothing but the show's file is left in the folder.
    EXPECT_EQ(QDir(folder + "Shows").entryList(QDir::Files), QStringList{"Show005.shw"});
}

TEST(ShowFiles, AFolderThatCannotBeMadeFailsTheSave) {
    TestContext t;
    // A plain file takes the folder's name, so the folder cannot be created.
    QFile blocker(t.path("Shows"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(ErrorOf([&] { SaveShowFile(t.ctx.model.AppFolder, 0, SaveData(0, {})); }), kErrPathFileAccess);
    EXPECT_TRUE(QFileInfo(t.path("Shows")).isFile());
}

TEST(ShowFiles, OnlyOneWholeShowMessageIsReadBack) {
    TestContext t;
    const QString folder = t.ctx.model.AppFolder;
    QDir().mkpath(folder + "Shows");
    const QByteArray good = SaveData(2, bytes({1, 2, 3}));
    QByteArray inner = good;
    // Index 8 is the first data byte, just past the header.
    inner[8] = static_cast<char>(0xFF);  // an end byte inside: two frames
    // In the checksum case, adding 1 and masking with 0x7F always changes the byte yet keeps it
    // below 0x80, so it cannot pass for an end byte.
    const std::vector<std::pair<const char*, QByteArray>> damaged{
        {"empty", {}},
        {"three bytes", good.left(3)},
        {"no end byte", good.left(good.size() - 1)},
        {"a frame inside", inner},
        {"wrong checksum", good.left(good.size() - 2) + bytes({(good[good.size() - 2] + 1) & 0x7F, 0xFF})},
        {"another command byte", bytes({0xDA}) + good.mid(1)},
        {"two messages", good + good},
    };
    for (const auto& [what, content] : damaged) {
        SCOPED_TRACE(what);
        QFile f(ShowFilePath(folder, 2));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        // A marker value shows that a failed read leaves the caller's buffer alone.
        QByteArray read = "untouched";
        EXPECT_EQ(ErrorOf([&] { ReadShowFile(folder, 2, read); }), kErrTypeMismatch);
        EXPECT_EQ(read, "untouched");
    }
}
