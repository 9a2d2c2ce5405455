#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "base/runtime_error.h"
#include "storage/ini.h"
#include "support/file_modes.h"
#include "support/test_support.h"
#include "support/write_file.h"

namespace {

int RuntimeErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const RuntimeError& e) {
        return e.number();
    }
    return 0;
}

// A file as a hand or another program may leave it.
const QByteArray kSample =
    "\xEF\xBB\xBF"
    "; written by hand\r\n"
    "Loose=before any section\r\n"
    "[Configuration]\r\n"
    "Title = My Studio  \r\n"
    "title=second title is never seen\r\n"
    "Baud Rate=\"  57600 \"\r\n"
    "Quoted='x'\r\n"
    "Half=\"open\n"
    "Equation=a=b=c\r\n"
    "NoValue\r\n"
    ";Commented=1\r\n"
    "Latin=caf\xE9\r\n"
    "\r\n"
    "[Other]\r\n"
    "Key=other\r\n"
    "[CONFIGURATION]\r\n"
    "Late=from the repeated section\r\n";

}  // namespace

TEST(IniFile, LookupFollowsProfileRules) {
    IniFile ini;
    ini.parse(kSample);
    struct Case {
        const char* section;
        const char* key;
        QString expected;
    } cases[] = {
        {"CONFIGURATION", "Title", "My Studio"},     // blanks around key and value dropped
        {"configuration", "TITLE", "My Studio"},     // names ignore case; first key wins
        {"CONFIGURATION", "Baud Rate", "  57600 "},  // quotes keep the blanks inside
        {"CONFIGURATION", "Quoted", "x"},            // single quotes too
        {"CONFIGURATION", "Half", "\"open"},         // LF-only line; unmatched quote stays
        {"CONFIGURATION", "Equation", "a=b=c"},      // only the first '=' splits
        {"CONFIGURATION", "NoValue", ""},            // a key without '='
        {"CONFIGURATION", "Commented", ""},          // comments are not keys
        {"CONFIGURATION", ";Commented", ""},
        {"CONFIGURATION", "Latin", QString::fromLatin1("caf\xE9")},  // one byte per character
        {"CONFIGURATION", "Late", "from the repeated section"},
        {"CONFIGURATION", "Key", ""},  // key of another section
        {"CONFIGURATION", "Missing", ""},
        {"Other", "Key", "other"},
        {"Missing", "Key", ""},
        {"", "Loose", ""},  // lines before any section are kept only
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.get(QString::fromLatin1(c.section), QString::fromLatin1(c.key)), c.expected)
            << c.section << " / " << c.key;
    EXPECT_TRUE(ini.contains(QStringLiteral("configuration"), QStringLiteral("novalue")));
    EXPECT_FALSE(ini.contains(QStringLiteral("CONFIGURATION"), QStringLiteral("Missing")));
    EXPECT_EQ(ini.sections(), (QStringList{"Configuration", "Other", "CONFIGURATION"}));
}

TEST(IniFile, WritingKeepsEverythingNotChanged) {
    IniFile ini;
    ini.parse(kSample);
    EXPECT_TRUE(ini.set(QStringLiteral("CONFIGURATION"), QStringLiteral("TITLE"), QStringLiteral("New")));
    EXPECT_TRUE(ini.set(QStringLiteral("configuration"), QStringLiteral("Added"), QStringLiteral("1")));
    EXPECT_TRUE(ini.set(QStringLiteral("Other"), QStringLiteral("New"), QStringLiteral("x")));
    EXPECT_TRUE(ini.set(QStringLiteral("configuration"), QStringLiteral("LATE"), QStringLiteral("changed in place")));
    EXPECT_TRUE(ini.set(QStringLiteral("Fresh"), QStringLiteral("K"), QStringLiteral("v")));
    ini.remove(QStringLiteral("CONFIGURATION"), QStringLiteral("quoted"));

    // The key keeps its spelling in the file; a new key goes after the last
    // entry of the first matching section (before its blank line); a key
    // found in a repeated section is changed there; the byte-order mark is
    // not written back; every line ends CR LF.
    const QByteArray expected =
        "; written by hand\r\n"
        "Loose=before any section\r\n"
        "[Configuration]\r\n"
        "Title=New\r\n"
        "title=second title is never seen\r\n"
        "Baud Rate=\"  57600 \"\r\n"
        "Half=\"open\r\n"
        "Equation=a=b=c\r\n"
        "NoValue\r\n"
        ";Commented=1\r\n"
        "Latin=caf\xE9\r\n"
        "Added=1\r\n"
        "\r\n"
        "[Other]\r\n"
        "Key=other\r\n"
        "New=x\r\n"
        "[CONFIGURATION]\r\n"
        "Late=changed in place\r\n"
        "[Fresh]\r\n"
        "K=v\r\n";
    EXPECT_EQ(ini.toBytes(), expected);
}

// How text splits into lines, sections and keys: each line is written back
// as read (CR LF after it), whatever ended it in the file.
TEST(IniFile, SplitsTextIntoLinesSectionsAndKeys) {
    struct Case {
        QByteArray text;
        QByteArray written;
        QStringList sections;
        QList<QStringList> keys;  // of each section, in order
    };
    const Case cases[] = {
        {"", "", {}, {}},
        {"\n", "\r\n", {}, {}},
        {"\r", "\r\n", {}, {}},
        {"\n\n", "\r\n\r\n", {}, {}},
        {"[S]\na=1", "[S]\r\na=1\r\n", {"S"}, {{"a"}}},
        {"[S]\n\na=1\n\n", "[S]\r\n\r\na=1\r\n\r\n", {"S"}, {{"a"}}},
        {"[S]\r\r\nk=v\r", "[S]\r\n\r\nk=v\r\n", {"S"}, {{"k"}}},  // CR alone ends a line
        {"[S]\rk=v\r\rb=2", "[S]\r\nk=v\r\n\r\nb=2\r\n", {"S"}, {{"k", "b"}}},
        {"\xEF\xBB\xBF\xEF\xBB\xBF[S]\nk=v", "[S]\r\nk=v\r\n", {"S"}, {{"k"}}},
        {"\xEF\xBB[S]\n", "\xEF\xBB[S]\r\n", {}, {}},
        {"[S]\n\xEF\xBB\xBFk=v\n", "[S]\r\n\xEF\xBB\xBFk=v\r\n", {"S"}, {{QStringLiteral("\uFEFFk")}}},  // UTF-8
        {"loose\n  [ A ] x \n k = v \n[\n]x[\n",
         "loose\r\n  [ A ] x \r\n k = v \r\n[\r\n]x[\r\n",
         {"A"},
         {{"k", "[", "]x["}}},
        {"[]\n=v\n", "[]\r\n=v\r\n", {""}, {{""}}},
        {"[A]\na=1\n[B]\nb=2\nb2\n;c\n\t\n[A]\nz",
         "[A]\r\na=1\r\n[B]\r\nb=2\r\nb2\r\n;c\r\n\t\r\n[A]\r\nz\r\n",
         {"A", "B", "A"},
         {{"a", "z"}, {"b", "b2"}, {"a", "z"}}},
    };
    for (const Case& c : cases) {
        IniFile ini;
        ini.parse(c.text);
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(ini.toBytes(), c.written);
        EXPECT_EQ(ini.sections(), c.sections);
        for (qsizetype k = 0; k < c.sections.size(); ++k) EXPECT_EQ(ini.keys(c.sections[k]), c.keys[k]);
    }
}

// A file as editors save it: in any of the encodings below, with any of the
// line ends, it reads the same, and a change writes it back whole in the
// encoding it was read in (each line ended CR LF).
TEST(IniFile, ReadsWhatEditorsWriteAndWritesItBackInItsEncoding) {
    struct Encoding {
        const char* name;
        std::function<QByteArray(const QString&)> encode;
    };
    const auto utf16 = [](QStringEncoder::Encoding e, QStringEncoder::Flags flags) {
        return [e, flags](const QString& text) {
            QStringEncoder encoder(e, flags);
            return QByteArray(encoder.encode(text));
        };
    };
    const Encoding encodings[] = {
        {"Latin-1", [](const QString& text) { return text.toLatin1(); }},
        {"UTF-8", [](const QString& text) { return text.toUtf8(); }},
        {"UTF-8 with its mark", [](const QString& text) { return "\xEF\xBB\xBF" + text.toUtf8(); }},
        {"UTF-16 LE", utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom)},
        {"UTF-16 BE", utf16(QStringEncoder::Utf16BE, QStringEncoder::Flag::WriteBom)},
        {"UTF-16 LE without its mark", utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::Default)},
        {"UTF-16 BE without its mark", utf16(QStringEncoder::Utf16BE, QStringEncoder::Flag::Default)},
    };
    const QString title = QStringLiteral("Caf\u00E9 \u00C4");
    for (const Encoding& e : encodings)
        for (const char* end : {"\r\n", "\n", "\r"}) {
            SCOPED_TRACE(std::string(e.name) + (end[0] == '\n' ? " LF" : end[1] ? " CR LF" : " CR"));
            const QString eol = QLatin1String(end);
            const QString text = QStringLiteral("; hand made") + eol + QStringLiteral("[CONFIGURATION]") + eol +
                                 QStringLiteral("TCP/IP Port=1300") + eol + QStringLiteral("Title=") + title + eol;
            IniFile ini;
            ini.parse(e.encode(text));
            EXPECT_EQ(ini.get(QStringLiteral("CONFIGURATION"), QStringLiteral("TCP/IP Port")), QStringLiteral("1300"));
            EXPECT_EQ(ini.get(QStringLiteral("CONFIGURATION"), QStringLiteral("Title")), title);
            ASSERT_TRUE(
                ini.set(QStringLiteral("CONFIGURATION"), QStringLiteral("TCP/IP Port"), QStringLiteral("1400")));
            EXPECT_EQ(ini.toBytes(), e.encode(QStringLiteral("; hand made\r\n[CONFIGURATION]\r\nTCP/IP Port=1400\r\n"
                                                             "Title=") +
                                              title + QStringLiteral("\r\n")));
        }
}

namespace {

// What first writes reads back as first read it: the same sections, keys
// and values.
void ExpectReadsBackAsRead(const IniFile& first) {
    IniFile second;
    second.parse(first.toBytes());
    ASSERT_EQ(second.sections(), first.sections()) << first.toBytes().toHex(' ').constData();
    for (const QString& section : first.sections()) {
        ASSERT_EQ(second.keys(section), first.keys(section));
        for (const QString& key : first.keys(section)) EXPECT_EQ(second.get(section, key), first.get(section, key));
    }
}

}  // namespace

// What the server writes reads back as it was read, even where the text
// begins with bytes that would read as a byte-order mark: Latin-1 text
// whose first letters are those of a mark, and marks repeated.
TEST(IniFile, TextThatBeginsLikeAMarkReadsBackAsItWasRead) {
    const auto utf16le = [](const QString& text) {
        QStringEncoder encoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
        return QByteArray(encoder.encode(text));
    };
    struct Case {
        const char* what;
        QByteArray file;
        QStringList sections;  // as read the first time (the lines before the first are none)
    };
    const Case cases[] = {
        // clang-format off
        {"Latin-1 after a UTF-8 mark, beginning with the letters of a UTF-16 LE mark",
         QByteArray("\xEF\xBB\xBF\xFF\xFE[CONFRURAT]\r\n[\xEF\xBB\xBF" "FIN]olv\xF5\xB4" "e\r\t"),
         {QString::fromLatin1("\xEF\xBB\xBF" "FIN")}},
        {"Latin-1 after a UTF-8 mark, beginning with the letters of a UTF-16 BE mark",
         QByteArray("\xEF\xBB\xBF\xFE\xFF\r\n[S]\r\nK=v\r\n"), {QStringLiteral("S")}},
        {"UTF-8 marks repeated before Latin-1 text",
         QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF[S]\r\nK=\xE9\r\n"), {QStringLiteral("S")}},
        {"UTF-16 with three marks", utf16le(QString(2, QChar(0xFEFF)) + QStringLiteral("[S]\r\nK=v\r\n")),
         {QStringLiteral("S")}},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IniFile first;
        first.parse(c.file);
        EXPECT_EQ(first.sections(), c.sections);
        ExpectReadsBackAsRead(first);
    }
}

// Files an editor, a tool or a power cut left odd: each value reads as its
// line was written (a NUL ends a value, a line a UTF-8 tool added to a
// Latin-1 file reads as UTF-8, zero bytes of damage are no UTF-16), and
// what is written back reads back as it was read, also after a change that
// the encoding read could not show without its mark.
TEST(IniFile, DamagedAndMixedFilesReadAsTheirLinesWereWrittenAndBackAsTheyWereRead) {
    const auto utf16 = [](QStringEncoder::Encoding e) {
        return [e](const QString& text) { return QByteArray(QStringEncoder(e).encode(text)); };
    };
    using E = IniFile::TextEncoding;
    struct Case {
        const char* what;
        QByteArray file;
        E encoding;  // as read
        QString title;
        std::function<void(IniFile&)> change;
    };
    const QString wide = QString(60, QChar(0x65E5));  // characters beyond the first 256
    // clang-format off
    const Case cases[] = {
        {"a NUL in a value", QByteArray("[S]\r\nTitle=Studio\0 3\r\nNext=1\r\n", 30), E::Latin1,
         QStringLiteral("Studio"), nullptr},
        {"zero bytes a power cut left", QByteArray("[S]\r\nTitle=Studio\r\n") + QByteArray(64, '\0') + "\r\nNext=1\r\n",
         E::Latin1, QStringLiteral("Studio"), nullptr},
        {"a line in UTF-8 before the Latin-1 one of the key", QByteArray("[S]\r\nTitle=Caf\xC3\xA9\r\nTitle=Caf\xE9\r\nNext=1\r\n"),
         E::Latin1, QStringLiteral("Caf\u00E9"), nullptr},
        {"UTF-16 LE without its mark, a NUL in a value",
         utf16(QStringEncoder::Utf16LE)(QStringLiteral("[S]\r\nTitle=Caf\u00E9") + QChar(0) + QStringLiteral("x\r\nNext=1\r\n")),
         E::Utf16LEWithoutMark, QStringLiteral("Caf\u00E9"), nullptr},
        {"UTF-16 BE without its mark given a title of other characters",
         utf16(QStringEncoder::Utf16BE)(QStringLiteral("[S]\r\nTitle=x\r\nNext=1\r\n")), E::Utf16BEWithoutMark,
         QStringLiteral("x"), [&](IniFile& ini) { ini.set(QStringLiteral("S"), QStringLiteral("Title"), wide); }},
        {"zero bytes of damage that a change would make read as UTF-16",
         QByteArray("[S]\r\nTitle=x\r\nNext=1\r\n") + QByteArray("K\0", 2).repeated(400) + "Z", E::Latin1,
         QStringLiteral("x"), [](IniFile& ini) { ini.set(QStringLiteral("S"), QStringLiteral("Title"), QStringLiteral("xy")); }},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IniFile first;
        first.parse(c.file);
        EXPECT_EQ(first.encoding(), c.encoding);
        EXPECT_EQ(first.get(QStringLiteral("S"), QStringLiteral("Title")), c.title);
        EXPECT_EQ(first.get(QStringLiteral("S"), QStringLiteral("Next")), QStringLiteral("1"));
        if (c.change) c.change(first);
        ExpectReadsBackAsRead(first);
    }
}

TEST(IniFile, EveryStorableValueReadsBackExactly) {
    const QString values[] = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral(" leading blank"),
        QStringLiteral("trailing blank "),
        QStringLiteral("\ttab"),
        QStringLiteral("\"quoted\""),
        QStringLiteral("'single'"),
        QStringLiteral("\""),
        QStringLiteral("a\"b'"),
        QStringLiteral("=x=y"),
        QStringLiteral(";not a comment"),
        QStringLiteral("[not a section]"),
        QString::fromLatin1("\xA0nbsp and \xFF\x85"),  // Latin-1 data, not blanks
        QString::fromLatin1("ctl\x01\x1F"),
        QString::fromLatin1("\xC3\xA4"),                                // Latin-1 whose bytes would read as UTF-8
        QStringLiteral("\u0100 \u0421\u0442\u0443\u0434\u0438\u044F"),  // beyond Latin-1
    };
    for (const QString& v : values) {
        IniFile ini;
        ASSERT_TRUE(ini.set(QStringLiteral("S"), QStringLiteral("Key"), v)) << v.toStdString();
        IniFile back;
        back.parse(ini.toBytes());
        EXPECT_EQ(back.get(QStringLiteral("s"), QStringLiteral("key")), v) << ini.toBytes().constData();
    }
}

TEST(IniFile, RefusesWhatOneLineCannotHold) {
    IniFile ini;
    ini.parse("[S]\r\nKey=old\r\n");
    const QString badValues[] = {QStringLiteral("a\rb"), QStringLiteral("a\nb"), QString(QChar(0))};
    for (const QString& v : badValues) {
        EXPECT_FALSE(IniFile::isStorableValue(v));
        EXPECT_FALSE(ini.set(QStringLiteral("S"), QStringLiteral("Key"), v));
    }
    // clang-format off
    const QString badKeys[] = {QString(), QStringLiteral("a=b"), QStringLiteral(" a"), QStringLiteral("a "),
                               QStringLiteral("[a"), QStringLiteral(";a"), QStringLiteral("a\nb")};
    for (const QString& k : badKeys) EXPECT_FALSE(ini.set(QStringLiteral("S"), k, QStringLiteral("v"))) << k.toStdString();
    // clang-format on
    EXPECT_FALSE(ini.set(QStringLiteral("S]"), QStringLiteral("Key"), QStringLiteral("v")));
    EXPECT_FALSE(ini.setLeading(QStringLiteral("S"), {{QStringLiteral("A"), QStringLiteral("1")},
                                                      {QStringLiteral("Key"), QStringLiteral("x\ny")}}));
    EXPECT_EQ(ini.toBytes(), QByteArray("[S]\r\nKey=old\r\n"));
}

TEST(IniFile, SetLeadingPutsEntriesFirstInOrder) {
    IniFile ini;
    ini.parse("[Other]\r\nB=keep\r\n[s]\r\nunknown=1\r\nb=old\r\n; note\r\nB=duplicate\r\n");
    ASSERT_TRUE(ini.setLeading(QStringLiteral("S"), {{QStringLiteral("B"), QStringLiteral("2")},
                                                     {QStringLiteral("A"), QStringLiteral(" 1")}}));
    EXPECT_EQ(ini.toBytes(), QByteArray("[Other]\r\nB=keep\r\n[s]\r\nB=2\r\nA=\" 1\"\r\nunknown=1\r\n; note\r\n"));
    EXPECT_EQ(ini.keys(QStringLiteral("S")), (QStringList{"B", "A", "unknown"}));

    IniFile fresh;
    ASSERT_TRUE(fresh.setLeading(QStringLiteral("NEW"), {{QStringLiteral("K"), QStringLiteral("v")}}));
    EXPECT_EQ(fresh.toBytes(), QByteArray("[NEW]\r\nK=v\r\n"));
}

TEST(IniFile, FilesAreReplacedWholeWithTheirPermissions) {
    TestContext t;
    const QString path = t.path("test.ini");
    IniFile ini;
    EXPECT_FALSE(ini.load(path));
    EXPECT_TRUE(ini.sections().isEmpty());

    ini.set(QStringLiteral("S"), QStringLiteral("Key"), QStringLiteral("v1"));
    ini.save(path, FileAccess::OwnerOnly);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(readFile(path), QByteArray("[S]\r\nKey=v1\r\n"));

    // A file replaced keeps its mode, whatever a new one would get (a
    // settings file an operator opened to the service's group stays open
    // to it).
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    ini.set(QStringLiteral("S"), QStringLiteral("Key"), QStringLiteral("v2"));
    ini.save(path);
    EXPECT_EQ(ModeOf(path), 0640u);
    ini.save(path, FileAccess::OwnerOnly);
    EXPECT_EQ(ModeOf(path), 0640u);

    IniFile back;
    ASSERT_TRUE(back.load(path));
    EXPECT_EQ(back.get(QStringLiteral("s"), QStringLiteral("KEY")), QStringLiteral("v2"));
    EXPECT_EQ(QDir(t.dir.path()).entryList(QDir::Files), QStringList{"test.ini"});  // no temporary left
}

// Another user's file (root gives it away: a service's user and group) keeps
// its owner, group and mode when it is replaced; a symbolic link stays a
// link, the file it leads to replaced in its own folder.
TEST(IniFile, AFileReplacedKeepsItsOwnerGroupModeAndLink) {
    TestContext t;
    IniFile ini;
    ini.set(QStringLiteral("S"), QStringLiteral("Key"), QStringLiteral("v1"));
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("target.ini"));
    const QString link = t.path("linked.ini");
    ASSERT_TRUE(QFile::link(target, link));
    ini.save(link, FileAccess::OwnerOnly);  // a link to a file not there yet
    ini.set(QStringLiteral("S"), QStringLiteral("Key"), QStringLiteral("v3"));
    ini.save(link, FileAccess::OwnerOnly);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
    EXPECT_EQ(readFile(target), QByteArray("[S]\r\nKey=v3\r\n"));
    EXPECT_EQ(ModeOf(target), 0600u);
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files), QStringList{"target.ini"});  // no temporary left

    const QString path = t.path("owned.ini");
    ini.set(QStringLiteral("S"), QStringLiteral("Key"), QStringLiteral("v1"));
    ini.save(path, FileAccess::OwnerOnly);
    const QByteArray name = QFile::encodeName(path);
    constexpr uid_t kNobody = 65534;
    if (::geteuid() != 0 || ::chown(name.constData(), kNobody, kNobody) != 0)
        GTEST_SKIP() << "files cannot be given to another user here (not root)";
    ASSERT_EQ(::chmod(name.constData(), 0660), 0);
    ini.set(QStringLiteral("S"), QStringLiteral("Key"), QStringLiteral("v2"));
    ini.save(path, FileAccess::OwnerOnly);
    struct stat st {};
    ASSERT_EQ(::stat(name.constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(readFile(path), QByteArray("[S]\r\nKey=v2\r\n"));
}

TEST(IniFile, FailedSaveLeavesOldFileAndNoTemporary) {
    TestContext t;
    IniFile ini;
    ini.set(QStringLiteral("S"), QStringLiteral("Key"), QStringLiteral("v"));

    EXPECT_EQ(RuntimeErrorOf([&] { ini.save(t.path("no/such/folder/x.ini")); }), kErrPathNotFound);

    // The target is a folder: the new file cannot take its place.
    ASSERT_TRUE(QDir(t.dir.path()).mkdir(QStringLiteral("taken.ini")));
    writeFile(t.path("taken.ini/inside"), "old");
    EXPECT_NE(RuntimeErrorOf([&] { ini.save(t.path("taken.ini")); }), 0);
    EXPECT_EQ(readFile(t.path("taken.ini/inside")), QByteArray("old"));
    EXPECT_EQ(QDir(t.dir.path()).entryList(QDir::Files), QStringList{});

    // Loading a folder is an error, not an empty file.
    IniFile other;
    EXPECT_NE(RuntimeErrorOf([&] { other.load(t.path("taken.ini")); }), 0);
}

// The fresh file a write left when it was cut off (here: made by hand with
// the name this process's first attempt takes) is skipped by the next write
// and found by the clean-up under its target's name.
TEST(IniFile, TemporaryLeftOverIsSkippedAndRemovedByItsTargetName) {
    TestContext t;
    const QString leftover = t.path("test.ini.tmp" + QString::number(::getpid()) + "-0");
    writeFile(leftover, "[S]\r\nKey=ha");
    IniFile ini;
    ini.set(QStringLiteral("S"), QStringLiteral("Key"), QStringLiteral("whole"));
    ini.save(t.path("test.ini"));
    EXPECT_EQ(readFile(leftover), QByteArray("[S]\r\nKey=ha"));  // never written into

    EXPECT_EQ(RemoveAtomicWriteLeftovers(t.dir.path(), [](const QString& n) { return n == "other.ini"; }), 0);
    EXPECT_EQ(RemoveAtomicWriteLeftovers(t.dir.path(), [](const QString& n) { return n == "test.ini"; }), 1);
    EXPECT_EQ(QDir(t.dir.path()).entryList(QDir::Files), QStringList{"test.ini"});
    EXPECT_EQ(readFile(t.path("test.ini")), QByteArray("[S]\r\nKey=whole\r\n"));
}

TEST(IniNumber, LeadingNumberRoundedHalfToEven) {
    struct Case {
        const char* text;
        int expected16;  // 0x10000: overflow
        long long expected32;
    } cases[] = {
        {"12", 12, 12},
        {"  12abc", 12, 12},
        {"12 34", 12, 12},
        {"abc", 0, 0},
        {"", 0, 0},
        {"-", 0, 0},
        {".5", 0, 0},
        {"0.51", 1, 1},
        {"2.5", 2, 2},
        {"3.5", 4, 4},
        {"-2.5", -2, -2},
        {"-3.5", -4, -4},
        {"+7", 7, 7},
        {"1e3", 1000, 1000},
        {"1.5E1", 15, 15},
        {"1d2", 100, 100},
        {"5e", 5, 5},
        {"5e+", 5, 5},
        {"32767", 32767, 32767},
        {"32767.5", 0x10000, 32768},
        {"-32768", -32768, -32768},
        {"-32768.5", -32768, -32768},
        {"32768", 0x10000, 32768},
        {"2147483647", 0x10000, 2147483647LL},
        {"2147483648", 0x10000, 0x100000000LL},
        {"-2147483648", 0x10000, -2147483648LL},
        {"99999999999999999999", 0x10000, 0x100000000LL},
        {"1e400", 0x10000, 0x100000000LL},
        {"1e-400", 0, 0},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        if (c.expected16 == 0x10000)
            EXPECT_EQ(RuntimeErrorOf([&] { IniNumber16(text); }), kErrOverflow) << c.text;
        else
            EXPECT_EQ(IniNumber16(text), c.expected16) << c.text;
        if (c.expected32 == 0x100000000LL)
            EXPECT_EQ(RuntimeErrorOf([&] { IniNumber32(text); }), kErrOverflow) << c.text;
        else
            EXPECT_EQ(IniNumber32(text), c.expected32) << c.text;
    }
}

TEST(IniNumber, BeyondTheRangeOfADoubleIsInfiniteAboveAndZeroBelow) {
    const std::string zeros(400, '0');
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string text;
        double expected;  // the leading number; rounded, an infinity is an overflow
    } cases[] = {
        {"0." + zeros + "1", 0.0},  // below the smallest double, no exponent
        {"-0." + zeros + "1", 0.0},
        {"." + zeros + "1", 0.0},
        {"0." + zeros + "1e50", 0.0},  // a positive exponent that does not lift it into range
        {"1" + zeros, inf},            // above the largest double, no exponent
        {"-1" + zeros, -inf},
        {"1" + zeros + ".5", inf},
        {"1" + zeros + "e-50", inf},       // a negative exponent that does not bring it into range
        {"1e-99999999999999999999", 0.0},  // exponents longer than any integer
        {"1e99999999999999999999", inf},
        {"-1e99999999999999999999", -inf},
        {"0." + zeros + "e99999", 0.0},                  // no significant digit at all
        {"0." + zeros.substr(0, 200) + "1e190", 1e-11},  // in range after all
    };
    for (const auto& c : cases) {
        const QString text = QString::fromStdString(c.text);
        SCOPED_TRACE(c.text.size() > 60 ? c.text.substr(0, 30) + "..." + c.text.substr(c.text.size() - 20) : c.text);
        EXPECT_DOUBLE_EQ(IniLeadingNumber(text), c.expected);
        if (std::isinf(c.expected)) {
            EXPECT_EQ(RuntimeErrorOf([&] { IniNumber32(text); }), kErrOverflow);
            EXPECT_EQ(RuntimeErrorOf([&] { IniNumber16(text); }), kErrOverflow);
        } else {
            EXPECT_EQ(IniNumber32(text), 0);
            EXPECT_EQ(IniNumber16(text), 0);
        }
    }
}
