/*
 * Checks the main window caption that is built from a switcher type code, two mode flags and a
 * title, and how that caption reaches a view. The first test runs a table through BuildCaption
 * twice per row, with a title and without one. The second calls LabelMainWindow with no view, with
 * a recording view, and with that view made to fail once.
 */
#include <gtest/gtest.h>

#include "base/runtime_error.h"
#include "server/server_view.h"
#include "model/caption.h"
#include "server/main_window_logic.h"
#include "storage/settings.h"
#include "support/error_lines.h"
#include "support/test_support.h"

namespace {

// Demo and QBoot are two separate flags in the settings, so both can be on; settingsFor turns a
// mode back into the two flags, and QBootAndDemo sets both.
enum Mode { Plain, Demo, QBoot, QBootAndDemo };

struct CaptionCase {
    int type;
    Mode mode;
    const char* caption;  // with the title "Studio A" set
};

// Whether the title shows depends on type and mode: 1001 Plain ends with it, 1101 Plain does not.
// In 1301 and 1351 the QBoot form is shorter and keeps the title, and with both flags on QBoot
// wins over Demo. The last three rows hold codes outside the families above (1202, -1, 9999); they
// get the bare Brenfo caption, with no mode text even though two of them have a mode set.
const CaptionCase kCases[] = {
    {0, Plain, "CVN Server Module - Pass Thru Mode"},
    {0, Demo, "CVN Server Module - Pass Thru Mode"},
    {0, QBoot, "CVN Server Module - Pass Thru Mode"},
    {1001, Plain, "CVN Server Module - Saldin Switcher - Studio A"},
    {1001, Demo, "CVN Server Module - Saldin Switcher - Demo Mode"},
    {1001, QBoot, "CVN Server Module - Saldin Switcher - QBoot Mode"},
    {1101, Plain, "CVN Server Module - Quarnel Switcher"},
    {1101, Demo, "CVN Server Module - Quarnel Switcher - Demo Mode"},
    {1101, QBoot, "CVN Server Module - Quarnel Switcher - QBoot Mode"},
    {1201, Plain, "CVN Server Module - Brenfo Switcher - Studio A"},
    {1201, Demo, "CVN Server Module - Brenfo Switcher - Demo Mode"},
    {1201, QBoot, "CVN Server Module - Brenfo Switcher - QBoot Mode"},
    {1301, Plain, "CVN Server Module - Tolvex Switcher - Studio A"},
    {1301, Demo, "CVN Server Module - Tolvex Switcher - Demo Mode"},
    {1301, QBoot, "CVN Server - Tolvex - QBoot - Studio A"},
    {1301, QBootAndDemo, "CVN Server - Tolvex - QBoot - Studio A"},
    {1351, Plain, "CVN Server Module - Mereth - Studio A"},
    {1351, Demo, "CVN Server Module - Mereth - Demo Mode"},
    {1351, QBoot, "CVN Server - Mereth - QBoot - Studio A"},
    {1201 + 1, Plain, "CVN Server Module - Brenfo Switcher"},
    {-1, Demo, "CVN Server Module - Brenfo Switcher"},
    {9999, QBoot, "CVN Server Module - Brenfo Switcher"},
};

Settings settingsFor(Mode mode, const QString& title) {
    Settings s;
    s.WindowTitle = title;
    s.DemoMode = mode == Demo || mode == QBootAndDemo;
    s.QBootMode = mode == QBoot || mode == QBootAndDemo;
    return s;
}

class RecordingView : public ServerView {
public:
    void setCaption(const QString& caption) override {
        // The failure is armed for one call: the flag is cleared before the error is raised, so a
        // later call records again. The failed call adds nothing to captions.
        if (failNext) {
            failNext = false;
            RaiseRuntimeError(kErrInvalidCall);
        }
        captions.push_back(caption);
    }
    void setStatusPanel(int, const QString&) override {}
    void lightLamp(Lamp) override {}
    std::vector<QString> captions;
    bool failNext = false;
};

}  // namespace

TEST(Caption, TableOfFamiliesModesAndTitle) {
    const FamilyRegistry registry;
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.type) + " mode " + std::to_string(c.mode));
        EXPECT_EQ(BuildCaption(settingsFor(c.mode, QStringLiteral("Studio A")), registry.types(), c.type),
                  QLatin1String(c.caption));
        // Without a title no caption carries " - " and a title.
        QString untitled = QLatin1String(c.caption);
        // The untitled expectation is derived from the titled one: "... Saldin Switcher - Studio
        // A" becomes "... Saldin Switcher", while rows that never show the title stay as they are.
        untitled.remove(QStringLiteral(" - Studio A"));
        EXPECT_EQ(BuildCaption(settingsFor(c.mode, QString()), registry.types(), c.type), untitled);
    }
}

TEST(Caption, LabelMainWindowShowsTheCaptionOfTheGivenCode) {
    // Declared before the context, which takes a pointer to its log; locals are destroyed in
    // reverse order, so the log outlives its user.
    RecordedLog lines;
    TestContext t{&lines.log};
    RecordingView view;
    // Without a window nothing is shown and nothing fails.
    EXPECT_TRUE(LabelMainWindow(t.ctx, swTolvex));

    t.ctx.view = &view;
    t.ctx.model.settings.WindowTitle = QStringLiteral("Studio A");
    // The code is the one passed, not the one in the settings: a Quarnel
    // setting is named before it is replaced.
    t.ctx.model.settings.SwitcherType = swBrenfo;
    t.ctx.BindFamily();
    EXPECT_TRUE(LabelMainWindow(t.ctx, swQuarnel));
    ASSERT_EQ(view.captions.size(), 1u);
    // The title is set but does not appear, as in the Plain row for Quarnel in the table.
    EXPECT_EQ(view.captions[0], QStringLiteral("CVN Server Module - Quarnel Switcher"));

    // An error raised by the view must not escape LabelMainWindow: it comes back as false, with
    // the error text and "Setup Error" in the log and still one caption recorded.
    view.failNext = true;
    EXPECT_FALSE(LabelMainWindow(t.ctx, swTolvex));
    EXPECT_EQ(view.captions.size(), 1u);
    EXPECT_TRUE(ErrorLog(lines.log).contains("Error Labeling Form: Error # 5 - Invalid procedure call or argument"));
    EXPECT_TRUE(ErrorLog(lines.log).contains("Setup Error"));
}
