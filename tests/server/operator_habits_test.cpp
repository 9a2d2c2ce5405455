// An operator's week with the server as a service: the README's log
// rotation on a disk that fills, hand edits of tcpserve.ini while it runs,
// a service manager that starts it with its standard descriptors closed or
// its standard error into a pipe whose reader has gone, the program folder's
// lock file removed, the folder removed and made again, read-only at the
// start, made again where the service may not write, a folder the service
// user cannot reach or whose name is not UTF-8, twin starts, settings
// without a switcher type. One table, each case against the real program in
// a temporary folder (a small tmpfs for the full disk, logrotate run for
// real, a bind mount for the read-only folder, the user nobody for the
// service user), each asserting a file's content, the lines said and an exit
// status. Cases that need root, mounts or logrotate are skipped with their
// reason where these are not to be had.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/loopback_peer.h"
#include "support/service_process.h"
#include "support/test_support.h"
#include "support/write_file.h"

// A named namespace: the fixture derives from a type of it.
namespace operator_habits {

// What a case saw: the exit status it ends with, what was said on standard
// error (of every process it ran), and the content of the file it looks at.
struct Seen {
    int status = -1;
    QString said;
    QByteArray file;
};

// Marks the running test skipped, for why (the caller returns).
void Skip(const std::string& why) { GTEST_SKIP() << why; }

// Whether the user nobody may run the server: every folder above the
// program lets others through (a clone in a private temporary folder, as a
// CI run makes, does not).
bool NobodyMayRunTheServer() {
    QByteArray path = QFile::encodeName(QFileInfo(ServerProgram()).absoluteFilePath());
    for (;;) {
        struct stat st {};
        if (::stat(path.constData(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        const qsizetype slash = path.lastIndexOf('/');
        if (slash <= 0) return true;
        path.truncate(slash);
    }
}
const char* const kNobodyMayNotRun = "the server cannot be run as nobody here (a folder above it is closed to others)";

// Waits until done() holds, up to a bound far above what it takes on a busy
// machine; whether it held.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 15000) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs) return done();
        QThread::msleep(20);
    }
    return true;
}

// A file by the name the system gives it (a name that is not UTF-8 too).
QByteArray ReadRaw(const QByteArray& path) {
    QByteArray data;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return data;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, n);
    ::close(fd);
    return data;
}

// Where logrotate is (root's tools may be outside the tests' PATH); empty
// when it is not installed.
QString Logrotate() {
    return QStandardPaths::findExecutable(
        QStringLiteral("logrotate"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

// The folder the project's sources are in (the README among them), as the
// build's cache names it.
QString SourceFolder() {
    const QString cache = ServerProgram().section(QLatin1Char('/'), 0, -2) + QStringLiteral("/CMakeCache.txt");
    for (const QByteArray& line : readFile(cache).split('\n'))
        if (line.startsWith("CMAKE_HOME_DIRECTORY:INTERNAL="))
            return QString::fromLocal8Bit(line.mid(line.indexOf('=') + 1).trimmed());
    return QString();
}

// The README's logrotate recipe, its logs in folder instead of /srv/cvn.
QByteArray ReadmeRotationRecipe(const QString& folder) {
    const QByteArray readme = readFile(SourceFolder() + QStringLiteral("/README.md"));
    const qsizetype section = readme.indexOf("### Log rotation");
    const qsizetype begin = readme.indexOf("```\n", section);
    const qsizetype end = readme.indexOf("```\n", begin + 4);
    if (section < 0 || begin < 0 || end < 0) return QByteArray();
    return readme.mid(begin + 4, end - begin - 4).replace("/srv/cvn/", QFile::encodeName(folder) + '/');
}

// A trial: the program as a service in a fresh folder, a second server or a
// password command beside it, mounts undone at the end.
struct Trial : Service {
    std::vector<QByteArray> mounts;  // undone in reverse, after the program ended
    // Folders whose names are not UTF-8, removed at the end (Qt cannot name
    // them).
    std::vector<QByteArray> rawFolders;
    qint64 pid = 0;  // the server's process id, kept after it ended

    bool start() {
        if (!Service::start()) return false;
        pid = process.processId();
        return true;
    }

    ~Trial() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) ::umount2(it->constData(), MNT_DETACH);
        for (const QByteArray& folder : rawFolders) {
            if (DIR* dir = ::opendir(folder.constData())) {
                while (const dirent* entry = ::readdir(dir))
                    ::unlink((folder + '/' + entry->d_name).constData());  // "." and ".." are no files
                ::closedir(dir);
            }
            ::rmdir(folder.constData());
        }
    }
    QString folderPath() const { return folder.path(); }
    QByteArray folderName() const { return QFile::encodeName(folder.path()); }

    // Mounts on the folder; false (after GTEST_SKIP) where this machine
    // lets no test mount.
    bool mount(const char* source, const char* type, unsigned long flags, const char* options) {
        if (::mount(source, folderName().constData(), type, flags, options) != 0) {
            const int error = errno;
            if (error == EPERM || error == EACCES) {
                Skip(std::string("this machine lets no test mount (") + std::strerror(error) + ")");
                return false;
            }
            ADD_FAILURE() << "mount: " << std::strerror(error);
            return false;
        }
        mounts.push_back(folderName());
        return true;
    }
    bool remount(unsigned long flags) {
        return ::mount(nullptr, folderName().constData(), nullptr, MS_REMOUNT | MS_BIND | flags, nullptr) == 0;
    }

    // Removes the program folder as `mv` and `rm -r` remove it: the name
    // gone at once (a server making its lock file anew meanwhile would keep
    // a folder being emptied in place).
    void removeFolder() {
        EXPECT_EQ(::rename(folderName().constData(), folderName().append(".gone").constData()), 0);
        EXPECT_TRUE(QDir(folderPath() + QStringLiteral(".gone")).removeRecursively());
    }
    // A client comes, logs in and goes (a close before a login is told once
    // per episode, not once per connection); whether the server served it.
    bool clientComesAndGoes() { return loggedInClient() != nullptr; }
    // The "Client Disconnect" lines of the event log now.
    int disconnectLines() const {
        return static_cast<int>(readFile(path(QStringLiteral("Eventlog.txt"))).count("Client Disconnect"));
    }

    // What the lock file names now.
    QString lockRecord() const {
        return QString::fromLatin1(readFile(path(QStringLiteral("cvn-server.lock")))).trimmed();
    }
    bool waitForLockNamingTheServer() {
        const QString own = QString::number(process.processId()) + QStringLiteral(" server");
        return WaitFor([&] { return lockRecord() == own; });
    }

    // A second server started on the folder, until it ends: its status and
    // its standard error.
    std::pair<int, QString> secondServer(const QStringList& args = {}) {
        QProcess second;
        second.start(ServerProgram(), args.isEmpty() ? QStringList{QStringLiteral("--app-folder"), folderPath(),
                                                                   QStringLiteral("--headless")}
                                                     : args);
        if (!second.waitForFinished(15000)) {
            second.kill();
            second.waitForFinished(5000);
            return {-1, QStringLiteral("(did not end)")};
        }
        return {second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1,
                QString::fromLocal8Bit(second.readAllStandardError())};
    }

    // Once the lock file names the server again: a second server started,
    // then the server stopped. The second server's status, what both said,
    // and the file (read after the stop).
    Seen heldAgainThenSecondRefused(const char* file) {
        EXPECT_TRUE(waitForLockNamingTheServer()) << lockRecord().toStdString();
        const auto [status, said] = secondServer();
        EXPECT_EQ(stop(), 0);
        return Seen{status, errors() + said, readFile(path(QLatin1String(file)))};
    }

    // What a program that does not serve (ended, or never listened) shows.
    Seen notServing() { return {process.exitCode(), errors(), QByteArray()}; }
    // Stops the program; what it said, with `also` after it, and the
    // content of file() once it has ended.
    Seen stopped(const QString& also = QString(), const std::function<QByteArray()>& file = {}) {
        const int status = stop();
        return {status, errors() + also, file ? file() : QByteArray()};
    }
    // The file of the folder by its name, read when asked.
    std::function<QByteArray()> fileNamed(const char* name) const {
        return [this, name] { return readFile(path(QLatin1String(name))); };
    }
};

// A child setup: standard input, output and error closed, as a careless
// service manager or a shell's `<&- >&- 2>&-` leaves them.
void WithStandardDescriptorsClosed() {
    ::close(0);
    ::close(1);
    ::close(2);
}

// A child setup: standard error into a pipe whose reader has gone, and
// SIGPIPE as a fresh process has it (ending the process).
void WithStandardErrorIntoABrokenPipe() {
    std::signal(SIGPIPE, SIG_DFL);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) ::_exit(125);
    ::close(pipeEnds[0]);
    ::dup2(pipeEnds[1], 2);
    ::close(pipeEnds[1]);
}

// The program run on a folder by the name the system gives it (a name that is
// not UTF-8 too, which a QProcess argument cannot carry).
void StartOnRawFolder(QProcess& process, const QByteArray& folder) {
    QByteArray octal;
    for (const char c : folder)
        octal += '\\' + QByteArray::number(static_cast<unsigned char>(c), 8).rightJustified(3, '0');
    process.setReadChannel(QProcess::StandardError);
    process.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("exec \"$0\" --app-folder \"$(printf '%b' \"$1\")\" --headless"),
         ServerProgram(), QString::fromLatin1(octal)});
}

// One case of the table.
struct Habit {
    const char* name;
    // What the case needs beyond the program: root (to be another user, to
    // mount), logrotate; checked before it runs.
    bool needsRoot;
    bool needsLogrotate;
    // Runs the case; nothing when it was skipped (GTEST_SKIP said why).
    std::function<std::optional<Seen>(Trial&)> run;
    // Texts and how often each is in the file afterwards ({pid}: the
    // server's process id).
    std::vector<std::pair<QByteArray, int>> inFile;
    // Texts each said exactly once ({folder}: the program folder's path,
    // {pid}: the server's process id), and texts never said.
    QStringList said;
    QStringList neverSaid;
    int status;
};

// A case that starts the program (after before(t)), lets a client come and
// go, does what the operator does while it serves, stops it, and looks at
// the file.
std::function<std::optional<Seen>(Trial&)> WhileItServes(std::function<void(Trial&)> before,
                                                         std::function<void(Trial&)> meanwhile, const char* file) {
    return [=](Trial& t) -> std::optional<Seen> {
        before(t);
        if (!t.start() || !t.clientComesAndGoes()) return t.notServing();
        meanwhile(t);
        return t.stopped(QString(), t.fileNamed(file));
    };
}

void Nothing(Trial&) {}

const QString kLockFileGone = QStringLiteral(
    "cvn-server: program folder {folder}/: its lock file was removed or replaced, or the folder made anew: held again");
const QString kHeldAgain =
    QStringLiteral("cvn-server: program folder {folder}/ held again: a second server on this folder is refused");
const QString kSecondRefused = QStringLiteral(
    "cvn-server: program folder {folder}/ is held by the running server, process {pid} (cvn-server.lock): one "
    "server per program folder: nothing changed");

const Habit kHabits[] = {
    // 1. The README's recipe, on a disk that fills between two rotations:
    // logrotate's gzip fails for want of room, and nothing is lost.
    {"TheReadmesLogRotationOnADiskThatFillsLosesNoLine",
     true,
     true,
     [](Trial& t) -> std::optional<Seen> {
         if (!t.mount("tmpfs", "tmpfs", 0, "size=1m,mode=0755")) return std::nullopt;
         const QByteArray recipe = ReadmeRotationRecipe(t.folderPath());
         EXPECT_TRUE(recipe.contains("compress")) << "the README's recipe: " << recipe.toStdString();
         QTemporaryDir state;
         writeFile(state.filePath(QStringLiteral("cvn.conf")), recipe);
         const auto rotate = [&] {
             QProcess logrotate;
             logrotate.start(Logrotate(),
                             {QStringLiteral("-f"), QStringLiteral("-s"), state.filePath(QStringLiteral("state")),
                              state.filePath(QStringLiteral("cvn.conf"))});
             logrotate.waitForFinished(30000);
         };
         // The event log and its copies, compressed or not.
         const auto eventLogs = [&] {
             QByteArray text;
             for (const QString& name :
                  QDir(t.folderPath()).entryList({QStringLiteral("Eventlog.txt*")}, QDir::Files)) {
                 QProcess read;
                 read.start(QStringLiteral("gzip"), {QStringLiteral("-dcf"), t.path(name)});
                 read.waitForFinished(10000);
                 text += read.readAllStandardOutput();
             }
             return text;
         };
         if (!t.start()) return Seen{};
         int clients = 0;
         // A batch of clients, each line of them in the logs before the next
         // step.
         const auto batch = [&] {
             for (int i = 0; i < 30; ++i) clients += t.clientComesAndGoes();
             EXPECT_TRUE(WaitFor([&] { return eventLogs().count("Client Disconnect") == clients; })) << clients;
         };
         batch();
         rotate();
         batch();
         {
             // Something else fills the disk; logrotate runs meanwhile.
             const QByteArray filler = QFile::encodeName(t.path(QStringLiteral("filler")));
             const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
             EXPECT_GE(fd, 0);
             const QByteArray block(4096, 'x');
             while (::write(fd, block.constData(), static_cast<size_t>(block.size())) > 0) {
             }
             EXPECT_EQ(errno, ENOSPC);
             ::close(fd);
             rotate();
             EXPECT_EQ(::unlink(filler.constData()), 0);
         }
         batch();
         rotate();
         EXPECT_EQ(clients, 90);
         return t.stopped(QString(), eventLogs);
     },
     {{"Client Disconnect", 90}},
     {},
     {QStringLiteral("cannot write")},
     0},

    // 2. `echo 'Title=Café' >> tcpserve.ini` while it runs: the line takes
    // effect at the save, the key written once.
    {"ALineAppendedToTheSettingsWhileItRunsTakesEffectAtTheSave",
     false,
     false,
     WhileItServes([](Trial& t) { t.settings[QStringLiteral("Title")] = QStringLiteral("Studio"); },
                   [](Trial& t) {
                       QFile file(t.path(QStringLiteral("tcpserve.ini")));
                       file.open(QIODevice::Append);
                       file.write("Title=Caf\xC3\xA9\n");
                   },
                   "tcpserve.ini"),
     {{"\r\nTitle=", 1}, {"\r\nTitle=Caf\xC3\xA9\r\n", 1}},
     {QStringLiteral("cvn-server: tcpserve.ini: changed in the file while the server ran, kept as the file has them: "
                     "Title\n")},
     {},
     0},

    // 3. A line deleted while it runs is written back, and that is said.
    {"ALineRemovedFromTheSettingsWhileItRunsIsWrittenBackAndSaid",
     false,
     false,
     WhileItServes(
         Nothing,
         [](Trial& t) {
             const QString path = t.path(QStringLiteral("tcpserve.ini"));
             writeFile(path, readFile(path).replace("Stay On Top=No\r\n", ""));
         },
         "tcpserve.ini"),
     {{"\r\nStay On Top=No\r\n", 1}},
     {QStringLiteral("cvn-server: tcpserve.ini: removed from the file while the server ran, written back as the "
                     "server has them: Stay On Top\n")},
     {},
     0},

    // 4. Settings without a "Switcher Type" line run a Brenfo link, and say
    // so once.
    {"SettingsWithoutASwitcherTypeSayWhichFamilyRunsAndWhy",
     false,
     false,
     WhileItServes([](Trial& t) { t.settings.erase(QStringLiteral("Switcher Type")); }, Nothing, "tcpserve.ini"),
     {{"\r\nSwitcher Type=Brenfo\r\n", 1}},
     {QStringLiteral("cvn-server: tcpserve.ini: Switcher Type: not in the file: \"Brenfo\" used, as for a type the "
                     "server does not know (a missing file gives \"Tolvex\")\n")},
     {},
     0},

    // 5. Started with descriptors 0, 1 and 2 closed: they are opened on
    // /dev/null, and the server serves until it is stopped.
    {"StartedWithItsStandardDescriptorsClosedItServesUntilStopped",
     false,
     false,
     [](Trial& t) -> std::optional<Seen> {
         t.childSetup = WithStandardDescriptorsClosed;
         if (!t.start()) return Seen{};
         EXPECT_TRUE(t.clientComesAndGoes()) << "it listens";
         QByteArray file;
         for (int fd = 0; fd <= 2; ++fd)
             file += QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(t.process.processId()).arg(fd))
                         .toLocal8Bit() +
                     '\n';
         return t.stopped(QString(), [file] { return file; });
     },
     {{"/dev/null\n", 3}},
     {},
     {},
     0},

    // 6. Standard error into a pipe whose reader has gone (`| tee` that
    // ended): every line fails to be written, and the server serves on.
    {"StandardErrorIntoAPipeWhoseReaderHasGoneEndsNothing",
     false,
     false,
     WhileItServes([](Trial& t) { t.childSetup = WithStandardErrorIntoABrokenPipe; },
                   [](Trial& t) { EXPECT_TRUE(WaitFor([&] { return t.disconnectLines() == 1; })); }, "Eventlog.txt"),
     {{"Client Disconnect", 1}, {"Server Module Exit", 1}},
     {},
     {},
     0},

    // 7. The lock file removed by hand: taken again, and a second server is
    // refused, naming the first.
    {"ItsLockFileRemovedItHoldsTheFolderAgain",
     false,
     false,
     [](Trial& t) -> std::optional<Seen> {
         if (!t.start() || !t.clientComesAndGoes()) return t.notServing();
         QFile::remove(t.path(QStringLiteral("cvn-server.lock")));
         return t.heldAgainThenSecondRefused("cvn-server.lock");
     },
     {{"{pid} server\n", 1}},
     {kLockFileGone, kSecondRefused},
     {},
     1},

    // 8. The folder removed and made again: nothing to lock meanwhile (said),
    // then held again; a second server is refused; the settings the folder
    // lost are written anew at the stop.
    {"ItsFolderRemovedAndMadeAgainItHoldsItAgain",
     false,
     false,
     [](Trial& t) -> std::optional<Seen> {
         if (!t.start() || !t.clientComesAndGoes()) return t.notServing();
         t.removeFolder();
         EXPECT_TRUE(t.waitForError(QStringLiteral("cvn-server.lock: No such file or directory"), 15000));
         QDir().mkpath(t.folderPath());
         return t.heldAgainThenSecondRefused("tcpserve.ini");
     },
     {{"\r\nTCP/IP Port=", 1}},
     {QStringLiteral("cvn-server: cannot lock {folder}/cvn-server.lock: No such file or directory: a second server "
                     "on this folder would not be refused"),
      kHeldAgain, kSecondRefused,
      QStringLiteral(
          "cvn-server: tcpserve.ini: removed while the server ran: written anew with the server's settings")},
     {},
     1},

    // 9. The folder read-only at the start (a file system mounted read-only
    // by mistake), writable later: held once it can be, a second server then
    // refused.
    {"ItsFolderReadOnlyAtTheStartIsHeldOnceWritable",
     true,
     false,
     [](Trial& t) -> std::optional<Seen> {
         EXPECT_TRUE(WriteSettingsFile(t.path(QStringLiteral("tcpserve.ini")), t.settings));
         t.writeSettings = false;
         if (!t.mount(t.folderName().constData(), nullptr, MS_BIND, nullptr)) return std::nullopt;
         EXPECT_TRUE(t.remount(MS_RDONLY));
         if (!t.start() || !t.clientComesAndGoes()) return t.notServing();
         EXPECT_TRUE(t.remount(0));
         return t.heldAgainThenSecondRefused("cvn-server.lock");
     },
     {{"{pid} server\n", 1}},
     {QStringLiteral("cvn-server: cannot lock {folder}/cvn-server.lock: Read-only file system: a second server on "
                     "this folder would not be refused"),
      kHeldAgain, kSecondRefused},
     {},
     1},

    // 10. The folder removed, then made again by root where the service may
    // not write: each reason its line.
    {"ItsFolderMadeAgainWhereItMayNotWriteIsANewReason",
     true,
     false,
     [](Trial& t) -> std::optional<Seen> {
         EXPECT_TRUE(WriteSettingsFile(t.path(QStringLiteral("tcpserve.ini")), t.settings));
         for (const QString& path : {t.folderPath(), t.path(QStringLiteral("tcpserve.ini"))})
             EXPECT_EQ(::chown(QFile::encodeName(path).constData(), kNobody, kNobody), 0);
         t.writeSettings = false;
         t.childSetup = AsNobody;
         if (!NobodyMayRunTheServer()) {
             Skip(kNobodyMayNotRun);
             return std::nullopt;
         }
         if (!t.start()) return Seen{};
         if (!t.clientComesAndGoes()) {
             if (t.process.state() != QProcess::Running && t.process.exitCode() == 126) {
                 Skip("the test cannot change its user here");
                 return std::nullopt;
             }
             return t.notServing();
         }
         t.removeFolder();
         EXPECT_TRUE(t.clientComesAndGoes());
         EXPECT_TRUE(t.waitForError(QStringLiteral("Eventlog.txt: No such file or directory")));
         EXPECT_EQ(::mkdir(t.folderName().constData(), 0755), 0);
         EXPECT_TRUE(t.clientComesAndGoes());
         EXPECT_TRUE(t.waitForError(QStringLiteral("Eventlog.txt: Permission denied")));
         return t.stopped();
     },
     {},
     {QStringLiteral("cvn-server: cannot write {folder}/Eventlog.txt: No such file or directory\n"),
      QStringLiteral("cvn-server: cannot write {folder}/Eventlog.txt: Permission denied\n")},
     {},
     0},

    // 11. A folder the service user cannot reach (a folder above it closed to
    // it) exists: the system's reason.
    {"AFolderTheServiceUserCannotReachIsToldWithTheSystemsReason",
     true,
     false,
     [](Trial& t) -> std::optional<Seen> {
         if (!NobodyMayRunTheServer()) {
             Skip(kNobodyMayNotRun);
             return std::nullopt;
         }
         QDir(t.folderPath()).mkdir(QStringLiteral("cvn"));
         QProcess server;
         server.setChildProcessModifier(AsNobody);
         server.start(ServerProgram(),
                      {QStringLiteral("--app-folder"), t.path(QStringLiteral("cvn")), QStringLiteral("--headless")});
         if (!server.waitForFinished(15000)) return Seen{};
         if (server.exitCode() == 126) {
             Skip("the test cannot change its user here");
             return std::nullopt;
         }
         const CommandRun command =
             SetPassword(t.path(QStringLiteral("cvn")), QStringLiteral("KVT"), "Mix4Bus\n", AsNobody);
         EXPECT_EQ(command.status, 1);
         return Seen{server.exitCode(), QString::fromLocal8Bit(server.readAllStandardError()) + command.errors,
                     QByteArray()};
     },
     {},
     // Once by the server, once by the password command.
     {QStringLiteral("cvn-server: program folder {folder}/cvn/ cannot be reached: Permission denied\ncvn-server: "
                     "program folder {folder}/cvn/ cannot be reached: Permission denied\n")},
     {QStringLiteral("does not exist")},
     1},

    // 12. A folder whose name is not UTF-8 (Latin-1 "café"): taken as the
    // system gives it, held, and served from.
    {"AFolderWhoseNameIsNotUtf8IsServedFrom",
     false,
     false,
     [](Trial& t) -> std::optional<Seen> {
         const QByteArray folder = t.folderName() + "/caf\xE9";
         EXPECT_EQ(::mkdir(folder.constData(), 0755), 0);
         t.rawFolders.push_back(folder);
         EXPECT_TRUE(WriteSettingsFile(t.path(QStringLiteral("settings")), t.settings));
         const QByteArray settings = readFile(t.path(QStringLiteral("settings")));
         const int fd = ::open((folder + "/tcpserve.ini").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
         EXPECT_EQ(::write(fd, settings.constData(), static_cast<size_t>(settings.size())), settings.size());
         ::close(fd);
         StartOnRawFolder(t.process, folder);
         if (!t.process.waitForStarted(5000)) return Seen{};
         t.pid = t.process.processId();
         if (!t.clientComesAndGoes()) return t.notServing();
         QProcess second;
         StartOnRawFolder(second, folder);
         EXPECT_TRUE(second.waitForFinished(15000));
         EXPECT_EQ(second.exitCode(), 1);
         const QString secondSaid = QString::fromLocal8Bit(second.readAllStandardError());
         return t.stopped(secondSaid,
                          [folder] { return ReadRaw(folder + "/tcpserve.ini") + ReadRaw(folder + "/Eventlog.txt"); });
     },
     {{"\r\nSwitcher Type=Tolvex\r\n", 1}, {"Server Module Exit", 1}},
     {QStringLiteral("cvn-server: CVN Server Module: program folder {folder}/caf\\xE9/ (named /proc/self/fd/"),
      QStringLiteral("is held by the running server, process {pid} (cvn-server.lock)")},
     {QStringLiteral("does not exist")},
     0},

    // 13. Twins: two servers started at once on one folder, round after
    // round (the lock file naming the server of the round before): the one
    // refused names the other as the running server every time.
    {"TwinsStartedAtOnceTheOneRefusedNamesTheServer",
     false,
     false,
     [](Trial& t) -> std::optional<Seen> {
         EXPECT_TRUE(WriteSettingsFile(t.path(QStringLiteral("tcpserve.ini")), t.settings));
         Seen seen;
         for (int round = 0; round < 20; ++round) {
             QProcess twins[2];
             for (QProcess& p : twins)
                 p.start(ServerProgram(),
                         {QStringLiteral("--app-folder"), t.folderPath(), QStringLiteral("--headless")});
             int refused = -1;
             EXPECT_TRUE(WaitFor([&] {
                 for (int i = 0; i < 2; ++i)
                     if (twins[i].state() == QProcess::NotRunning || twins[i].waitForFinished(10)) refused = i;
                 return refused >= 0;
             }));
             if (refused < 0) break;
             QProcess& server = twins[1 - refused];
             const QString said = QString::fromLocal8Bit(twins[refused].readAllStandardError());
             const QString named = QStringLiteral("is held by the running server, process ") +
                                   QString::number(server.processId()) + QStringLiteral(" (cvn-server.lock)");
             seen.file += said.contains(named) ? QByteArray("named as the server\n") : said.toLocal8Bit();
             seen.status = twins[refused].exitCode();
             ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
             EXPECT_TRUE(server.waitForFinished(15000));
             EXPECT_EQ(server.exitCode(), 0);
         }
         return seen;
     },
     {{"named as the server\n", 20}},
     {},
     {},
     1},
};

QString Filled(QString text, const Trial& t) {
    return text.replace(QStringLiteral("{folder}"), t.folderPath())
        .replace(QStringLiteral("{pid}"), QString::number(t.pid));
}

// A case as test output names it.
void PrintTo(const Habit& habit, std::ostream* out) { *out << habit.name; }

class OperatorHabits : public testing::TestWithParam<Habit> {};

}  // namespace operator_habits

using operator_habits::OperatorHabits;

TEST_P(OperatorHabits, AsTheOperatorLeavesIt) {
    using namespace operator_habits;
    const Habit& habit = GetParam();
    if (habit.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root (another user, or a mount)";
    if (habit.needsLogrotate && Logrotate().isEmpty())
        GTEST_SKIP() << "logrotate is not installed here (scripts/setup.sh installs it)";
    Trial t;
    const std::optional<Seen> seen = habit.run(t);
    if (!seen) return;  // skipped, with its reason
    EXPECT_EQ(seen->status, habit.status) << seen->said.toStdString();
    for (const auto& [text, times] : habit.inFile) {
        const QByteArray wanted = Filled(QString::fromLatin1(text), t).toLatin1();
        EXPECT_EQ(seen->file.count(wanted), times) << text.toStdString() << " in:\n" << seen->file.toStdString();
    }
    for (const QString& line : habit.said)
        EXPECT_EQ(seen->said.count(Filled(line, t)), 1) << Filled(line, t).toStdString() << " in:\n"
                                                        << seen->said.toStdString();
    for (const QString& text : habit.neverSaid)
        EXPECT_FALSE(seen->said.contains(Filled(text, t))) << text.toStdString() << " in:\n"
                                                           << seen->said.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Week, OperatorHabits, testing::ValuesIn(operator_habits::kHabits),
                         [](const testing::TestParamInfo<operator_habits::Habit>& info) {
                             return std::string(info.param.name);
                         });
