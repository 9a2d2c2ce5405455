// The switcher's state judged by what came, in every family: the whole
// server against each family's fake switcher, on loopback TCP or a
// pseudo-terminal, the poll cycle driven tick by tick (one second = four
// ticks), the fakes answering polls throughout unless a case says not.
//
// Each case asks when clients are told "ready" (in seconds of the poll
// cycle after the fault), whether every table is the switcher's, how many
// requests the switcher got, and which lines the error log holds.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <functional>
#include <string>

#include "base/bytes.h"
#include "model/client_table.h"
#include "model/request_masks.h"
#include "model/settings.h"
#include "model/state_picture.h"
#include "support/fake_brenfo_switcher.h"
#include "support/fake_saldin_switcher.h"
#include "support/fake_tolvex_full_state.h"
#include "support/fake_tolvex_switcher.h"
#include "support/family_link_server.h"
#include "support/test_support.h"
#include "router_state_checks.h"

namespace {

constexpr int kComPort = 11;
constexpr int kTolvexChannels = 16;
// The goal: ready with the switcher's tables within this many seconds of a
// fault, the switcher answering polls throughout.
constexpr int kReadyWithinSeconds = 15;

enum class Fault {
    PagedCut,    // the answer stops inside the last parts of a table sent in parts
    ByteLost,    // one byte of a part is lost on the way
    CutPolled,   // the answer stops half-way; polls are answered throughout
    Restart,     // whole, then silent for three seconds and back with another state
    SlowLine,    // a long message on a slow line, the switcher starting again on each request
    LatePolls,   // the polls that came during a message answered after it, a switcher tick between
    Echo,        // a peer that sends back what it is sent
    BannerEcho,  // a peer that greets with a text banner, then sends back what it is sent
    SamePlace,   // the answer stops at the same place every time
};

const char* NameOf(Fault f) {
    switch (f) {
    case Fault::PagedCut: return "a table in parts cut in its last parts";
    case Fault::ByteLost: return "a byte lost in a part";
    case Fault::CutPolled: return "a cut, polls answered throughout";
    case Fault::Restart: return "a restart after the state was whole";
    case Fault::SlowLine: return "a long message on a slow line";
    case Fault::LatePolls: return "polls answered after the message they came during";
    case Fault::Echo: return "an echo";
    case Fault::BannerEcho: return "a banner, then an echo";
    case Fault::SamePlace: return "an answer that stops at the same place every time";
    }
    return "";
}

// What a family brings to the table: its fake scripted, the bytes of its
// answer to a request for everything in order, where each fault falls in
// it, and the check of the state picture against the switcher.
template <class Fake>
struct FamilyCase {
    int type;
    std::function<void(Fake&)> script;
    // The frames of the answer to a request for everything, in order.
    std::function<QList<QByteArray>(const Fake&)> answer;
    // Where a fault falls in an answer: one of the last parts of the table
    // sent in parts, a part before them, a table half-way through.
    std::function<bool(const QByteArray&)> lastPart;
    std::function<bool(const QByteArray&)> aPart;
    std::function<bool(const QByteArray&)> halfWay;
    // How many requests for everything one asking is (a Saldin switcher is
    // sent it twice).
    int requestsPerAsk = 1;
    // Another state for the restart.
    std::function<void(Fake&)> change;
    std::function<void(const Fake&, const StatePicture&)> expectState;
};

qint64 SizeOf(const QList<QByteArray>& frames) {
    qint64 n = 0;
    for (const QByteArray& f : frames) n += f.size();
    return n;
}

quint8 CodeOf(const QByteArray& frame) { return static_cast<quint8>(frame[0]); }
// A frame of code whose 14-bit value at pos is value.
bool Is(const QByteArray& f, quint8 code, int pos, int value) {
    return CodeOf(f) == code && f.size() > pos + 1 && (f[pos] & 0x7F) + 128 * (f[pos + 1] & 0x7F) == value;
}

// ---- Tolvex: the crosspoint map in four pages of four outputs.

FakeTolvexSystem TolvexSystem() {
    FakeTolvexSystem system = FakeTolvexSystemOf(kTolvexChannels);
    system.mapPage = 4;
    system.inhibitPage = 4;
    return system;
}

QList<QByteArray> TolvexAnswer(const FakeTolvexSwitcher& sw) {
    QList<QByteArray> out;
    for (const auto& [code, frames] : sw.tables())
        if (code < 84) out += frames;  // words 1 to 3, in code order
    return out;
}

// Another state: every output fed from another source.
QByteArray TolvexMap(int channels, int (*sourceOf)(int, int)) {
    FrameBuilder b(0xF6);
    b.u7(4).u14(channels).u14(0);
    for (int o = 0; o < channels; ++o) b.u14(1).u7(0).u14(sourceOf(o, channels)).u14(1024);
    return b.finish();
}
int OtherSource(int o, int n) { return (o * 5 + 2) % n; }

FamilyCase<FakeTolvexSwitcher> TolvexCase() {
    FamilyCase<FakeTolvexSwitcher> c;
    c.type = swTolvex;
    c.script = [](FakeTolvexSwitcher& sw) { ScriptFullState(sw, TolvexSystem()); };
    c.answer = TolvexAnswer;
    // The third page of the map (outputs 9 to 12), the second (5 to 8), the
    // destination names.
    c.lastPart = [](const QByteArray& f) { return Is(f, 0xF6, 4, 8); };
    c.aPart = [](const QByteArray& f) { return Is(f, 0xF6, 4, 4); };
    c.halfWay = [](const QByteArray& f) { return CodeOf(f) == 0xFC && f[1] == 20; };
    c.change = [](FakeTolvexSwitcher& sw) { sw.setTable(reqCrosspointMap, {TolvexMap(kTolvexChannels, OtherSource)}); };
    c.expectState = [](const FakeTolvexSwitcher& sw, const StatePicture& picture) {
        const bool changed = sw.tables().at(reqCrosspointMap).size() == 1;
        const FakeTolvexSystem system = TolvexSystem();
        for (int o = 0; o < kTolvexChannels; ++o) {
            SCOPED_TRACE("output " + std::to_string(o));
            const int source = changed ? OtherSource(o, kTolvexChannels) : system.sourceOf(o);
            EXPECT_EQ(picture.CrosspointMap[static_cast<size_t>(o)].Source[0], source);
            const QByteArray row = picture.InhibitMaps.Row(o);
            ASSERT_GT(row.size(), o);
            EXPECT_EQ(row[o], '1');
            EXPECT_EQ(row.count('1'), 1);
            EXPECT_EQ(picture.SourceLabelsByNumber[o], QString::fromLatin1(FakeTolvexLabel("Src ", o)));
        }
    };
    return c;
}

// ---- Brenfo and Saldin: one state, shared tables (router_state_checks.h).

FamilyCase<FakeBrenfoSwitcher> BrenfoCase() {
    FamilyCase<FakeBrenfoSwitcher> c;
    c.type = swBrenfo;
    c.script = [](FakeBrenfoSwitcher& sw) { ScriptRouterState(sw.state(), 3); };
    c.answer = [](const FakeBrenfoSwitcher& sw) { return sw.stateFrames(0); };
    // The inhibit rows come last: row 250 of 256, row 100; the destination
    // names.
    const auto row = [](const QByteArray& f, int output) {
        return CodeOf(f) == 0xF8 && f.size() > 2 && f[1] * 16 + f[2] == output;
    };
    c.lastPart = [row](const QByteArray& f) { return row(f, 250); };
    c.aPart = [row](const QByteArray& f) { return row(f, 100); };
    c.halfWay = [](const QByteArray& f) { return CodeOf(f) == 0xFB; };
    c.change = [](FakeBrenfoSwitcher& sw) { ScriptRouterState(sw.state(), 11); };
    c.expectState = [](const FakeBrenfoSwitcher& sw, const StatePicture& p) { ExpectRouterState(sw.state(), p); };
    return c;
}

// A Saldin switcher sends no table in parts: its "parts" are its messages;
// the cut falls inside the last of them (the inhibit map), the lost byte
// inside its crosspoint map.
FamilyCase<FakeSaldinSwitcher> SaldinCase() {
    FamilyCase<FakeSaldinSwitcher> c;
    c.type = swSaldin;
    c.script = [](FakeSaldinSwitcher& sw) { ScriptRouterState(sw.state(), 3); };
    c.answer = [](const FakeSaldinSwitcher& sw) { return sw.stateFrames(); };
    c.lastPart = [](const QByteArray& f) { return CodeOf(f) == 0xF7; };
    c.aPart = [](const QByteArray& f) { return CodeOf(f) == 0xF6; };
    c.halfWay = [](const QByteArray& f) { return CodeOf(f) == 0xFA; };
    c.requestsPerAsk = 2;
    c.change = [](FakeSaldinSwitcher& sw) { ScriptRouterState(sw.state(), 11); };
    c.expectState = [](const FakeSaldinSwitcher& sw, const StatePicture& p) { ExpectRouterState(sw.state(), p); };
    return c;
}

// The lines of the error log that are about the switcher's state or link.
int Lines(const QString& log, const char* text) { return static_cast<int>(log.count(QLatin1String(text))); }

template <class Fake>
class FaultRun {
public:
    using Server = FamilyLinkServer<Fake>;

    FaultRun(const FamilyCase<Fake>& fc, Fault fault)
        : fc_(fc), fault_(fault), s_(fc.type, kComPort, lineOf(fault), false) {
        s_.ctx.headless = true;
        standardError_.open(QIODevice::ReadWrite);
        s_.ctx.standardError = &standardError_;
    }

    void go() {
        if (lineOf(fault_) == Server::Line::Serial && !s_.serialReady) GTEST_SKIP() << "socat is needed";
        fc_.script(s_.sw);
        const QList<QByteArray> answer = fc_.answer(s_.sw);
        auto client = s_.client(ctKVT);
        switch (fault_) {
        case Fault::PagedCut:
        case Fault::CutPolled: {
            s_.sw.loseInAnswer(fault_ == Fault::PagedCut ? fc_.lastPart : fc_.halfWay, Fake::Loss::Rest);
            start();
            EXPECT_EQ(untilReady(), true) << "ready within " << kReadyWithinSeconds << " s of the cut";
            // What is missing is asked again, not everything (a Saldin
            // switcher is asked for everything: it has no other request).
            EXPECT_EQ(asks(), fc_.type == swSaldin ? 2 : 1) << Units();
            EXPECT_EQ(Lines(s_.errorLog(), "though asked again"), 0) << s_.errorLog().toStdString();
            break;
        }
        case Fault::ByteLost:
            s_.sw.loseInAnswer(fc_.aPart, Fake::Loss::OneByte);
            start();
            EXPECT_TRUE(untilReady());
            EXPECT_EQ(Lines(s_.errorLog(), "though asked again"), 0) << s_.errorLog().toStdString();
            break;
        case Fault::Restart: {
            start();
            ASSERT_TRUE(untilReady());
            // Every table in, the late ones too (words 4 and 5 of a Tolvex
            // switcher are not waited for: the countdown asks for them).
            const int limit = 2 * s_.ctx.model.state.PollRetryLimit;
            for (int n = 0; n < limit && !NothingOutstanding(s_.ctx.model.requests); ++n) second();
            ASSERT_TRUE(NothingOutstanding(s_.ctx.model.requests));
            const int before = asks();
            s_.sw.setSwitchedOn(false);
            seconds(3);
            fc_.change(s_.sw);
            s_.sw.setSwitchedOn(true);
            // Asked for everything within five seconds of its return; clients
            // stay ready meanwhile (the picture is the switcher's last).
            int waited = 0;
            while (asks() == before && waited < 5) {
                seconds(1);
                ++waited;
            }
            EXPECT_EQ(asks(), before + 1) << "asked for everything once";
            EXPECT_EQ(client->pollAnswer(), '\xF4');
            EXPECT_TRUE(untilReady());
            for (int i = 0; i < 3; ++i) seconds(1);
            // The crosspoints that changed were sent; where names changed too
            // (Brenfo, Saldin), the client is told once to load again.
            EXPECT_EQ(client->pollAnswer(), fc_.type == swTolvex ? '\xF4' : '\xF1');
            break;
        }
        case Fault::SlowLine: {
            // The line's bytes come in real time; the poll cycle runs four
            // times as fast, a second of it every 250 ms. The longest message
            // takes three of its seconds to arrive; the switcher starts its
            // answer again on every request.
            constexpr qint64 kMsPerSecond = 250;
            qint64 longest = 0;
            for (const QByteArray& f : answer) longest = std::max<qint64>(longest, f.size());
            const qint64 rate = std::max<qint64>(1, longest * 1000 / (3 * kMsPerSecond));
            s_.sw.setLineRate(rate);
            s_.sw.setRestartOnRequest(true);
            start();
            const int inside = s_.sw.requestsInsideMessages();
            // The transfer time in seconds of the poll cycle.
            const double transfer =
                static_cast<double>(SizeOf(answer)) * 1000 / static_cast<double>(rate * kMsPerSecond);
            QElapsedTimer clock;
            clock.start();
            int secondsRun = 0;
            while (!s_.ctx.model.SwitcherDataReady && secondsRun < static_cast<int>(2 * transfer) + 10) {
                second();
                PumpUntil([&] { return clock.elapsed() >= kMsPerSecond * (secondsRun + 1); }, kMsPerSecond);
                ++secondsRun;
            }
            EXPECT_TRUE(s_.ctx.model.SwitcherDataReady);
            EXPECT_LE(secondsRun, static_cast<int>(1.3 * transfer) + 3) << "transfer " << transfer << " s";
            EXPECT_EQ(asks(), 1);
            EXPECT_EQ(s_.sw.requestsInsideMessages(), inside) << "nothing asked while a message arrives: " << Units();
            EXPECT_EQ(Lines(s_.eventLog(), "Switcher Connection Lost"), 0);
            EXPECT_EQ(Lines(s_.errorLog(), "has not answered"), 0);
            break;
        }
        case Fault::LatePolls: {
            // The switcher answers no poll inside a message: those that came
            // while one arrived are answered after it, with the poll of the
            // switcher tick that fell after its last byte, and its answer
            // goes on. Nothing is asked again.
            s_.sw.holdAnswers(true);
            ASSERT_TRUE(s_.connectAndAsk());
            ASSERT_TRUE(s_.sw.waitFor([&] { return s_.sw.heldAnswers() > 0; }, 2000));
            settle();
            s_.sw.discardHeldAnswers();
            s_.sw.holdAnswers(false);
            s_.sw.setAnswerPolls(false);
            const int asked = requests();
            s_.sw.send(answer[0]);
            settle();
            ASSERT_FALSE(s_.ctx.model.AwaitingSwitcherData);
            const QByteArray& message = answer[1];
            s_.sw.send(message.left(message.size() / 2));
            settle();
            second();
            s_.sw.send(message.mid(message.size() / 2));
            settle();
            s_.tick();
            settle();
            const qsizetype owed = s_.sw.received().count(QByteArray(1, '\xF5'));
            QByteArray rest(owed, '\xF4');
            for (qsizetype i = 2; i < answer.size(); ++i) rest += answer[i];
            s_.sw.send(rest);
            settle();
            s_.sw.setAnswerPolls(true);
            EXPECT_TRUE(untilReady());
            EXPECT_EQ(requests(), asked) << Units();
            EXPECT_EQ(Lines(s_.errorLog(), "though asked again"), 0) << s_.errorLog().toStdString();
            break;
        }
        case Fault::Echo:
        case Fault::BannerEcho: {
            if (fault_ == Fault::BannerEcho) s_.sw.setGreeting("Welcome to the terminal server\r\nlogin: ");
            s_.sw.setEcho(true);
            start();
            const int limit = s_.ctx.model.state.PollRetryLimit;
            seconds(limit + 2);
            EXPECT_FALSE(s_.ctx.model.SwitcherDataReady);
            EXPECT_TRUE(s_.ctx.model.AwaitingSwitcherData);
            EXPECT_EQ(client->pollAnswer(), '\xF1');
            EXPECT_EQ(Lines(s_.eventLog(), "Switcher Connection"), 0) << "an echo is no switcher";
            EXPECT_EQ(Lines(s_.errorLog(), "it sends no switcher messages"), 1) << s_.errorLog().toStdString();
            EXPECT_EQ(Lines(s_.errorLog(), "Unknown Command"), 0) << s_.errorLog().toStdString();
            return;  // the fake received its own echo: verify() would list it
        }
        case Fault::SamePlace: {
            s_.sw.loseInAnswer(fc_.lastPart, Fake::Loss::Rest, true);
            start();
            seconds(8);
            EXPECT_FALSE(s_.ctx.model.SwitcherDataReady);
            EXPECT_EQ(client->pollAnswer(), '\xF1');
            EXPECT_EQ(Lines(s_.errorLog(), "though asked again: missing"), 1) << s_.errorLog().toStdString();
            EXPECT_TRUE(standardError_.data().contains("though asked again: missing"));
            // Asked again with waits that double, not at every poll.
            const int asked = static_cast<int>(s_.sw.received().size()) - s_.sw.pollsAnswered();
            EXPECT_LE(asked, 10) << "requests in 8 s: " << Units();
            s_.sw.loseInAnswer({}, Fake::Loss::Rest);  // whole from the next request on
            EXPECT_TRUE(untilReady(2 * s_.ctx.model.state.PollRetryLimit));
            EXPECT_EQ(Lines(s_.errorLog(), "has sent all of its state"), 1) << s_.errorLog().toStdString();
            break;
        }
        }
        EXPECT_TRUE(s_.ctx.model.SwitcherDataReady);
        EXPECT_EQ(client->pollAnswer(), '\xF4');
        EXPECT_EQ(Lines(s_.eventLog(), "Switcher Connection Lost"), 0);
        fc_.expectState(s_.sw, s_.ctx.model.state);
    }

private:
    static typename Server::Line lineOf(Fault f) {
        // The link kept through a cut, a lost byte and a restart is a serial
        // line; the others are TCP (a paced line is TCP only).
        switch (f) {
        case Fault::PagedCut:
        case Fault::ByteLost:
        case Fault::Restart: return Server::Line::Serial;
        default: return Server::Line::Tcp;
        }
    }
    // The link made and asked for everything; the switcher's first bytes
    // are let in before the poll cycle goes on (a switcher answers within
    // milliseconds; the cycle below runs faster than real time).
    void start() {
        if (lineOf(fault_) == Server::Line::Serial) {
            ASSERT_TRUE(s_.openSerial());
        }
        ASSERT_TRUE(s_.connectAndAsk());
        if (fault_ != Fault::Echo && fault_ != Fault::BannerEcho)
            s_.sw.waitFor([&] { return !s_.ctx.model.AwaitingSwitcherData; }, 2000);
        settle();
    }
    // A second of the poll cycle (four ticks), and the time for what it sent
    // to be answered.
    void second() {
        for (int i = 0; i < 4; ++i) s_.tick();
        settle();
    }
    // Turns the loop until no decode turn has been due for a few rounds (the
    // start of a message may wait in the buffer: a cut answer leaves one).
    void settle() {
        int quiet = 0;
        QElapsedTimer guard;
        guard.start();
        while (quiet < 5 && guard.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
            quiet = s_.timers.turnTimer().isActive() ? 0 : quiet + 1;
        }
    }
    void seconds(int n) {
        for (int i = 0; i < n; ++i) second();
    }
    // Seconds of the poll cycle until the state is whole (at most limit).
    bool untilReady(int limit = kReadyWithinSeconds) {
        for (int n = 0; n < limit && !s_.ctx.model.SwitcherDataReady; ++n) second();
        return s_.ctx.model.SwitcherDataReady;
    }
    // The command bytes the switcher received, polls left out.
    std::string Units() const {
        std::string out;
        for (const QByteArray& u : s_.sw.received())
            if (CodeOf(u) != 0xF5) out += QByteArray::number(CodeOf(u), 16).toStdString() + " ";
        return out;
    }
    // The units the switcher received that are not polls.
    int requests() const {
        int n = 0;
        for (const QByteArray& u : s_.sw.received()) n += CodeOf(u) != 0xF5;
        return n;
    }
    // Requests for everything the switcher was sent.
    int asks() const { return static_cast<int>(s_.sw.requestedCodes().count(0)) / fc_.requestsPerAsk; }

    const FamilyCase<Fake>& fc_;
    Fault fault_;
    Server s_;
    QBuffer standardError_;
};

const Fault kFaults[] = {Fault::PagedCut,  Fault::ByteLost, Fault::CutPolled,  Fault::Restart,  Fault::SlowLine,
                         Fault::LatePolls, Fault::Echo,     Fault::BannerEcho, Fault::SamePlace};

}  // namespace

TEST(SwitcherStateByWhatCame, EveryFamilyInEveryFault) {
    const FamilyCase<FakeTolvexSwitcher> tolvex = TolvexCase();
    const FamilyCase<FakeBrenfoSwitcher> brenfo = BrenfoCase();
    const FamilyCase<FakeSaldinSwitcher> saldin = SaldinCase();
    for (const Fault fault : kFaults) {
        {
            SCOPED_TRACE(std::string("Tolvex, ") + NameOf(fault));
            FaultRun<FakeTolvexSwitcher>(tolvex, fault).go();
        }
        {
            SCOPED_TRACE(std::string("Brenfo, ") + NameOf(fault));
            FaultRun<FakeBrenfoSwitcher>(brenfo, fault).go();
        }
        {
            SCOPED_TRACE(std::string("Saldin, ") + NameOf(fault));
            FaultRun<FakeSaldinSwitcher>(saldin, fault).go();
        }
    }
}
