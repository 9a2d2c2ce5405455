// Logs and the settings file that cannot be written: one line on standard
// error when a file's writes start failing, one when they work again, on
// real files in a temporary folder (a folder in the file's place refuses
// every write, also to root).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <sys/resource.h>

#include "server/server_context.h"
#include "storage/file_write_watch.h"
#include "storage/logs.h"
#include "storage/settings.h"
#include "storage/event_lines.h"
#include "support/descriptor_limit.h"
#include "support/log_file_lines.h"
#include "support/recording_ports.h"
#include "support/test_support.h"

namespace {

// A limit on the size of the files this process writes, for the scope;
// writes beyond it fail (the signal they would raise is ignored meanwhile).
struct ScopedFileSizeLimit {
    explicit ScopedFileSizeLimit(qint64 bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    }
    rlimit saved{};
    void (*oldHandler)(int) = nullptr;
};

struct Watched {
    TestContext t;
    QBuffer standardError;
    Watched() {
        standardError.open(QIODevice::ReadWrite);
        t.ctx.standardError = &standardError;
    }
    QStringList lines() const {
        return QString::fromLocal8Bit(standardError.data()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // A folder where the file should be: every write to it fails.
    void block(const QString& name) { ASSERT_TRUE(QDir(t.dir.path()).mkdir(name)); }
    void unblock(const QString& name) { ASSERT_TRUE(QDir(t.dir.path()).rmdir(name)); }
};

}  // namespace

TEST(FileWriteWatch, ALogThatCannotBeWrittenIsToldOnceAndAgainWhenItWorks) {
    struct Case {
        const char* name;
        LogKind kind;
        std::function<void(TestContext&)> writeLine;
    };
    const Case cases[] = {
        {"error log", LogKind::Error,
         [](TestContext& t) { WriteErrorLog(t.logs, QStringLiteral("text"), 0, QStringLiteral("Where")); }},
        {"switcher-error log", LogKind::SwitcherError,
         [](TestContext& t) { WriteSwitcherErrorLog(t.logs, 15100, QStringLiteral("Take Command")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watched w;
        const QString path = w.t.path(LogFileName(c.kind));
        w.block(LogFileName(c.kind));

        for (int i = 0; i < 3; ++i) c.writeLine(w.t);
        ASSERT_EQ(w.lines(),
                  QStringList{QStringLiteral("cvn-server: cannot write ") + path + QStringLiteral(": Is a directory")});

        // Someone makes room: the next line is written.
        w.unblock(LogFileName(c.kind));
        c.writeLine(w.t);
        c.writeLine(w.t);
        EXPECT_EQ(w.lines(),
                  (QStringList{QStringLiteral("cvn-server: cannot write ") + path + QStringLiteral(": Is a directory"),
                               QStringLiteral("cvn-server: ") + path + QStringLiteral(" written again")}));
        EXPECT_EQ(logEntries(readFile(path)).count("\r\n"), 2);

        // A second episode is told again.
        QFile::remove(path);
        w.block(LogFileName(c.kind));
        c.writeLine(w.t);
        EXPECT_EQ(w.lines().size(), 3);
    }
}

TEST(FileWriteWatch, LinesBeyondTheFileSizeLimitAreToldOnceHeldOrNot) {
    Watched w;
    w.t.ctx.model.settings.MaxErrorLogSize = 0;  // the log never rotates
    const QString path = w.t.path(QStringLiteral("Errorlog.txt"));
    WriteErrorLog(w.t.logs, QStringLiteral("first"), 0, QStringLiteral("Where"));
    const qint64 before = QFileInfo(path).size();
    ASSERT_GT(before, 0);
    {
        // Room for a line and a half: the held lines fail as they go out.
        const ScopedFileSizeLimit limit(before + 120);
        w.t.ctx.logFiles.Hold();
        for (int i = 0; i < 4; ++i) WriteErrorLog(w.t.logs, QStringLiteral("held"), 0, QStringLiteral("Where"));
        EXPECT_TRUE(w.lines().isEmpty()) << "nothing written yet";
        w.t.ctx.logFiles.Release();
        // And the lines written at once after them.
        for (int i = 0; i < 4; ++i) WriteErrorLog(w.t.logs, QStringLiteral("at once"), 0, QStringLiteral("Where"));
    }
    ASSERT_EQ(w.lines(),
              QStringList{QStringLiteral("cvn-server: cannot write ") + path + QStringLiteral(": File too large")});
    EXPECT_LE(QFileInfo(path).size(), before + 120);

    WriteErrorLog(w.t.logs, QStringLiteral("after"), 0, QStringLiteral("Where"));
    ASSERT_EQ(w.lines().size(), 2);
    EXPECT_EQ(w.lines()[1], QStringLiteral("cvn-server: ") + path + QStringLiteral(" written again"));
    EXPECT_TRUE(readFile(path).endsWith("after\r\n"));
}

TEST(FileWriteWatch, SettingsThatCannotBeWrittenBackAreToldOnceAndAgainWhenWritten) {
    Watched w;
    const QString path = w.t.path(QStringLiteral("tcpserve.ini"));
    QStringList calls;
    RecordingEventLog log(calls);
    w.block(QStringLiteral("tcpserve.ini"));

    EXPECT_FALSE(SaveSettings(w.t.ctx.model, log, w.t.ctx.settingsFile, &w.t.ctx.fileWrites));
    EXPECT_FALSE(SaveSettings(w.t.ctx.model, log, w.t.ctx.settingsFile, &w.t.ctx.fileWrites));
    ASSERT_EQ(w.lines().size(), 1);
    EXPECT_TRUE(w.lines()[0].startsWith(QStringLiteral("cvn-server: cannot write ") + path + QStringLiteral(": ")))
        << w.lines()[0].toStdString();
    EXPECT_EQ(log.errorText().count(QStringLiteral("Error Writing tcpserve.ini file")), 2)
        << "the error-log line stays as it was, at every failure";

    w.unblock(QStringLiteral("tcpserve.ini"));
    EXPECT_TRUE(SaveSettings(w.t.ctx.model, log, w.t.ctx.settingsFile, &w.t.ctx.fileWrites));
    EXPECT_TRUE(SaveSettings(w.t.ctx.model, log, w.t.ctx.settingsFile, &w.t.ctx.fileWrites));
    ASSERT_EQ(w.lines().size(), 2);
    EXPECT_EQ(w.lines()[1], QStringLiteral("cvn-server: ") + path + QStringLiteral(" written again"));
}

// Files are told apart; a reason that changes within an episode (the
// folder removed, then made again where the server may not write) is one
// line more, each reason once while it lasts.
TEST(FileWriteWatch, FilesAreToldApartAndANewReasonIsOneLineMore) {
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    QIODevice* device = &out;
    FileWriteWatch watch(device);
    watch.Written(QStringLiteral("/a"));
    watch.Failed(QStringLiteral("/a"), QStringLiteral("Disk full"));
    watch.FailedWithError(QStringLiteral("/b"), ENOSPC);
    watch.Failed(QStringLiteral("/a"), QStringLiteral("Disk full"));
    watch.Written(QStringLiteral("/b"));
    for (int i = 0; i < 3; ++i) watch.FailedWithError(QStringLiteral("/a"), ENOENT);
    for (int i = 0; i < 3; ++i) watch.FailedWithError(QStringLiteral("/a"), EACCES);
    EXPECT_TRUE(watch.IsFailing(QStringLiteral("/a")));
    EXPECT_FALSE(watch.IsFailing(QStringLiteral("/b")));
    watch.Written(QStringLiteral("/a"));
    EXPECT_EQ(QString::fromLocal8Bit(out.data()),
              QStringLiteral("cvn-server: cannot write /a: Disk full\n"
                             "cvn-server: cannot write /b: No space left on device\n"
                             "cvn-server: /b written again\n"
                             "cvn-server: cannot write /a: No such file or directory\n"
                             "cvn-server: cannot write /a: Permission denied\n"
                             "cvn-server: /a written again\n"));
}

TEST(LogLines, ALineTheFileSizeLimitCutsIsTakenBackAndReportedOncePerEpisode) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held lines" : "lines written at once");
        Watched w;
        w.t.ctx.model.settings.MaxLogFileSize = 0;  // the log never rotates
        const QString eventLog = w.t.path(QStringLiteral("Eventlog.txt"));
        // The event log larger than the error log will grow meanwhile.
        for (int i = 0; i < 40; ++i)
            LogIPMessage(w.t.logs, QStringLiteral("Before %1").arg(i), QStringLiteral("10.0.0.7"));
        const qint64 before = QFileInfo(eventLog).size();
        {
            // Room for half a line.
            const ScopedFileSizeLimit limit(before + 40);
            if (held) w.t.ctx.logFiles.Hold();
            for (int i = 0; i < 10; ++i)
                LogIPMessage(w.t.logs, QStringLiteral("Lost %1").arg(i), QStringLiteral("10.0.0.7"));
            if (held) w.t.ctx.logFiles.Release();
            EXPECT_EQ(QFileInfo(eventLog).size(), before) << "the half line is taken back";
        }
        LogIPMessage(w.t.logs, QStringLiteral("After"), QStringLiteral("10.0.0.7"));

        // Every line of the log whole, and the next one after the last whole one.
        const QStringList entries = linesOf(eventLog).mid(12);
        ASSERT_EQ(entries.size(), 41);
        for (const QString& line : entries) EXPECT_TRUE(line.startsWith(kFakeClockDate)) << line.toStdString();
        EXPECT_TRUE(entries.last().endsWith(QStringLiteral("After")));
        EXPECT_TRUE(readFile(eventLog).endsWith("After\r\n"));

        // The episode is reported once, at its start, not at every line.
        const QString errors = QString::fromLatin1(readFile(w.t.path(QStringLiteral("Errorlog.txt"))));
        if (held) {
            EXPECT_EQ(errors.count(QStringLiteral("Error Logging IP Message: Error # 75 - File too large")), 1)
                << errors.toStdString();
            EXPECT_EQ(errors.count(QStringLiteral("Retry")), 0) << "a held line is tried once, when it goes out";
        } else {
            // One "Retry" for the episode, with the system's reason.
            EXPECT_EQ(errors.count(QStringLiteral("Retry")), 1) << errors.toStdString();
            EXPECT_EQ(errors.count(QStringLiteral("Retry: Error # 75 - File too large")), 1);
            EXPECT_EQ(errors.count(QStringLiteral("Error Logging IP Message: Error # 75 - File too large")), 1);
        }
        EXPECT_EQ(w.lines().size(), 2) << "cannot write, written again";
    }
}

TEST(LogLines, WithNoDescriptorLeftTheLogsUseTheirReserveAndStandardErrorSaysSoOnce) {
    Watched w;
    const QString errorLog = w.t.path(QStringLiteral("Errorlog.txt"));
    const QString eventLog = w.t.path(QStringLiteral("Eventlog.txt"));
    const QString systemLog = w.t.path(QStringLiteral("Systemlog.txt"));
    {
        const NoDescriptorsLeft none;
        ASSERT_TRUE(none.ok());
        for (int i = 0; i < 3; ++i)
            WriteErrorLog(w.t.logs, QStringLiteral("Checksum %1").arg(i), 0, QStringLiteral("Take"));
        LogIPMessage(w.t.logs, QStringLiteral("Client Connection Refused - No Descriptors Left"),
                     QStringLiteral("None"));
        // The reserve is spent: a third log cannot be opened.
        WriteSystemLog(w.t.logs, 14001, QStringLiteral("Probe"));
    }
    const QStringList errors = linesOf(errorLog).mid(11);
    ASSERT_GE(errors.size(), 3) << readFile(errorLog).toStdString();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(errors[i].endsWith(QStringLiteral("Checksum %1").arg(i))) << i;
    EXPECT_TRUE(linesOf(eventLog).last().endsWith(QStringLiteral("No Descriptors Left")));
    EXPECT_FALSE(QFileInfo::exists(systemLog));
    ASSERT_GE(w.lines().size(), 2) << w.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(w.lines()[0].startsWith(QStringLiteral("cvn-server: no file descriptor left (open file limit ")));
    EXPECT_EQ(w.lines()[1],
              QStringLiteral("cvn-server: cannot write ") + systemLog + QStringLiteral(": Too many open files"));

    // Descriptors are free again: the next line takes the reserve back and
    // ends the episode.
    WriteSystemLog(w.t.logs, 14001, QStringLiteral("Probe"));
    EXPECT_TRUE(QFileInfo::exists(systemLog));
    EXPECT_EQ(w.lines().size(), 4) << w.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(w.lines().contains(QStringLiteral("cvn-server: file descriptors available again")));
    EXPECT_TRUE(w.lines().contains(QStringLiteral("cvn-server: ") + systemLog + QStringLiteral(" written again")));
}
