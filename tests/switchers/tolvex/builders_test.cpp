/*
 * Checks the Tolvex builders at two levels: the exact bytes that the Build functions return, and
 * what the Send functions do to the model, the error log and the outstanding request words. A
 * frame is a lead byte with its high bit set, seven-bit data bytes, a checksum and 0xFF; 14-bit
 * values travel low seven bits first. In demonstration mode a sent command is read back at once,
 * so decoded state shows that it arrived, while the switcher link's receive buffer must stay as it
 * was. Tests share no fixture, so order matters only within one test.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <functional>

#include "base/bytes.h"
#include "model/state_picture.h"
#include "support/error_lines.h"
#include "support/protocol_fixture.h"
#include "support/test_support.h"
#include "switchers/tolvex/builders.h"
#include "switchers/tolvex/demo_loopback.h"

namespace {

// An entry left on its default parameters goes out as its code alone. Giving both parameters makes
// the builder add 0x2000 to the code and append the two words.
AdvancedRequestEntry entry(int code, int p1 = kRequestParameterNone, int p2 = kRequestParameterNone) {
    AdvancedRequestEntry e;
    e.RequestCode = static_cast<qint16>(code);
    e.Parameter1 = static_cast<qint16>(p1);
    e.Parameter2 = static_cast<qint16>(p2);
    return e;
}

// The casts keep only the low eight bits, so a number above 255 would wrap here before the builder
// could check it. Keep the arguments within 0 to 255.
TransitionRecord transition(int control, int fadeIn, int fadeOut, int type) {
    TransitionRecord r;
    r.ControlByte = static_cast<quint8>(control);
    r.FadeInTime = static_cast<quint8>(fadeIn);
    r.FadeOutTime = static_cast<quint8>(fadeOut);
    r.TransitionType = static_cast<quint8>(type);
    return r;
}

}  // namespace

// The checksum is the sum of the bytes after the lead byte, cut to seven bits. The first take
// gives 4 + 5 + 10 = 19, or 0x13; the request for code 12 gives 0x20 + 0x7F + 0x7F = 0x11E, of
// which 0x1E is kept. Cases written with bytes() spell out the checksum and the closing 0xFF,
// those written with framed() leave both to the helper.
TEST(TolvexBuilders, FramesFollowTheirByteLayouts) {
    // Salvo 300 is 2 * 128 + 44 and so travels as 0x2C 0x02; gain 1100 is 8 * 128 + 76, sent as
    // 0x4C 0x08. A gain, source or fade of 0x3FFF stands for "not given": its bytes are left out
    // and the frame gets shorter, whereas a missing take input is still sent as 0x7F 0x7F.
    struct Case {
        const char* what;
        // In the transition case the record's own control byte, 9, appears nowhere in the frame;
        // the 5 passed as the first argument is sent. In the advanced request, code 200 with
        // parameters becomes 200 + 0x2000 = 8392, which is 65 * 128 + 72 and so 0x48 0x41.
        QByteArray built;
        // The accented letter in the label case is two UTF-8 bytes but one character, so it yields
        // one space. That literal is split before the D because D is a hexadecimal digit and would
        // otherwise be taken into the escape in front of it.
        QByteArray expected;
    } cases[] = {
        {"take", BuildTolvexTake(5, 10, 4, 0x3FFF), bytes({0xFE, 0x04, 0x00, 0x05, 0x00, 0x0A, 0x00, 0x13, 0xFF})},
        {"take with gain sets 0x200", BuildTolvexTake(5, 10, 4, 1024),
         bytes({0xFE, 0x04, 0x04, 0x05, 0x00, 0x0A, 0x00, 0x00, 0x08, 0x1F, 0xFF})},
        {"turn off sends no input", BuildTolvexTake(7, 10, 0, 0x3FFF),
         framed({0xFE, 0x00, 0x00, 0x7F, 0x7F, 0x0A, 0x00})},
        {"operation 1 sends no input either", BuildTolvexTake(7, 10, 1, 0x3FFF),
         framed({0xFE, 0x01, 0x00, 0x7F, 0x7F, 0x0A, 0x00})},
        {"information request, code 12", BuildTolvexInfoRequest(0x1000, 0, 0, 0x3FFF, 0),
         bytes({0xF2, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x7F, 0x00, 0x00, 0x1E, 0xFF})},
        {"information request carries 28 bits of words 1 and 2, 14 of word 3",
         BuildTolvexInfoRequest(0xFFFFFFFF, 0x0ABCDEF1, 0x0FFFFFFF, 0x3FFF, 0),
         framed({0xF2, 0x7F, 0x7F, 0x7F, 0x7F, 0x71, 0x3D, 0x73, 0x55, 0x7F, 0x7F, 0x7F, 0x7F, 0x00, 0x00})},
        {"salvo execute", BuildTolvexSalvoExecute(300), bytes({0xEA, 0x00, 0x2C, 0x02, 0x2E, 0xFF})},
        {"gain without source or fade", BuildTolvexGain(1, 1100, 100, 0x3FFF, 0x3FFF),
         bytes({0xE3, 0x02, 0x01, 0x01, 0x00, 0x64, 0x00, 0x4C, 0x08, 0x3C, 0xFF})},
        {"gain with source and fade", BuildTolvexGain(11, 1024, 3, 5, 20),
         framed({0xE3, 0x02, 0x0B, 0x01, 0x00, 0x03, 0x00, 0x00, 0x08, 0x05, 0x00, 0x14})},
        {"gain fade keeps its low seven bits", BuildTolvexGain(16, 1024, 3, 0x3FFF, 0x85),
         framed({0xE3, 0x02, 0x10, 0x01, 0x00, 0x03, 0x00, 0x00, 0x08, 0x05})},
        {"links", BuildTolvexLinks(130, 20, {1, 0, 3}), framed({0xFA, 0x14, 0x03, 0x00, 0x02, 0x01, 0x01, 0x00, 0x03})},
        {"transition: stored control byte, then type, fade in, fade out",
         BuildTolvexTransitionControl(5, transition(9, 2, 3, 4), 130),
         framed({0xD2, 0x0A, 0x01, 0x00, 0x02, 0x01, 0x04, 0x05, 0x04, 0x02, 0x03})},
        {"channel on/off", BuildTolvexChannelOnOff(200, 1, 127, 3),
         framed({0xD6, 0x7F, 0x00, 0x01, 0x48, 0x01, 0x03, 0x00, 0x01})},
        {"label override, eight printable characters",
         BuildTolvexLabelOverride(0, 5, 127, 2, QStringLiteral("Studio 1")),
         framed({0xD5, 0x7F, 0x00, 0x01, 0x00, 0x05, 0x00, 0x02, 0x00, 0x08, 'S', 't', 'u', 'd', 'i', 'o', ' ', '1'})},
        {"label override: other characters become spaces, short labels are padded",
         BuildTolvexLabelOverride(0, 5, 127, 2,
                                  QString::fromUtf8("A\xC3\xA9\x01"
                                                    "D")),
         framed({0xD5, 0x7F, 0x00, 0x01, 0x00, 0x05, 0x00, 0x02, 0x00, 0x08, 'A', ' ', ' ', 'D', ' ', ' ', ' ', ' '})},
        {"label override: long labels are cut to eight",
         BuildTolvexLabelOverride(1, 5, 127, 2, QStringLiteral("ABCDEFGHIJ")),
         framed({0xD5, 0x7F, 0x00, 0x01, 0x01, 0x05, 0x00, 0x02, 0x00, 0x08, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'})},
        {"advanced request: parameters only with the 0x2000 flag",
         BuildTolvexAdvancedInfoRequest({entry(90), entry(200, 1, 2)}, 2),
         framed({0xCD, 0x7F, 0x00, 0x02, 0x00, 0x5A, 0x00, 0x48, 0x41, 0x01, 0x00, 0x02, 0x00})},
        {"advanced request with no entries", BuildTolvexAdvancedInfoRequest({}, 0),
         bytes({0xCD, 0x7F, 0x00, 0x00, 0x00, 0x7F, 0xFF})},
    };
    // Comparing hexadecimal text makes a mismatch readable in the test output, and EXPECT rather
    // than ASSERT lets the remaining layouts run after one fails.
    for (const Case& c : cases) EXPECT_EQ(hex(c.built).toStdString(), hex(c.expected).toStdString()) << c.what;
}

// The limits follow from the seven-bit data bytes: 127 is the largest value for one byte and 16383
// for two, so 128 and 16384 are the first ones refused. The transition case fails on a table index
// instead of a field width, which is why it expects error 9 and not 6.
TEST(TolvexBuilders, ValuesOutsideTheirFieldsAreTrappedAndNothingIsSent) {
    struct Case {
        const char* what;
        std::function<void(ProtocolFixture&)> send;
        // The text carries both the failing operation and the error number, so a case cannot pass
        // on a trap raised by some other Send function.
        const char* line;
        const char* category;
    } cases[] = {
        {"negative input", [](ProtocolFixture& c) { SendTolvexTake(c.model, c.io, -1, 3, 4, 0x3FFF); },
         "Error Sending Take: Error # 6 - Overflow", "Switcher Command Error"},
        {"output beyond 14 bits", [](ProtocolFixture& c) { SendTolvexTake(c.model, c.io, 1, 0x4000, 4, 0x3FFF); },
         "Error Sending Take: Error # 6 - Overflow", "Switcher Command Error"},
        {"stage beyond one byte",
         [](ProtocolFixture& c) { SendTolvexGain(c.model, c.io, 200, 1024, 1, 0x3FFF, 0x3FFF); },
         "Error Sending Gain Message: Error # 6 - Overflow", "Switcher Message Error"},
        {"output outside the transition table",
         [](ProtocolFixture& c) { SendTolvexTransitionControl(c.model, c.io, transition(0, 1, 2, 3), 5); },
         "Error Sending Transition Control: Error # 9 - Subscript out of range", "Switcher Command Error"},
        {"state beyond one byte", [](ProtocolFixture& c) { SendTolvexChannelOnOff(c.model, c.io, 1, 128, 127, 0); },
         "Error Sending Channel On Off: Error # 6 - Overflow", "Switcher Command Error"},
        {"console beyond 14 bits",
         [](ProtocolFixture& c) { SendTolvexLabelOverride(c.model, c.io, 0, 1, 127, 20000, "ABCDEFGH"); },
         "Error Sending Label Override: Error # 6 - Overflow", "Switcher Command Error"},
        {"first channel negative", [](ProtocolFixture& c) { SendTolvexLinks(c.model, c.io, -1, 10, {1}); },
         "Error Sending Links: Error # 6 - Overflow", "Switcher Command Error"},
        {"salvo beyond 14 bits", [](ProtocolFixture& c) { SendTolvexSalvoExecute(c.model, c.io, 16384); },
         "Error Sending Salvo Execute: Error # 6 - Overflow", "Switcher Command Error"},
        {"parameter beyond 14 bits",
         [](ProtocolFixture& c) { SendTolvexInfoRequest(c.model, c.io, RequestWords(0x1000, 0, 0, 0, 0), 0x4000, 0); },
         "Error Sending Info Request: Error # 6 - Overflow", "Tolvex Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProtocolFixture t;
        t.model.settings.DemoMode = true;  // a frame that got built would be read back at once
        // These two bytes stand for a frame still being received. Any write to the link's buffer
        // by the failed send would show up as a difference from them.
        t.model.SwitcherRxBuffer = bytes({0xFE, 0x01});
        c.send(t);
        EXPECT_EQ(hex(t.model.SwitcherRxBuffer), hex(bytes({0xFE, 0x01})));
        // The links and information request cases would mark codes in word 1 if they succeeded, so
        // a zero here shows that a failed send leaves no request waiting for an answer.
        EXPECT_EQ(t.model.requests.InfoRequestMask.word(1), 0u);
        const QString log = ErrorLog(t.log);
        EXPECT_EQ(ErrorLines(t.log).size(), 1) << "the trap's line alone: " << log.toStdString();
        EXPECT_TRUE(log.contains(QLatin1String(c.line))) << log.toStdString();
        EXPECT_TRUE(log.contains(QLatin1String(c.category)));
    }
}

TEST(TolvexBuilders, DemonstrationLoopsCommandsBackThroughTheFrameReader) {
    ProtocolFixture t;
    t.model.settings.DemoMode = true;
    InitTolvexTables(t.model);
    // Clearing the masks after the tables are set up makes the check at the end of the
    // demonstration part measure the sends alone.
    t.model.requests = RequestMasks{};  // nothing outstanding

    // The frame is read at once, from a buffer of its own: what waits in the
    // switcher link's receive buffer stays as it was.
    t.model.SwitcherRxBuffer = bytes({0x05, 0x06});
    // Command 0x81 is one the reader does not know, so its "Unknown Command" line is the visible
    // proof that the frame got there. The absence of "Message Fragment" shows that it was read as
    // a complete frame, not joined to the bytes waiting in the link's buffer.
    EXPECT_TRUE(TolvexDemoLoopback(t.model, t.io, framed({0x81, 0x01})));
    EXPECT_EQ(hex(t.model.SwitcherRxBuffer), hex(bytes({0x05, 0x06})));
    QString log = ErrorLog(t.log);
    EXPECT_TRUE(log.contains(QStringLiteral("Unknown Command 81"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Message Fragment")));

    // Each loop-back builder's frame is decoded as the switcher's report; the
    // switcher link's buffer is left alone. A label override is taken
    // without a word: the switcher never reports one back.
    const std::function<void(ProtocolFixture&)> loopBackBuilders[] = {
        [](ProtocolFixture& c) { SendTolvexTake(c.model, c.io, 5, 10, 4, 0x3FFF); },
        [](ProtocolFixture& c) { SendTolvexGain(c.model, c.io, 1, 1100, 100, 0x3FFF, 0x3FFF); },
        [](ProtocolFixture& c) {
            SendTolvexLinks(c.model, c.io, 0, 10, {1, 1});
        },
        [](ProtocolFixture& c) { SendTolvexChannelOnOff(c.model, c.io, 1, 1, 127, 0); },
        [](ProtocolFixture& c) { EXPECT_TRUE(SendTolvexLabelOverride(c.model, c.io, 0, 1, 127, 0, "ABCDEFGH")); },
    };
    for (const auto& send : loopBackBuilders) {
        // The buffer is filled anew in each round so that every builder is checked against the
        // same starting bytes.
        t.model.SwitcherRxBuffer = bytes({0xFE, 0x01});
        send(t);
        EXPECT_EQ(hex(t.model.SwitcherRxBuffer), hex(bytes({0xFE, 0x01})));
    }
    // Input 5 was sent to output 10, and both numbers index the state as sent, without an offset.
    EXPECT_EQ(t.model.state.CrosspointMap[10].Source[0], 5) << "the take was decoded";
    EXPECT_EQ(t.model.state.SourceLinks[0], 1) << "the links were decoded";
    log = ErrorLog(t.log);
    EXPECT_FALSE(log.contains(QStringLiteral("Unknown Command D5"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Message Fragment"))) << log.toStdString();
    // Links looped back are not requested back from a switcher that is not there.
    EXPECT_EQ(t.model.requests.InfoRequestMask.word(1), 0u);

    // Outside demonstration mode nothing is looped back.
    ProtocolFixture real;
    real.model.SwitcherRxBuffer = bytes({0xFE, 0x01});
    // The return value tells the caller whether the frame was consumed by the loop-back; false
    // means that it was not.
    EXPECT_FALSE(TolvexDemoLoopback(real.model, real.io, framed({0x81, 0x01})));
    SendTolvexTake(real.model, real.io, 5, 10, 4, 0x3FFF);
    EXPECT_EQ(hex(real.model.SwitcherRxBuffer), hex(bytes({0xFE, 0x01})));
    EXPECT_FALSE(ErrorLog(real.log).contains(QStringLiteral("Unknown Command 81")));
}

TEST(TolvexBuilders, SalvoExecuteIsNeverLoopedBack) {
    ProtocolFixture t;
    t.model.settings.DemoMode = true;
    t.model.SwitcherRxBuffer = bytes({0xFE, 0x01});
    // Salvo 3 is within range, so the empty log checked below cannot be the result of a refused
    // value.
    SendTolvexSalvoExecute(t.model, t.io, 3);
    EXPECT_EQ(hex(t.model.SwitcherRxBuffer), hex(bytes({0xFE, 0x01})));
    EXPECT_TRUE(ErrorLog(t.log).isEmpty());
}

TEST(TolvexBuilders, RequestsKeepTheOutstandingWords) {
    ProtocolFixture t;
    RequestMasks& m = t.model.requests;
    // This limit is the value that the countdown is expected to take after a request for
    // everything.
    t.model.state.PollRetryLimit = 60;

    // A link upload to a real switcher asks for both link tables back.
    SendTolvexLinks(t.model, t.io, 0, 10, {1, 1});
    EXPECT_EQ(m.InfoRequestMask.word(1), RequestWordFor(1, {reqInputLinks, reqOutputLinks}));

    // A single code adds to the words; code 42 never stays outstanding.
    m.InfoRequestMask.word(2) = RequestWordFor(2, {reqRemoteCrosspointMap, reqCData});
    SendTolvexInfoRequest(t.model, t.io, RequestWords::Of({reqInhibits}), kRequestParameterNone, 0);
    EXPECT_EQ(m.InfoRequestMask.word(1), RequestWordFor(1, {reqInputLinks, reqOutputLinks, reqInhibits}));
    EXPECT_EQ(m.InfoRequestMask.word(2), RequestWordFor(2, {reqCData}));

    // A request for everything loads all five words and the countdown.
    LoadTolvexRequestWords(m);
    // Emptying three words and lowering the countdown to 2 makes the reload visible; without this
    // the expected values could already be in place before the send.
    m.InfoRequestMask.word(1) = m.InfoRequestMask.word(2) = m.InfoRequestMask.word(4) = 0;
    m.RequestCountdown = 2;
    // Bit 0 of word 1 is the request for everything. The words are then loaded from
    // AllRequestMask, except for the remote crosspoint map in word 2, which is taken out again.
    SendTolvexInfoRequest(t.model, t.io, RequestWords(1, 0, 0, 0, 0), kRequestParameterNone, 0);
    EXPECT_EQ(m.InfoRequestMask.word(1), m.AllRequestMask.word(1));
    EXPECT_EQ(m.InfoRequestMask.word(2), m.AllRequestMask.word(2) & ~RequestWordFor(2, {reqRemoteCrosspointMap}));
    EXPECT_EQ(m.InfoRequestMask.word(4), m.AllRequestMask.word(4));
    EXPECT_EQ(m.RequestCountdown, 60);
}

TEST(TolvexBuilders, AdvancedRequestMarksEachCodeUpToAFailure) {
    ProtocolFixture t;
    RequestMasks& m = t.model.requests;
    SendTolvexAdvancedInfoRequest(t.model, t.io, {entry(reqPluginAllocations), entry(reqLocalZORConfig, 3, 4)}, 2);
    EXPECT_TRUE(IsRequestOutstanding(m, reqPluginAllocations));
    EXPECT_TRUE(IsRequestOutstanding(m, reqLocalZORConfig));
    EXPECT_TRUE(ErrorLog(t.log).isEmpty());

    // A count beyond the list: the entries before the failure stay marked.
    ProtocolFixture u;
    // The count says two but the list holds one entry. The first code is marked before index 1
    // raises error 9, so marking happens entry by entry and is not undone by the failure.
    SendTolvexAdvancedInfoRequest(u.model, u.io, {entry(reqSilenceDetectConfig)}, 2);
    EXPECT_TRUE(IsRequestOutstanding(u.model.requests, reqSilenceDetectConfig));
    const QString log = ErrorLog(u.log);
    EXPECT_TRUE(log.contains(QStringLiteral("Error Sending Advanced Info Request: Error # 9 - Subscript out of range")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Switcher Command Error")));

    // Codes without a place in the words travel but mark nothing.
    ProtocolFixture v;
    SendTolvexAdvancedInfoRequest(v.model, v.io, {entry(150), entry(220)}, 2);
    EXPECT_TRUE(NothingOutstanding(v.model.requests));
}
