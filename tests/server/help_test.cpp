// The context help: the help file in the program folder, and the log line
// when no desktop viewer can open it.
#include <gtest/gtest.h>

#include <QFile>

#include "server/help.h"
#include "support/error_lines.h"
#include "support/test_support.h"

TEST(ContextHelp, WithoutADesktopViewerTheRequestIsLogged) {
    RecordedLog lines;
    TestContext t{&lines.log};
    EXPECT_EQ(HelpFilePath(t.ctx), t.path("Server.HLP"));
    OpenHelpTopic(t.ctx, kHelpContentsTopic);
    EXPECT_TRUE(ErrorLog(lines.log).contains("Help file not found: " + t.path("Server.HLP")));

    QFile help(t.path("Server.HLP"));
    ASSERT_TRUE(help.open(QIODevice::WriteOnly));
    help.close();
    // The tests run on the offscreen platform: no desktop to open it.
    OpenHelpTopic(t.ctx, kHelpContentsTopic);
    EXPECT_TRUE(ErrorLog(lines.log).contains("No desktop help viewer to open " + t.path("Server.HLP")));
    CloseHelp(t.ctx);

    // A folder given without its trailing separator still names the file
    // inside it.
    t.ctx.model.AppFolder.chop(1);
    EXPECT_EQ(HelpFilePath(t.ctx), t.ctx.model.AppFolder + QStringLiteral("/Server.HLP"));
}
