/*
 * Checks a version comparison and the waits that run on a clock. The comparison takes an event log
 * beside its two texts, so the cases look at the answer and at the error lines left behind. The
 * wait tests read time from the clock of a TestContext, and the last one queues a Qt timer to see
 * whether a wait lets events run.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include "base/waits.h"
#include "support/error_lines.h"
#include "support/recording_ports.h"
#include "support/test_support.h"

TEST(IsVersionNewer, ComparesDottedFieldsFromTheLeft) {
    struct Case {
        const char* version;
        const char* threshold;
        bool newer;
    } cases[] = {
        {"02.03.0001", "02.02.9999", true},
        {"01.09.0000", "02.02.9999", false},  // the first field decides
        {"02.02.9999", "02.02.9999", false},
        {"02.03.0000", "02.03.0000", false},
        {"02.02.9999", "02.03.0000", false},
        {"02.03.0000", "02.02.9999", true},
        {"03.00.0000", "02.99.9999", true},
        {"02.02.9999.1", "02.02.9999", true},  // longer text
        {"2.2.9999", "02.02.9999", false},     // shorter text, same value
        {"2.3.0", "02.02.9999", true},
        {"1.2.3.4", "1.2.3.5", false},  // fourth field: the rest as a whole
        {"1.2.3.6", "1.2.3.5", true},
        {"02.03.0001x", "02.03.0000x", true},  // leading digits only
        {"", "01.00.9999", false},
        {"", "", false},
        {"1", "", true},  // longer than an empty threshold
    };
    // A new log for each case keeps an error line of one comparison out of the next. Empty texts
    // and trailing letters must leave none either.
    for (const auto& c : cases) {
        QStringList calls;
        RecordingEventLog log(calls);
        EXPECT_EQ(IsVersionNewer(log, QLatin1String(c.version), QLatin1String(c.threshold)), c.newer)
            << c.version << " vs " << c.threshold;
        EXPECT_TRUE(ErrorLines(log).isEmpty()) << c.version;
    }
}

// A text with one dot or none gives error 5, and a first field of 99999 gives error 6. The answer
// is false each time, so a caller can tell bad text from an older version only by the log.
TEST(IsVersionNewer, MalformedTextIsADataErrorAndNotNewer) {
    struct Case {
        const char* version;
        const char* threshold;
        const char* error;
    } cases[] = {
        {"2", "01.00.9999", "Error checking Switcher Version: Error # 5 - Invalid procedure call or argument"},
        {"02.03", "02.02.9999", "Error checking Switcher Version: Error # 5 - Invalid procedure call or argument"},
        {"99999.0.0", "01.00.9999", "Error checking Switcher Version: Error # 6 - Overflow"},
    };
    for (const auto& c : cases) {
        QStringList calls;
        RecordingEventLog log(calls);
        EXPECT_FALSE(IsVersionNewer(log, QLatin1String(c.version), QLatin1String(c.threshold))) << c.version;
        EXPECT_TRUE(HasErrorLine(log, QStringLiteral("Data Error"), QLatin1String(c.error)))
            << ErrorLog(log).toStdString();
    }
}

TEST(Waits, DelayElapsesOnlyAfterMoreThanTheWait) {
    TestContext t;
    const qint64 start = t.clock.nowMs();
    t.clock.advance(50);
    EXPECT_FALSE(DelayElapsed(t.clock, start, 50));
    t.clock.advance(1);
    EXPECT_TRUE(DelayElapsed(t.clock, start, 50));
    EXPECT_TRUE(DelayElapsed(t.clock, start, 0));
}

TEST(Waits, BlockingWaitRunsNoEventsAndYieldingWaitServesThem) {
    TestContext t;
    QStringList calls;
    RecordingEventLog log(calls);
    int ran = 0;
    // Queued before both waits and fired once. The blocking wait has to come first: after a
    // yielding one the timer would be spent, and an unchanged count would prove nothing.
    QTimer::singleShot(0, QCoreApplication::instance(), [&] { ++ran; });

    qint64 start = t.clock.nowMs();
    WaitMilliseconds(t.clock, log, 50, false);
    EXPECT_GT(t.clock.nowMs() - start, 50);
    EXPECT_EQ(ran, 0);

    start = t.clock.nowMs();
    WaitMilliseconds(t.clock, log, 20, true);
    EXPECT_GT(t.clock.nowMs() - start, 20);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(ErrorLines(log).isEmpty());
}
