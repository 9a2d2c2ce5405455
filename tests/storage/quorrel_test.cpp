/*
 * Checks loading and saving of the profile file QuorrelEX.dat against bytes built by hand.
 * MakeProfile lays out a small profile and notes offsets inside it; a test writes the bytes to the
 * context's folder, loads them into the model's PanelTables and compares part by part with the
 * Expect helpers, whose flag says whether a part should come from the fixture or be at its
 * default. The damaged-file tests use the noted offsets to cut the file or overwrite a count. The
 * helpers repeat the fixture's values, so a change to one needs the same change in the other.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "storage/quorrel.h"
#include "support/error_lines.h"
#include "support/test_support.h"

namespace {

// Builds profile files the way each format version lays them out.
struct ProfileBytes {
    QByteArray data;
    // Appends the low 16 bits of v, low byte first, and returns the builder so that calls chain.
    // 140 becomes 8C 00; a negative number goes in as two's complement, so -3 becomes FD FF.
    ProfileBytes& word(int v) {
        data.append(static_cast<char>(v & 0xFF));
        data.append(static_cast<char>((v >> 8) & 0xFF));
        return *this;
    }
    // Writes no length and no padding: the caller puts a length word before a text of free length
    // and passes a fixed-width text at its exact width.
    ProfileBytes& text(const QByteArray& s) {
        data.append(s);
        return *this;
    }
    // Makes the field exactly 16 bytes: "Outs" gets twelve spaces, and the last argument cuts a
    // longer name, so the offsets after it never depend on the name.
    ProfileBytes& name(const QByteArray& s) { return text(s.leftJustified(16, ' ', true)); }
    // Taken before a write this is the offset of the next field, taken after a part it is the
    // part's end.
    int pos() const { return static_cast<int>(data.size()); }
};

// Where the parts of a fixture file end, and where some counts sit.
struct Fixture {
    QByteArray bytes;
    // An "after" offset is one past the last byte of its part, so a file of n bytes holds the part
    // whole when n >= offset. In version 3 they are 14 for the name, 58 inputs, 80 outputs, 104
    // optos, 106 relays and 152 groups, in a file of 206 bytes.
    int nameLengthAt = 0, afterName = 0, inputCountAt = 0, firstItemCountAt = 0, afterInputs = 0, afterOutputs = 0,
        afterOptos = 0, afterRelays = 0, firstPairCountAt = 0, afterGroups = 0, firstButtonCountAt = 0;
};

// One profile in the layout of version `version`; withMarker false gives the
// oldest layout (no version word).
Fixture MakeProfile(bool withMarker, int version) {
    Fixture f;
    ProfileBytes p;
    p.word(140);
    // Without the marker the word after 140 is already the name length, 6 here, and `version`
    // plays no part.
    if (withMarker) p.word(0x3FFF).word(version);
    f.nameLengthAt = p.pos();
    p.word(6).text("Studio");
    f.afterName = p.pos();
    f.inputCountAt = p.pos();
    p.word(2);
    p.name("Inputs A");
    f.firstItemCountAt = p.pos();
    // A list is its name, its item count and then the items. The -3 shows whether items are read
    // as signed words.
    p.word(3).word(1).word(2).word(-3);
    p.name("Inputs B").word(0);
    f.afterInputs = p.pos();
    p.word(1).name("Outs").word(1).word(7);
    f.afterOutputs = p.pos();
    // Just version 3 has these two parts. The relay part is a lone count of zero, which differs
    // from the default count of one, so a test can tell a relay part that was read from one left
    // at its default.
    if (withMarker && version == 3) {
        p.word(1).name("Optos").word(2).word(9).word(10);
        f.afterOptos = p.pos();
        p.word(0);
        f.afterRelays = p.pos();
    } else {
        // The parts take no bytes in this layout, so they end where the outputs end.
        f.afterOptos = f.afterRelays = f.afterOutputs;
    }
    p.word(2).name("Engineers");
    f.firstPairCountAt = p.pos();
    // Two pairs, stored one pair after the other: (1, 2) and (3, 4). In memory the firsts and
    // seconds go to separate tables, {1, 3} and {2, 4}.
    p.word(2).word(1).word(2).word(3).word(4);
    p.name("Guests").word(0);
    f.afterGroups = p.pos();
    p.word(1).name("Main");
    if (withMarker && version > 1) p.word(77);
    f.firstButtonCountAt = p.pos();
    p.word(2);
    // A button is its words followed by eight bytes of text without a length: 16 bytes with the
    // second word, 14 without it. A wrong choice here would shift the second button as well.
    const bool word2 = withMarker && version >= 2;
    p.word(1);
    if (word2) p.word(2);
    p.word(3).word(4).text("Take    ");
    p.word(5);
    if (word2) p.word(6);
    p.word(7).word(8).text("Salvo123");
    f.bytes = p.data;
    return f;
}

// The file is closed when f goes out of scope, so the bytes are on disk before the caller loads
// them. A failed ASSERT leaves this helper but not the test that called it.
void WriteProfile(TestContext& t, const QByteArray& data) {
    QFile f(t.path("QuorrelEX.dat"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// The form a short name has after a load: the file's padding stays in the string. Longer text is
// not cut here, unlike in ProfileBytes::name.
QString Padded(const char* s) { return QString::fromLatin1(s).leftJustified(16); }

// Every table holds at least one element and at least as many as its count.
void ExpectSound(const PanelTables& p) {
    // The sign is checked before the cast, since a negative count would turn into a huge size_t.
    // The two ASSERTs also guard the loop below, which indexes the table up to n; they return from
    // the lambda, so the other tables are still checked.
    auto lists = [](const std::vector<DisplayList>& l, int n) {
        ASSERT_GE(n, 0);
        ASSERT_GE(l.size(), std::max<size_t>(1, static_cast<size_t>(n)));
        for (int i = 0; i < n; ++i)
            EXPECT_GE(l[static_cast<size_t>(i)].ListItems.size(),
                      std::max<size_t>(1, static_cast<size_t>(l[static_cast<size_t>(i)].ItemCount)));
    };
    lists(p.PanelInputLists, p.PanelInputListCount);
    lists(p.PanelOutputLists, p.PanelOutputListCount);
    lists(p.PanelOptoLists, p.PanelOptoListCount);
    lists(p.PanelRelayLists, p.PanelRelayListCount);
    // A count of zero still demands one element. A negative count becomes a huge number in the
    // cast and so fails the size check.
    const size_t groups = std::max<size_t>(1, static_cast<size_t>(p.UserGroupCount));
    EXPECT_GE(p.UserGroupTable.size(), groups);
    // Names, numbers and table are parallel, with one index for all three, so their sizes must
    // agree even beyond the count.
    EXPECT_EQ(p.UserGroupNames.size(), p.UserGroupTable.size());
    EXPECT_EQ(p.UserGroupNumbers.size(), p.UserGroupTable.size());
    const size_t templates = std::max<size_t>(1, static_cast<size_t>(p.PanelTemplateCount));
    EXPECT_GE(p.PanelButtonTemplates.size(), templates);
    EXPECT_EQ(p.PanelTemplateNames.size(), p.PanelButtonTemplates.size());
    EXPECT_EQ(p.PanelTemplateNumbers.size(), p.PanelButtonTemplates.size());
}

// A default table is one named list with no items in use; its single 0 is a placeholder that
// ItemCount does not count.
void ExpectDefaultLists(const std::vector<DisplayList>& l, qint16 count, const char* name) {
    EXPECT_EQ(count, 1);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].ListName, QString::fromLatin1(name));
    EXPECT_EQ(l[0].ItemCount, 0);
    EXPECT_EQ(l[0].ListItems, std::vector<qint16>{0});
}

// The six parts of a profile, each as the defaults or as the fixture holds it.
void ExpectName(const PanelTables& p, bool read) {
    EXPECT_EQ(p.QuorrelProfileName, read ? QStringLiteral("Studio") : QStringLiteral("QRZStartup"));
}
void ExpectInputs(const PanelTables& p, bool read) {
    if (!read) return ExpectDefaultLists(p.PanelInputLists, p.PanelInputListCount, "First In List");
    ASSERT_EQ(p.PanelInputListCount, 2);
    EXPECT_EQ(p.PanelInputLists[0].ListName, Padded("Inputs A"));  // trailing spaces kept
    EXPECT_EQ(p.PanelInputLists[0].ItemCount, 3);
    EXPECT_EQ(p.PanelInputLists[0].ListItems, (std::vector<qint16>{1, 2, -3}));
    EXPECT_EQ(p.PanelInputLists[1].ItemCount, 0);
    // A list read with no items holds the same placeholder 0 as a default one.
    EXPECT_EQ(p.PanelInputLists[1].ListItems, std::vector<qint16>{0});
}
void ExpectOutputs(const PanelTables& p, bool read) {
    if (!read) return ExpectDefaultLists(p.PanelOutputLists, p.PanelOutputListCount, "First Out List");
    ASSERT_EQ(p.PanelOutputListCount, 1);
    EXPECT_EQ(p.PanelOutputLists[0].ListName, Padded("Outs"));
    EXPECT_EQ(p.PanelOutputLists[0].ListItems, std::vector<qint16>{7});
}
void ExpectOptos(const PanelTables& p, bool read) {
    if (!read) return ExpectDefaultLists(p.PanelOptoLists, p.PanelOptoListCount, "First Opto List");
    ASSERT_EQ(p.PanelOptoListCount, 1);
    EXPECT_EQ(p.PanelOptoLists[0].ListName, Padded("Optos"));
    EXPECT_EQ(p.PanelOptoLists[0].ListItems, (std::vector<qint16>{9, 10}));
}
void ExpectRelays(const PanelTables& p, bool read) {
    if (!read) return ExpectDefaultLists(p.PanelRelayLists, p.PanelRelayListCount, "First Relay List");
    EXPECT_EQ(p.PanelRelayListCount, 0);
    // With a count of zero the table still keeps one element, so code that looks at index 0 stays
    // in range.
    EXPECT_EQ(p.PanelRelayLists.size(), 1u);
}
void ExpectGroups(const PanelTables& p, bool read) {
    if (!read) {
        EXPECT_EQ(p.UserGroupCount, 1);
        EXPECT_EQ(p.UserGroupNames, std::vector<QString>{QStringLiteral("No Users")});
        EXPECT_EQ(p.UserGroupTable.at(0).PairCount, 0);
        return;
    }
    ASSERT_EQ(p.UserGroupCount, 2);
    EXPECT_EQ(p.UserGroupNames, (std::vector<QString>{Padded("Engineers"), Padded("Guests")}));
    // The fixture holds no group numbers: the load numbers the groups by position from 0.
    EXPECT_EQ(p.UserGroupNumbers, (std::vector<qint16>{0, 1}));
    EXPECT_EQ(p.UserGroupTable[0].PairCount, 2);
    EXPECT_EQ(p.UserGroupTable[0].PairFirst, (std::vector<qint16>{1, 3}));
    EXPECT_EQ(p.UserGroupTable[0].PairSecond, (std::vector<qint16>{2, 4}));
    EXPECT_EQ(p.UserGroupTable[1].PairCount, 0);
    EXPECT_EQ(p.UserGroupTable[1].PairFirst.size(), 1u);
}
void ExpectTemplates(const PanelTables& p, bool read, bool templateWord, bool word2) {
    if (!read) {
        EXPECT_EQ(p.PanelTemplateCount, 1);
        EXPECT_EQ(p.PanelTemplateNames, std::vector<QString>{QStringLiteral("None")});
        EXPECT_EQ(p.PanelButtonTemplates.at(0).ButtonCount, 0);
        return;
    }
    ASSERT_EQ(p.PanelTemplateCount, 1);
    EXPECT_EQ(p.PanelTemplateNames[0], Padded("Main"));
    const QuorrelButtonTemplate& tpl = p.PanelButtonTemplates[0];
    // A layout without this word must leave 0, not the word that stands in its place, which would
    // be the button count, 2.
    EXPECT_EQ(tpl.TemplateWord, templateWord ? 77 : 0);
    ASSERT_EQ(tpl.ButtonCount, 2);
    const ButtonItem& a = tpl.Buttons[0];
    const ButtonItem& b = tpl.Buttons[1];
    EXPECT_EQ((std::vector<int>{a.ButtonWord1, a.ButtonWord2, a.ButtonWord3, a.ButtonWord4}),
              (std::vector<int>{1, word2 ? 2 : 0, 3, 4}));
    EXPECT_EQ((std::vector<int>{b.ButtonWord1, b.ButtonWord2, b.ButtonWord3, b.ButtonWord4}),
              (std::vector<int>{5, word2 ? 6 : 0, 7, 8}));
    EXPECT_EQ(a.ButtonText, QStringLiteral("Take    "));
    EXPECT_EQ(b.ButtonText, QStringLiteral("Salvo123"));
}

// The defaults as a save writes them. A list with no items ends at its zero count, so the
// placeholder item is not in the file. The last two zeros are the template's own word and its
// button count. The final .data is copied before the temporary builder is destroyed.
const QByteArray kDefaultProfileFile = ProfileBytes()
                                           .word(140)
                                           .word(0x3FFF)
                                           .word(3)
                                           .word(10)
                                           .text("QRZStartup")
                                           .word(1)
                                           .name("First In List")
                                           .word(0)
                                           .word(1)
                                           .name("First Out List")
                                           .word(0)
                                           .word(1)
                                           .name("First Opto List")
                                           .word(0)
                                           .word(1)
                                           .name("First Relay List")
                                           .word(0)
                                           .word(1)
                                           .name("No Users")
                                           .word(0)
                                           .word(1)
                                           .name("None")
                                           .word(0)
                                           .word(0)
                                           .data;

}  // namespace

// The default profile name comes from the settings, so it is compared directly here; ExpectName
// knows just the name QRZStartup.
TEST(QuorrelData, MissingFileGivesDefaultsAndSavesThem) {
    TestContext t;
    QStringList calls;
    RecordingEventLog log(calls);
    t.ctx.model.settings.DefaultProfileName = QStringLiteral("SiteProfile");
    t.ctx.model.panels.PanelInputListCount = 9;  // whatever was held is replaced
    LoadQuorrelData(t.ctx.model, log);
    const PanelTables& p = t.ctx.model.panels;
    EXPECT_EQ(p.QuorrelProfileName, QStringLiteral("SiteProfile"));
    ExpectInputs(p, false);
    ExpectOutputs(p, false);
    ExpectOptos(p, false);
    ExpectRelays(p, false);
    ExpectGroups(p, false);
    ExpectTemplates(p, false, false, false);
    // A load that falls back to defaults does not create the file; that is left to the save below.
    EXPECT_FALSE(QFile::exists(t.path("QuorrelEX.dat")));

    // The expected bytes hold this name, so it has to be set before the save for the two files to
    // match.
    t.ctx.model.panels.QuorrelProfileName = QStringLiteral("QRZStartup");
    ASSERT_TRUE(SaveQuorrelData(t.ctx.model, log));
    EXPECT_EQ(hex(readFile(t.path("QuorrelEX.dat"))), hex(kDefaultProfileFile));
    EXPECT_TRUE(ErrorLines(log).isEmpty());
}

// Each case gets a fresh context, so no table can carry over from the version before. The flags
// state what a layout holds: where it lacks optos and relays those parts must be at their
// defaults, and where it lacks a word that word must be 0.
TEST(QuorrelData, ReadsEveryFormatVersion) {
    struct Case {
        const char* name;
        bool marker;
        int version;
        bool optosAndRelays, templateWord, word2;
    } cases[] = {
        {"no marker", false, 0, false, false, false},
        {"version 1", true, 1, false, false, false},
        {"version 2", true, 2, false, true, true},
        {"version 3", true, 3, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestContext t;
        QStringList calls;
        RecordingEventLog log(calls);
        const Fixture f = MakeProfile(c.marker, c.version);
        WriteProfile(t, f.bytes);
        LoadQuorrelData(t.ctx.model, log);
        const PanelTables& p = t.ctx.model.panels;
        ExpectSound(p);
        ExpectName(p, true);
        ExpectInputs(p, true);
        ExpectOutputs(p, true);
        ExpectOptos(p, c.optosAndRelays);
        ExpectRelays(p, c.optosAndRelays);
        ExpectGroups(p, true);
        ExpectTemplates(p, true, c.templateWord, c.word2);
        EXPECT_TRUE(ErrorLines(log).isEmpty()) << ErrorLog(log).toStdString();

        // Saved again, every file becomes version 3; a version 3 file comes
        // back byte for byte.
        ASSERT_TRUE(SaveQuorrelData(t.ctx.model, log));
        const QByteArray saved = readFile(t.path("QuorrelEX.dat"));
        // Six bytes cover the leading 140, the marker and the version. The rest is compared for
        // version 3 alone, because older files gain the parts and words they lacked when saved.
        EXPECT_EQ(saved.mid(0, 6), ProfileBytes().word(140).word(0x3FFF).word(3).data);
        if (c.version == 3) {
            EXPECT_EQ(hex(saved), hex(f.bytes));
        }
    }
}

// Saves tables whose texts do not fit their fields, then loads the file into a second context, so
// what is compared can have come from the file alone.
TEST(QuorrelData, SavedTablesReadBackWithFixedWidthTexts) {
    TestContext t;
    QStringList calls;
    RecordingEventLog log(calls);
    LoadQuorrelData(t.ctx.model, log);
    PanelTables& p = t.ctx.model.panels;
    p.QuorrelProfileName = QStringLiteral("A much longer profile name than sixteen");
    // The count of 2 is below the three items held, so 5 must not reach the file. 16383 equals the
    // marker 0x3FFF and must pass as a plain item at this place.
    p.PanelInputLists = {DisplayList{2, QStringLiteral("Twenty characters!!!"), {100, 16383, 5}},
                         DisplayList{0, QString(), {0}}};
    p.PanelInputListCount = 2;
    // The count decides what is saved, not the size of the table: this list is held but not in
    // use.
    p.PanelRelayLists = {DisplayList{0, QStringLiteral("unused"), {0}}};
    p.PanelRelayListCount = 0;
    p.UserGroupCount = 1;
    p.UserGroupNames = {QStringLiteral("Ops")};
    // The ends of interest for a signed word: -1 is stored as FF FF and 32767 as FF 7F.
    p.UserGroupTable = {QuorrelUserGroup{1, {-1}, {32767}}};
    p.PanelTemplateCount = 1;
    p.PanelTemplateNames = {QStringLiteral("T")};
    // The initialiser has the text in third place, while the file stores it after the words.
    p.PanelButtonTemplates = {QuorrelButtonTemplate{1, 12, {ButtonItem{1, 2, QStringLiteral("LongButtonText"), 3, 4}}}};
    ASSERT_TRUE(SaveQuorrelData(t.ctx.model, log));

    ServerContext next(&t.clock);
    // Both contexts must share the folder, or the second would find no file and show defaults.
    next.model.AppFolder = t.ctx.model.AppFolder;
    LoadQuorrelData(next.model, log);
    const PanelTables& q = next.model.panels;
    ExpectSound(q);
    // The profile name has a length word instead of a fixed width, so its 39 characters come back
    // whole, while the 20-character list name is cut to 16.
    EXPECT_EQ(q.QuorrelProfileName, p.QuorrelProfileName);  // the name is not cut
    ASSERT_EQ(q.PanelInputListCount, 2);
    EXPECT_EQ(q.PanelInputLists[0].ListName, QStringLiteral("Twenty character"));
    EXPECT_EQ(q.PanelInputLists[0].ListItems, (std::vector<qint16>{100, 16383}));  // only the items in use
    EXPECT_EQ(q.PanelInputLists[1].ListName, QString(16, QLatin1Char(' ')));
    EXPECT_EQ(q.PanelRelayListCount, 0);
    EXPECT_EQ(q.UserGroupNames, std::vector<QString>{Padded("Ops")});
    EXPECT_EQ(q.UserGroupTable[0].PairFirst, std::vector<qint16>{-1});
    EXPECT_EQ(q.UserGroupTable[0].PairSecond, std::vector<qint16>{32767});
    EXPECT_EQ(q.PanelButtonTemplates[0].TemplateWord, 12);
    EXPECT_EQ(q.PanelButtonTemplates[0].Buttons[0].ButtonText, QStringLiteral("LongButt"));
    EXPECT_EQ(q.PanelButtonTemplates[0].Buttons[0].ButtonWord2, 2);
    // The tables in memory keep their full texts.
    EXPECT_EQ(p.PanelInputLists[0].ListName, QStringLiteral("Twenty characters!!!"));
}

// The first word alone decides whether the file is taken as a profile. If it is not 140 the load
// gives defaults, logs no error and does not touch the file. The last file is a whole version 3
// profile apart from that word, which shows that nothing later in it counts.
TEST(QuorrelData, FileNotStartingWith140IsLeftAlone) {
    const QByteArray files[] = {
        QByteArray(),
        bytes({140}),
        ProfileBytes().word(141).word(0x3FFF).word(3).data,
        MakeProfile(true, 3).bytes.replace(0, 2, ProfileBytes().word(-140).data),
    };
    for (const QByteArray& file : files) {
        TestContext t;
        QStringList calls;
        RecordingEventLog log(calls);
        WriteProfile(t, file);
        LoadQuorrelData(t.ctx.model, log);
        ExpectName(t.ctx.model.panels, false);
        ExpectInputs(t.ctx.model.panels, false);
        EXPECT_EQ(readFile(t.path("QuorrelEX.dat")), file);
        EXPECT_TRUE(ErrorLines(log).isEmpty()) << hex(file).toStdString();
    }
}

// A file cut short anywhere keeps every part read whole before the cut; the
// part the cut falls in and the ones after keep their defaults.
TEST(QuorrelData, FileCutShortIsReadAsFarAsItIsWhole) {
    const Fixture f = MakeProfile(true, 3);
    // Starts at 2 because the leading 140 must be whole for the file to count as a profile; a
    // shorter one is the silent case tested above. Stops one byte short of the full file.
    for (int cut = 2; cut < f.bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        TestContext t;
        QStringList calls;
        RecordingEventLog log(calls);
        WriteProfile(t, f.bytes.left(cut));
        LoadQuorrelData(t.ctx.model, log);
        const PanelTables& p = t.ctx.model.panels;
        ExpectSound(p);
        ExpectName(p, cut >= f.afterName);
        // A part is taken whole or not at all. At a cut of 57 the first input list is complete and
        // just the last byte of the second list's count is lacking, yet both lists give way to the
        // default.
        ExpectInputs(p, cut >= f.afterInputs);
        ExpectOutputs(p, cut >= f.afterOutputs);
        ExpectOptos(p, cut >= f.afterOptos);
        ExpectRelays(p, cut >= f.afterRelays);
        ExpectGroups(p, cut >= f.afterGroups);
        // The templates end with the file, so no cut leaves them whole.
        ExpectTemplates(p, false, false, false);
        const QString errors = ErrorLog(log);
        // Exactly one line: the load stops at the first part it cannot read instead of reporting
        // the later ones too.
        EXPECT_EQ(errors.count(QStringLiteral("Error Loading QuorrelEX File: Error # 9 - Subscript out of range")), 1)
            << errors.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral("File Error")));
    }
}

TEST(QuorrelData, ImpossibleCountsAreRefusedBeforeUse) {
    struct Case {
        const char* name;
        // A pointer to the Fixture member that holds the offset, so a case can name its field
        // while the offset itself is worked out by MakeProfile.
        int Fixture::*at;
        int value;
        int error;
        // Counts parts in file order, with optos and relays as one step. A bad pair count gives 4:
        // name, inputs, outputs, and optos with relays are kept, groups and templates are
        // defaults.
        int partsRead;  // name, inputs, outputs, optos and relays, groups
    } cases[] = {
        {"negative name length", &Fixture::nameLengthAt, -1, 5, 0},
        {"name longer than the file", &Fixture::nameLengthAt, 30000, 9, 0},
        {"list count beyond the file", &Fixture::inputCountAt, 30000, 9, 1},
        {"negative list count", &Fixture::inputCountAt, -2, 5, 1},
        {"item count beyond the file", &Fixture::firstItemCountAt, 32767, 9, 1},
        {"negative pair count", &Fixture::firstPairCountAt, -3, 5, 4},
        {"button count beyond the file", &Fixture::firstButtonCountAt, 20000, 9, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f = MakeProfile(true, 3);
        // Overwrites two bytes in place, so the length and all other fields stay valid and the
        // count is the sole thing wrong.
        f.bytes.replace(f.*(c.at), 2, ProfileBytes().word(c.value).data);
        TestContext t;
        QStringList calls;
        RecordingEventLog log(calls);
        WriteProfile(t, f.bytes);
        LoadQuorrelData(t.ctx.model, log);
        const PanelTables& p = t.ctx.model.panels;
        ExpectSound(p);
        ExpectName(p, c.partsRead >= 1);
        ExpectInputs(p, c.partsRead >= 2);
        ExpectOutputs(p, c.partsRead >= 3);
        ExpectOptos(p, c.partsRead >= 4);
        ExpectRelays(p, c.partsRead >= 4);
        ExpectGroups(p, c.partsRead >= 5);
        ExpectTemplates(p, false, false, false);
        // A negative count gives error 5, a count larger than the file can hold gives error 9. An
        // item count of 32767 would need 65534 bytes, far more than the 206 there are.
        const QString line =
            QStringLiteral("Error Loading QuorrelEX File: Error # %1 - %2")
                .arg(c.error)
                .arg(QLatin1String(c.error == 5 ? "Invalid procedure call or argument" : "Subscript out of range"));
        EXPECT_TRUE(ErrorLog(log).contains(line)) << ErrorLog(log).toStdString();
    }
}

// Each case makes one count disagree with its table after a good load. The save must notice this
// before the old file is lost, so the bytes on disk are compared as well as the result.
TEST(QuorrelData, FailedSaveKeepsTheOldFile) {
    struct Case {
        const char* name;
        std::function<void(PanelTables&)> spoil;
    } cases[] = {
        {"count beyond its table", [](PanelTables& p) { p.PanelOutputListCount = 5; }},
        {"item count beyond its items", [](PanelTables& p) { p.PanelInputLists[0].ItemCount = 4; }},
        {"negative count", [](PanelTables& p) { p.UserGroupCount = -1; }},
        {"button count beyond its buttons", [](PanelTables& p) { p.PanelButtonTemplates[0].ButtonCount = 2; }},
        {"names shorter than the templates",
         [](PanelTables& p) {
             // Count and templates both grow to 2 while the names stay at one, so a check of the
             // templates alone would pass and the second name would be read out of range.
             p.PanelTemplateCount = 2;
             p.PanelButtonTemplates.resize(2);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestContext t;
        QStringList calls;
        RecordingEventLog log(calls);
        // Gives the save an old file to keep, and the load below tables that are valid until
        // spoiled.
        WriteProfile(t, kDefaultProfileFile);
        LoadQuorrelData(t.ctx.model, log);
        c.spoil(t.ctx.model.panels);
        EXPECT_FALSE(SaveQuorrelData(t.ctx.model, log));
        EXPECT_EQ(hex(readFile(t.path("QuorrelEX.dat"))), hex(kDefaultProfileFile));
        // The save reports error 9 for a negative count too, where the load reports 5.
        EXPECT_TRUE(
            ErrorLog(log).contains(QStringLiteral("Error Writing QuorrelEX File: Error # 9 - Subscript out of range")))
            << ErrorLog(log).toStdString();
    }
}
