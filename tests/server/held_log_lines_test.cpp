// The log lines of a decode slice are held and written together when the
// slice ends (ServerEventLog::BeginHold ... EndHold): the log files
// receive the same bytes as when every line is written at once, a line is
// on disk once its slice ends, and nothing that looks at a log file meanwhile
// (a size check and archive copy, a log file sent to a client, whatever runs
// while a decoder turns the event loop) finds a line missing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QMetaObject>

#include <sys/resource.h>
#include <csignal>

#include "clients/client_file_data.h"
#include "model/state_picture.h"
#include "platform/message_boxes.h"
#include "server/shutdown.h"
#include "support/recording_ports.h"
#include "support/test_support.h"

namespace {

// Distinct words of letters only: error-log lines of different kinds (the
// repeat rule counts a kind's lines beyond the first few).
QString Word(int n) {
    QString w;
    for (int i = 0; i < 3; ++i) {
        w += QLatin1Char(static_cast<char>('a' + n % 26));
        n /= 26;
    }
    return w;
}

// The server's event log and storage over a scratch folder, one client in
// slot 1 whose sends are recorded, and a pacer whose waits run when told.
struct LoggingServer {
    TestContext t;
    ServerContext& ctx = t.ctx;
    ServerEventLog& log = ctx.ports.log;
    QStringList calls;
    RecordingClientOut clients{ctx.model, calls, log};
    RecordingPacer pacer;
    Ports io{log,   ctx.ports.operatorOut, clients, ctx.ownClientProtocol,   ctx.ports.switcher,    ctx.ports.events,
             pacer, ctx.ports.consoles,    t.clock, ctx.io.configuredFamily, ctx.io.simulatorFamily};
    static constexpr int kSlot = 1;

    explicit LoggingServer(bool smallLimits) {
        QDir(t.dir.path()).mkdir(QStringLiteral("moved"));
        Settings& s = ctx.model.settings;
        const qint32 limitKb = smallLimits ? 1 : 0;
        s.MaxLogFileSize = s.MaxErrorLogSize = s.MaxSwitcherErrorLogSize = limitKb;
        s.ArchiveLogFiles = s.ArchiveErrorFiles = s.ArchiveSwitcherErrors = true;
        ctx.model.ClientTable.resize(2);
        ClientInfo& c = ctx.model.ClientTable[kSlot];
        c.InUse = true;
        c.Admitted = true;
        c.PeerAddress = QStringLiteral("10.0.0.1");
        ctx.model.ClientSlotCount = kSlot;
    }

    // A log file sent to the client, as its request has it sent: the file is
    // read when the transfer begins; its later packets follow the waits.
    void sendLogFile(int fileCode) {
        SendClientFileData(ctx.model, io, LogFileNameOf(fileCode), fileCode, kSlot);
        while (!pacer.pending.empty()) pacer.run();
    }

    // Every file of the folder and its subfolders (logs and archive copies)
    // by path.
    std::map<QString, QByteArray> files() const {
        std::map<QString, QByteArray> all;
        QDirIterator it(t.dir.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            all[QDir(t.dir.path()).relativeFilePath(path)] = readFile(path);
        }
        return all;
    }
};

using Step = std::function<void(LoggingServer&)>;

// A mix of lines of all four logs, a long line, log files sent to the
// client between them, two logs switched off for a moment and the program
// folder moved for a while: with limits of one kilobyte every log is
// archived on the way.
std::vector<Step> Script() {
    std::vector<Step> steps;
    for (int i = 0; i < 40; ++i) {
        steps.push_back([i](LoggingServer& s) {
            s.log.LogIPMessage(QStringLiteral("Client Take %1").arg(i), QStringLiteral("10.0.0.%1").arg(i % 7));
        });
        steps.push_back(
            [i](LoggingServer& s) { s.log.LogSwitcherEvent(QStringLiteral("Take - In:%1-->Out:0002").arg(i)); });
        if (i % 3 == 0)
            steps.push_back([i](LoggingServer& s) {
                s.log.WriteErrorLog(QStringLiteral("Probe ") + Word(i), 0, QStringLiteral("Probe Error"));
            });
        if (i % 2 == 1)
            steps.push_back([](LoggingServer& s) { s.log.WriteSwitcherErrorLog(15100, QStringLiteral("Take")); });
        if (i % 3 == 2)
            steps.push_back([i](LoggingServer& s) { s.log.WriteSystemLog(14000 + i, QStringLiteral("Module")); });
        if (i == 17)
            steps.push_back([](LoggingServer& s) {
                CrosspointLogFields before;
                CrosspointLogFields after;
                after.SumCount = 2;
                after.Source = {4, 9};
                s.log.LogCrosspointChange(3, before, after);
                s.log.LogRuntimeError(QStringLiteral("Probe Decoder"), QStringLiteral("Probe Category"),
                                      RuntimeError(kErrSubscript));
            });
        // Longer than the whole buffer of held lines.
        if (i == 23)
            steps.push_back([](LoggingServer& s) {
                s.log.LogIPMessage(QString(LogFiles::kHeldBytes + 100, QLatin1Char('L')), QStringLiteral("10.0.0.9"));
            });
        // The event and error logs switched off for a line, and the program
        // folder moved for a few lines.
        if (i == 11)
            steps.push_back([](LoggingServer& s) {
                Settings& settings = s.ctx.model.settings;
                settings.LogFileEnabled = settings.ErrorLogEnabled = false;
                s.log.LogSwitcherEvent(QStringLiteral("Not Logged"));
                s.log.WriteErrorLog(QStringLiteral("Not Logged"), 0, QStringLiteral("Here"));
                settings.LogFileEnabled = settings.ErrorLogEnabled = true;
            });
        if (i == 27)
            steps.push_back([](LoggingServer& s) { s.ctx.model.AppFolder = s.t.path(QStringLiteral("moved/")); });
        if (i == 31)
            steps.push_back([](LoggingServer& s) { s.ctx.model.AppFolder = s.t.dir.path() + QLatin1Char('/'); });
        if (i % 10 == 9) {
            steps.push_back([](LoggingServer& s) { s.sendLogFile(kFileCodeEventLog); });
            steps.push_back([](LoggingServer& s) { s.sendLogFile(kFileCodeErrorLog); });
            steps.push_back([](LoggingServer& s) { s.sendLogFile(kFileCodeSwitcherErrorLog); });
        }
    }
    // More than the buffer of held lines holds, in a row.
    steps.push_back([](LoggingServer& s) {
        for (int i = 0; i < 1200; ++i) s.log.LogSwitcherEvent(QStringLiteral("Take - In:0008-->Out:%1").arg(i));
    });
    steps.push_back([](LoggingServer& s) { s.sendLogFile(kFileCodeEventLog); });
    return steps;
}

// How the script's steps are wrapped in decoding scopes.
enum class Scopes { None, OneAroundAll, OnePerStep, Nested, LoopTurnsWithin };

void RunScript(LoggingServer& s, Scopes scopes) {
    const std::vector<Step> steps = Script();
    ServerEventLog& log = s.log;
    const auto inScope = [&](const Step& step) {
        const int previous = log.BeginHold(ServerEventLog::kSwitcherSource);
        step(s);
        log.EndHold(previous);
    };
    switch (scopes) {
    case Scopes::None:
        for (const Step& step : steps) step(s);
        break;
    case Scopes::OneAroundAll:
        inScope([&](LoggingServer&) {
            for (const Step& step : steps) step(s);
        });
        break;
    case Scopes::OnePerStep:
        for (const Step& step : steps) inScope(step);
        break;
    case Scopes::Nested:
        // Every third step in a scope of its own inside the outer one.
        inScope([&](LoggingServer&) {
            for (size_t i = 0; i < steps.size(); ++i) {
                if (i % 3 == 0)
                    inScope(steps[i]);
                else
                    steps[i](s);
            }
        });
        break;
    case Scopes::LoopTurnsWithin:
        // A decoder that turns the loop after every step, while the next
        // step runs in a decode slice of its own during the turn.
        inScope([&](LoggingServer&) {
            for (size_t i = 0; i < steps.size(); ++i) {
                if (i % 2 == 0) {
                    steps[i](s);
                    continue;
                }
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [&, i] { inScope(steps[i]); }, Qt::QueuedConnection);
                s.ctx.ports.pacer.TurnEventLoop();
            }
        });
        break;
    }
}

// A box that reads the event log while it is open.
struct ReadingBoxes : MessageBoxes {
    QString path;
    QByteArray seen;
    int show(const QString&, const QString&, Buttons, Icon, Answer answer) override {
        seen = readFile(path);
        return answer;
    }
};

}  // namespace

TEST(HeldLogLines, TheFilesGetTheSameBytesWithAndWithoutDecodingScopes) {
    struct Case {
        const char* name;
        Scopes scopes;
    };
    const Case cases[] = {
        {"one scope around all", Scopes::OneAroundAll},
        {"a scope per step", Scopes::OnePerStep},
        {"nested scopes", Scopes::Nested},
        {"loop turns within a scope", Scopes::LoopTurnsWithin},
    };
    for (const bool smallLimits : {true, false}) {
        LoggingServer plain(smallLimits);
        RunScript(plain, Scopes::None);
        const std::map<QString, QByteArray> expected = plain.files();
        if (smallLimits) {
            QStringList names;
            for (const auto& [name, bytes] : expected) names << name;
            ASSERT_EQ(expected.size(), 12u)
                << "each of the four logs and its archive copy, the logs in the other folder: "
                << names.join(QStringLiteral(", ")).toStdString();
        }
        ASSERT_GE(plain.clients.sent.size(), 12u) << "the log files went to the client";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (smallLimits ? ", limits of 1 KB" : ", no limits"));
            LoggingServer held(smallLimits);
            RunScript(held, c.scopes);
            const std::map<QString, QByteArray> got = held.files();
            ASSERT_EQ(got.size(), expected.size());
            for (const auto& [name, bytes] : expected) {
                ASSERT_TRUE(got.count(name)) << name.toStdString();
                EXPECT_TRUE(got.at(name) == bytes)
                    << name.toStdString() << ": " << got.at(name).size() << " bytes, " << bytes.size() << " expected";
            }
            EXPECT_TRUE(held.clients.sentTo(LoggingServer::kSlot) == plain.clients.sentTo(LoggingServer::kSlot))
                << "the log files sent to the client";
        }
    }
}

TEST(HeldLogLines, ALineOfEachLogIsHeldUntilItsScopeEndsAndThenOnDisk) {
    struct Case {
        const char* file;
        std::function<void(ServerEventLog&)> write;
        const char* text;
    };
    const Case cases[] = {
        {"Eventlog.txt", [](ServerEventLog& l) { l.LogSwitcherEvent(QStringLiteral("Take - In:0007-->Out:0003")); },
         "Take - In:0007-->Out:0003"},
        {"Eventlog.txt",
         [](ServerEventLog& l) { l.LogIPMessage(QStringLiteral("Client Probe"), QStringLiteral("1.2.3.4")); },
         "Client Probe"},
        {"Errorlog.txt", [](ServerEventLog& l) { l.WriteErrorLog(QStringLiteral("Probe"), 0, QStringLiteral("Here")); },
         "Probe"},
        {"SwitcherErrorlog.txt", [](ServerEventLog& l) { l.WriteSwitcherErrorLog(15100, QStringLiteral("Probe")); },
         "15100 Checksum Error"},
        {"Systemlog.txt", [](ServerEventLog& l) { l.WriteSystemLog(14001, QStringLiteral("Probe")); },
         "14001 Operational Message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LoggingServer s(false);
        const QString path = s.t.path(QString::fromLatin1(c.file));
        const int outer = s.log.BeginHold(ServerEventLog::kSwitcherSource);
        const int inner = s.log.BeginHold(ServerEventLog::kSwitcherSource);
        c.write(s.log);
        s.log.EndHold(inner);
        EXPECT_FALSE(readFile(path).contains(c.text)) << "held while a scope is open: one write per slice";
        s.log.EndHold(outer);
        const QByteArray entries = logEntries(readFile(path));
        EXPECT_TRUE(entries.endsWith(QByteArray(c.text) + "\r\n")) << entries.toStdString();
    }
}

TEST(HeldLogLines, WhatRunsWhileTheLoopTurnsOrABoxIsOpenFindsTheLinesOnDisk) {
    LoggingServer s(false);
    ReadingBoxes boxes;
    boxes.path = s.t.path(QStringLiteral("Eventlog.txt"));
    s.ctx.boxes = &boxes;
    const int previous = s.log.BeginHold(ServerEventLog::kSwitcherSource);

    s.log.LogSwitcherEvent(QStringLiteral("Before The Turn"));
    QByteArray seenInTurn;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { seenInTurn = readFile(boxes.path); }, Qt::QueuedConnection);
    s.ctx.ports.pacer.TurnEventLoop();
    EXPECT_TRUE(seenInTurn.contains("Before The Turn"));

    s.log.LogSwitcherEvent(QStringLiteral("Before The Box"));
    s.ctx.ports.operatorOut.ShowMessageBox(QStringLiteral("Text"), QStringLiteral("Title"));
    EXPECT_TRUE(boxes.seen.contains("Before The Box"));

    // Held again after both.
    s.log.LogSwitcherEvent(QStringLiteral("After Them"));
    EXPECT_FALSE(readFile(boxes.path).contains("After Them"));
    s.log.EndHold(previous);
    EXPECT_TRUE(readFile(boxes.path).contains("After Them"));
    s.ctx.boxes = nullptr;
}

TEST(HeldLogLines, TheShutdownLeavesNoLineHeld) {
    LoggingServer s(false);
    const int previous = s.log.BeginHold(ServerEventLog::kSwitcherSource);
    s.log.LogSwitcherEvent(QStringLiteral("Last Take"));
    ShutdownServer(s.ctx);
    const QByteArray entries = logEntries(readFile(s.t.path(QStringLiteral("Eventlog.txt"))));
    EXPECT_TRUE(entries.contains("Last Take\r\n")) << entries.toStdString();
    EXPECT_TRUE(entries.endsWith("Server Module Exit\r\n")) << entries.toStdString();
    s.log.EndHold(previous);
}

TEST(HeldLogLines, AHeldWriteThatFailsIsReportedAsItsWriterReportsAFailure) {
    LoggingServer s(false);
    for (int i = 0; i < 10; ++i) s.log.LogSwitcherEvent(QStringLiteral("Take - In:0008-->Out:%1").arg(i));
    s.log.WriteErrorLog(QStringLiteral("Probe"), 0, QStringLiteral("Here"));
    const qint64 eventLogSize = QFileInfo(s.t.path(QStringLiteral("Eventlog.txt"))).size();
    ASSERT_GT(eventLogSize, QFileInfo(s.t.path(QStringLiteral("Errorlog.txt"))).size() + 200);

    // No file of the process may grow beyond the event log's size now: the
    // write of the held lines fails (EFBIG), the error log still has room.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    limit.rlim_cur = static_cast<rlim_t>(eventLogSize);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);

    const int previous = s.log.BeginHold(ServerEventLog::kSwitcherSource);
    s.log.LogSwitcherEvent(QStringLiteral("Lost"));
    s.log.EndHold(previous);

    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(readFile(s.t.path(QStringLiteral("Eventlog.txt"))).contains("Lost"));
    const QByteArray errors = logEntries(readFile(s.t.path(QStringLiteral("Errorlog.txt"))));
    EXPECT_TRUE(errors.contains(QStringLiteral("Message Log Error").leftJustified(36).toLatin1() +
                                "Error Logging Serial Message: Error # 75 - File too large\r\n"))
        << errors.toStdString();

    // The next line opens the file again.
    s.log.LogSwitcherEvent(QStringLiteral("Later"));
    EXPECT_TRUE(readFile(s.t.path(QStringLiteral("Eventlog.txt"))).endsWith("Later\r\n"));
}
