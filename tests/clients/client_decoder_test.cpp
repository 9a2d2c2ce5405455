// The client decoder pattern and its relay policy, on byte strings: which
// family gets what on the switcher link, which gets the family action, the
// event lines, and the malformed frames that are logged and dropped.
#include <gtest/gtest.h>

#include <QStringList>
#include <functional>

#include "client_fixture.h"
#include "clients/client_decoder.h"
#include "base/bytes.h"
#include "switchers/tolvex/builders.h"

namespace {

// Decoders built on the pattern the way the message kinds use it. Each runs
// the whole pattern with a length rule where its kind has one; the family
// action is recorded instead of reaching the family.
struct DecoderFixture : ClientFixture {
    // Names of the rows whose family action ran, in order. It stays empty when the switcher's
    // family has another policy or the frame was dropped before routing.
    QStringList familyActions;
    int slot = 0;

    // Used as a plain object, one per case of a table.
    void TestBody() override {}

    DecoderFixture() { slot = addClient(ctKVT, true); }

    // Runs one frame through the whole pattern as the client in slot. Without a length function
    // the length test is skipped, which suits kinds whose size is not derived from a count.
    void run(const ClientDecoderRow& decoderRow, const QByteArray& m, const QString& eventText,
             std::function<qint64(const QByteArray&)> length = {}) {
        RunClientDecoder(model, io, m, slot, decoderRow, [&](ClientDecoding& d) {
            // This has to come before route: returning here leaves the frame unrelayed, without an
            // event line and without a family action. lengthIs logs the mismatch itself.
            if (length && !d.lengthIs(length(m))) return;
            // On a Tolvex-family link route writes the event line and the action below is not run.
            // Under FamilyPolicy::Action the line is left to the action, which is why it calls
            // d.event. Either way the tables expect one line, not two.
            d.route(eventText, [&] {
                familyActions << QString::fromLatin1(decoderRow.name);
                d.event(eventText);
            });
        });
    }
};

// Rows shaped like the kinds of the client command table.
constexpr ClientDecoderRow kConsoleConfig{"KVT Console Config", "Error Receiving Console Config", kKVTMessageError,
                                          TolvexPolicy::Relay, FamilyPolicy::Drop};
// The ask-back combines two request bits of word 1 in one request: input links and output links
// together give 0xC00, the value the tests below compare with.
constexpr ClientDecoderRow kLinks{
    "Source Links",      "Error Receiving Links", kKVTMessageError,
    TolvexPolicy::Relay, FamilyPolicy::Action,    AskBack::Info(RequestWordFor(1, {reqInputLinks, reqOutputLinks}))};
// clang-format off
constexpr ClientDecoderRow kSilenceDetect{"Silence Detect Message",
                                           "Error Receiving Silence Detect Config",
                                           kKVTMessageError,
                                           TolvexPolicy::RelayTolvexOnly,
                                           FamilyPolicy::Drop,
                                           AskBack::Advanced(reqSilenceDetectConfig),
                                           true};
// This ask-back goes through the bound family instead of being built directly. Its bit lies in
// word 2, so word 1 is passed as 0.
constexpr ClientDecoderRow kOptoRelaySets{"Opto Relay Sets",
                                           "Error Receiving Opto Relay Sets",
                                           kKVTMessageError,
                                           TolvexPolicy::Relay,
                                           FamilyPolicy::Drop,
                                           AskBack::Dispatched(0, RequestWordFor(2, {reqOptoRelaySets}),
                                                               kRequestParameterNone, kRequestParameterNone)};
// clang-format on
constexpr ClientDecoderRow kIcomChannel{"Intercom Channel", "Error Receiving Intercom Channel", kKVTMessageError,
                                        TolvexPolicy::Relay, FamilyPolicy::EventLineOnly};
// The reverse of the relaying rows: a Tolvex-family switcher gets no bytes and only the event line
// is written, while other families get neither.
constexpr ClientDecoderRow kSerialMessage{"Serial Message", "Error Receiving Serial Message", kKVTMessageError,
                                          TolvexPolicy::EventLineOnly, FamilyPolicy::Drop};

// framed appends two bytes to the listed ones, the checksum and the end byte, so these ten become
// a twelve-byte message.
const QByteArray kConsoleConfigMsg = framed({0xDA, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1E, 0x05, 0x11, 0x22});
const QByteArray kLinksMsg = framed({0xFA, 10, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00});
const QByteArray kSilenceMsg = framed({0xCB, 0x00, 0x01, 0x00, 0x00, 0x00});
const QByteArray kOptoRelaySetsMsg = framed({0xDB, 0x00, 0x00, 0x02, 0x00, 0x00});
const QByteArray kIcomMsg = framed({0xDE, 0x00, 0x05});
const QByteArray kSerialMsg = framed({0xEC, 0x01, 0x41});

// The length a links message must have, from its count, which is sent low seven bits first. The 8
// covers six header bytes and the two that framed adds. For kLinksMsg the count is 2 + 128 * 0,
// which gives 10: eight listed bytes plus two.
qint64 LinksLength(const QByteArray& m) { return static_cast<uint8_t>(m[2]) + 128 * static_cast<uint8_t>(m[3]) + 8; }

// What the dispatched ask-back puts on a Tolvex link: the family sends
// the Tolvex information request.
QByteArray DispatchedOptoRelaySetsRequest() {
    // The last argument differs from the one in a plain AskBack::Info request: here it is
    // kRequestParameterNone, as the row passes it, where the links request carries 0.
    return BuildTolvexInfoRequest(0, RequestWordFor(2, {reqOptoRelaySets}), 0, kRequestParameterNone,
                                  kRequestParameterNone);
}

}  // namespace

// Each case runs on its own fixture and is compared on every output at once: switcher bytes, event
// lines, family action, error log and client traffic. A policy that drops a frame must do so
// silently, so the error log has to stay empty in those cases too.
TEST(ClientDecoderPolicy, EachFamilyGetsWhatItsPolicySays) {
    // 0xC00 is written out instead of being taken from RequestWordFor, so a shift in the request
    // bits of the link tables fails here.
    const QByteArray askLinks = BuildTolvexInfoRequest(0xC00, 0, 0, kRequestParameterNone, 0);
    // The advanced form carries a list of entries and their number; the silence row asks for a
    // single code, so one entry and a count of 1.
    const QByteArray askSilence = [] {
        AdvancedRequestEntry e;
        e.RequestCode = reqSilenceDetectConfig;
        return BuildTolvexAdvancedInfoRequest({e}, 1);
    }();
    struct Case {
        const char* what;
        // A reference, not a copy: the loop below recognises kLinks by its address, which a copied
        // row would not have.
        const ClientDecoderRow& decoderRow;
        QByteArray message;
        QString eventText;
        int switcherType;
        // Relay and ask-back are joined in one string, so the comparison also fixes their order.
        // The changed table must reach the switcher before it is asked for.
        QByteArray wire;  // on the switcher link, in order
        QStringList events;
        bool familyAction;
    } cases[] = {
        // clang-format off
        {"console config, Tolvex: relayed byte for byte", kConsoleConfig, kConsoleConfigMsg, "KVT Console Config",
         swTolvex, kConsoleConfigMsg, {"KVT Console Config"}, false},
        {"console config, Mereth", kConsoleConfig, kConsoleConfigMsg, "KVT Console Config", swMereth,
         kConsoleConfigMsg, {"KVT Console Config"}, false},
        {"console config, Brenfo: nothing sent or logged", kConsoleConfig, kConsoleConfigMsg, "KVT Console Config",
         swBrenfo, {}, {}, false},
        {"console config, Saldin", kConsoleConfig, kConsoleConfigMsg, "KVT Console Config", swSaldin, {}, {},
         false},
        {"links, Tolvex: relay, then both link tables asked back", kLinks, kLinksMsg, "2 Source Links", swTolvex,
         kLinksMsg + askLinks, {"2 Source Links"}, false},
        {"links, Mereth", kLinks, kLinksMsg, "2 Source Links", swMereth, kLinksMsg + askLinks, {"2 Source Links"},
         false},
        {"links, Brenfo: the family action, nothing unchanged", kLinks, kLinksMsg, "2 Source Links", swBrenfo, {},
         {"2 Source Links"}, true},
        {"links, Saldin", kLinks, kLinksMsg, "2 Source Links", swSaldin, {}, {"2 Source Links"}, true},
        {"silence detection, Tolvex: relay and one advanced code", kSilenceDetect, kSilenceMsg, "", swTolvex,
         kSilenceMsg + askSilence, {}, false},
        {"silence detection, Mereth: dropped (Tolvex only)", kSilenceDetect, kSilenceMsg, "", swMereth, {}, {},
         false},
        {"silence detection, Brenfo", kSilenceDetect, kSilenceMsg, "", swBrenfo, {}, {}, false},
        {"opto/relay sets, Tolvex: asked back through the family", kOptoRelaySets, kOptoRelaySetsMsg, "",
         swTolvex, kOptoRelaySetsMsg + DispatchedOptoRelaySetsRequest(), {}, false},
        {"opto/relay sets, Saldin: dropped", kOptoRelaySets, kOptoRelaySetsMsg, "", swSaldin, {}, {}, false},
        {"intercom, Tolvex: relay and event line", kIcomChannel, kIcomMsg, "KVT Intercom", swTolvex, kIcomMsg,
         {"KVT Intercom"}, false},
        {"intercom, Brenfo: event line only", kIcomChannel, kIcomMsg, "KVT Intercom", swBrenfo, {},
         {"KVT Intercom"}, false},
        {"serial message, Tolvex: event line only", kSerialMessage, kSerialMsg, "Serial Message", swTolvex, {},
         {"Serial Message"}, false},
        // clang-format on
        {"serial message, Saldin: dropped", kSerialMessage, kSerialMsg, "Serial Message", swSaldin, {}, {}, false},
        {"pass-through: nothing", kLinks, kLinksMsg, "2 Source Links", swPassThru, {}, {}, false},
    };
    for (const Case& c : cases) {
        DecoderFixture f;
        // The type is set before bindFamily throughout these tests, so that the family bound is
        // the one for the case's switcher.
        f.model.settings.SwitcherType = static_cast<qint16>(c.switcherType);
        f.bindFamily();
        // The silence detection row has its frame gate switched on and needs frame 0 to have
        // slots. Without these two lines its Tolvex case would send nothing; the other rows do not
        // depend on them.
        f.model.state.FrameTable.resize(1);
        f.model.state.FrameTable[0].SlotCount = 4;
        // Only links messages have a count to check. For the rest the null function pointer makes
        // an empty std::function, and run then skips the length test.
        f.run(c.decoderRow, c.message, c.eventText, &c.decoderRow == &kLinks ? LinksLength : nullptr);

        EXPECT_EQ(hex(f.switcherBytes()), hex(c.wire)) << c.what;
        EXPECT_EQ(f.eventTexts(), std::vector<QString>(c.events.begin(), c.events.end())) << c.what;
        for (const auto& e : f.events) EXPECT_EQ(e.address, QStringLiteral("10.0.0.1")) << c.what;
        EXPECT_EQ(!f.familyActions.isEmpty(), c.familyAction) << c.what;
        EXPECT_TRUE(f.errorLog().isEmpty()) << c.what << "\n" << f.errorLog().toStdString();
        EXPECT_TRUE(f.sent.empty() && f.sentToAll.empty()) << c.what << ": nothing goes back to a client";
    }
}

// Asking back also records the request in InfoRequestMask. A bit set there for a table that was
// never requested would stay outstanding with no answer to clear it, so the second half checks a
// family that is not asked.
TEST(ClientDecoderPolicy, AnAskBackLeavesTheTableOutstanding) {
    DecoderFixture f;
    f.run(kLinks, kLinksMsg, "2 Source Links", LinksLength);
    EXPECT_EQ(f.model.requests.InfoRequestMask.word(1), 0xC00u) << "the switcher's answer clears it";

    DecoderFixture b;
    b.model.settings.SwitcherType = swBrenfo;
    b.bindFamily();
    b.run(kLinks, kLinksMsg, "2 Source Links", LinksLength);
    EXPECT_EQ(b.model.requests.InfoRequestMask.word(1), 0u) << "nothing was asked of a Brenfo switcher";
}

// The two steps that put Tolvex-family frames on the link refuse every other
// family by themselves, also when a decoder calls them directly.
TEST(ClientDecoderPolicy, NoTolvexFrameReachesAnotherFamily) {
    // One of each way to ask, including a plain request whose bit lies in word 2 instead of word
    // 1. All go to AskBackTable directly, with no row policy in front of it.
    const AskBack askBacks[] = {AskBack::Info(0xC00), AskBack::Dispatched(0x1000), AskBack::Advanced(reqPluginBundles),
                                AskBack::Info(0, 0x20, kRequestParameterNone, kRequestParameterNone)};
    for (int type : {swBrenfo, swSaldin, swPassThru, swQuarnel}) {
        DecoderFixture f;
        f.model.settings.SwitcherType = static_cast<qint16>(type);
        f.bindFamily();
        EXPECT_FALSE(RelayUnchanged(f.model, f.io, kConsoleConfigMsg)) << type;
        // The last argument marks a frame as Tolvex-only. It makes no difference to these
        // families, which refuse both kinds, but it does for Mereth below.
        EXPECT_FALSE(RelayUnchanged(f.model, f.io, kSilenceMsg, true)) << type;
        for (const AskBack& a : askBacks) AskBackTable(f.model, f.io, a);
        EXPECT_TRUE(f.switcherBytes().isEmpty()) << type << ": " << hex(f.switcherBytes()).toStdString();
        const RequestMasks& m = f.model.requests;
        // Joining the words with OR lets one comparison with zero catch a bit left in any of the
        // three.
        EXPECT_EQ(m.InfoRequestMask.word(1) | m.InfoRequestMask.word(2) | m.InfoRequestMask.word(4), 0u)
            << type << ": nothing may count as asked for";
    }

    // Mereth accepts ordinary Tolvex frames, so the same two calls must give different answers
    // here, and the link must hold just the first frame.
    DecoderFixture m;
    m.model.settings.SwitcherType = swMereth;
    m.bindFamily();
    EXPECT_TRUE(RelayUnchanged(m.model, m.io, kConsoleConfigMsg));
    EXPECT_FALSE(RelayUnchanged(m.model, m.io, kSilenceMsg, true)) << "a Tolvex-only frame stays off a Mereth link";
    EXPECT_EQ(hex(m.switcherBytes()), hex(kConsoleConfigMsg));
}

// Frame checks come before routing, so every family must give the same result: one error line and
// no other trace. That holds even for rows the family would have dropped silently had the frame
// been good.
TEST(ClientDecoderPattern, MalformedFramesAreLoggedAndDropped) {
    QByteArray badSum = kConsoleConfigMsg;
    // The checksum byte is left as framed computed it, so it no longer fits the data.
    badSum[3] = 0x02;  // one data byte changed
    QByteArray badLinksSum = kLinksMsg;
    badLinksSum[6] = 0x05;
    // The count is still 2, which calls for 10 bytes, but the message has 11. Its checksum is
    // right, so only the length test can reject it.
    const QByteArray longLinks = framed({0xFA, 10, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00});
    // Here the count of 3 calls for 11 bytes and the message has 10, again with a right checksum.
    const QByteArray shortLinks = framed({0xFA, 10, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00});
    // clang-format off
    constexpr ClientDecoderRow kGroupData{"Panel Group Data", "Error Receiving Group Data", kKVTMessageError,
                                           TolvexPolicy::Relay, FamilyPolicy::Drop, AskBack{}, false,
                                           kTolvexCheckSumError};
    // clang-format on
    struct Case {
        const char* what;
        const ClientDecoderRow& decoderRow;
        QByteArray message;
        // For these errors the location is the first text of the row, the kind's name. The row's
        // second text appears only with runtime errors.
        const char* location;
        const char* text;
    } cases[] = {
        {"one data byte changed", kConsoleConfig, badSum, "KVT Console Config", "KVT Check Sum Error"},
        {"bad checksum before the length test", kLinks, badLinksSum, "Source Links", "KVT Check Sum Error"},
        {"a decoder's own checksum text", kGroupData, badSum, "Panel Group Data", "Tolvex Check Sum Error"},
        {"too short for a checksum", kConsoleConfig, bytes({0xDA, 0xFF}), "KVT Console Config", "KVT Check Sum Error"},
        {"a byte more than the count gives", kLinks, longLinks, "Source Links", "KVT Message Length Error"},
        {"a byte less than the count gives", kLinks, shortLinks, "Source Links", "KVT Message Length Error"},
    };
    for (int type : {swTolvex, swMereth, swBrenfo, swSaldin}) {
        for (const Case& c : cases) {
            DecoderFixture f;
            f.model.settings.SwitcherType = static_cast<qint16>(type);
            f.bindFamily();
            f.run(c.decoderRow, c.message, "event", &c.decoderRow == &kLinks ? LinksLength : nullptr);
            EXPECT_TRUE(f.errorLogged(c.location, c.text)) << c.what << " / " << type << "\n"
                                                           << f.errorLog().toStdString();
            // The decoder must stop at the first failed check; going on to a second one would add
            // another line.
            EXPECT_EQ(f.errorLog().count('\n'), 1) << c.what << ": one line";
            EXPECT_TRUE(f.switcherBytes().isEmpty()) << c.what << " / " << type;
            EXPECT_TRUE(f.events.empty()) << c.what << " / " << type;
            EXPECT_TRUE(f.familyActions.isEmpty()) << c.what << " / " << type;
            EXPECT_EQ(f.model.requests.InfoRequestMask.word(1), 0u) << c.what;
        }
    }
}

// A closed gate comes before the checksum test: even a damaged frame leaves no error line. With
// the gate open, the good frame is relayed and the damaged one is logged, which shows that the
// silence comes from the gate.
TEST(ClientDecoderPattern, TheFrameGateIgnoresEverythingWithoutALine) {
    QByteArray badSum = kSilenceMsg;
    badSum[2] = 0x7F;
    // The values stand for no table, a first frame without slots and a first frame with three;
    // only the last opens the gate.
    for (int slotCount : {-1, 0, 3}) {  // -1: no frame table at all
        for (const QByteArray& m : {kSilenceMsg, badSum}) {
            DecoderFixture f;
            if (slotCount >= 0) {
                f.model.state.FrameTable.resize(2);
                f.model.state.FrameTable[0].SlotCount = static_cast<quint8>(slotCount);
                f.model.state.FrameTable[1].SlotCount = 5;  // only frame 0 counts
            }
            f.run(kSilenceDetect, m, "");
            const bool open = slotCount > 0;
            EXPECT_EQ(!f.switcherBytes().isEmpty(), open && m == kSilenceMsg) << slotCount;
            EXPECT_EQ(!f.errorLog().isEmpty(), open && m != kSilenceMsg) << slotCount;
        }
    }
}

// Covers errors raised while a decoder body runs, as opposed to frames refused beforehand. They
// are caught by RunClientDecoder and logged under the row's third field, with its second text in
// front of the error.
TEST(ClientDecoderPattern, ARuntimeErrorEndsTheDecoderAndKeepsWhatWasSent) {
    constexpr ClientDecoderRow kTake{"Take Command", "Error Processing Take Command", kKVTCommandError,
                                     TolvexPolicy::Relay, FamilyPolicy::Action};
    const QByteArray take = framed({0xFE, 0x04, 0x00, 0x05, 0x00, 0x0A, 0x00});
    DecoderFixture f;
    int reachedAfterRead = 0;
    RunClientDecoder(f.model, f.io, take, f.slot, kTake, [&](ClientDecoding& d) {
        // Routing first is the point of the test: the relay and the event line are already done
        // when the read below fails, and neither is taken back.
        d.route(QStringLiteral("Take - In:0006-->Out:0011"));
        // The frame has nine bytes, so index 40 lies outside it. The read leaves the lambda at
        // once and the counter after it stays 0.
        d.reader().byte(40);  // past the frame's end
        ++reachedAfterRead;
    });
    EXPECT_EQ(reachedAfterRead, 0);
    EXPECT_EQ(hex(f.switcherBytes()), hex(take)) << "the relay already made stays made";
    EXPECT_EQ(f.eventTexts(), std::vector<QString>{QStringLiteral("Take - In:0006-->Out:0011")});
    EXPECT_TRUE(f.errorLogged(QStringLiteral("KVT Command Error"),
                              QStringLiteral("Error Processing Take Command: Error # 9 - Subscript out of range")))
        << f.errorLog().toStdString();

    // A slot outside the client table is a runtime error too, not a crash.
    DecoderFixture g;
    // This fixture holds a single client, so slot 7 does not exist. RunSimpleClientDecoder takes
    // the event text in place of a body, and reports the error in the same form as above.
    RunSimpleClientDecoder(g.model, g.io, kConsoleConfigMsg, 7, kConsoleConfig, QStringLiteral("KVT Console Config"));
    EXPECT_TRUE(
        g.errorLogged(QStringLiteral("KVT Message Error"), QStringLiteral("Error Receiving Console Config: Error # 9")))
        << g.errorLog().toStdString();
}

// With two clients connected, the address must follow the slot passed in and not fall back to the
// first client.
TEST(ClientDecoderPattern, TheEventLineNamesTheSendingClient) {
    DecoderFixture f;
    const int second = f.addClient(ctAutomation, true);
    RunSimpleClientDecoder(f.model, f.io, kConsoleConfigMsg, second, kConsoleConfig,
                           QStringLiteral("KVT Console Config"));
    // An assertion, because the next line reads events[0] and must not run on an empty list.
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].address, QStringLiteral("10.0.0.2"));
}
