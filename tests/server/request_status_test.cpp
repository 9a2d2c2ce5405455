// The request-status window's logic: its boxes, their ticks, and the send of
// a ticked set through the configured family.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "model/family/switcher_decoding.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "server/request_status.h"
#include "support/recording_ports.h"
#include "support/test_support.h"

namespace {

// A server whose switcher (Tolvex unless told) has reported its version.
struct StatusServer {
    TestContext t;
    ServerContext& ctx = t.ctx;
    // Declared after t and ctx because it is built from ctx.model and ctx.io; members are
    // initialised in declaration order, so moving it up would bind it to a reference not yet set.
    RecordingPorts rec{ctx.model, ctx.io};

    // The type goes in before BindFamily, and the bound family's decoding then sets up the state.
    // The version is written last, so the set-up cannot overwrite it; an empty string stands for a
    // switcher that has not reported yet.
    explicit StatusServer(int type = swTolvex, const char* version = "02.03.0001") {
        ctx.model.settings.SwitcherType = static_cast<qint16>(type);
        ctx.BindFamily();
        ctx.io.family().decoding().SetupState(ctx.model);
        ctx.model.state.FrameTable[0].VersionText = QString::fromLatin1(version);
        RequestMasks& m = ctx.model.requests;
        // Bit 6 of word 1 is box 6, which no test here ticks by itself, so a send that merged with
        // the old set instead of replacing it would show an extra 6.
        m.InfoRequestMask.word(1) = 0x40;  // something outstanding that the send replaces
        m.InfoRequestMask.word(2) = m.InfoRequestMask.word(3) = m.InfoRequestMask.word(4) = m.InfoRequestMask.word(5) =
            0;
    }
    // Turns box numbers into the flag per box that SendRequestStatus takes, and sends through the
    // recording ports. Numbers must lie below kRequestStatusBoxCount, as the index is not checked.
    bool send(std::initializer_list<int> boxes) {
        std::vector<bool> ticked(kRequestStatusBoxCount, false);
        for (int b : boxes) ticked[static_cast<size_t>(b)] = true;
        return SendRequestStatus(ctx.model, rec.io, ticked);
    }
    // The boxes that show ticked now.
    std::vector<int> ticked() const {
        std::vector<int> out;
        // Walks the boxes upwards, so expected lists must be in ascending order to compare equal.
        for (int b = 0; b < kRequestStatusBoxCount; ++b)
            if (RequestBoxTicked(ctx.model.requests, b)) out.push_back(b);
        return out;
    }
};

// Both ends are included: Range(2, 27) gives 26 numbers. A last below first gives an empty list.
std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int c = first; c <= last; ++c) v.push_back(c);
    return v;
}

}  // namespace

TEST(RequestStatusBoxes, StandForTheirCodesWordsAndBitsInWindowOrder) {
    const std::vector<RequestStatusBox>& boxes = RequestStatusBoxes();
    ASSERT_EQ(static_cast<int>(boxes.size()), kRequestStatusBoxCount);
    struct Span {
        int firstBox, lastBox, firstCode, word, firstBit;
    };
    // Within a span, code and bit rise by one with the box. Box 45, for example, is code 45 + 45 -
    // 44 = 46 in word 2 at bit 17 + 1 = 18. Spans break where codes are skipped: box 43 is code
    // 43, box 44 is code 45.
    const Span spans[] = {
        {0, 27, 0, 1, 0},   {28, 43, 28, 2, 0}, {44, 54, 45, 2, 17},
        {55, 56, 56, 3, 0}, {57, 58, 90, 4, 6}, {59, 65, 100, 4, 16},
    };
    for (const Span& s : spans)
        for (int b = s.firstBox; b <= s.lastBox; ++b) {
            EXPECT_EQ(boxes[static_cast<size_t>(b)].code, s.firstCode + b - s.firstBox) << b;
            EXPECT_EQ(boxes[static_cast<size_t>(b)].word, s.word) << b;
            EXPECT_EQ(boxes[static_cast<size_t>(b)].bit, s.firstBit + b - s.firstBox) << b;
        }
    // Box and bit of the last four, listed singly because their codes have gaps. In word 5 the bit
    // is the code less 196, so code 205 sits at bit 9.
    const std::pair<int, int> last[] = {{66, 4}, {67, 6}, {68, 9}, {69, 14}};
    const int lastCodes[] = {200, 202, 205, 210};
    for (int i = 0; i < 4; ++i) {
        const RequestStatusBox& b = boxes[static_cast<size_t>(last[i].first)];
        EXPECT_EQ(b.code, lastCodes[i]);
        EXPECT_EQ(b.word, 5);
        EXPECT_EQ(b.bit, last[i].second);
    }
    EXPECT_EQ(boxes[0].caption, QStringLiteral("All"));
    EXPECT_EQ(boxes[11].caption, QStringLiteral("Ouput Links"));
    EXPECT_EQ(boxes[44].caption, QStringLiteral("Template Alphas"));
    EXPECT_EQ(boxes[56].caption, QStringLiteral("IP Connect Status(Port)"));
    EXPECT_EQ(boxes[69].caption, QStringLiteral("System Alphas"));
}

TEST(RequestStatusBoxes, TickExactlyTheOutstandingRequests) {
    StatusServer s;
    RequestMasks& m = s.ctx.model.requests;
    // Bits 2 to 27 are set and bits 0 and 1 clear, so boxes 0 and 1 must stay unticked.
    m.InfoRequestMask.word(1) = 0x0FFFFFFC;
    EXPECT_EQ(s.ticked(), Range(2, 27));
    m.InfoRequestMask.word(1) = 0;
    m.InfoRequestMask.word(2) = quint32{1} << 16;  // code 44 has no box
    // Bit 14 of word 5 is code 210, box 69. It must be the one tick left, since the bit set in
    // word 2 belongs to no box.
    m.InfoRequestMask.word(5) = quint32{1} << 14;
    EXPECT_EQ(s.ticked(), std::vector<int>{69});

    // The snapshot copies whole words, so even the bit without a box is carried into
    // ShownRequestMask.
    TakeRequestSnapshot(m);
    EXPECT_EQ(m.ShownRequestMask.word(2), m.InfoRequestMask.word(2));
    EXPECT_EQ(m.ShownRequestMask.word(5), m.InfoRequestMask.word(5));
    OpenRequestStatus(s.ctx.model);
    EXPECT_TRUE(s.ctx.model.InfoRequestFormOpen);
    CloseRequestStatus(s.ctx.model);
    EXPECT_FALSE(s.ctx.model.InfoRequestFormOpen);
    // The OR is zero only if both words are, so closing must have wiped the snapshot as well as
    // the open flag.
    EXPECT_EQ(m.ShownRequestMask.word(2) | m.ShownRequestMask.word(5), 0u);
}

TEST(RequestStatusSend, TheTickedSetBecomesTheOutstandingSet) {
    struct Case {
        const char* name;
        int type;
        const char* version;
        std::vector<int> boxes;
        QStringList calls;                                           // what the family was asked to send
        // A function rather than a list, because the case of All alone has to read the server's
        // masks after the send.
        std::function<std::vector<int>(const StatusServer&)> shown;  // ticked afterwards
    };
    // The first three numbers of a request are words 1 to 3 in hex. Boxes 2 and 7 give 4 + 80 =
    // 84; box 30 is bit 2 and box 45 bit 18 of word 2, giving 40004; box 56 is bit 1 of word 3,
    // giving 2.
    const Case cases[] = {
        // clang-format off
        {"nothing ticked: still one request with three zero words", swTolvex, "02.03.0001", {},
         {QStringLiteral("request 0 0 0 16383 0")}, [](const StatusServer&) { return std::vector<int>{}; }},
        {"ordinary boxes of words 1 to 3", swTolvex, "02.03.0001", {2, 7, 30, 45, 56},
         {QStringLiteral("request 84 40004 2 16383 0")},
         [](const StatusServer&) { return std::vector<int>{2, 7, 30, 45, 56}; }},
        {"All alone asks for everything", swTolvex, "02.03.0001", {0},
         {QStringLiteral("request 1 0 0 16383 0")},
         [](const StatusServer& s) {
             std::vector<int> all;
             const RequestMasks& m = s.ctx.model.requests;
             // The request carries just bit 0, yet the outstanding word becomes the full
             // AllRequestMask word. The list returned below is read from the same mask, so these
             // two checks carry the case.
             EXPECT_EQ(m.InfoRequestMask.word(1), m.AllRequestMask.word(1));
             EXPECT_NE(m.InfoRequestMask.word(4), 0u) << "the advanced part of everything";
             for (int b = 0; b < kRequestStatusBoxCount; ++b)
                 if (RequestBoxTicked(m, b)) all.push_back(b);
             return all;
         }},
        // clang-format on
        {"All with others is an ordinary word: its bit stays",
         swTolvex,
         "02.03.0001",
         {0, 3},
         {QStringLiteral("request 9 0 0 16383 0")},
         [](const StatusServer&) {
             // Bits 0 and 3 make 1 + 8 = 9. With another box ticked, All is not expanded and box 0
             // itself stays ticked.
             return std::vector<int>{0, 3};
         }},
        {"the remote crosspoint map is asked for but never kept outstanding",
         swTolvex,
         "02.03.0001",
         {42},
         {QStringLiteral("request 0 4000 0 16383 0")},
         [](const StatusServer&) { return std::vector<int>{}; }},
        {"advanced codes of a switcher new enough",
         swTolvex,
         "02.03.0001",
         {57, 59, 66, 69},
         {QStringLiteral("request 0 0 0 16383 0"), QStringLiteral("advanced request 90 100 200 210")},
         [](const StatusServer&) {
             // These boxes are codes 90, 100, 200 and 210 in words 4 and 5, so the ordinary
             // request goes out with zero words and a second one names the codes in decimal.
             return std::vector<int>{57, 59, 66, 69};
         }},
        {"no advanced code before the switcher has told its version",
         swTolvex,
         "",
         {57, 59, 66},
         {QStringLiteral("request 0 0 0 16383 0")},
         [](const StatusServer&) { return std::vector<int>{}; }},
        {"a Mereth device is never asked for silence detection",
         swMereth,
         "02.03.0001",
         {57, 58, 60},
         {QStringLiteral("request 0 0 0 16383 0"), QStringLiteral("advanced request 101")},
         [](const StatusServer&) { return std::vector<int>{60}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so recorded calls and outstanding bits do not carry over.
        StatusServer s(c.type, c.version);
        std::vector<bool> ticked(kRequestStatusBoxCount, false);
        for (int b : c.boxes) ticked[static_cast<size_t>(b)] = true;
        ASSERT_TRUE(SendRequestStatus(s.ctx.model, s.rec.io, ticked));
        EXPECT_EQ(s.rec.calls, c.calls);
        // Evaluated after the send, so shown sees the masks as the send left them.
        EXPECT_EQ(s.ticked(), c.shown(s));
        // Tolvex frames went out: the information request, then the advanced one.
        ASSERT_FALSE(s.rec.switcher.written.empty());
        // The cast matters where char is signed: the byte would otherwise compare as -14, not
        // 0xF2.
        EXPECT_EQ(static_cast<quint8>(s.rec.switcher.written.front().at(0)), 0xF2);
    }
}

TEST(RequestStatusSend, GoesThroughTheConfiguredFamilyAndOffersOnlyWhatItCanAsk) {
    // A Brenfo switcher is never sent a Tolvex frame; its request carries
    // word 1 only, so only those boxes are offered and sent.
    StatusServer brenfo(swBrenfo);
    // Boxes 0 to 27 are the ones in word 1.
    for (int b = 0; b < kRequestStatusBoxCount; ++b)
        EXPECT_EQ(RequestBoxOffered(brenfo.rec.io.family().requestRules(), b), b < 28) << b;
    // One box from each of words 1, 2 and 4. Box 7 survives as bit 7, hex 80; 30 and 60 are
    // dropped without failing the send, and no advanced request follows.
    ASSERT_TRUE(brenfo.send({7, 30, 60}));
    EXPECT_EQ(brenfo.rec.calls, QStringList{QStringLiteral("request 80 0 0 16383 0")});
    for (const QByteArray& frame : brenfo.rec.switcher.written)
        EXPECT_NE(static_cast<quint8>(frame.at(0)), 0xF2)
            << "no Tolvex request on a Brenfo link: " << hex(frame).toStdString();

    StatusServer tolvex;
    for (int b = 0; b < kRequestStatusBoxCount; ++b)
        EXPECT_TRUE(RequestBoxOffered(tolvex.rec.io.family().requestRules(), b)) << b;

    // Pass-through: the server asks the switcher for nothing.
    StatusServer passThru(swPassThru);
    for (int b = 0; b < kRequestStatusBoxCount; ++b)
        EXPECT_FALSE(RequestBoxOffered(passThru.rec.io.family().requestRules(), b)) << b;
    // The send still reports success though nothing is written, and the bit the constructor left
    // outstanding is cleared too.
    ASSERT_TRUE(passThru.send({2, 3}));
    EXPECT_TRUE(passThru.rec.switcher.written.empty());
    EXPECT_TRUE(passThru.ticked().empty());
}

TEST(RequestStatusSend, InDemonstrationModeClearsTheWordsAndSendsNothing) {
    StatusServer s;
    s.ctx.model.settings.DemoMode = true;
    // Bit 6 of word 4 is box 57. With the constructor's bit in word 1, an ordinary and an advanced
    // word both hold something that must be gone afterwards.
    s.ctx.model.requests.InfoRequestMask.word(4) = 0x40;
    ASSERT_TRUE(s.send({2, 57, 66}));
    EXPECT_TRUE(s.rec.switcher.written.empty());
    EXPECT_TRUE(s.ticked().empty()) << "the simulated switcher holds everything";
}
