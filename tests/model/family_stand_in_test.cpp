/*
 * Checks how a switcher family behaves whose messages are not decoded yet: set-up fills the counts
 * and request masks, the decoder throws away received bytes one unit at a time, and the senders
 * only log that the family is not supported. The table returned by Families() wraps the family's
 * methods in functions that take a context, so that most tests here can loop over it. What
 * happened is read back from the model in the context and from the error log file.
 */
#include <gtest/gtest.h>

#include <functional>

#include "server/server_context.h"
#include "switchers/saldin/saldin.h"
#include "support/test_support.h"
#include "model/messages/takes.h"
#include "model/state_picture.h"

namespace {

// Reads the whole log file of one context, so a count taken from it covers all calls made on that
// context so far.
QString ErrorLog(const TestContext& t) { return QString::fromLatin1(readFile(t.path(QStringLiteral("Errorlog.txt")))); }

// The functions take only a context, which hides the differing arguments of the family methods.
// The single channels value is expected for inputs, outputs, crosspoint map and inhibit maps
// alike, and word1 for the first word of both request masks.
struct Family {
    const char* name;
    std::function<void(ServerContext&)> setup;
    std::function<void(ServerContext&)> decode;
    std::function<void(ServerContext&)> someSender;
    std::function<void(ServerContext&)> otherSender;
    int channels;
    int pollRetryLimit;
    quint32 word1;
};

// One object serves all tests here and lives across them; the model and io it works on are passed
// in with each call. At namespace scope the lambdas can use it without a capture.
SaldinFamily saldin;

std::vector<Family> Families() {
    return {
        {"Saldin", [](ServerContext& c) { saldin.SetupState(c.model); },
         [](ServerContext& c) { saldin.DecodeSwitcherMessage(c.model, c.io); },
         [](ServerContext& c) { saldin.Take(c.model, c.io, 1, 2, 4, kTakeNoGain); },
         [](ServerContext& c) { saldin.Poll(c.model, c.io); }, 32, 15, 0x00007FC0},
    };
}

}  // namespace

TEST(FamilyStandIns, SetUpCountsRetryLimitAndOnlyTheFirstRequestWord) {
    for (const Family& f : Families()) {
        for (const bool beta : {false, true}) {
            TestContext t;
            t.ctx.model.BetaBuild = beta;
            InitTolvexTables(t.ctx.model);  // a Tolvex set-up before, as when the operator changes the type
            f.setup(t.ctx);
            const StatePicture& s = t.ctx.model.state;
            EXPECT_EQ(s.InputCount, f.channels) << f.name;
            EXPECT_EQ(s.OutputCount, f.channels) << f.name;
            EXPECT_EQ(s.CrosspointMap.size(), static_cast<size_t>(f.channels)) << f.name;
            EXPECT_EQ(s.InhibitMaps.OutputCount(), f.channels) << f.name;
            // A beta build waits a hundred times longer: for Saldin the limit of 15 becomes 1500.
            EXPECT_EQ(s.PollRetryLimit, beta ? f.pollRetryLimit * 100 : f.pollRetryLimit) << f.name;
            RequestMasks& m = t.ctx.model.requests;
            EXPECT_EQ(m.InfoRequestMask1, f.word1) << f.name;
            EXPECT_EQ(m.AllRequestMask1, f.word1) << f.name;
            // Codes left from the Tolvex set-up would go out as Tolvex
            // advanced requests and keep the state from ever completing.
            for (int w = 2; w <= 5; ++w) {
                EXPECT_EQ(InfoRequestWord(m, w), 0u) << f.name << " word " << w;
                EXPECT_EQ(AllRequestWord(m, w), 0u) << f.name << " word " << w;
            }
        }
    }
}

TEST(FamilyStandIns, DecodersDropOneUnitPerCallWithALine) {
    for (const Family& f : Families()) {
        TestContext t;
        // Holds four units in a row: 01 02 comes before any start byte, FE to FF is a whole
        // message of 6 bytes, F4 is followed at once by another start byte and so stands alone,
        // and E7 05 has no closing FF yet.
        t.ctx.model.SwitcherRxBuffer = bytes({0x01, 0x02, 0xFE, 0x01, 0x02, 0x03, 0x06, 0xFF, 0xF4, 0xE7, 0x05});
        f.decode(t.ctx);
        EXPECT_EQ(hex(t.ctx.model.SwitcherRxBuffer), "FE 01 02 03 06 FF F4 E7 05") << f.name << ": the fragment";
        f.decode(t.ctx);
        EXPECT_EQ(hex(t.ctx.model.SwitcherRxBuffer), "F4 E7 05") << f.name << ": the whole message";
        f.decode(t.ctx);
        EXPECT_EQ(hex(t.ctx.model.SwitcherRxBuffer), "E7 05") << f.name << ": the single byte";
        f.decode(t.ctx);
        EXPECT_EQ(hex(t.ctx.model.SwitcherRxBuffer), "E7 05") << f.name << ": an incomplete message waits";

        const QString log = ErrorLog(t);
        const QString where = QString::fromLatin1(f.name) + QStringLiteral(" Switcher");
        // Four calls but three lines: the call that finds only the incomplete message neither
        // drops nor logs anything.
        EXPECT_EQ(log.count(where), 3) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Not Decoded Yet - Fragment, 2 Bytes Dropped"))) << f.name;
        EXPECT_TRUE(log.contains(QStringLiteral("Not Decoded Yet - Message 0xFE, 6 Bytes Dropped"))) << f.name;
        EXPECT_TRUE(log.contains(QStringLiteral("Not Decoded Yet - Message 0xF4, 1 Bytes Dropped"))) << f.name;
    }
}

TEST(FamilyStandIns, AnIncompleteMessageThatOutgrowsTheLimitIsEmptied) {
    TestContext t;
    // Without a closing FF this message would wait for ever, so the buffer needs a limit. The
    // start byte and 400000 data bytes make the 400001 bytes that the log line reports.
    t.ctx.model.SwitcherRxBuffer = bytes({0xFE}) + QByteArray(400000, '\x01');
    saldin.DecodeSwitcherMessage(t.ctx.model, t.ctx.io);
    EXPECT_TRUE(t.ctx.model.SwitcherRxBuffer.isEmpty());
    EXPECT_TRUE(ErrorLog(t).contains(QStringLiteral("Incomplete Message 0xFE, 400001 Bytes Dropped")));
}

TEST(FamilyStandIns, SendersSendNothingAndSayOnceThatTheFamilyIsNotSupported) {
    for (const Family& f : Families()) {
        TestContext t;
        f.someSender(t.ctx);
        f.otherSender(t.ctx);
        // Repeats the first sender after the other one, so the count of one below shows that the
        // notice is not given again per call or per sender. The line names the Take because that
        // was called first.
        f.someSender(t.ctx);
        const QString log = ErrorLog(t);
        EXPECT_EQ(log.count(QStringLiteral("Switcher Family Not Supported Yet")), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("(Send") + QString::fromLatin1(f.name) + QStringLiteral("Take)")));
    }
}
