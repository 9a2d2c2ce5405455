// The switcher's state judged by what came, in every family: the whole
// server against each family's fake switcher, on loopback TCP or a
// pseudo-terminal, the poll cycle driven tick by tick (one second = four
// ticks), the fakes answering polls throughout unless a case says not.
//
// Each case asks when clients are told "ready" (in seconds of the poll
// cycle after the fault), whether every table is the switcher's, how many
// requests the switcher got, and which lines the error log holds. The cases
// a panel hears ask besides whether a panel that loaded once and then only
// listens holds the switcher's routing, entry by entry; those on simulated
// time run the switcher's line on the poll cycle's clock (a second of the
// cycle is a second of the line), so a line's real speed costs no real
// time.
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
#include "platform/tcp_socket.h"
#include "support/fake_brenfo_switcher.h"
#include "support/fake_saldin_switcher.h"
#include "support/fake_tolvex_full_state.h"
#include "support/fake_tolvex_switcher.h"
#include "support/family_link_server.h"
#include "support/listening_panel.h"
#include "support/routing_picture.h"
#include "support/test_support.h"
#include "router_state_checks.h"

namespace {

constexpr int kComPort = 11;
constexpr int kTolvexChannels = 16;
// The goal: ready with the switcher's tables within this many seconds of a
// fault, the switcher answering polls throughout.
constexpr int kReadyWithinSeconds = 15;
// The line noise: one byte in this many of the switcher's answers damaged.
constexpr int kNoiseOneIn = 10000;
// The notice line of a re-read not whole within the family's poll limit
// (its text is the server's to choose: this is the part the cases look
// for).
constexpr const char* kStateNotWholeNotice = "s: clients are told not ready until it has; missing";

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
    // Heard by a panel that loaded once and then only listens:
    RestartHeard,  // whole, then silent four seconds and back with other crosspoints, names and inhibits
    RestartSame,   // the same, back with the same state
    RestartDeaf,   // the restart, the switcher then deaf to requests (it answers polls) past the poll limit
    Pauses,        // an answer whose messages pause for one and two switcher ticks inside
    Noise,         // one byte in 10,000 damaged over a long answer on a line of real speed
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
    case Fault::RestartHeard: return "a restart with another state, heard by a listening panel";
    case Fault::RestartSame: return "a restart with the same state, heard by a listening panel";
    case Fault::RestartDeaf: return "a restart, then deaf to requests";
    case Fault::Pauses: return "messages arriving with pauses of one and two switcher ticks";
    case Fault::Noise: return "one byte in 10,000 damaged";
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
    // What a panel holds of the switcher (its routing), and another routing
    // for every table of it.
    std::function<RoutingPicture(const Fake&)> routing;
    std::function<void(Fake&)> changeRouting;
    // The cases on simulated time: the line (bytes a second), the long
    // answer of the noise case and the seconds it must be ready within, the
    // chance of a pause in a gap between two bytes (one in pauseOneIn).
    qint64 lineRate = 0;
    std::function<void(Fake&)> scriptLong;
    int noiseReadyWithin = 0;
    int pauseOneIn = 0;
    // Units on the line that one asking for everything is (a Tolvex request
    // for everything goes with an advanced request, a Saldin one twice).
    int unitsPerAsk = 1;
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

// The same system with other sources, names and inhibits.
FakeTolvexSystem AnotherTolvexSystem() {
    FakeTolvexSystem system = TolvexSystem();
    system.routing = 6;
    system.sourceStem = "In ";
    system.destinationStem = "Out ";
    return system;
}

// The long answer of the noise case: 520 channels, whose answer to a
// request for everything is some 88 KB, about 23 s at 38,400 baud (3,840
// bytes a second). (The fake's system of 2,000 channels answers 290 KB, in
// messages of up to 48 KB, of which one in 125 comes clean at this noise:
// no server could be ready in 300 s.)
constexpr int kTolvexLongChannels = 520;
constexpr qint64 kTolvexLineRate = 3840;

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
    c.routing = [](const FakeTolvexSwitcher& sw) {
        QList<QByteArray> frames;
        for (const int code : {reqCrosspointMap, reqInputAlphas, reqOutputAlphas, reqInhibits})
            frames += sw.tables().at(code);
        return RoutingOfTolvex(frames);
    };
    c.changeRouting = [](FakeTolvexSwitcher& sw) { ScriptFullState(sw, AnotherTolvexSystem()); };
    c.lineRate = kTolvexLineRate;
    c.scriptLong = [](FakeTolvexSwitcher& sw) { ScriptFullState(sw, FakeTolvexSystemOf(kTolvexLongChannels)); };
    c.noiseReadyWithin = 300;
    c.pauseOneIn = 1000;
    c.unitsPerAsk = 2;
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

template <class Fake>
FamilyCase<Fake> RouterCase(int type) {
    FamilyCase<Fake> c;
    c.type = type;
    c.script = [](Fake& sw) { ScriptRouterState(sw.state(), 3); };
    c.change = [](Fake& sw) { ScriptRouterState(sw.state(), 11); };
    c.expectState = [](const Fake& sw, const StatePicture& p) { ExpectRouterState(sw.state(), p); };
    c.routing = [](const Fake& sw) { return RoutingOf(sw.state()); };
    c.changeRouting = [](Fake& sw) { ScriptAnotherRouting(sw.state(), 11); };
    c.scriptLong = c.script;
    return c;
}

FamilyCase<FakeBrenfoSwitcher> BrenfoCase() {
    FamilyCase<FakeBrenfoSwitcher> c = RouterCase<FakeBrenfoSwitcher>(swBrenfo);
    c.answer = [](const FakeBrenfoSwitcher& sw) { return sw.stateFrames(0); };
    // The inhibit rows come last: row 250 of 256, row 100; the destination
    // names.
    const auto row = [](const QByteArray& f, int output) {
        return CodeOf(f) == 0xF8 && f.size() > 2 && f[1] * 16 + f[2] == output;
    };
    c.lastPart = [row](const QByteArray& f) { return row(f, 250); };
    c.aPart = [row](const QByteArray& f) { return row(f, 100); };
    c.halfWay = [](const QByteArray& f) { return CodeOf(f) == 0xFB; };
    // 19,200 baud: the answer to a request for everything takes about 16.6 s.
    c.lineRate = 1920;
    c.noiseReadyWithin = 60;
    c.pauseOneIn = 1000;
    return c;
}

// A Saldin switcher sends no table in parts: its "parts" are its messages;
// the cut falls inside the last of them (the inhibit map), the lost byte
// inside its crosspoint map.
FamilyCase<FakeSaldinSwitcher> SaldinCase() {
    FamilyCase<FakeSaldinSwitcher> c = RouterCase<FakeSaldinSwitcher>(swSaldin);
    c.answer = [](const FakeSaldinSwitcher& sw) { return sw.stateFrames(); };
    c.lastPart = [](const QByteArray& f) { return CodeOf(f) == 0xF7; };
    c.aPart = [](const QByteArray& f) { return CodeOf(f) == 0xF6; };
    c.halfWay = [](const QByteArray& f) { return CodeOf(f) == 0xFA; };
    c.requestsPerAsk = 2;
    // 9,600 baud: the answer takes about 3 s; one gap in 100 pauses (the
    // longest message holds some twenty pauses).
    c.lineRate = 960;
    c.noiseReadyWithin = 30;
    c.pauseOneIn = 100;
    c.unitsPerAsk = 2;
    return c;
}

// The lines of the error log that are about the switcher's state or link.
int Lines(const QString& log, const char* text) { return static_cast<int>(log.count(QLatin1String(text))); }

template <class Fake>
class FaultRun {
public:
    using Server = FamilyLinkServer<Fake>;

    FaultRun(const FamilyCase<Fake>& fc, Fault fault, quint32 seed = 1)
        : fc_(fc), fault_(fault), seed_(seed), s_(fc.type, kComPort, lineOf(fault), false) {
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
        case Fault::RestartHeard:
        case Fault::RestartSame: restartHeard(); return;
        case Fault::RestartDeaf: restartDeaf(); return;
        case Fault::Pauses: pauses(answer); return;
        case Fault::Noise: noise(); return;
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
            settle(true);  // nothing of the switcher's still on its way: the silence is one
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
            // The reader tells the cut once: the notice stands for the ones
            // after it.
            EXPECT_LE(Lines(s_.errorLog(), "Incomplete Message") + Lines(s_.errorLog(), "Message Fragment"), 1)
                << s_.errorLog().toStdString();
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
    // ---- The cases a panel hears ----

    // Whole, a panel loaded; the switcher silent four seconds and back with
    // another routing (or the same): once the re-read's answer came, the
    // panel holds the switcher's within 15 s, told "not ready" at most once
    // (never, and never loading again, when nothing changed: what the
    // switcher's answers bring panels of themselves, as after any table the
    // switcher sends, tells them nothing new).
    void restartHeard() {
        if (!loadPanel()) return;
        ListeningPanel& panel = *panel_;
        // Every table in before the restart, the late ones too (words 4 and
        // 5 of a Tolvex switcher are not waited for: the countdown asks for
        // them), so that the re-read is held against a whole picture.
        for (int n = 0; n < 2 * s_.ctx.model.state.PollRetryLimit && !NothingOutstanding(s_.ctx.model.requests); ++n)
            simSecond();
        ASSERT_TRUE(NothingOutstanding(s_.ctx.model.requests));
        const int before = asks();
        const qsizetype heard = panel.messages().size();
        const int notReady = panel.notReadyAnswers();
        settle(true);  // nothing of the switcher's still on its way: the silence is one
        s_.sw.setSwitchedOn(false);
        simSeconds(4);
        if (fault_ == Fault::RestartHeard) fc_.changeRouting(s_.sw);
        want_ = fc_.routing(s_.sw);
        s_.sw.setSwitchedOn(true);
        // Asked for everything within five seconds of its return; the line
        // is not paced, so the whole answer comes in that second.
        for (int waited = 0; asks() == before && waited < 5; ++waited) simSecond();
        ASSERT_EQ(asks(), before + 1) << "asked for everything once: " << Units();
        EXPECT_TRUE(untilPanelHolds(kReadyWithinSeconds))
            << "the panel within " << kReadyWithinSeconds << " s of the answer:\n"
            << Differences(panel.picture()) << "\nit was sent since the restart: " << Kinds(panel.routingSince(heard))
            << "; poll answers " << Answers(panel);
        simSeconds(3);  // and keeps it
        EXPECT_LE(panel.notReadyAnswers() - notReady, 1) << "poll answers " << Answers(panel);
        if (fault_ == Fault::RestartSame) {
            EXPECT_EQ(panel.notReadyAnswers(), notReady) << "a re-read that changed nothing disturbs no one";
            EXPECT_EQ(panel.loads(), 1);
        }
        EXPECT_EQ(asks(), before + 1) << Units();
        EXPECT_EQ(Lines(s_.errorLog(), "though asked again"), 0) << s_.errorLog().toStdString();
        endHeard(panel);
    }

    // The restart, the switcher then deaf to requests while it answers
    // polls: clients stay "ready" until the family's poll limit passed with
    // no byte of the re-read, then "not ready" (told once in the error log)
    // until the picture is whole; once the switcher hears again, the panel
    // loads again and holds its routing.
    void restartDeaf() {
        if (!loadPanel()) return;
        ListeningPanel& panel = *panel_;
        settle(true);  // nothing of the switcher's still on its way: the silence is one
        s_.sw.setSwitchedOn(false);
        simSeconds(4);
        fc_.changeRouting(s_.sw);
        want_ = fc_.routing(s_.sw);
        s_.sw.setDeaf(true);
        s_.sw.setSwitchedOn(true);
        const qsizetype deafFrom = s_.sw.received().size();
        for (int waited = 0; s_.sw.unheard() == 0 && waited < 5; ++waited) simSecond();
        ASSERT_GT(s_.sw.unheard(), 0) << "asked for everything on its return";
        const int limit = s_.ctx.model.state.PollRetryLimit;
        // The answers to the panel's polls in each second after the request:
        // "ready" up to a second before the limit, "not ready" from two
        // seconds after it.
        std::string wrong;
        for (int second = 1; second <= limit + 8; ++second) {
            const qsizetype from = panel.pollAnswers().size();
            simSecond();
            const char due = second < limit ? '\xF4' : second > limit + 2 ? '\xF1' : 0;
            for (const char a : panel.pollAnswers().mid(from))
                if (due != 0 && a != due) {
                    wrong += " " + std::to_string(second) + (a == '\xF4' ? ":ready" : ":not-ready");
                    break;
                }
        }
        EXPECT_TRUE(wrong.empty()) << "poll limit " << limit << " s; answers not as due in seconds" << wrong;
        EXPECT_EQ(Lines(s_.errorLog(), kStateNotWholeNotice), 1) << s_.errorLog().toStdString();
        EXPECT_LE(LongestRequestRun(deafFrom), fc_.unitsPerAsk) << "one asking at a time: " << Units(deafFrom);
        EXPECT_LE(s_.sw.unheard(), 12 * fc_.unitsPerAsk) << "re-asks wait longer each time: " << Units(deafFrom);
        s_.sw.setDeaf(false);
        // Asked again within the poll limit, it answers at once.
        EXPECT_TRUE(untilServerHolds(limit + kReadyWithinSeconds)) << "once the switcher hears: " << Units(deafFrom);
        EXPECT_TRUE(untilPanelHolds(kReadyWithinSeconds)) << Differences(panel.picture());
        EXPECT_EQ(panel.loads(), 2) << "loaded again after \"not ready\"; poll answers " << Answers(panel);
        EXPECT_EQ(Lines(s_.errorLog(), kStateNotWholeNotice), 1) << s_.errorLog().toStdString();
        EXPECT_EQ(Lines(s_.errorLog(), "has sent all of its state"), 1) << s_.errorLog().toStdString();
        endHeard(panel);
    }

    // Pauses of one and two switcher ticks inside messages (and one of two
    // inside the first message after the link is made), the poll answers
    // waiting behind the message: no silence, no missed poll, nothing asked
    // again; ready by the transfer time and the pauses.
    void pauses(const QList<QByteArray>& answer) {
        simulatedLine();
        s_.sw.pauseInMessage([](const QByteArray& m) { return m.size() > 8; }, 4, 2000);
        s_.sw.setRandomPauses(seed_, fc_.pauseOneIn, {1000, 2000});
        want_ = fc_.routing(s_.sw);
        auto panel = s_.template client<ListeningPanel>(ListeningPanel::kPanelType);
        panel_ = panel.get();
        ASSERT_TRUE(s_.connectAndAsk());
        // The units of the first asking come together (a Tolvex request for
        // everything and its advanced request, a Saldin one twice).
        while (asks() == 0 && tick_ < 40) step();
        const int inside = s_.sw.requestsInsideMessages();
        const double transfer = static_cast<double>(SizeOf(answer)) / static_cast<double>(fc_.lineRate);
        const double pausesDue = static_cast<double>(SizeOf(answer)) / fc_.pauseOneIn * 1.5;
        int secondsRun = 0;
        while (!ready() && secondsRun < static_cast<int>(transfer + 1.5 * pausesDue) + 30) {
            simSecond();
            ++secondsRun;
        }
        const double paused = static_cast<double>(s_.sw.pausedMs()) / 1000;
        EXPECT_TRUE(ready()) << secondsRun << " s";
        EXPECT_LE(secondsRun, static_cast<int>(transfer + paused) + 5)
            << "transfer " << transfer << " s, " << s_.sw.pausesMade() << " pauses of " << paused << " s";
        EXPECT_GE(s_.sw.pausesMade(), 5);
        EXPECT_EQ(asks(), 1) << Units();
        EXPECT_EQ(s_.sw.requestsInsideMessages(), inside) << "nothing asked while a message arrives: " << Units();
        EXPECT_LE(maxMissed_, 2) << "missed polls counted in a row";
        EXPECT_EQ(Lines(s_.errorLog(), "though asked again"), 0) << s_.errorLog().toStdString();
        EXPECT_TRUE(untilPanelHolds(kReadyWithinSeconds)) << Differences(panel_->picture());
        EXPECT_EQ(panel->loads(), 1) << "poll answers " << Answers(*panel);
        endHeard(*panel);
    }

    // Line noise on a long answer at the line's real speed: ready within
    // the family's goal, and never ready with another picture than the
    // switcher's.
    void noise() {
        simulatedLine();
        fc_.scriptLong(s_.sw);
        want_ = fc_.routing(s_.sw);
        const qint64 size = SizeOf(fc_.answer(s_.sw));
        s_.sw.setDamage(kNoiseOneIn, seed_);
        auto panel = s_.template client<ListeningPanel>(ListeningPanel::kPanelType);
        panel_ = panel.get();
        ASSERT_TRUE(s_.connectAndAsk());
        int secondsRun = 0;
        int readyAt = -1;
        int wrongAt = -1;
        QStringList wrong;
        while (secondsRun < fc_.noiseReadyWithin + kReadyWithinSeconds) {
            simSecond();
            ++secondsRun;
            if (!ready()) continue;
            if (readyAt < 0) readyAt = secondsRun;
            if (wrongAt < 0) wrong = RoutingDifferences(RoutingOf(s_.ctx.model.state), want_);
            if (wrongAt < 0 && !wrong.isEmpty()) wrongAt = secondsRun;
            if (panelHolds()) break;
        }
        const std::string line = "transfer " + std::to_string(size / fc_.lineRate) + " s, " +
                                 std::to_string(s_.sw.bytesDamaged()) + " bytes damaged; requests " + Units();
        EXPECT_GT(readyAt, 0) << line;
        EXPECT_LE(readyAt, fc_.noiseReadyWithin) << line;
        EXPECT_LT(wrongAt, 0) << "ready at second " << wrongAt << " with another picture:\n  "
                              << wrong.join(QStringLiteral("\n  ")).toStdString();
        if (fc_.type != swSaldin) {
            EXPECT_EQ(asks(), 1) << line;
        }
        EXPECT_TRUE(panelHolds()) << Differences(panel_->picture());
        EXPECT_EQ(panel->loads(), 1) << "poll answers " << Answers(*panel);
        endHeard(*panel);
    }

    // The state whole and a panel (panel_) that loaded it, holding the
    // switcher's routing; false when it does not.
    bool loadPanel() {
        start();
        EXPECT_TRUE(untilReady());
        panelHeld_ = s_.template client<ListeningPanel>(ListeningPanel::kPanelType);
        panel_ = panelHeld_.get();
        want_ = fc_.routing(s_.sw);
        const bool holds = untilPanelHolds(5);
        EXPECT_TRUE(holds) << "the panel after its load: " << Differences(panel_->picture());
        EXPECT_EQ(panel_->loads(), 1);
        return holds && panel_->loads() == 1;
    }
    // What every case a panel hears ends with: clients ready, the link never
    // declared lost, the server's and the panel's routing the switcher's.
    void endHeard(ListeningPanel& panel) {
        EXPECT_TRUE(ready());
        EXPECT_EQ(panel.poll(), '\xF4');
        EXPECT_EQ(Lines(s_.eventLog(), "Switcher Connection Lost"), 0);
        EXPECT_EQ(Lines(s_.errorLog(), "has not answered"), 0) << s_.errorLog().toStdString();
        const QStringList server = RoutingDifferences(RoutingOf(s_.ctx.model.state), want_);
        EXPECT_TRUE(server.isEmpty()) << "the server's picture:\n  "
                                      << server.join(QStringLiteral("\n  ")).toStdString();
        panel.listen();
        EXPECT_TRUE(panel.picture() == want_) << Differences(panel.picture());
        EXPECT_TRUE(panel.unreadable().isEmpty()) << "the panel could not read " << Kinds(panel.unreadable());
    }

    // The switcher's line on the poll cycle's clock, at the family's speed.
    void simulatedLine() {
        ticked_ = true;
        s_.sw.setTickedLine(fc_.lineRate);
    }
    // One tick of the poll cycle in the cases a panel hears: the line's
    // quarter second and what it brought taken in, the tick, and on every
    // other tick the panel's poll.
    void step() {
        if (ticked_) {
            s_.sw.advanceLine(250);
            settle(true);
        }
        s_.tick();
        if (panel_ != nullptr && tick_ % 2 == 0) panel_->poll();
        ++tick_;
        if (s_.ctx.model.SwitcherLinkFlags[0] == 1)
            maxMissed_ = std::max<int>(maxMissed_, s_.ctx.model.SwitcherLinkFlags[2]);
    }
    void simSecond() {
        for (int i = 0; i < 4; ++i) step();
        settle(ticked_);
    }
    void simSeconds(int n) {
        for (int i = 0; i < n; ++i) simSecond();
    }
    bool ready() const { return s_.ctx.model.SwitcherDataReady && !s_.ctx.model.AwaitingSwitcherData; }
    // Seconds until the server is ready with the switcher's routing (at
    // most limit).
    bool untilServerHolds(int limit) {
        const auto holds = [&] { return ready() && RoutingOf(s_.ctx.model.state) == want_; };
        for (int n = 0; n < limit && !holds(); ++n) simSecond();
        return holds();
    }
    // The panel loaded, and holds the switcher's routing.
    bool panelHolds() {
        panel_->listen();
        return panel_->loads() > 0 && panel_->picture() == want_;
    }
    // Seconds until the panel holds the switcher's routing (at most limit).
    bool untilPanelHolds(int limit) {
        for (int n = 0; n < limit && !panelHolds(); ++n) simSecond();
        return panelHolds();
    }
    std::string Differences(const RoutingPicture& got) const {
        return "differences from the switcher's:\n  " +
               RoutingDifferences(got, want_).join(QStringLiteral("\n  ")).toStdString();
    }
    // Messages by their command byte (and type, for name tables).
    static std::string Kinds(const QList<QByteArray>& messages) {
        std::map<std::string, int> n;
        for (const QByteArray& m : messages) {
            std::string kind = QByteArray::number(CodeOf(m), 16).toStdString();
            if (CodeOf(m) == 0xFC && m.size() > 1) kind += "/" + std::to_string(m[1]);
            ++n[kind];
        }
        std::string out;
        for (const auto& [kind, count] : n) out += kind + " x" + std::to_string(count) + " ";
        return out.empty() ? "nothing" : out;
    }
    static std::string Answers(const ListeningPanel& panel) {
        std::string out;
        for (const char a : panel.pollAnswers()) out += a == '\xF4' ? '+' : '-';
        return out;
    }
    // The most units other than polls the switcher received in a row, from
    // unit `from` on.
    int LongestRequestRun(qsizetype from) const {
        int longest = 0;
        int run = 0;
        for (qsizetype i = from; i < s_.sw.received().size(); ++i) {
            run = CodeOf(s_.sw.received()[i]) == 0xF5 ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        return longest;
    }

    static typename Server::Line lineOf(Fault f) {
        // The link kept through a cut, a lost byte and a restart is a serial
        // line; the others are TCP (a line paced in real time is TCP only).
        switch (f) {
        case Fault::PagedCut:
        case Fault::ByteLost:
        case Fault::Restart:
        case Fault::RestartHeard:
        case Fault::RestartSame:
        case Fault::RestartDeaf: return Server::Line::Serial;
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
    // start of a message may wait in the buffer: a cut answer leaves one),
    // the server's writes to the switcher are all with the system, and a
    // switcher that answers polls at once was heard since the last one. On
    // the line of the cycle's clock (line), until besides nothing is on its
    // way at either end of the link, nor waiting to be read: two rounds in a
    // row do, without sleeping.
    void settle(bool line = false) {
        int quiet = 0;
        QElapsedTimer guard;
        guard.start();
        while (quiet < (line ? 2 : 5) && guard.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const bool still = !s_.timers.turnTimer().isActive() && serverEndQuiet() && !pollUnanswered() &&
                               (!line || (!s_.timers.switcherBehind() && s_.sw.bytesInTransit() == 0));
            quiet = still ? quiet + 1 : 0;
            if (!line)
                QThread::msleep(1);
            else if (!still)
                QThread::usleep(100);
        }
    }
    // The switcher answers polls at once and its answer to the last one has
    // not been heard yet (a loaded machine may pass it through the
    // pseudo-terminal or the loopback late): a second of the cycle would
    // count a poll missed that was answered.
    bool pollUnanswered() const {
        const auto& flags = s_.ctx.model.SwitcherLinkFlags;
        return flags[0] == 1 && flags[1] != 1 && s_.sw.answersPollsAtOnce();
    }
    // Whatever the server wrote to the switcher's socket the kernel has.
    bool serverEndQuiet() {
        if (s_.ctx.model.settings.SwitcherLinkIsIP != 1 || !s_.ctx.model.SwitcherTcpConnected) return true;
        return s_.link.wscktSwitcher().queuedBytes() == 0;
    }
    void seconds(int n) {
        for (int i = 0; i < n; ++i) second();
    }
    // Seconds of the poll cycle until the state is whole (at most limit).
    bool untilReady(int limit = kReadyWithinSeconds) {
        for (int n = 0; n < limit && !s_.ctx.model.SwitcherDataReady; ++n) second();
        return s_.ctx.model.SwitcherDataReady;
    }
    // The command bytes the switcher received (from unit `from` on), polls
    // left out.
    std::string Units(qsizetype from = 0) const {
        std::string out;
        for (const QByteArray& u : s_.sw.received().mid(from))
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
    quint32 seed_;
    Server s_;
    QBuffer standardError_;
    // The cases a panel hears: the panel, the switcher's routing, the line
    // on the cycle's clock, ticks run, the most missed polls counted.
    std::unique_ptr<ListeningPanel> panelHeld_;
    ListeningPanel* panel_ = nullptr;
    RoutingPicture want_;
    bool ticked_ = false;
    int tick_ = 0;
    int maxMissed_ = 0;
};

// Every fault of the list over the three families, each seeded run of the
// faults that draw from a generator (the line's pauses and noise) once per
// seed.
void RunTable(std::initializer_list<Fault> faults, std::initializer_list<quint32> seeds = {1}) {
    const FamilyCase<FakeTolvexSwitcher> tolvex = TolvexCase();
    const FamilyCase<FakeBrenfoSwitcher> brenfo = BrenfoCase();
    const FamilyCase<FakeSaldinSwitcher> saldin = SaldinCase();
    for (const Fault fault : faults) {
        const bool seeded = fault == Fault::Pauses || fault == Fault::Noise;
        for (const quint32 seed : seeds) {
            const std::string suffix = seeded ? ", seed " + std::to_string(seed) : "";
            {
                SCOPED_TRACE(std::string("Tolvex, ") + NameOf(fault) + suffix);
                FaultRun<FakeTolvexSwitcher>(tolvex, fault, seed).go();
            }
            {
                SCOPED_TRACE(std::string("Brenfo, ") + NameOf(fault) + suffix);
                FaultRun<FakeBrenfoSwitcher>(brenfo, fault, seed).go();
            }
            {
                SCOPED_TRACE(std::string("Saldin, ") + NameOf(fault) + suffix);
                FaultRun<FakeSaldinSwitcher>(saldin, fault, seed).go();
            }
            if (!seeded) break;
        }
    }
}

}  // namespace

TEST(SwitcherStateByWhatCame, EveryFamilyInEveryFault) {
    RunTable({Fault::PagedCut, Fault::ByteLost, Fault::CutPolled, Fault::Restart, Fault::SlowLine, Fault::LatePolls,
              Fault::Echo, Fault::BannerEcho, Fault::SamePlace});
}

// A panel that loaded once and then only listens, through a restart of the
// switcher (with another state, the same, or deaf to requests after it).
TEST(SwitcherStateByWhatCame, EveryFamilyRestartedUnderAListeningPanel) {
    RunTable({Fault::RestartHeard, Fault::RestartSame, Fault::RestartDeaf});
}

// A line of real speed on the poll cycle's clock: messages that pause inside,
// and line noise over a long answer; each over five seeds.
TEST(SwitcherStateByWhatCame, EveryFamilyOnAPausingOrNoisyLine) {
    RunTable({Fault::Pauses, Fault::Noise}, {1, 2, 3, 4, 5});
}
