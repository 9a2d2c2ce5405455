// cvn-server: the message server between an audio routing switcher and the
// programs, panels and consoles that control it.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "core/server_context.h"

int main(int argc, char* argv[]) {
    // Without a display the server still serves: pick the offscreen platform.
    bool headless = false;
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--headless") == 0) headless = true;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        (headless || (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("cvn-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("CVN Server Module"));
    parser.addHelpOption();
    QCommandLineOption appFolder(QStringLiteral("app-folder"),
                                 QStringLiteral("Program folder (settings, logs, panel files)."),
                                 QStringLiteral("DIR"));
    QCommandLineOption headlessOpt(QStringLiteral("headless"), QStringLiteral("Run with no window."));
    parser.addOption(appFolder);
    parser.addOption(headlessOpt);
    parser.process(app);

    ServerContext ctx;
    QString folder = parser.isSet(appFolder) ? parser.value(appFolder) : QCoreApplication::applicationDirPath();
    ctx.AppFolder = QDir(folder).absolutePath() + QLatin1Char('/');
    std::fprintf(stderr, "CVN Server Module: program folder %s\n", qPrintable(ctx.AppFolder));
    return 0;
}
