// cvn-server: the message server between an audio routing switcher and the
// programs, panels and consoles that control it.
//
//   cvn-server [--app-folder DIR] [--headless]
//
// --app-folder: the program folder (settings file, logs, panel files,
// demonstration files, show files); the executable's folder by default.
// --headless: no window; message boxes go to standard error and take their
// default answer. Without a display the offscreen platform is used. A
// headless server whose client port cannot be opened exits with status 2.
// SIGTERM and SIGINT run the orderly shutdown of the Exit menu without its
// confirmation, and the program then exits with status 0.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "ui/main_window_ui.h"
#include "server/server_context.h"
#include "server/startup.h"
#include "ui/message_boxes_ui.h"
#include "ui/operator_dialogs.h"

namespace {

// Self-pipe of the termination signals: the handler only writes the signal
// number into it; the event loop reads it and shuts down in order. The one
// process-wide descriptor a signal handler can reach.
int signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int signo) {
    const int saved = errno;
    const char byte = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

bool installTerminationSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &sa, nullptr) == 0 && ::sigaction(SIGINT, &sa, nullptr) == 0;
}

bool wantsHeadless(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--headless") == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Without a display (or asked for none) the server still serves: pick
    // the offscreen platform before the application object exists.
    const bool headless = wantsHeadless(argc, argv);
    const bool noDisplay = qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && (headless || noDisplay))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("cvn-server"));
    // The window hides to the notification area and message boxes come and
    // go; only the shutdown ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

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

    if (!installTerminationSignals()) {
        std::fprintf(stderr, "cvn-server: cannot watch the termination signals\n");
        return 1;
    }
    // A log that reaches the file-size limit fails its writes (told on
    // standard error) instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);

    ServerContext ctx;
    ctx.headless = parser.isSet(headlessOpt);
    const QString folder = parser.isSet(appFolder) ? parser.value(appFolder) : QCoreApplication::applicationDirPath();
    if (!QDir(folder).exists()) {
        std::fprintf(stderr, "cvn-server: program folder %s does not exist\n", qPrintable(folder));
        return 1;
    }
    ctx.model.AppFolder = QDir(folder).absolutePath() + QLatin1Char('/');

    ServerModule server(ctx);
    QObject::connect(&server, &ServerModule::finished, &app, [] { QCoreApplication::exit(0); },
                     Qt::QueuedConnection);

    std::unique_ptr<MainWindow> window;
    if (!parser.isSet(headlessOpt)) {
        window = std::make_unique<MainWindow>(ctx, server.actions());
        MainWindowActions actions = server.actions();
        AddOperatorDialogs(actions, ctx, window.get());
        window->setActions(actions);
        ctx.view = window.get();
        ctx.history = window.get();
        server.setMessageBoxes(std::make_unique<MessageBoxesUi>(window.get()));
        window->show();
    }

    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char buf[16];
        while (::read(signalPipe[0], buf, sizeof buf) > 0) {
        }
        // Through the window when there is one, so that an open exit
        // confirmation is answered too; the shutdown runs once either way.
        if (window)
            window->closeWithoutConfirmation();
        else
            server.shutdown();
    });

    std::fprintf(stderr, "CVN Server Module: program folder %s\n", qPrintable(ctx.model.AppFolder));
    const StartupResult started = server.start();
    // A shutdown that ran inside a start-up box (its own loop) asked that
    // loop to end, not the main one.
    if (server.hasShutDown()) return 0;
    if (const int status = ctx.headless ? HeadlessExitStatus(started) : 0) {
        std::fprintf(stderr, "cvn-server: no client port: exiting with status %d\n", status);
        return status;
    }
    return app.exec();
}
