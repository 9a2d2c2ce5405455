// Changing a client password: the check of the present one, the confirmation
// of an empty router-control password, and the settings file written at once.
#include <gtest/gtest.h>

#include <QFile>
#include <map>

#include "server/operator_prompts.h"
#include "server/password_change.h"
#include "storage/ini.h"
#include "storage/settings.h"
#include "storage/settings_passwords.h"
#include "support/test_support.h"

namespace {

using Q = OperatorPrompts::Question;
using N = OperatorPrompts::Notice;

// Stands in for the operator: it records each question and notice in the order it comes and
// answers at once, so a row can compare the whole exchange.
struct AnsweringPrompts : OperatorPrompts {
    std::vector<Q> asked;
    std::vector<N> notices;
    // One answer serves every question asked through this object, so a test sets it before the
    // call.
    bool answer = true;
    bool confirm(Question q) override {
        asked.push_back(q);
        return answer;
    }
    // The number and the text that come with a notice are dropped, so the tests pin which notice
    // was given but not its details.
    void notify(Notice n, int, const QString&) override { notices.push_back(n); }
};

// Loads the file from disk anew on each call, so the result shows what was really written and not
// what the model holds in memory.
QString StoredKey(const TestContext& t, const char* key) {
    IniFile ini;
    ini.load(t.path(QString::fromLatin1(kSettingsFileName)));
    return ini.get(QString::fromLatin1(kSettingsSection), QString::fromLatin1(key));
}

}  // namespace

// Each row gives the password state, what the operator types and answers, and then everything that
// may change: result, prompts, both passwords and the file. Refused and withdrawn changes must
// leave both passwords as they were and write no file.
TEST(PasswordChange, ChecksThePresentPasswordAndStoresTheNewOneAtOnce) {
    struct Case {
        const char* name;
        QString tag, present, old, typed;
        bool answer;
        PasswordChange result;
        std::vector<Q> asked;
        std::vector<N> notices;
        QString kvtAfter, panelAfter;
        bool written;
    };
    const QString kvt = kKVTPasswordTag, panel = kPanelPasswordTag;
    const QString e;
    // The two length rows fix the limit from both sides: 127 characters are stored, 128 are
    // refused with a notice and "abc" stays.
    const Case cases[] = {
        // clang-format off
        {"the right present password", kvt, "abc", "abc", "xyz", true, PasswordChange::Stored, {}, {}, "xyz", "pnl", true},
        {"letter case counts", kvt, "abc", "ABC", "xyz", true, PasswordChange::OldPasswordInvalid, {},
         {N::OldPasswordInvalid}, "abc", "pnl", false},
        {"an empty present password takes an empty old box", panel, e, e, "new", true, PasswordChange::Stored, {}, {},
         "abc", "new", true},
        {"an empty present password refuses any text", panel, e, "x", "new", true,
         PasswordChange::OldPasswordInvalid, {}, {N::OldPasswordInvalid}, "abc", e, false},
        {"an empty router-control password is stored once confirmed", kvt, "abc", "abc", e, true,
         PasswordChange::Stored, {Q::EmptyKVTPassword}, {}, e, "pnl", true},
        {"an empty router-control password withdrawn", kvt, "abc", "abc", e, false, PasswordChange::Kept,
         {Q::EmptyKVTPassword}, {}, "abc", "pnl", false},
        {"an empty soft-panel password needs no confirmation", panel, "pnl", "pnl", e, true, PasswordChange::Stored,
         {}, {}, "abc", e, true},
        {"a password the file cannot hold is refused", kvt, "abc", "abc", QString(QChar(0x0400)), true,
         PasswordChange::Kept, {}, {N::PasswordNotStorable}, "abc", "pnl", false},
        {"a character a client cannot send is refused", kvt, "abc", "abc", QString::fromUtf8("p\u00e4sswort"), true,
         PasswordChange::Kept, {}, {N::PasswordNotStorable}, "abc", "pnl", false},
        {"longer than a client can send is refused", kvt, "abc", "abc", QString(128, QLatin1Char('a')), true,
         PasswordChange::Kept, {}, {N::PasswordNotStorable}, "abc", "pnl", false},
        {"the longest a client can send is stored", kvt, "abc", "abc", QString(127, QLatin1Char('a')), true,
         PasswordChange::Stored, {}, {}, QString(127, QLatin1Char('a')), "pnl", true},
        {"another tag stores nothing but writes the settings", "Other", e, e, "zzz", true, PasswordChange::Stored, {},
         {}, "abc", "pnl", true},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs its own context: a file written by an earlier row would break the rows
        // that expect none.
        TestContext t;
        t.ctx.model.settings.KVTPassword = QStringLiteral("abc");
        t.ctx.model.settings.PanelPassword = QStringLiteral("pnl");
        // Rows for the router-control password already have "abc" as their present one, so only
        // the panel rows need the model set to match.
        if (c.tag == panel) t.ctx.model.settings.PanelPassword = c.present;
        AnsweringPrompts prompts;
        prompts.answer = c.answer;
        EXPECT_EQ(ChangePassword(t.ctx, prompts, c.tag, c.present, c.old, c.typed), c.result);
        EXPECT_EQ(prompts.asked, c.asked);
        EXPECT_EQ(prompts.notices, c.notices);
        EXPECT_EQ(t.ctx.model.settings.KVTPassword, c.kvtAfter);
        EXPECT_EQ(t.ctx.model.settings.PanelPassword, c.panelAfter);
        const QString file = t.path(QString::fromLatin1(kSettingsFileName));
        // No event loop turn comes between the call and this check, so the file must be written
        // before ChangePassword returns.
        EXPECT_EQ(QFile::exists(file), c.written);
        if (!c.written) continue;
        // Both entries are checked whichever password changed: in the first row the new "xyz" and
        // the untouched "pnl" must both be in the file, in their stored form.
        EXPECT_EQ(StoredKey(t, "KVT Password"), StoredPasswordText(PasswordKind::KVT, c.kvtAfter));
        EXPECT_EQ(StoredKey(t, "Panel Password"), StoredPasswordText(PasswordKind::Panel, c.panelAfter));
        // The mask keeps just the group and other bits, so the owner's own rights don't affect the
        // comparison.
        EXPECT_EQ(
            QFile::permissions(file) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions{})
            << "readable by its owner only";
    }
}

TEST(PasswordChange, TheTagNamesThePresentPassword) {
    Settings s;
    s.KVTPassword = QStringLiteral("k");
    s.PanelPassword = QStringLiteral("p");
    EXPECT_EQ(PresentPassword(s, kKVTPasswordTag), QStringLiteral("k"));
    EXPECT_EQ(PresentPassword(s, kPanelPasswordTag), QStringLiteral("p"));
    // Both passwords are set here, so an empty result shows that an unmatched tag falls back to
    // neither.
    EXPECT_TRUE(PresentPassword(s, QStringLiteral("kvt")).isEmpty());
}
