// The switcher's error messages, notices, module-upgrade and memory data,
// and who receives them and the tables of the other report decoders.
#include <gtest/gtest.h>

#include <QDateTime>
#include <algorithm>
#include <set>

#include "label_recording.h"
#include "model/request_masks.h"
#include "switchers/tolvex/decoders.h"

using namespace label_test;

namespace {

// Frame and slot go in counted from zero, while the log shows both one higher: frame 0, slot 2
// comes out as "F:1 S:03". The text length stands before the text because the code follows
// directly after it, so a wrong length would also shift where the code is read.
QByteArray ErrorFrame(int frame, int slot, const QByteArray& text, int code) {
    return Frame(0xB0).u7(0).u7(frame).u7(slot).u7(static_cast<int>(text.size())).text(text).u14(code).done();
}

// The value count is taken from the list, so a notice built here always agrees with itself; an
// empty list gives a count of 0 and nothing after it. A notice whose count is wrong has to be
// built by hand with Frame.
QByteArray Notice(int code, std::initializer_list<int> values) {
    Frame f(0xA4);
    f.u14(code).u14(static_cast<int>(values.size()));
    for (int v : values) f.u14(v);
    return f.done();
}

}  // namespace

// Members are initialised in the order they are declared, and each needs the one before: ctx
// refers into t, and out is built on ctx. Keep that order.
struct EventReports : ::testing::Test {
    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingDecoderPorts out{ctx};

    // Mid-morning and not the last day of the month, so the seconds a test advances cross neither
    // midnight nor a month's end unless it sets another time itself.
    void SetUp() override { setTime(QDate(2016, 2, 26), QTime(10, 0, 0)); }
    // The wall clock now reads date and time.
    void setTime(const QDate& date, const QTime& time) {
        // The time already run on the test clock is taken off first, because it counts on top of
        // the wall time set here. With 30,000 ms run, asking for 10:00:00 sets 09:59:30, which
        // then reads as 10:00:00.
        t.clock.setWall(QDateTime(date, time).addMSecs(-t.clock.nowMs()));
    }
    void error(const QByteArray& m) { DecodeTolvexErrorMessage(ctx.model, out.io, m); }
    void notice(const QByteArray& m) { DecodeTolvexNotice(ctx.model, out.io, m); }
    // The switcher-error and system-log lines written so far.
    QStringList logged() const {
        // Built anew from all recorded calls each time, in call order, so clearing out.calls also
        // empties this list. Other recorded calls are left out by their prefix.
        QStringList lines;
        for (const QString& c : out.calls)
            if (c.startsWith(QLatin1String("switcher error")) || c.startsWith(QLatin1String("system"))) lines << c;
        return lines;
    }
};

// The minute runs from the last logged message, not from the last one received. The third step
// comes 31 s after a dropped repeat but 61 s after the logged one, and is written; if a dropped
// repeat restarted the window, it would be missing.
TEST_F(EventReports, AnErrorIsLoggedByItsKindAndARepeatWithinAMinuteIsDropped) {
    const QByteArray psu = ErrorFrame(0, 2, "PSU", 15001);
    const QString psuLine = QStringLiteral("switcher error 15001 F:1 S:03 PSU");
    // The fifth and sixth steps follow without any delay and differ from the step before in slot
    // only, then in frame only, so either difference alone makes a new error.
    struct Step {
        // Counted from the step before, not from the start of the test.
        int afterSeconds;
        QByteArray message;
        QString line;  // empty: dropped
    } steps[] = {
        {0, psu, psuLine},
        {30, psu, {}},       // 30 s after the logged one
        {31, psu, psuLine},  // 61 s after it: logged, the window starts again
        {30, psu, {}},
        {0, ErrorFrame(0, 3, "PSU", 15001), QStringLiteral("switcher error 15001 F:1 S:04 PSU")},  // another slot
        {0, ErrorFrame(1, 3, "PSU", 15001), QStringLiteral("switcher error 15001 F:2 S:04 PSU")},
        {0, ErrorFrame(0, 0, "Mode", 14001), QStringLiteral("system 14001 F:1 S:01 Mode")},  // operational:
        {0, ErrorFrame(0, 0, "Mode", 14001), QStringLiteral("system 14001 F:1 S:01 Mode")},  // never dropped
    };
    // Grows with the steps and is compared whole after each one, so a dropped message must add
    // nothing and a logged one exactly one line.
    QStringList expected;
    for (const Step& s : steps) {
        t.clock.advance(s.afterSeconds * 1000);
        error(s.message);
        if (!s.line.isEmpty()) expected << s.line;
        EXPECT_EQ(logged(), expected) << s.afterSeconds;
    }
    EXPECT_TRUE(out.events.isEmpty());  // no event line
}

TEST_F(EventReports, TheRepeatWindowReachesPastMidnightButNotIntoTheNextMonth) {
    // The gaps are 40 s, 80 s, 40 s and 24 h 30 s. The third is as short as the first but crosses
    // into February, and is logged. The last differs by only 30 s in time of day, so the date must
    // count as well.
    struct Case {
        QDate firstDate;
        QTime firstTime;
        QDate againDate;
        QTime againTime;
        bool logged;
    } cases[] = {
        {QDate(2016, 2, 26), QTime(23, 59, 50), QDate(2016, 2, 27), QTime(0, 0, 30), false},
        {QDate(2016, 2, 26), QTime(23, 59, 50), QDate(2016, 2, 27), QTime(0, 1, 10), true},
        {QDate(2016, 1, 31), QTime(23, 59, 50), QDate(2016, 2, 1), QTime(0, 0, 30), true},
        {QDate(2016, 2, 26), QTime(23, 0, 0), QDate(2016, 2, 27), QTime(23, 0, 30), true},  // a day later
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.againTime.toString().toStdString());
        // Every case sends the same error, so without this the first message would be compared
        // with the one left by the case before.
        ctx.model.lastSwitcherError = {};
        out.calls.clear();
        setTime(c.firstDate, c.firstTime);
        error(ErrorFrame(0, 0, "Fan", 15020));
        setTime(c.againDate, c.againTime);
        error(ErrorFrame(0, 0, "Fan", 15020));
        // The first message is always written; the second adds a line only when it is not taken as
        // a repeat.
        EXPECT_EQ(logged().size(), c.logged ? 2 : 1);
    }
}

TEST_F(EventReports, AnErrorNotWrittenStillCountsAsTheLastOne) {
    // Switched off: written nowhere, but it is the last error.
    ctx.model.settings.LogSwitcherErrors = false;
    error(ErrorFrame(0, 0, "Fan", 15020));
    ctx.model.settings.LogSwitcherErrors = true;
    // Ten seconds is well inside the minute, so the second error is dropped as a repeat of one
    // that was never written.
    t.clock.advance(10000);
    error(ErrorFrame(0, 0, "Fan", 15020));
    EXPECT_TRUE(logged().isEmpty());

    // A beta build drops two codes without a trace.
    ctx.model.BetaBuild = true;
    // Neither code matches the remembered 15020, so the repeat rule cannot be what keeps these two
    // out of the log.
    error(ErrorFrame(0, 0, "Sync", 15130));
    error(ErrorFrame(0, 0, "Sync", 15115));
    EXPECT_TRUE(logged().isEmpty());
    // The two dropped codes were not remembered either: the last error is still the fan's.
    EXPECT_EQ(ctx.model.lastSwitcherError.LastSwitcherErrorCode, 15020);
}

TEST_F(EventReports, ADamagedOrMisSizedErrorMessage) {
    AddClients(ctx);
    // A wrong length is reported and the error logged all the same.
    QByteArray longer = Frame(0xB0).u7(0).u7(0).u7(0).u7(2).text("AB").u14(15001).longer(1);
    error(longer);
    EXPECT_TRUE(HasErrorLine(out.log, "Error Message", "Length Error"));
    EXPECT_EQ(logged(), QStringList{"switcher error 15001 F:1 S:01 AB"});
    EXPECT_EQ(out.passes.size(), 1u);

    // A bad checksum: the line, nothing passed on, nothing logged, nothing asked.
    out.calls.clear();
    error(Frame(0xB0).u7(0).u7(0).u7(0).u7(2).text("CD").u14(15002).damaged());
    EXPECT_TRUE(HasErrorLine(out.log, "Error Message", "Tolvex Check Sum Error"));
    // Still the one pass from the message before, since only out.calls was cleared.
    EXPECT_EQ(out.passes.size(), 1u);
    EXPECT_TRUE(out.calls.isEmpty()) << out.calls.join(", ").toStdString();

    // Shorter than its text: the trap's line.
    error(Frame(0xB0).u7(0).u7(0).u7(0).u7(40).text("EF").done());
    // The length field promises 40 characters but only two follow, so reading runs past the end.
    // This line comes under another heading than the length and checksum errors above.
    EXPECT_TRUE(HasErrorLine(out.log, "Switcher Message Error", "Error Receiving Error"));
}

TEST_F(EventReports, NoticesAreLoggedByCodeAndAnUpgradeFailureEndsTheHold) {
    // For code 125 the first value picks the wording: 11, 10, 1 and 0 have their own, while any
    // other value, or none, gives the status text of the last two such rows. Code 90 has no
    // wording of its own and gets the bare title. Of these codes only 70 ends the hold; 80 also
    // speaks of a failed upgrade but leaves it on.
    struct Case {
        QByteArray message;
        QString text;
        bool holdAfter;
    } cases[] = {
        {Notice(50, {}), "Notification Message (Packet OK)", true},
        {Notice(60, {}), "Notification Message (Resend Packet)", true},
        {Notice(80, {}), "Notification Message (Upgrade Failed- Send Crosspoint Map)", true},
        {Notice(70, {}), "Notification Message (Upgrade Failed)", false},
        {Notice(125, {11}), "Notification Message (MCU Restore - started)", true},
        {Notice(125, {10, 3}), "Notification Message (MCU Restore - ended)", true},
        {Notice(125, {1}), "Notification Message (MCU Restore - status active)", true},
        {Notice(125, {0}), "Notification Message (MCU Restore - status inactive)", true},
        {Notice(125, {7}), "Notification Message (MCU Restore - status unkown)", true},
        {Notice(125, {}), "Notification Message (MCU Restore - status unkown)", true},
        {Notice(90, {4}), "Notification Message", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Set again for each case, because code 70 clears it and the cases after it expect it
        // still on.
        ctx.model.ModuleUpgradeActive = true;
        out.events.clear();
        notice(c.message);
        EXPECT_EQ(out.events, QStringList{c.text});
        EXPECT_EQ(ctx.model.ModuleUpgradeActive, c.holdAfter);
    }

    // A notice shorter than its values ends in the trap, before its effect.
    ctx.model.ModuleUpgradeActive = true;
    out.events.clear();
    notice(Frame(0xA4).u14(70).u14(3).done());
    // Code 70 would have ended the hold, so the flag still being set shows that the three
    // announced values are read before the notice takes effect.
    EXPECT_TRUE(ctx.model.ModuleUpgradeActive);
    EXPECT_TRUE(out.events.isEmpty());
    EXPECT_TRUE(HasErrorLine(out.log, "Switcher Message Error", "Error Receiving Notice"));
}

TEST_F(EventReports, ModuleUpgradeAndMemoryDataArePassedOnWhole) {
    DecodeTolvexModuleUpgrade(ctx.model, out.io, Frame(0xA5).u7(1).u7(2).done());
    EXPECT_TRUE(out.events.isEmpty());
    DecodeTolvexMemoryData(ctx.model, out.io, Frame(0xA3).u7(3).done());
    EXPECT_EQ(out.events, QStringList{"Memory Data"});
    DecodeTolvexMemoryData(ctx.model, out.io, Frame(0xA3).u7(3).damaged());
    DecodeTolvexModuleUpgrade(ctx.model, out.io, Frame(0xA5).u7(1).damaged());
    EXPECT_TRUE(HasErrorLine(out.log, "Memory Data", "Tolvex Check Sum Error"));
    EXPECT_TRUE(HasErrorLine(out.log, "Module Upgrade", "Tolvex Check Sum Error"));
    // Not cleared since the intact message, so the single entry is that one's and the damaged
    // message added none.
    EXPECT_EQ(out.events, QStringList{"Memory Data"});
}

// Who receives each report and each table message, with the link and the
// state as they are; a receiver's pending bit of the kind goes.
TEST_F(EventReports, ReportsAndTablesReachTheirClients) {
    constexpr int kMemoryRecall = kSlotCount + 1;
    struct Case {
        const char* what;
        QByteArray message;
        TolvexDecoder decoder;
        // Link and state are set separately, so a row can show which of the two its decoder goes
        // by: a module upgrade is passed on with the link down once the state is complete,
        // automation events with the link up while it is not.
        bool linkUp;
        bool ready;
        std::set<int> receivers;
        int clearedCode;  // on the receivers, -1: none
    } cases[] = {
        // clang-format off
        {"error, any state", ErrorFrame(0, 0, "X", 15001), &DecodeTolvexErrorMessage, false, false,
         {kKvt, kKvtAsking, kRestoring}, -1},
        {"notice, any state", Notice(50, {}), &DecodeTolvexNotice, false, false, {kKvt, kKvtAsking, kRestoring}, -1},
        {"module upgrade, state complete", Frame(0xA5).u7(0).done(), &DecodeTolvexModuleUpgrade, false, true,
         {kKvt, kKvtAsking, kRestoring}, -1},
        {"module upgrade, state incomplete", Frame(0xA5).u7(0).done(), &DecodeTolvexModuleUpgrade, true, false, {}, -1},
        {"memory data, any state", Frame(0xA3).u7(0).done(), &DecodeTolvexMemoryData, false, false,
         {kKvt, kKvtAsking, kRestoring, kMemoryRecall}, -1},
        {"LVDS map, any state", Frame(0xE6).u7(0).u7(0).u14(0).u14(0).done(), &DecodeTolvexLVDSMap, false, false,
         {kKvt, kKvtAsking, kRestoring}, -1},
        {"location mutes, state complete", Frame(0xDD).u7(0).u14(1).u14(0).u7(0).done(), &DecodeTolvexLocationMutes,
         false, true, {kKvt, kKvtAsking, kRestoring}, reqLocationMutes},
        {"location mutes, state incomplete", Frame(0xDD).u7(0).u14(1).u14(0).u7(0).done(), &DecodeTolvexLocationMutes,
         true, false, {}, -1},
        {"automation events, link up", Frame(0xD8).u7(0).u7(16).u14(0).done(), &DecodeTolvexAutomationEvents, true,
         false, {kKvtAsking, kRestoring}, reqAutomationEvents},
        {"automation events, link down", Frame(0xD8).u7(0).u7(16).u14(0).done(), &DecodeTolvexAutomationEvents, false,
         true, {}, -1},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh context for each row, since a decoder may clear pending bits and change tables
        // that the next row would otherwise start from.
        TestContext each;
        RecordingDecoderPorts ports(each.ctx);
        // Rows that clear nothing still need a bit to watch; the automation events bit is used and
        // must stay pending.
        const int code = c.clearedCode >= 0 ? c.clearedCode : reqAutomationEvents;
        AddClients(each.ctx, {code});
        // One more client than AddClients provides, in use and admitted, so its absence from every
        // row but memory data comes down to its type.
        ClientInfo recall;
        recall.InUse = recall.Admitted = true;
        recall.ClientType = ctMemoryRecall;
        each.ctx.model.ClientTable.push_back(recall);
        each.ctx.model.ClientSlotCount = kMemoryRecall;
        // Set before the resize, so that the tables are made for four outputs before a decoder
        // writes to them.
        each.ctx.model.state.OutputCount = 4;
        ResizeTolvexTables(each.ctx.model);
        each.ctx.model.SwitcherLinkFlags[0] = c.linkUp ? 1 : 0;
        each.ctx.model.SwitcherDataReady = c.ready;

        c.decoder(each.ctx.model, ports.io, c.message);

        const std::vector<int> reached = ports.reached();
        // Compared as sets: the order in which clients are reached does not matter, nor does
        // reaching one twice.
        EXPECT_EQ(std::set<int>(reached.begin(), reached.end()), c.receivers);
        EXPECT_EQ(IsClientPending(Client(each.ctx, kKvtAsking), code), c.clearedCode < 0);
        // The client that is not logged in is in no row's receivers, so its bit must survive even
        // where the asking client's is cleared.
        EXPECT_TRUE(IsClientPending(Client(each.ctx, kNotLoggedIn), code));
    }
}
