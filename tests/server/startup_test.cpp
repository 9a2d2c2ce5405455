// Start-up: the four guarded stages on real loopback ports, a pseudo-terminal
// serial link and real files; and the program itself, started as a process.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <algorithm>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>

#include "server/connections.h"
#include "server/main_window_logic.h"
#include "server/poll_cycle.h"
#include "server/server_context.h"
#include "server/server_view.h"
#include "server/startup.h"
#include "server/switcher_link.h"
#include "support/error_lines.h"
#include "support/loopback_peer.h"
#include "platform/headless_message_boxes.h"
#include "storage/settings.h"
#include "support/recording_history.h"
#include "support/test_support.h"
#include "switchers/tolvex/builders.h"
#include "support/pty_pair.h"

namespace {

// What start-up shows on the window.
struct RecordingView : ServerView {
    // A later text replaces an earlier one for the same label, so tests see what the window ends
    // up showing and not the order in which it was written.
    std::map<Label, QString> labels;
    std::map<Label, QString> toolTips;
    int minimised = 0;
    int demoMenuVisible = -1;  // -1 never set
    int zOrder = 0;
    // Caption, status panel and lamp calls are accepted and dropped, since no test here looks at
    // them.
    void setCaption(const QString&) override {}
    void setStatusPanel(int, const QString&) override {}
    void lightLamp(Lamp) override {}
    void setLabel(Label l, const QString& text) override { labels[l] = text; }
    void setLabelToolTip(Label l, const QString& tip) override { toolTips[l] = tip; }
    // Stores 0 or 1, so a test that expects 0 proves that start-up hid the menu. A menu that was
    // never touched would still read -1.
    void setDemoMenuVisible(bool visible) override { demoMenuVisible = visible ? 1 : 0; }
    void setWindowZOrder(int z) override { zOrder = z; }
    void minimizeToTray() override { ++minimised; }
};

// A listening socket that never accepts: stands in for a TCP switcher (or
// holds a port so that the server cannot open it).
class PlainListener {
public:
    PlainListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zero initialisation leaves sin_port at 0, which makes the system pick a free port at
        // the bind. The number is read back with getsockname below.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        // Bound on all interfaces, so the port counts as taken whichever local address the server
        // tries to listen on.
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        // The steps depend on each other, and the first failure stops the chain. Once the socket
        // listens, the system completes incoming connections by itself and queues them, so a peer
        // connects successfully although nothing here ever accepts.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 4) != 0)
            throw std::runtime_error("listen");
        // getsockname reads this as the size of the buffer and writes the size of the address
        // back, so it must hold a value before the call.
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~PlainListener() { ::close(fd_); }
    quint16 port() const { return port_; }
    // Whether a connection is waiting, after at most waitMs. The event loop
    // does not turn meanwhile, so nothing but what already ran can connect.
    bool connectionOffered(int waitMs) const {
        // A listening socket becomes readable when a completed connection waits in its queue. The
        // connection is not taken out, so asking again gives the same answer.
        pollfd p{fd_, POLLIN, 0};
        // poll returns the number of ready descriptors, here at most 1. It gives 0 when the time
        // runs out and -1 on an error, and both count as no connection.
        return ::poll(&p, 1, waitMs) == 1;
    }

private:
    int fd_ = -1;
    quint16 port_ = 0;
};

// Takes the port for a moment and lets it go again. The answer describes the time of the call and
// reserves nothing, so it has to be asked shortly before it is used.
bool PortCanBeOpened(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    // Without address reuse, old connections to the port that still linger after their close could
    // make it look taken. A socket that is really listening still blocks the bind.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Listening is part of the question: with address reuse, a bind can succeed on a port that
    // another socket has bound too.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return ok;
}

// Writes the settings file the server reads at its start, as one section with CRLF line ends. It
// returns void because the ASSERT macros need that. A failed ASSERT leaves just this function, and
// the calling test carries on.
void WriteSettings(const QString& path, const std::map<QString, QString>& values) {
    QByteArray text = "[CONFIGURATION]\r\n";
    // The pair Baud Rate and 57600 becomes the line Baud Rate=57600. The map yields its keys in
    // sorted order, so the order in which a test sets them plays no part.
    for (const auto& [key, value] : values) text += (key + QLatin1Char('=') + value).toLatin1() + "\r\n";
    // The file object closes at the end of the function, which flushes the text to disk before the
    // server opens the file.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

enum class Link { IP, Serial };

// A server about to start in a fresh program folder: settings to write, a
// window that records, a stand-in TCP switcher and (on request) a serial
// link on a pseudo-terminal.
struct Bench {
    Bench() {
        ctx.view = &view;
        ctx.history = &history;
        // The message boxes write to this buffer, and a QBuffer takes data only while it is open.
        boxOutput.open(QIODevice::WriteOnly);
        settings = {
            {QStringLiteral("Switcher Type"), QStringLiteral("Tolvex")},
            {QStringLiteral("TCP/IP Port"), QString::number(FreePort())},
            {QStringLiteral("Server Mode"), QStringLiteral("IP Mode")},
            {QStringLiteral("Switcher IP Address"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("Switcher IP Port"), QString::number(switcher.port())},
            {QStringLiteral("Serial Port"), QStringLiteral("9")},
            {QStringLiteral("Baud Rate"), QStringLiteral("57600")},
            {QStringLiteral("Packet Size"), QStringLiteral("16383")},
            {QStringLiteral("Console IP Port"), QStringLiteral("0")},
            {QStringLiteral("CVN IP Port"), QStringLiteral("0")},
            {QStringLiteral("Logitek IP Port"), QStringLiteral("0")},
            {QStringLiteral("Max List Size"), QStringLiteral("25")},
            {QStringLiteral("Maximum Log File Size"), QStringLiteral("1000")},
            {QStringLiteral("Maximum Error Log"), QStringLiteral("1000")},
            {QStringLiteral("Maximum Switcher Error Log"), QStringLiteral("1000")},
            {QStringLiteral("Stay On Top"), QStringLiteral("No")},
        };
    }

    // Must be called before start(), because it changes the settings and the environment that
    // start-up reads. As it contains an ASSERT, it has to return void, and a failure in it does
    // not end the calling test by itself.
    void useLink(Link link) {
        if (link == Link::IP) {
            settings[QStringLiteral("Server Mode")] = QStringLiteral("IP Mode");
            return;
        }
        settings[QStringLiteral("Server Mode")] = QStringLiteral("Serial Mode");
        ASSERT_TRUE(pty.start()) << "socat is needed for the serial link";
        // Held by the bench and not by this function, so that the variable is still set when
        // start() opens the port.
        serialDevice = std::make_unique<ScopedEnv>("CVN_COM9", pty.portDevice.toLocal8Bit());
    }

    // Writes the settings, builds the server and runs its start-up. The order matters: the file
    // must exist before start-up reads it, and the recording boxes must be in place before a stage
    // can fail and show one. The server stays alive after a failed start, so tests can ask what is
    // open.
    StartupResult start(StartupHooks hooks = DefaultStartupHooks()) {
        WriteSettings(t.path(QString::fromLatin1(kSettingsFileName)), settings);
        server = std::make_unique<ServerModule>(ctx, std::move(hooks));
        auto quiet = std::make_unique<HeadlessMessageBoxes>(&boxOutput);
        // The pointer is taken before ownership passes to the server. It is null until start()
        // runs and is valid as long as that server lives.
        boxes = quiet.get();
        server->setMessageBoxes(std::move(quiet));
        return server->start();
    }

    // Whether the switcher link was opened or tried: the serial port open, or
    // a TCP connection offered to the stand-in switcher.
    bool switcherTried(Link link) {
        // A serial attempt that failed reads as false here, since the question is whether the port
        // is open. For TCP the offered connection itself is the evidence.
        if (link == Link::Serial) return SwitcherSerialPortOpen(ctx);
        // A connection already offered is reported at once, while a missing one costs the full 200
        // ms.
        return switcher.connectionOffered(200);
    }

    // Needs a server, so it may be called after start() and not before.
    bool listening(Connections::Port p) const { return server->connections().isListening(p); }
    // The error lines the start-up and the server wrote.
    QString errorLog() const { return ErrorLog(lines.log); }
    // Errorlog.txt itself, as the log file's writer laid the lines out.
    QString errorLogFile() const { return QString::fromLatin1(readFile(t.path(QStringLiteral("Errorlog.txt")))); }

    // Members are built in the order written here, and the test context takes the address of this
    // log, so the log has to stand before it.
    RecordedLog lines;
    TestContext t{&lines.log};
    ServerContext& ctx = t.ctx;
    RecordingView view;
    RecordingHistory history;
    PlainListener switcher;
    PtyPair pty;
    std::unique_ptr<ScopedEnv> serialDevice;
    QBuffer boxOutput;
    std::map<QString, QString> settings;
    HeadlessMessageBoxes* boxes = nullptr;
    // Declared last and therefore destroyed first, while the context, the recorders and the box
    // buffer it works with still exist.
    std::unique_ptr<ServerModule> server;
};

// The second and third line of the port error box. Lines are parted by a carriage return, and the
// leading one ends the first line, which each test builds with its own port number.
const QString kPortErrorLines2and3 = QStringLiteral(
    "\rPlease verify this IP Port is available and restart the Server Module"
    "\ror select another IP Port from the setup screen.");

// --- stage 2 and 3 failures ---------------------------------------------------

TEST(Startup, ClientPortInUseShowsIPErrorAndOpensNothingLater) {
    for (Link link : {Link::IP, Link::Serial}) {
        SCOPED_TRACE(link == Link::IP ? "IP link" : "serial link");
        Bench f;  // a fresh server per link kind
        f.useLink(link);
        // Holds its port for the whole pass of the loop, so the server's attempt to listen there
        // has to fail.
        PlainListener occupant;
        f.settings[QStringLiteral("TCP/IP Port")] = QString::number(occupant.port());
        // Both console ports get real, free numbers. With the bench's default of 0 they would stay
        // closed anyway, and the checks below would say nothing about the failure.
        f.settings[QStringLiteral("Console IP Port")] = QString::number(FreePort());
        f.settings[QStringLiteral("Logitek IP Port")] = QString::number(FreePort());
        // Asks for a minimised start, so that a count of 0 below shows the failed start held it
        // back.
        f.settings[QStringLiteral("Start in Task Bar")] = QStringLiteral("Yes");

        EXPECT_EQ(f.start(), StartupResult::ClientPortFailed);

        // This must be an ASSERT, because front() on an empty list is undefined.
        ASSERT_EQ(f.boxes->shown().size(), 1);
        const auto& box = f.boxes->shown().front();
        EXPECT_EQ(box.title, QStringLiteral("IP Error"));
        EXPECT_EQ(box.text, QStringLiteral("Error opening IP Port.  Port ") + QString::number(occupant.port()) +
                                QStringLiteral(" may already be in use.") + kPortErrorLines2and3);
        EXPECT_EQ(box.icon, MessageBoxes::Critical);
        EXPECT_EQ(box.buttons, MessageBoxes::OkOnly);

        EXPECT_FALSE(f.listening(Connections::ClientPort));
        EXPECT_FALSE(f.listening(kQltPort));
        EXPECT_FALSE(f.listening(kLogitekPort));
        // The switcher link belongs to a later stage than the client port, so neither a TCP
        // connection nor an open serial port may be seen.
        EXPECT_FALSE(f.switcherTried(link));
        EXPECT_EQ(f.view.minimised, 0) << "the window stays visible after a failed start";
        // The timers keep running: the poll cycle still serves.
        EXPECT_TRUE(f.server->pollCycle().isActive());
        EXPECT_TRUE(f.errorLog().isEmpty()) << "a box, not an error-log line";
    }
}

TEST(Startup, ConsolePortFailureNamesThePortThatFailedAndEveryOtherPortOpens) {
    struct Case {
        const char* name;
        // Says that the QLT setting names a port the test already holds. The expectations below
        // are worked out from these fields and not written out for each case.
        bool qltBusy;
        bool logitekBusy;
        bool qltEnabled;
        // Kept as text because 70000 does not fit a 16-bit port number. It goes into the settings
        // file as it stands.
        const char* qltPortOverride;  // a port number that cannot be opened
    } cases[] = {
        {"QLT port in use", true, false, true, nullptr},
        {"Logitek port in use", false, true, true, nullptr},
        // The box named the closed QLT port ("Port 0").
        {"Logitek port in use, QLT port closed", false, true, false, nullptr},
        {"both in use", true, true, true, nullptr},
        {"QLT port beyond 16 bits", false, false, true, "70000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench f;
        PlainListener qltOccupant, logitekOccupant;
        // The first condition that holds wins: a closed port gives 0, then an override gives its
        // text, then a busy port gives the occupant's number, and otherwise a free port is used.
        // The case with the closed QLT port therefore writes 0, and the last case writes 70000.
        const QString qltPort = !c.qltEnabled       ? QStringLiteral("0")
                                : c.qltPortOverride ? QString::fromLatin1(c.qltPortOverride)
                                : c.qltBusy         ? QString::number(qltOccupant.port())
                                                    : QString::number(FreePort());
        const quint16 logitekPort = c.logitekBusy ? logitekOccupant.port() : FreePort();
        f.settings[QStringLiteral("Console IP Port")] = qltPort;
        f.settings[QStringLiteral("Logitek IP Port")] = QString::number(logitekPort);
        f.settings[QStringLiteral("Start in Task Bar")] = QStringLiteral("Yes");

        EXPECT_EQ(f.start(), StartupResult::ConsolePortsFailed);

        // The QLT port is tried first and one box is shown for the whole stage, so with both ports
        // in use the box names the QLT port.
        const QString failedPort = c.qltBusy || c.qltPortOverride ? qltPort : QString::number(logitekPort);
        ASSERT_EQ(f.boxes->shown().size(), 1);
        EXPECT_EQ(f.boxes->shown().front().title, QStringLiteral("IP Error"));
        EXPECT_EQ(f.boxes->shown().front().text, QStringLiteral("Error opening IP Port.  Port ") + failedPort +
                                                     QStringLiteral(" may already be in use.") + kPortErrorLines2and3);
        EXPECT_TRUE(f.listening(Connections::ClientPort)) << "what opened before the failure stays open";
        // The QLT port listens when it is enabled and neither held nor out of range. Of these five
        // cases that leaves just the one where the Logitek port alone is busy and QLT is enabled.
        EXPECT_EQ(f.listening(kQltPort), c.qltEnabled && !c.qltBusy && !c.qltPortOverride);
        EXPECT_EQ(f.listening(kLogitekPort), !c.logitekBusy) << "a port is tried whatever the one before it did";
        // The switcher link is opened after the console ports, so a failure here keeps it from
        // being tried.
        EXPECT_FALSE(f.switcherTried(Link::IP));
        EXPECT_EQ(f.view.minimised, 0);
        // Each port that is held is told with the system's reason.
        for (const auto& [busy, name, port] : {std::tuple{c.qltBusy, "QLT commands", qltOccupant.port()},
                                               std::tuple{c.logitekBusy, "Logitek Console", logitekOccupant.port()}}) {
            // The search includes the occupant's port number. The case with 70000 has no occupant
            // on its port and so expects no such line.
            EXPECT_EQ(f.errorLog().count(QLatin1String(name) + QStringLiteral(" port ") + QString::number(port) +
                                         QStringLiteral(" cannot be opened: Address already in use")),
                      busy ? 1 : 0)
                << name << ": " << f.errorLog().toStdString();
        }
    }
}

TEST(Startup, SerialPortFailureShowsSerialErrorAfterThePortsAreOpen) {
    struct Case {
        const char* name;
        Link link;
        // When false, the variable for COM9 is pointed at a path inside the test folder where
        // nothing exists.
        bool deviceExists;
        const char* baudRate;
        bool fails;
    } cases[] = {
        {"missing device", Link::Serial, false, "57600", true},
        {"baud rate the port cannot take", Link::Serial, true, "fast", true},
        // The serial settings only matter to a serial link.
        {"baud rate the port cannot take, IP link", Link::IP, true, "fast", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        // Starts the pseudo-terminal where the case needs one. For the missing device it is
        // skipped, which is why the server mode is set for all cases afterwards.
        if (c.deviceExists) b.useLink(c.link);
        b.settings[QStringLiteral("Server Mode")] =
            c.link == Link::IP ? QStringLiteral("IP Mode") : QStringLiteral("Serial Mode");
        b.settings[QStringLiteral("Baud Rate")] = QString::fromLatin1(c.baudRate);
        b.settings[QStringLiteral("Start in Task Bar")] = QStringLiteral("Yes");
        // Declared outside the if, so that the variable remains set while start() runs.
        std::unique_ptr<ScopedEnv> missing;
        if (!c.deviceExists)
            missing = std::make_unique<ScopedEnv>("CVN_COM9", b.t.path(QStringLiteral("no-such-tty")).toLocal8Bit());

        EXPECT_EQ(b.start(), c.fails ? StartupResult::SwitcherLinkFailed : StartupResult::Complete);

        EXPECT_TRUE(b.listening(Connections::ClientPort));
        // The one case that completes uses an IP link. The unusable baud rate does not stop it,
        // and the requested minimising takes place.
        EXPECT_EQ(b.view.minimised, c.fails ? 0 : 1);
        if (!c.fails) {
            EXPECT_TRUE(b.boxes->shown().isEmpty());
            continue;
        }
        ASSERT_EQ(b.boxes->shown().size(), 1);
        EXPECT_EQ(b.boxes->shown().front().title, QStringLiteral("Serial Error"));
        // The port number comes from the bench's serial port setting, 9. The line ends are
        // carriage returns, as in the IP box.
        EXPECT_EQ(b.boxes->shown().front().text,
                  QStringLiteral("Error opening Serial Port.  Com 9 may not exist or is already in use.\r"
                                 "Please verify this port is available and restart the Server Module\r"
                                 "or select another port from the setup screen."));
        EXPECT_EQ(b.boxes->shown().front().icon, MessageBoxes::Critical);
        EXPECT_FALSE(SwitcherSerialPortOpen(b.ctx));
    }
}

TEST(Startup, HeadlessTheBoxOfAFailedStageIsAnErrorLogLineAndOnlyNoClientPortEndsTheProgram) {
    struct Case {
        const char* name;
        StartupResult result;
        const char* title;
        // The process exit status that belongs to the result. Just the lost client port has one
        // other than 0.
        int exitStatus;
    } cases[] = {
        {"client port in use", StartupResult::ClientPortFailed, "IP Error", kExitClientPortUnavailable},
        {"console port in use", StartupResult::ConsolePortsFailed, "IP Error", 0},
        {"missing serial device", StartupResult::SwitcherLinkFailed, "Serial Error", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        // Has to be set before start(), because it decides how a failed stage is reported.
        b.ctx.headless = true;
        PlainListener occupant;
        std::unique_ptr<ScopedEnv> missing;
        // Each case spoils exactly one setting, so the other stages would succeed and the result
        // can be traced to that one.
        if (c.result == StartupResult::ClientPortFailed)
            b.settings[QStringLiteral("TCP/IP Port")] = QString::number(occupant.port());
        if (c.result == StartupResult::ConsolePortsFailed)
            b.settings[QStringLiteral("Console IP Port")] = QString::number(occupant.port());
        if (c.result == StartupResult::SwitcherLinkFailed) {
            b.settings[QStringLiteral("Server Mode")] = QStringLiteral("Serial Mode");
            missing = std::make_unique<ScopedEnv>("CVN_COM9", b.t.path(QStringLiteral("no-such-tty")).toLocal8Bit());
        }

        const StartupResult result = b.start();
        EXPECT_EQ(result, c.result);
        // The mapping takes the start-up result alone. A server without a console port or a serial
        // link can still serve clients, so it reports 0.
        EXPECT_EQ(HeadlessExitStatus(result), c.exitStatus);
        if (c.result == StartupResult::ConsolePortsFailed) {
            // The port's outage line says it, with the system's reason; a
            // box besides would say it twice.
            EXPECT_TRUE(b.boxes->shown().isEmpty());
            EXPECT_EQ(b.errorLogFile().count(QStringLiteral("QLT commands port ") + QString::number(occupant.port()) +
                                             QStringLiteral(" cannot be opened: Address already in use")),
                      1)
                << b.errorLogFile().toStdString();
            // The console case has no box to compare, so the checks on the box text below do not
            // apply to it.
            continue;
        }
        ASSERT_EQ(b.boxes->shown().size(), 1);
        QString oneLine = b.boxes->shown().front().text;
        // The box text has several lines and a log entry has one, so each carriage return is
        // expected as a space.
        oneLine.replace(QLatin1Char('\r'), QLatin1Char(' '));
        const QString title = QString::fromLatin1(c.title);
        // The title is padded with spaces to 36 columns before the text. IP Error has 8 characters
        // and gets 28 spaces, and Serial Error has 12 and gets 24.
        EXPECT_TRUE(b.errorLogFile().contains(title + QString(36 - title.size(), QLatin1Char(' ')) + oneLine + "\r\n"))
            << b.errorLogFile().toStdString();
    }
    EXPECT_EQ(HeadlessExitStatus(StartupResult::Complete), 0);
    // This failure leads to no box, so it is not in the table above, and its exit status is
    // checked here.
    EXPECT_EQ(HeadlessExitStatus(StartupResult::ServerStateFailed), 0);
}

TEST(Startup, ServerStateFailureWritesTheFormLoadLineAndNoBox) {
    Bench b;
    // A Status.ndf that cannot be written stops the first stage.
    ASSERT_TRUE(QDir(b.t.dir.path()).mkdir(QStringLiteral("Status.ndf")));
    // With this set, the count of 0 at the end shows that the failure prevented the minimising and
    // not the default.
    b.settings[QStringLiteral("Start in Task Bar")] = QStringLiteral("Yes");

    EXPECT_EQ(b.start(), StartupResult::ServerStateFailed);

    EXPECT_TRUE(b.boxes->shown().isEmpty());
    EXPECT_TRUE(b.errorLog().contains(QStringLiteral("Form Load Error: Error # "))) << b.errorLog().toStdString();
    EXPECT_TRUE(b.errorLog().contains(QStringLiteral("Serial/IP Error")));
    // Failing in the first stage means that no later one ran: the client port is closed and the
    // switcher was never contacted, although the settings for both are good.
    EXPECT_FALSE(b.listening(Connections::ClientPort));
    EXPECT_FALSE(b.switcherTried(Link::IP));
    EXPECT_EQ(b.view.minimised, 0);
    EXPECT_TRUE(b.server->pollCycle().isActive());
}

// --- a complete start -----------------------------------------------------------

TEST(Startup, ConsolePortsListenOnlyWhileTheirSettingIsAPort) {
    struct Case {
        bool qlt;
        bool logitek;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "QLT " << c.qlt << ", Logitek " << c.logitek);
        Bench f;
        // Numbers are drawn for both ports in every case, but one reaches the settings only if its
        // case opens that port. The other is written as 0.
        const quint16 qlt = FreePort();
        const quint16 logitek = FreePort();
        f.settings[QStringLiteral("Console IP Port")] = c.qlt ? QString::number(qlt) : QStringLiteral("0");
        f.settings[QStringLiteral("Logitek IP Port")] = c.logitek ? QString::number(logitek) : QStringLiteral("0");

        EXPECT_EQ(f.start(), StartupResult::Complete);
        EXPECT_TRUE(f.boxes->shown().isEmpty());
        EXPECT_EQ(f.listening(kQltPort), c.qlt);
        EXPECT_EQ(f.listening(kLogitekPort), c.logitek);
        if (c.qlt) {
            // Asked only when the port should listen, since a closed port has no local number to
            // compare.
            EXPECT_EQ(f.server->connections().localPort(kQltPort), qlt);
        }
        if (c.logitek) {
            EXPECT_EQ(f.server->connections().localPort(kLogitekPort), logitek);
        }
        // The ports really serve: a QLT console is accepted.
        if (c.qlt) {
            LoopbackPeer console(qlt);
            // The peer may be connected before the server has accepted it, so the event loop runs
            // until the console is counted. The peer has to stay in scope for that time.
            EXPECT_TRUE(PumpUntil([&] { return f.ctx.model.QLTConnected == 1; }));
        }
    }
}

TEST(Startup, DemonstrationModeOpensNoSwitcherLinkAndStillMinimises) {
    struct Case {
        bool demo;
        Link link;
    } cases[] = {{true, Link::IP}, {true, Link::Serial}, {false, Link::IP}, {false, Link::Serial}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.demo ? "demo" : "no demo") << ", "
                                        << (c.link == Link::IP ? "IP" : "serial"));
        Bench f;
        f.useLink(c.link);
        f.settings[QStringLiteral("Demo Mode")] = c.demo ? QStringLiteral("Yes") : QStringLiteral("No");
        f.settings[QStringLiteral("Start in Task Bar")] = QStringLiteral("Yes");
        int demoStarts = 0;
        // Starts at -1, which no table size can equal, so the later comparison also fails if the
        // hook never ran.
        int inputsWhenDemoStarted = -1;
        StartupHooks hooks = DefaultStartupHooks();
        // The default hook is kept and called from the replacement, so demonstration mode really
        // starts while the test counts the call.
        auto standIn = hooks.startDemoMode;
        hooks.startDemoMode = [&](ServerContext& ctx) {
            ++demoStarts;
            // Read before the default hook runs, so the value shows what was already set up when
            // demonstration mode began.
            inputsWhenDemoStarted = ctx.model.state.InputCount;
            standIn(ctx);
        };

        EXPECT_EQ(f.start(hooks), StartupResult::Complete);

        // One expectation for all four cases: the link is tried exactly when demonstration mode is
        // off, whichever kind it is.
        EXPECT_EQ(f.switcherTried(c.link), !c.demo);
        EXPECT_EQ(f.view.minimised, 1);
        EXPECT_EQ(f.view.demoMenuVisible, c.demo ? 1 : 0);
        EXPECT_EQ(demoStarts, c.demo ? 1 : 0);
        if (c.demo) {
            EXPECT_EQ(inputsWhenDemoStarted, 8196) << "the simulated switcher is built on the family's tables";
            // The state counts as complete at the first switcher tick.
            EXPECT_EQ(f.ctx.model.requests.InfoRequestMask.word(1), 0u);
            EXPECT_EQ(f.ctx.model.requests.InfoRequestMask.word(2), 0u);
            EXPECT_FALSE(f.ctx.model.AwaitingSwitcherData);
            const auto texts = f.history.texts();
            EXPECT_NE(std::find(texts.begin(), texts.end(), QStringLiteral("Demo Mode")), texts.end());
        } else {
            EXPECT_TRUE(f.ctx.model.AwaitingSwitcherData);
            EXPECT_NE(f.ctx.model.requests.InfoRequestMask.word(1), 0u);
        }
        EXPECT_TRUE(f.listening(Connections::ClientPort));
    }
}

TEST(Startup, ClientPortBeyond16BitsListensOn1250AndTheLabelKeepsTheSetting) {
    Bench b;
    b.settings[QStringLiteral("TCP/IP Port")] = QStringLiteral("70000");
    // Has to be asked before start(), because afterwards the server itself may hold the port.
    const bool free1250 = PortCanBeOpened(1250);

    const StartupResult result = b.start();

    // The label repeats the number from the settings file, while the model holds the one that is
    // used. Since 70000 exceeds the largest port number, 65535, the two differ here.
    EXPECT_EQ(b.view.labels[ServerView::ClientPortLabel], QStringLiteral("Processing TCP/IP Message [Port 70000]"));
    EXPECT_EQ(b.view.toolTips[ServerView::ClientPortLabel], QStringLiteral("Listening for message on Port 70000"));
    EXPECT_EQ(b.ctx.model.settings.ClientPort, 1250);
    // Port 1250 is fixed and may belong to another program on the machine, so the expected result
    // depends on the answer taken above. Both outcomes prove that 1250 was the port tried.
    if (free1250) {
        EXPECT_EQ(result, StartupResult::Complete);
        EXPECT_EQ(b.server->connections().localPort(Connections::ClientPort), 1250);
    } else {
        // Something else holds 1250 on this machine: the box names the port
        // that was tried.
        EXPECT_EQ(result, StartupResult::ClientPortFailed);
        ASSERT_EQ(b.boxes->shown().size(), 1);
        EXPECT_TRUE(b.boxes->shown().front().text.startsWith(QStringLiteral("Error opening IP Port.  Port 1250 ")));
    }
}

TEST(Startup, StatusFileIsResetOnlyWhenItExists) {
    struct Case {
        const char* name;
        QByteArray before;  // null: no file
        QByteArray after;   // null: still no file
    } cases[] = {
        {"missing", QByteArray(), QByteArray()},
        {"present", bytes({1, 5, 6}), bytes({0, 5, 6})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench f;
        f.settings[QStringLiteral("Maintain ndf")] = QStringLiteral("Yes");
        const QString status = f.t.path(QStringLiteral("Status.ndf"));
        // A null byte array stands for no file at all, which is different from an empty one. The
        // missing case creates nothing, and start-up must not create the file either.
        if (!c.before.isNull()) {
            QFile file(status);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The file object closes at the end of this block, so the bytes are on disk when
            // start-up reads them.
            file.write(c.before);
        }
        EXPECT_EQ(f.start(), StartupResult::Complete);
        EXPECT_EQ(QFileInfo::exists(status), !c.after.isNull());
        if (!c.after.isNull()) {
            // Only the first byte is reset: 01 05 06 becomes 00 05 06. The comparison goes through
            // hex so that a failure prints readable bytes.
            EXPECT_EQ(hex(readFile(status)), hex(c.after));
        }
    }
}

// A kill between the creation of a fresh file and its rename leaves the
// fresh file, "<name>.tmp<pid>-<n>", beside the file it was to replace. The
// next start removes those of the server's own files, and nothing else.
TEST(Startup, LeftoversOfInterruptedWritesAreRemovedAndNothingElse) {
    Bench b;
    // Each name is one of the server's own files followed by .tmp, digits, a dash and digits.
    // Show001 and Show16384 stand for the two ends of the accepted show numbers.
    const QStringList leftovers = {
        "tcpserve.ini.tmp4242-0", "tcpserve.ini.tmp17-12",       "QuorrelEX.dat.tmp99-0",
        "DemoConfig.sav.tmp5-3",  "Shows/Show001.shw.tmp4242-0", "Shows/Show16384.shw.tmp1-1",
    };
    // Each name misses the pattern in some way: digits are absent or mixed with letters, the case
    // differs, something stands before or after, or the file is not one that is cleaned up. Show1
    // lacks the padding, Show000 and Show16385 lie outside the range, and Show001.shw.tmp42-0 is
    // not in the Shows folder.
    const QStringList others = {
        "tcpserve.ini.tmp",          "tcpserve.ini.tmp42",
        "tcpserve.ini.tmp42-",       "tcpserve.ini.tmp-1",
        "tcpserve.ini.tmpx-1",       "tcpserve.ini.tmp4x-1",
        "tcpserve.ini.TMP42-0",      "TCPSERVE.INI.tmp42-0",
        "tcpserve.ini.bak.tmp42-0",  "tcpserve.ini.tmp42-0.old",
        "old-tcpserve.ini.tmp42-0",  "Errorlog.txt.tmp42-0",
        "DemoSetup.ini.tmp42-0",     "Show001.shw.tmp42-0",
        "Shows/Show1.shw.tmp42-0",   "Shows/Show16385.shw.tmp42-0",
        "Shows/Show000.shw.tmp42-0", "Shows/notes.tmp1-0",
        "Shows/Show001.shw",
    };
    ASSERT_TRUE(QDir(b.t.dir.path()).mkpath(QStringLiteral("Shows")));
    for (const QString& name : leftovers + others) {
        QFile f(b.t.path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
        f.write("x");
    }
    // A folder of the same pattern is not a leftover of a write.
    ASSERT_TRUE(QDir(b.t.dir.path()).mkdir(QStringLiteral("QuorrelEX.dat.tmp7-0")));

    EXPECT_EQ(b.start(), StartupResult::Complete);

    for (const QString& name : leftovers) EXPECT_FALSE(QFileInfo::exists(b.t.path(name))) << name.toStdString();
    for (const QString& name : others) EXPECT_TRUE(QFileInfo::exists(b.t.path(name))) << name.toStdString();
    EXPECT_TRUE(QFileInfo(b.t.path(QStringLiteral("QuorrelEX.dat.tmp7-0"))).isDir());
    // The bench writes this file just before the start, so its presence shows that the clean-up
    // spares the real file beside its leftovers.
    EXPECT_TRUE(QFileInfo::exists(b.t.path(QStringLiteral("tcpserve.ini"))));
    EXPECT_EQ(b.ctx.model.settings.SwitcherLinkIsIP, 1);  // the settings were read as before
}

TEST(Startup, ServerStateTakesItsStartValuesBeforeTheSettings) {
    Bench b;
    // Leftovers of an earlier life of the context are replaced.
    b.ctx.model.SwitcherLinkFlags = {1, 1, 7};
    // From here on each field gets a value unlike its start value, so a field that InitServer
    // skips would show up below.
    b.ctx.model.SwitcherDataReady = true;
    b.ctx.model.AwaitingSwitcherData = false;
    b.ctx.model.requests.RequestCountdown = 9;
    b.ctx.model.SoftPanelChangeCounter = 200;
    b.ctx.model.ServerEnabled = false;
    // The list sizes 5 and 7 must become 1 and 2, so the old contents have to be replaced and not
    // added to.
    b.ctx.model.state.SalvoLabels.assign(5, QStringLiteral("x"));
    b.ctx.model.state.SalvoEventUpload.assign(7, SalvoEvent{});
    b.ctx.model.AppFolder.chop(1);  // no trailing separator
    b.settings[QStringLiteral("Max List Size")] = QStringLiteral("40");
    b.settings[QStringLiteral("Stay On Top")] = QStringLiteral("Yes");
    b.settings[QStringLiteral("Switcher IP Address")] = QStringLiteral("127.0.0.1");

    // The path is built from the folder itself, because AppFolder has just lost its separator and
    // InitServer is expected to put it back.
    WriteSettings(b.t.dir.path() + QStringLiteral("/tcpserve.ini"), b.settings);
    // Called directly and not through the bench's start(), so no server object exists and no port
    // is opened. What follows is the work of this stage alone.
    InitServer(b.ctx);

    EXPECT_EQ(b.ctx.model.AppFolder, b.t.dir.path() + QLatin1Char('/'));
    EXPECT_EQ(b.ctx.model.SwitcherLinkFlags, (std::array<int, 3>{0, 0, 0}));
    EXPECT_FALSE(b.ctx.model.SwitcherDataReady);
    EXPECT_TRUE(b.ctx.model.AwaitingSwitcherData);
    EXPECT_EQ(b.ctx.model.requests.RequestCountdown, 0);
    EXPECT_EQ(b.ctx.model.SoftPanelChangeCounter, 0);
    EXPECT_TRUE(b.ctx.model.ServerEnabled);
    EXPECT_FALSE(b.ctx.model.BetaBuild);
    EXPECT_EQ(b.ctx.model.state.SalvoLabels.size(), 1u);
    EXPECT_EQ(b.ctx.model.state.SalvoEventUpload.size(), 2u);
    // The prompt begins with the terminal sequences that clear the screen and move the cursor to
    // the top left. Comparing in hex makes the control bytes visible when it fails.
    EXPECT_EQ(hex(b.ctx.model.RouterPrompt), hex(QByteArray("\x1b[2J\x1b[HCVN READY>")));
    // Built from a byte list, because the last byte is 0 and would be lost in a plain string
    // literal.
    EXPECT_EQ(hex(b.ctx.model.LogitekFrameHeader), hex(bytes({0x01, 0x03, 0x00})));

    // The 40 comes from the settings written above, so the labels must be filled in after the file
    // is read.
    EXPECT_EQ(b.view.labels[ServerView::CommandHistoryLabel], QStringLiteral("Command History - [40 Items]"));
    EXPECT_EQ(b.view.labels[ServerView::SwitcherLinkLabel], QStringLiteral("Router IP Activity [IP 127.0.0.1]"));
    EXPECT_EQ(b.view.toolTips[ServerView::SwitcherLinkLabel], QStringLiteral("Not Connected"));
    // Stay On Top was set to Yes, and the window is handed -1 for it.
    EXPECT_EQ(b.view.zOrder, -1);
    EXPECT_EQ(b.view.demoMenuVisible, 0);
}

TEST(Startup, TheConfiguredFamilyIsSetUp) {
    Bench b;
    struct Case {
        const char* type;
        int inputs;
        int pollRetryLimit;
    } cases[] = {
        {"Tolvex", 8196, 60}, {"Mereth", 32, 40}, {"Brenfo", 256, 40}, {"Saldin", 32, 15}, {"PassThru", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A new context for each family, so no table from the previous one can make the check
        // pass. The bench serves here just as a source of settings.
        TestContext fresh;
        b.settings[QStringLiteral("Switcher Type")] = QString::fromLatin1(c.type);
        WriteSettings(fresh.path(QStringLiteral("tcpserve.ini")), b.settings);
        InitServer(fresh.ctx);
        // The counts differ widely between families, from 8196 inputs for Tolvex down to none for
        // PassThru, where an input count of 0 is the correct result.
        EXPECT_EQ(fresh.ctx.model.state.InputCount, c.inputs);
        EXPECT_EQ(fresh.ctx.model.state.PollRetryLimit, c.pollRetryLimit);
    }
}

// --- the running server's menu actions ---------------------------------------------

TEST(Startup, MenuActionsReachTheServer) {
    Bench b;
    int demoSaves = 0;
    StartupHooks hooks = DefaultStartupHooks();
    // Replaces the hook by a counter, so the menu action can be followed without saving anything.
    hooks.saveDemoConfig = [&](ServerContext&) { ++demoSaves; };
    ASSERT_EQ(b.start(hooks), StartupResult::Complete);
    const MainWindowActions a = b.server->actions();

    // Disconnect All Clients ends a connected client.
    LoopbackPeer client(b.server->connections().localPort(Connections::ClientPort));
    // The client's connection can be complete before the server accepts it. Without this wait, the
    // disconnect below might find nobody to end.
    ASSERT_TRUE(PumpUntil([&] { return b.ctx.model.ClientsConnected == 1; }));
    a.disconnectAllClients();
    EXPECT_TRUE(client.waitForClose());
    EXPECT_EQ(b.ctx.model.ClientsConnected, 0);

    a.saveDemoConfig();
    EXPECT_EQ(demoSaves, 1);

    // Disable and enable again.
    a.enable();
    EXPECT_FALSE(b.ctx.model.ServerEnabled);
    EXPECT_FALSE(b.listening(Connections::ClientPort));
    a.enable();
    EXPECT_TRUE(b.ctx.model.ServerEnabled);
    EXPECT_TRUE(b.listening(Connections::ClientPort));

    // No desktop here: the help writes its error-log line instead.
    a.helpContents();
    EXPECT_FALSE(b.errorLog().isEmpty());

    // The shutdown runs once and then asks the program to end.
    int finished = 0;
    // Connected before the first shutdown call, since a signal sent earlier would go unseen.
    QObject::connect(b.server.get(), &ServerModule::finished, [&] { ++finished; });
    a.shutdown();
    a.shutdown();
    // Two calls and one signal: the second call finds the shutdown done and does not ask the
    // program to end again.
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(b.server->pollCycle().isActive());
    EXPECT_FALSE(b.listening(Connections::ClientPort));
    const QString events = QString::fromLatin1(readFile(b.t.path(QStringLiteral("Eventlog.txt"))));
    EXPECT_EQ(events.count(QStringLiteral("Server Module Exit")), 1) << events.toStdString();
}

TEST(Startup, DeferredRequestGoesToTheSwitcherWhenTheLampGoesOut) {
    Bench b;
    b.useLink(Link::Serial);
    ASSERT_EQ(b.start(), StartupResult::Complete);
    ASSERT_TRUE(SwitcherSerialPortOpen(b.ctx));
    b.server->pollCycle().stop();               // nothing else goes to the switcher meanwhile
    b.ctx.model.DeferredRequestMask = 0x10000;  // relay states
    // Opening the port asked for everything at once.
    const QByteArray full = BuildTolvexInfoRequest(1, 0, 0, 0x3FFF, 0);
    // Takes the first request off the line and keeps it in the buffer that later bytes are added
    // to.
    QByteArray got = b.pty.receive(full.size());
    EXPECT_TRUE(got.startsWith(full)) << hex(got).toStdString();

    // Called directly in place of waiting for the lamp's timer, so the test controls the moment at
    // which the deferred request is sent.
    b.server->lamps().tmrLed2_Timer();

    // The mask is cleared once its request goes out, so the next time the lamp goes out it is not
    // sent again.
    EXPECT_EQ(b.ctx.model.DeferredRequestMask, 0u);
    // The same builder call as for the first request, with the deferred mask 0x10000 in place of
    // 1.
    const QByteArray expected = BuildTolvexInfoRequest(0x10000, 0, 0, 0x3FFF, 0);
    EXPECT_TRUE(PumpUntil([&] {
        // Bytes may arrive in pieces, so they are collected until the buffer ends with the whole
        // request.
        got += b.pty.receive(0);
        return got.endsWith(expected);
    })) << hex(got).toStdString();
}

// --- the program ------------------------------------------------------------------------

TEST(Program, ServesClientsAndShutsDownInOrderOnTerminationSignals) {
    const QString program = ServerProgram();
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << "build the server first: " << program.toStdString();

    struct Case {
        const char* name;
        bool headless;
        int signo;
    } cases[] = {
        {"headless, SIGTERM", true, SIGTERM},
        {"headless, SIGINT", true, SIGINT},
        // With the window the signal closes it without the exit confirmation
        // that the connected client would otherwise ask for.
        {"window, SIGTERM", false, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int signo = c.signo;
        // Each case gets its own folder, so the event log counted below holds the lines of one
        // run.
        QTemporaryDir folder;
        const quint16 clientPort = FreePort();
        WriteSettings(folder.filePath(QStringLiteral("tcpserve.ini")),
                      {{QStringLiteral("Switcher Type"), QStringLiteral("Tolvex")},
                       {QStringLiteral("TCP/IP Port"), QString::number(clientPort)},
                       {QStringLiteral("Server Mode"), QStringLiteral("IP Mode")},
                       {QStringLiteral("Switcher IP Address"), QStringLiteral("127.0.0.1")},
                       {QStringLiteral("Switcher IP Port"), QString::number(FreePort())},
                       {QStringLiteral("Maintain Log File"), QStringLiteral("Yes")},
                       {QStringLiteral("Stay On Top"), QStringLiteral("No")}});

        QProcess server;
        // Joins error output with standard output, so the failure messages below can print all the
        // program said with a single read.
        server.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{QStringLiteral("--app-folder"), folder.path()};
        if (c.headless) args << QStringLiteral("--headless");
        server.start(program, args);
        ASSERT_TRUE(server.waitForStarted(5000));

        // Connect once the client port listens.
        std::unique_ptr<LoopbackPeer> client;
        QElapsedTimer waited;
        waited.start();
        // Three things end the loop: a connection, ten seconds gone, or the process no longer
        // running. The last makes a server that dies early fail the test at once.
        while (!client && waited.elapsed() < 10000 && server.state() == QProcess::Running) {
            try {
                // The constructor throws while nothing listens at the port yet. That is the
                // expected state during start-up and leads to another try after 20 ms.
                client = std::make_unique<LoopbackPeer>(clientPort);
            } catch (const std::runtime_error&) {
                QThread::msleep(20);
            }
        }
        ASSERT_TRUE(client) << server.readAll().toStdString();

        // The greeting: the connection-type request comes first.
        ASSERT_TRUE(client->receiveAtLeast(5));
        // Five bytes are waited for first, since the stream may deliver them in parts. More may
        // follow them, so just the start of what was received is compared.
        EXPECT_EQ(hex(client->received().left(5)), hex(bytes({0x81, 0x64, 0x00, 0x64, 0xFF})));

        // A result of 0 means that the signal was sent and says nothing about how the program
        // takes it. The checks that follow do that.
        ASSERT_EQ(::kill(static_cast<pid_t>(server.processId()), signo), 0);
        ASSERT_TRUE(server.waitForFinished(10000));
        // A process killed by the default action of a signal counts as a crash for QProcess, so a
        // normal exit proves that the server caught the signal and ended by itself.
        EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server.exitCode(), 0) << server.readAll().toStdString();
        EXPECT_TRUE(client->waitForClose()) << "the shutdown closes client connections";

        const QByteArray events = readFile(folder.filePath(QStringLiteral("Eventlog.txt")));
        EXPECT_EQ(events.count("Server Module Exit"), 1) << events.toStdString();
        // The system closes the sockets of any process that ends, so the client's view alone
        // cannot tell an orderly shutdown. This line in the event log can.
        EXPECT_TRUE(events.contains("Client Disconnect"));
        // The settings went back to the file.
        EXPECT_TRUE(readFile(folder.filePath(QStringLiteral("tcpserve.ini"))).contains("Demo Mode=No"));
    }
}

}  // namespace
