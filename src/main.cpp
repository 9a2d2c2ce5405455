// cvn-server: the message server between an audio routing switcher and the
// programs, panels and consoles that control it.
//
//   cvn-server [--app-folder DIR] [--headless] [--help] [--version]
//   cvn-server [--app-folder DIR] --set-password KVT|Panel|Profile
//
// --app-folder: the program folder (settings file, logs, panel files,
// demonstration files, show files); the executable's folder by default.
// --headless: no window; message boxes go to standard error and take their
// default answer. Without a display (and no platform named in
// QT_QPA_PLATFORM) the offscreen platform is used and the server runs as with
// --headless: nobody could answer a box. A headless server whose client port
// cannot be opened exits with status 2.
// --help and --version print their text and end the program with status 0.
// --set-password sets a password in the settings file from standard input
// and ends the program (server/set_password_command.h).
// SIGTERM and SIGINT run the orderly shutdown of the Exit menu without its
// confirmation, and the program then exits with status 0. SIGHUP ends
// nothing: every log line goes to the file that bears its log's name when it
// is written, so a log renamed away (a rotation) is begun anew by the next
// line without a signal; a HUP only writes one line that says so.
// Started with standard input, output or error closed, the program opens
// them on /dev/null first; SIGPIPE is ignored, so that standard error into a
// pipe whose reader has gone is a write that fails (platform/daemon_habits.h).
// A program folder that cannot be used is named with the system's reason; a
// running server keeps holding its folder (server/program_folder.h).
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/program_version.h"
#include "platform/daemon_habits.h"
#include "platform/standard_error.h"
#include "ui/main_window_ui.h"
#include "server/program_folder.h"
#include "server/server_context.h"
#include "server/set_password_command.h"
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
    // SIGHUP (the usual log rotation's signal, a closed terminal) is told
    // and ends nothing.
    return ::sigaction(SIGTERM, &sa, nullptr) == 0 && ::sigaction(SIGINT, &sa, nullptr) == 0 &&
           ::sigaction(SIGHUP, &sa, nullptr) == 0;
}

// Qt warns at every start when XDG_RUNTIME_DIR is not set (a system
// service, a shell without a login session) and then takes
// <temporary folder>/runtime-<user>: the server names that folder itself,
// made as Qt makes it (the user's own, mode 0700), so that the warning does
// not reach the journal. A folder there that is not the user's own, or is
// open to others, is left to Qt, which then warns as it should.
void provideRuntimeFolder() {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
    const uid_t uid = ::geteuid();
    const passwd* account = ::getpwuid(uid);
    const QByteArray user = account ? QByteArray(account->pw_name) : QByteArray::number(uid);
    const QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/runtime-" + user;
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) return;
    struct stat st {};
    if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
        (st.st_mode & 07777) != 0700)
        return;
    qputenv("XDG_RUNTIME_DIR", folder);
}

// Whether the command line asks for no window: --headless, or an option
// that only prints a text (which needs no display either).
bool wantsNoWindow(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i)
        for (const char* option : {"--headless", "--help", "-h", "--help-all", "--version", "-v", "--set-password"})
            if (qstrcmp(argv[i], option) == 0) return true;
    return false;
}

// What --help says beyond the options: the files, the serial devices, the
// signals and the exit status.
const char* const kHelpText =
    "CVN Server Module: the message server between an audio routing switcher\n"
    "and the programs, panels and consoles that control it.\n"
    "\n"
    "Files: everything is read and written in the program folder (--app-folder,\n"
    "else the executable's folder): the settings tcpserve.ini (written back at\n"
    "shutdown and after a password change); the logs Eventlog.txt, Errorlog.txt,\n"
    "SwitcherErrorlog.txt and Systemlog.txt with their archive copies; the\n"
    "soft-panel files (*.ndf, *.wcf), the multi-panel profiles QuorrelEX.dat,\n"
    "the show files in Shows/, and the demonstration's DemoSetup.ini and\n"
    "DemoConfig.sav.\n"
    "\n"
    "Serial port: port N of the settings (Serial Port=N) opens the device named\n"
    "by the environment variable CVN_COM<N> when it is set (CVN_COM1=/dev/ttyUSB0),\n"
    "else /dev/ttyS<N-1>.\n"
    "\n"
    "Passwords: --set-password KVT, Panel or Profile writes the router-control\n"
    "client password, the soft-panel password or the multi-panel profile name\n"
    "into tcpserve.ini, as the window's password entries do, and ends. The\n"
    "password is read from standard input (asked twice, not shown, at a\n"
    "terminal); an empty one turns it off. A password no client can send\n"
    "(printable ASCII only, at most 127 characters) is refused. Stop the server\n"
    "first: the command refuses a folder a running server or another password\n"
    "command holds.\n"
    "\n"
    "One server per program folder: a running server, and a password command\n"
    "until it has written the file, hold cvn-server.lock there.\n"
    "\n"
    "Signals: SIGTERM and SIGINT shut the server down in order (as the Exit\n"
    "menu, without its confirmation); it then exits with status 0. SIGHUP ends\n"
    "nothing: every log line goes to the file that bears its log's name when it\n"
    "is written, so a rotated log is begun anew without a signal.\n"
    "\n"
    "Without a display (DISPLAY and WAYLAND_DISPLAY unset, no QT_QPA_PLATFORM)\n"
    "the server runs as with --headless. Headless, a server whose client port\n"
    "cannot be opened exits with status 2.";

// Without a display (or asked for none) the server still serves: picks the
// offscreen platform before the application object exists. A window nobody
// can see answers no box, so the server chosen onto it for want of a
// display runs headless; a platform named in QT_QPA_PLATFORM (a test's
// offscreen window) keeps the window. Returns whether the server runs
// headless for want of a display.
bool ChooseThePlatform(int argc, char* argv[]) {
    const bool headless = wantsNoWindow(argc, argv);
    const bool noDisplay = qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const bool platformNamed = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (!platformNamed && (headless || noDisplay)) qputenv("QT_QPA_PLATFORM", "offscreen");
    return !platformNamed && noDisplay;
}

// The application's name and version (the about box and the event log's
// header show the version without its word "Version"); the window hides to
// the notification area and message boxes come and go: only the shutdown
// ends the program.
void NameTheApplication() {
    QApplication::setApplicationName(QStringLiteral("cvn-server"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationVersion(kProgramVersionText.section(QLatin1Char(' '), 1));
}

// What the command line asks for (--app-folder is taken from it as the
// system gives it: server/program_folder.h).
struct Options {
    bool headless = false;
    std::optional<QString> setPassword;  // --set-password NAME
};

// Reads the command line; --help, --version and an unknown option end the
// program here.
Options ParseOptions(const QApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kHelpText));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption appFolder(QStringLiteral("app-folder"),
                                 QStringLiteral("Program folder: settings, logs, soft-panel, profile, show and "
                                                "demonstration files. Default: the executable's folder."),
                                 QStringLiteral("DIR"));
    QCommandLineOption headlessOpt(QStringLiteral("headless"),
                                   QStringLiteral("Run with no window: message boxes go to standard error and take "
                                                  "their default answer."));
    QCommandLineOption setPasswordOpt(QStringLiteral("set-password"),
                                      QStringLiteral("Set a password in tcpserve.ini and end: KVT (router-control "
                                                     "clients), Panel (soft panels) or Profile (the multi-panel "
                                                     "profile name). The password is read from standard input."),
                                      QStringLiteral("NAME"));
    parser.addOption(appFolder);
    parser.addOption(headlessOpt);
    parser.addOption(setPasswordOpt);
    parser.process(app);
    Options options;
    options.headless = parser.isSet(headlessOpt);
    if (parser.isSet(setPasswordOpt)) options.setPassword = parser.value(setPasswordOpt);
    return options;
}

// The main window with the operator dialogs and its message boxes,
// registered in ctx, shown.
std::unique_ptr<MainWindow> ShowMainWindow(ServerContext& ctx, ServerModule& server) {
    auto window = std::make_unique<MainWindow>(ctx, server.actions());
    MainWindowActions actions = server.actions();
    AddOperatorDialogs(actions, ctx, window.get());
    window->setActions(actions);
    ctx.view = window.get();
    ctx.history = window.get();
    server.setMessageBoxes(std::make_unique<MessageBoxesUi>(window.get()));
    window->show();
    return window;
}

// The signals waiting in the signal pipe: SIGHUP is one line; SIGTERM and
// SIGINT shut the server down, through the window when there is one, so
// that an open exit confirmation is answered too (the shutdown runs once
// either way).
void OnTerminationSignals(MainWindow* window, ServerModule& server) {
    char buf[16];
    bool ending = false;
    for (ssize_t n; (n = ::read(signalPipe[0], buf, sizeof buf)) > 0;)
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != SIGHUP) {
                ending = true;
                continue;
            }
            WriteStandardErrorLine(nullptr, QStringLiteral("SIGHUP: nothing to reopen: every log line goes to "
                                                           "the file that bears its log's name, so a rotated "
                                                           "log is begun anew by its name; the server goes on"));
        }
    if (!ending) return;
    if (window)
        window->closeWithoutConfirmation();
    else
        server.shutdown();
}

}  // namespace

int main(int argc, char* argv[]) {
    TakeDaemonHabits();
    const bool headlessForWantOfDisplay = ChooseThePlatform(argc, argv);
    provideRuntimeFolder();
    QApplication app(argc, argv);
    NameTheApplication();
    const Options options = ParseOptions(app);
    if (!installTerminationSignals()) {
        std::fprintf(stderr, "cvn-server: cannot watch the termination signals\n");
        return 1;
    }
    // A log that reaches the file-size limit fails its writes (told on
    // standard error) instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);

    ServerContext ctx;
    ctx.headless = options.headless || headlessForWantOfDisplay;
    ProgramFolder folder(ProgramFolderArgument(argc, argv));
    if (!folder.failure().isEmpty()) {
        WriteStandardErrorLine(nullptr, folder.failure());
        return 1;
    }
    ctx.model.AppFolder = folder.path();
    if (options.setPassword) {
        if (!folder.namedAsItIs())
            WriteStandardErrorLine(nullptr, QStringLiteral("program folder ") + folder.described());
        return RunSetPasswordCommand(ctx, *options.setPassword);
    }
    // One server per program folder: a second one would write its settings
    // and logs over the first one's. Held from here until the program ends.
    HeldProgramFolder heldFolder(folder, ctx.standardError);
    if (!heldFolder.take()) return 1;

    ServerModule server(ctx);
    QObject::connect(
        &server, &ServerModule::finished, &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    const std::unique_ptr<MainWindow> window = ctx.headless ? nullptr : ShowMainWindow(ctx, server);
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app,
                     [&] { OnTerminationSignals(window.get(), server); });

    WriteStandardErrorLine(nullptr, QStringLiteral("CVN Server Module: program folder ") + folder.described());
    if (ctx.headless && !options.headless)
        WriteStandardErrorLine(nullptr, QStringLiteral("no display: running without a window, as with --headless"));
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
