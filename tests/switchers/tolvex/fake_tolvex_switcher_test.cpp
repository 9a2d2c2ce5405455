// The fake switcher against a plain socket client; what it answers is fed to
// the frame reader as the switcher link would feed it.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpSocket>

#include "base/bytes.h"
#include "support/command_frame.h"
#include "support/test_support.h"
#include "switchers/tolvex/builders.h"
#include "support/fake_tolvex_switcher.h"
#include "switchers/tolvex/frame_reader.h"

namespace {

const QByteArray kVersion = frame(0xE5, {0x30, 0x32, 0x2E, 0x30, 0x33});
const QByteArray kAlphas =
    frame(0xFC, {0x14, 0x08, 0x01, 0x00, 0x00, 0x00, 'O', 'u', 't', ' ', '1', ' ', ' ', ' ', 0, 0});
const QByteArray kMap = frame(0xF6, {0x4A, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
const QByteArray kSilence = frame(0xCB, {0x00, 0x00, 0x00});

struct FakeTolvexLink {
    FakeTolvexSwitcher fake;
    QTcpSocket client;
    TestContext t;

    FakeTolvexLink() {
        client.connectToHost(QHostAddress::LocalHost, fake.port());
        EXPECT_TRUE(fake.waitForConnection());
        EXPECT_TRUE(fake.waitFor([this] { return client.state() == QAbstractSocket::ConnectedState; }));
    }
    // Sends bytes and collects n answer bytes into the switcher buffer, in
    // whatever pieces the socket delivers them.
    QByteArray exchange(const QByteArray& out, qsizetype n) {
        client.write(out);
        QByteArray in;
        fake.waitFor([&] {
            in += client.readAll();
            return in.size() >= n;
        });
        t.ctx.model.SwitcherRxBuffer += in;
        return in;
    }
    // Runs the frame reader until the buffer is empty, one unit per call.
    void decodeAll() {
        for (int guard = 0; guard < 100 && !t.ctx.model.SwitcherRxBuffer.isEmpty(); ++guard)
            t.ctx.firstContact.decoded(DecodeTolvexMessage(t.ctx.model, t.ctx.io, t.ctx.model.SwitcherRxBuffer));
    }
};

}  // namespace

TEST(FakeTolvexSwitcher, AnswersPollsAndTheReaderResetsTheWatchdog) {
    FakeTolvexLink link;
    link.t.ctx.model.SwitcherLinkFlags[2] = 5;
    EXPECT_EQ(link.exchange(bytes({0xF5}), 1), bytes({0xF4}));
    link.decodeAll();
    EXPECT_EQ(link.t.ctx.model.SwitcherLinkFlags[2], 0);
    EXPECT_EQ(link.fake.pollsAnswered(), 1);

    link.fake.setAnswerPolls(false);
    link.client.write(bytes({0xF5}));
    EXPECT_TRUE(link.fake.waitFor([&] { return link.fake.received().size() == 2; }));
    QString why;
    EXPECT_FALSE(link.fake.verify(&why));  // an unanswered poll is something the test did not plan
    EXPECT_TRUE(why.contains(QStringLiteral("unexpected: F5"))) << why.toStdString();
}

TEST(FakeTolvexSwitcher, AnswersRequestsFromItsScriptedState) {
    FakeTolvexLink link;
    link.fake.setTable(reqVersion, {kVersion});
    link.fake.setTable(reqOutputAlphas, {kAlphas});
    link.fake.setTable(reqCrosspointMap, {kMap, kMap});
    link.fake.setTable(reqSilenceDetectConfig, {kSilence});

    // One table by its code.
    EXPECT_EQ(
        link.exchange(BuildTolvexInfoRequest(RequestWordFor(1, {reqOutputAlphas}), 0, 0, 0x3FFF, 0), kAlphas.size()),
        kAlphas);
    link.t.ctx.model.state.PollRetryLimit = 60;
    link.t.ctx.model.requests.RequestCountdown = 4;
    link.decodeAll();
    EXPECT_EQ(link.t.ctx.model.requests.RequestCountdown, 60);  // the alpha table reached its dispatch entry

    // Everything: the scripted tables of words 1 to 3 in code order, then the
    // advanced request for what words 4 and 5 hold.
    const QByteArray all = kVersion + kMap + kMap + kAlphas;
    EXPECT_EQ(link.exchange(BuildTolvexInfoRequest(1, 0, 0, 0x3FFF, 0), all.size()), all);
    AdvancedRequestEntry e;
    e.RequestCode = reqSilenceDetectConfig;
    EXPECT_EQ(link.exchange(BuildTolvexAdvancedInfoRequest({e}, 1), kSilence.size()), kSilence);
    link.decodeAll();
    EXPECT_TRUE(link.t.ctx.model.SwitcherRxBuffer.isEmpty());

    EXPECT_EQ(link.fake.requestedCodes(), (QList<int>{reqOutputAlphas, 0, reqSilenceDetectConfig}));
    QString why;
    EXPECT_TRUE(link.fake.verify(&why)) << why.toStdString();
}

TEST(FakeTolvexSwitcher, ExpectAndAnswerQueueWithAFinalCheck) {
    FakeTolvexLink link;
    const QByteArray take = BuildTolvexTake(5, 10, 4, 0x3FFF);
    link.fake.expect(take, take);  // a switcher reports the take it made
    link.fake.expectCommand(0xEA);
    EXPECT_EQ(link.exchange(take, take.size()), take);
    link.client.write(BuildTolvexSalvoExecute(2));
    EXPECT_TRUE(link.fake.waitFor([&] { return link.fake.pendingExpectations() == 0; }));
    QString why;
    EXPECT_TRUE(link.fake.verify(&why)) << why.toStdString();

    // Out of order, damaged and missing traffic all fail the final check.
    link.fake.expect(BuildTolvexSalvoExecute(9));
    link.client.write(take);
    QByteArray damaged = BuildTolvexInfoRequest(RequestWordFor(1, {reqVersion}), 0, 0, 0x3FFF, 0);
    damaged[damaged.size() - 2] = static_cast<char>(damaged[damaged.size() - 2] ^ 0x01);
    link.client.write(damaged);
    EXPECT_TRUE(link.fake.waitFor([&] { return link.fake.received().size() == 4; }));
    EXPECT_FALSE(link.fake.verify(&why));
    EXPECT_TRUE(why.contains(QStringLiteral("unexpected: FE 04 00 05 00 0A 00 13 FF"))) << why.toStdString();
    EXPECT_TRUE(why.contains(QStringLiteral("damaged (check byte")));
    EXPECT_TRUE(why.contains(QStringLiteral("expected, never received: EA 00 09 00 09 FF")));
}

TEST(FakeTolvexSwitcher, FramesSplitAcrossWritesAreReassembled) {
    FakeTolvexLink link;
    const QByteArray take = BuildTolvexTake(5, 10, 4, 1024);
    link.fake.expect(take, bytes({0xF4}));
    link.client.write(take.left(3));
    link.client.flush();
    EXPECT_TRUE(link.fake.waitFor([&] { return link.client.bytesToWrite() == 0; }));
    EXPECT_EQ(link.exchange(take.mid(3), 1), bytes({0xF4}));
    QString why;
    EXPECT_TRUE(link.fake.verify(&why)) << why.toStdString();
}
