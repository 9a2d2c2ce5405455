// The program's own options, as a user starting it meets them: --version
// and --help print their text and end the program at once, with or without
// a display to show a window on.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "base/program_version.h"
#include "support/test_support.h"

namespace {

// Runs the program with args; its standard output, or an empty text when it
// did not end by itself with status 0. It writes nothing on standard error.
QString RunToEnd(const QStringList& args, const QProcessEnvironment& env) {
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(ServerProgram(), args);
    if (!program.waitForFinished(20000)) {
        program.kill();
        program.waitForFinished();
        ADD_FAILURE() << "still running";
        return {};
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    const QByteArray errors = program.readAllStandardError();
    EXPECT_EQ(program.exitCode(), 0) << errors.toStdString();
    EXPECT_EQ(errors, QByteArray()) << "nothing on standard error";
    return QString::fromLocal8Bit(program.readAllStandardOutput());
}

}  // namespace

TEST(ProgramOptions, VersionAndHelpPrintTheirTextAndEndTheProgram) {
    ASSERT_TRUE(QFileInfo(ServerProgram()).isExecutable()) << "build the server first";
    // As under a service manager: no runtime folder named (Qt would warn
    // about it), and a temporary folder of the test's own.
    QTemporaryDir temporary;
    QProcessEnvironment service = QProcessEnvironment::systemEnvironment();
    service.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    service.insert(QStringLiteral("TMPDIR"), temporary.path());
    // A display that cannot be reached: printing a text needs none.
    QProcessEnvironment unreachableDisplay = service;
    unreachableDisplay.remove(QStringLiteral("QT_QPA_PLATFORM"));
    unreachableDisplay.remove(QStringLiteral("WAYLAND_DISPLAY"));
    unreachableDisplay.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));
    QProcessEnvironment offscreen = service;
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    for (const QProcessEnvironment& env : {offscreen, unreachableDisplay}) {
        SCOPED_TRACE(env.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no platform named")).toStdString());
        // "Version 02.01.0009 - 02/26/2016" as "cvn-server 02.01.0009 - 02/26/2016".
        const QString version = RunToEnd({QStringLiteral("--version")}, env);
        EXPECT_EQ(version.trimmed(), QStringLiteral("cvn-server ") + kProgramVersionText.mid(8))
            << version.toStdString();

        const QString help = RunToEnd({QStringLiteral("--help")}, env);
        for (const char* expected :
             {"--app-folder <DIR>", "--headless", "--version", "--help", "CVN_COM<N>", "/dev/ttyS<N-1>", "SIGTERM",
              "SIGINT", "SIGHUP", "tcpserve.ini", "Eventlog.txt", "Errorlog.txt", "program folder"})
            EXPECT_TRUE(help.contains(QLatin1String(expected))) << expected << "\n" << help.toStdString();
    }
}
