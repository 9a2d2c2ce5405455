/*
 * Runs a small link-table decoder through RunTolvexDecoder and checks what reaches the model, the
 * clients and the error log. Each scenario builds a fresh fixture in which the link request is
 * outstanding and one client is waiting for it, then feeds in one or more framed messages. The
 * decoder row chooses the forwarding and re-request rules, while the decoding body stays the same.
 * Passing on and storing are checked separately, because a message can reach clients and still be
 * rejected. The last test exercises the count check and the event text directly, without a
 * fixture.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "base/bytes.h"
#include "support/error_lines.h"
#include "support/forwarding_population.h"
#include "support/protocol_fixture.h"
#include "support/test_support.h"
#include "switchers/tolvex/decoder_skeleton.h"

namespace {

// A small table decoder built on the skeleton: source links, one byte per
// input from the first one.
const TolvexDecoderRow kLinksRow{
    "Source Links",          reqInputLinks,         ReRequest::WhenNotOutstanding, fwd::Links(reqInputLinks),
    "Error Receiving Links", "Tolvex Message Error"};

// Interprets only the fields; the checksum, passing on and trapping of failures belong to the
// skeleton and follow decoderRow. Tests can therefore vary the rules while the same body runs. The
// body captures p by reference, which holds because it is run within this call.
void decodeLinks(ProtocolFixture& p, const QByteArray& m, const TolvexDecoderRow& decoderRow = kLinksRow) {
    RunTolvexDecoder(p.model, p.io, m, decoderRow, [&](TolvexDecoding& d) {
        const FrameReader r = d.reader();
        const int n = r.u14(2);
        const int first = r.u14(4);
        // The declared count is tested before it drives any loop or storage. No frame has length
        // -1, so lengthIs(-1) takes the ordinary length error route for a count that cannot fit.
        if (!d.countFits(6, n, 1)) {
            d.lengthIs(-1);
            return;
        }
        // The length must match exactly: six header bytes, n entries and two closing bytes, so
        // three entries need 11 bytes.
        if (!d.lengthIs(8 + n)) return;
        std::vector<qint16> values;
        for (int i = 0; i < n; ++i) {
            int v = r.byte(6 + i);
            if (v > 3) {
                // The log numbers inputs from one while first and i count from zero, hence the
                // extra 1. A bad value is logged and replaced by 0, and the rest of the message is
                // still used.
                d.invalidField(QStringLiteral("Invalid Link - In "), first + i + 1, v);
                v = 0;
            }
            values.push_back(static_cast<qint16>(v));
        }
        // Storing starts only after every entry has been read, so a failure while reading leaves
        // the table untouched. checkedAt turns an index outside the table into a trapped failure.
        for (int i = 0; i < n; ++i) checkedAt(p.model.state.SourceLinks, first + i) = values[static_cast<size_t>(i)];
        d.event(TableEventText(n, QStringLiteral("Source Links"), first));
        // Comes last so that an early return or a trapped failure leaves the request outstanding.
        d.received();
    });
}

struct SkeletonFixture : ProtocolFixture {
    using enum forwarding_test::Slot;
    SkeletonFixture() {
        forwarding_test::addClients(model);
        model.SwitcherLinkFlags[0] = 1;
        model.state.SourceLinks.assign(8, 0);
        // The request and the client's pending bit are set separately because they are cleared
        // separately: passing on clears the client's bit, and a completed decode clears the
        // request.
        model.requests.InfoRequestMask.word(1) = RequestWordFor(1, {reqInputLinks});
        SetClientPending(model.ClientTable[kAutomation], reqInputLinks);
    }
    QString errorLog() const { return ErrorLog(log); }
};

}  // namespace

TEST(TolvexDecoderSkeleton, GoodMessageIsPassedOnStoredAndMarkedReceived) {
    using enum forwarding_test::Slot;
    SkeletonFixture f;
    SkeletonFixture& ctx = f;
    // Count 3, first index 2, values 1, 7 and 3. They land at indexes 2 to 4, with 7 stored as 0
    // and reported as input 4 (2 + 1 + 1).
    decodeLinks(ctx, framed({0xFA, 0x0A, 0x03, 0x00, 0x02, 0x00, 0x01, 0x07, 0x03}));
    EXPECT_EQ(ctx.model.state.SourceLinks, (std::vector<qint16>{0, 0, 1, 0, 3, 0, 0, 0}));
    EXPECT_FALSE(IsRequestOutstanding(ctx.model.requests, reqInputLinks));
    EXPECT_FALSE(IsClientPending(ctx.model.ClientTable[kAutomation], reqInputLinks));  // received it
    // The restoring client, skipped by this rule, gets the table from the
    // state picture later; nobody else is marked.
    EXPECT_TRUE(IsClientPending(ctx.model.ClientTable[kKvtRestoring], reqInputLinks));
    EXPECT_FALSE(IsClientPending(ctx.model.ClientTable[kKvt], reqInputLinks));
    const QString log = f.errorLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Invalid Link - In 4 (7)"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Source Links")));
}

TEST(TolvexDecoderSkeleton, WrongLengthIsPassedOnThenDroppedUnstored) {
    using enum forwarding_test::Slot;
    struct Case {
        const char* what;
        QByteArray message;
    } cases[] = {
        {"one byte too many", framed({0xFA, 0x0A, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01})},
        {"count far beyond the frame", framed({0xFA, 0x0A, 0x7F, 0x7F, 0x00, 0x00, 0x01})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SkeletonFixture f;
        SkeletonFixture& ctx = f;
        decodeLinks(ctx, c.message);
        EXPECT_EQ(ctx.model.state.SourceLinks, std::vector<qint16>(8, 0));
        EXPECT_TRUE(IsRequestOutstanding(ctx.model.requests, reqInputLinks));
        // Already passed on: the requesting client had its bit cleared.
        EXPECT_FALSE(IsClientPending(ctx.model.ClientTable[kAutomation], reqInputLinks));
        // This bit ends up set after a good message; here the decode stops before received() and
        // it stays clear.
        EXPECT_FALSE(IsClientPending(ctx.model.ClientTable[kKvtRestoring], reqInputLinks));
        EXPECT_TRUE(f.errorLog().contains(QStringLiteral("Message Length Error")));
    }
}

TEST(TolvexDecoderSkeleton, BadChecksumDropsTheMessageAndAppliesTheReRequestRule) {
    using enum forwarding_test::Slot;
    // Both WhenNotOutstanding and MarkOutstanding end with the request set, GiveUp clears one that
    // was set, and None leaves the mask as it was, whichever way it started.
    struct Case {
        ReRequest rule;
        int code;
        bool outstandingBefore;
        bool outstandingAfter;
    } cases[] = {
        {ReRequest::WhenNotOutstanding, reqInputLinks, false, true},
        {ReRequest::WhenNotOutstanding, reqSupplementalConfig, false, true},
        {ReRequest::WhenNotOutstanding, reqSilenceDetectConfig, false, true},  // travels as an advanced request
        {ReRequest::WhenNotOutstanding, reqInputLinks, true, true},
        {ReRequest::MarkOutstanding, reqInhibits, false, true},
        {ReRequest::GiveUp, reqOptoAlphas, true, false},
        {ReRequest::None, reqState, false, false},
        {ReRequest::None, reqState, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        SkeletonFixture f;
        SkeletonFixture& ctx = f;
        // Drops the link request set by the fixture, so that outstandingBefore alone decides the
        // starting state.
        ctx.model.requests = RequestMasks{};
        if (c.outstandingBefore) MarkRequestOutstanding(ctx.model.requests, c.code);
        // The forwarding rule stays on reqInputLinks whatever code is under test, so the pending
        // check below means the same in every case.
        const TolvexDecoderRow decoderRow{
            "Source Links", c.code, c.rule, fwd::Links(reqInputLinks), "Error Receiving Links", "Tolvex Message Error"};
        QByteArray bad = framed({0xFA, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x01});
        // Flips one bit in the first of the two bytes added by framed, leaving header and entries
        // intact so that only the checksum test can fail.
        bad[bad.size() - 2] = static_cast<char>(bad[bad.size() - 2] ^ 0x01);
        decodeLinks(ctx, bad, decoderRow);
        EXPECT_EQ(IsRequestOutstanding(ctx.model.requests, c.code), c.outstandingAfter);
        EXPECT_EQ(ctx.model.state.SourceLinks, std::vector<qint16>(8, 0));
        EXPECT_TRUE(IsClientPending(ctx.model.ClientTable[kAutomation], reqInputLinks));  // passed on to nobody
        const QString log = f.errorLog();
        EXPECT_TRUE(log.contains(QStringLiteral("Tolvex Check Sum Error"))) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Source Links")));
    }
}

TEST(TolvexDecoderSkeleton, VariantsAndTheFailureTrap) {
    using enum forwarding_test::Slot;
    // Passed on before the checksum: a damaged message still reaches clients.
    {
        SkeletonFixture f;
        TolvexDecoderRow decoderRow = kLinksRow;
        decoderRow.passOnBeforeChecksum = true;
        QByteArray bad = framed({0xFA, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x01});
        bad[bad.size() - 2] = static_cast<char>(bad[bad.size() - 2] ^ 0x01);
        decodeLinks(f, bad, decoderRow);
        EXPECT_FALSE(IsClientPending(f.model.ClientTable[kAutomation], reqInputLinks));
    }
    // The part that ends a table decides whether pending bits clear.
    {
        SkeletonFixture f;
        TolvexDecoderRow decoderRow = kLinksRow;
        decoderRow.forward.clear = ClearPending::OnLastPart;
        // The size stands in for an end marker: the one-entry frame is 9 bytes and leaves the bit
        // pending, the two-entry frame is 10 bytes and clears it.
        decoderRow.endsTable = [](const Model&, const QByteArray& m) { return m.size() > 9; };
        decodeLinks(f, framed({0xFA, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x01}), decoderRow);
        EXPECT_TRUE(IsClientPending(f.model.ClientTable[kAutomation], reqInputLinks));
        decodeLinks(f, framed({0xFA, 0x0A, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01}), decoderRow);
        EXPECT_FALSE(IsClientPending(f.model.ClientTable[kAutomation], reqInputLinks));
    }
    // A runtime failure ends the decoder with its own line; what was passed
    // on stays sent.
    {
        SkeletonFixture f;
        // First index 8 is one past the eight-entry table. Count and length are both valid, so the
        // failure comes from the store, after passing on and before received().
        decodeLinks(f, framed({0xFA, 0x0A, 0x01, 0x00, 0x08, 0x00, 0x01}));
        const QString log = f.errorLog();
        EXPECT_TRUE(log.contains(QStringLiteral("Error Receiving Links: Error # 9 - Subscript out of range")))
            << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Tolvex Message Error")));
        EXPECT_FALSE(IsClientPending(f.model.ClientTable[kAutomation], reqInputLinks));
        EXPECT_TRUE(IsRequestOutstanding(f.model.requests, reqInputLinks));
    }
    // A frame too short for its header ends in the trap as well.
    {
        SkeletonFixture f;
        // With its two closing bytes this frame is 4 bytes long, so the first index at offset 4
        // lies outside it.
        decodeLinks(f, framed({0xFA, 0x0A}));
        EXPECT_TRUE(f.errorLog().contains(QStringLiteral("Error Receiving Links: Error # 9")));
    }
}

TEST(TolvexDecoderSkeleton, DeclaredCountsAreTestedBeforeAnythingIsSized) {
    const QByteArray m = framed({0xFA, 0x0A, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01});  // 10 bytes, 2 after the header
    struct Case {
        // Wide enough for the 1LL << 40 case, which a 32-bit count could not hold.
        qint64 count;
        int entryBytes;
        bool fits;
    } cases[] = {
        {2, 1, true}, {3, 1, false}, {1, 2, true}, {2, 2, false}, {0, 6, true}, {-1, 1, false}, {1LL << 40, 1, false},
    };
    // Two bytes are free between the header and the closing bytes, so count times entryBytes may
    // be at most 2. A zero count fits whatever the entry size, and a negative count is refused.
    for (const Case& c : cases) EXPECT_EQ(DeclaredCountFits(m, 6, c.count, c.entryBytes), c.fits) << c.count;
    // A message shorter than its header fails even for a count of zero.
    EXPECT_FALSE(DeclaredCountFits(bytes({0xFA}), 6, 0, 1));
    // The event text shows the zero-based first index counted from one, so 0 reads as 1.
    EXPECT_EQ(TableEventText(16, QStringLiteral("Source Links"), 0),
              QStringLiteral("16 Source Links, Starting with 1"));
}
