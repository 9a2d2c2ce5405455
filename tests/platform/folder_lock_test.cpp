// The program folder's lock on real files in a temporary folder: who a
// second taker finds holding it while the holder is between its lock and its
// record, and what keep() does when the lock file or the folder changes
// under the holder. Two locks of one process exclude each other as two
// processes do (each opens the file anew).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "platform/folder_lock.h"
#include "support/test_support.h"
#include "support/write_file.h"

namespace {

QString Record(pid_t pid, const char* kind) { return QString::number(pid) + QLatin1Char(' ') + QLatin1String(kind); }

}  // namespace

// A holder that has its lock but has not written its record yet: the file
// still names the process that held the folder before (a server that
// ended), or nothing. The taker waits for the holder's record and names it
// as what it is, not as a bare process.
TEST(FolderLock, ATakerNamesAHolderBetweenItsLockAndItsRecordAsWhatItIs) {
    for (const QByteArray& before : {QByteArray("4194999 server\n"), QByteArray()}) {
        SCOPED_TRACE(before.isEmpty() ? "an empty file" : "a record of a process that ended");
        QTemporaryDir folder;
        const QString path = folder.filePath(QLatin1String(kFolderLockFileName));
        writeFile(path, before);
        const int held = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        std::thread holder([held] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const QByteArray record = QByteArray::number(static_cast<qlonglong>(::getpid())) + " server\n";
            ASSERT_EQ(::ftruncate(held, 0), 0);
            ASSERT_EQ(::pwrite(held, record.constData(), static_cast<size_t>(record.size()), 0), record.size());
        });
        FolderLock taker;
        const FolderLock::Outcome outcome = taker.take(folder.path() + QLatin1Char('/'), FolderLock::Holder::Server);
        holder.join();
        ::close(held);
        EXPECT_EQ(outcome, FolderLock::Outcome::HeldByOther);
        EXPECT_EQ(taker.holder(), ::getpid());
        EXPECT_EQ(taker.holderKind(), FolderLock::Holder::Server);
        EXPECT_EQ(FolderHolderText(taker), QStringLiteral("the running server, process ") +
                                               QString::number(::getpid()) + QStringLiteral(" (cvn-server.lock)"));
    }
}

// keep() while the lock file or the folder changes under the holder: the lock
// is taken again on the file at the name, or the process that took the
// folder meanwhile is named.
TEST(FolderLock, KeepTakesTheLockAgainWhenItsFileOrFolderIsMadeAnew) {
    struct Case {
        const char* what;
        std::function<void(const QString& folder, FolderLock& other)> change;
        FolderLock::Outcome outcome;
        bool takenAgain;
        QString record;  // in the lock file afterwards
    };
    const QString own = Record(::getpid(), "server");
    const QString lockName = QLatin1String(kFolderLockFileName);
    const Case cases[] = {
        {"nothing changed", [](const QString&, FolderLock&) {}, FolderLock::Outcome::Held, false, own},
        {"the lock file removed",
         [&](const QString& folder, FolderLock&) { ASSERT_TRUE(QFile::remove(folder + lockName)); },
         FolderLock::Outcome::Held, true, own},
        {"the folder removed and made again",
         [](const QString& folder, FolderLock&) {
             ASSERT_TRUE(QDir(folder).removeRecursively());
             ASSERT_TRUE(QDir().mkpath(folder));
         },
         FolderLock::Outcome::Held, true, own},
        {"the lock file removed and a password command took the folder meanwhile",
         [&](const QString& folder, FolderLock& other) {
             ASSERT_TRUE(QFile::remove(folder + lockName));
             ASSERT_EQ(other.take(folder, FolderLock::Holder::PasswordCommand), FolderLock::Outcome::Held);
         },
         FolderLock::Outcome::HeldByOther, true, Record(::getpid(), "set-password")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString folder = dir.path() + QLatin1Char('/');
        FolderLock lock;
        ASSERT_EQ(lock.take(folder, FolderLock::Holder::Server), FolderLock::Outcome::Held);
        FolderLock other;
        c.change(folder, other);
        EXPECT_EQ(lock.keep(folder, FolderLock::Holder::Server), c.outcome);
        EXPECT_EQ(lock.takenAgain(), c.takenAgain);
        EXPECT_EQ(QString::fromLatin1(readFile(folder + lockName)).trimmed(), c.record);
        if (c.outcome == FolderLock::Outcome::HeldByOther) {
            EXPECT_EQ(lock.holderKind(), FolderLock::Holder::PasswordCommand);
        }
        // Held: a second taker is refused.
        if (c.outcome == FolderLock::Outcome::Held) {
            FolderLock second;
            EXPECT_EQ(second.take(folder, FolderLock::Holder::Server), FolderLock::Outcome::HeldByOther);
        }
    }

    // The folder gone: nothing to lock, with the system's reason; back, it is
    // held again.
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    FolderLock lock;
    ASSERT_EQ(lock.take(folder, FolderLock::Holder::Server), FolderLock::Outcome::Held);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_EQ(lock.keep(folder, FolderLock::Holder::Server), FolderLock::Outcome::Failed);
    EXPECT_EQ(lock.reason(), QStringLiteral("No such file or directory"));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(lock.keep(folder, FolderLock::Holder::Server), FolderLock::Outcome::Held);
    EXPECT_EQ(QString::fromLatin1(readFile(folder + lockName)).trimmed(), own);
}
