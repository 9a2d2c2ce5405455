// The messages whose decoders are not written yet still do their request
// bookkeeping: a frame with a good checksum clears the server's outstanding
// bit of the request it answers (chosen by sub-type where the message has
// several), a damaged frame clears nothing, and either way the frame is
// logged as not decoded. With that, a switcher answering every request brings
// the state picture to complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "server/server_context.h"
#include "support/test_support.h"
#include "switchers/tolvex/frame_reader.h"
#include "model/request_masks.h"

namespace {

QByteArray frame(uint8_t command, std::initializer_list<int> data) {
    FrameBuilder b(command);
    b.raw(bytes(data));
    return b.finish();
}

QByteArray damaged(QByteArray f) {
    f[f.size() - 2] = static_cast<char>(f[f.size() - 2] ^ 0x01);
    return f;
}

// Feeds one frame through the switcher-side frame reader.
void feed(ServerContext& ctx, const QByteArray& f) {
    ctx.model.SwitcherRxBuffer.append(f);
    DecodeTolvexMessage(ctx.model, ctx.io);
    ASSERT_TRUE(ctx.model.SwitcherRxBuffer.isEmpty());
}

constexpr quint32 kEveryCode = 0x0FFFFFFF;

void setEveryCodeOutstanding(RequestMasks& m) {
    for (int w = 1; w <= kRequestWordCount; ++w) InfoRequestWord(m, w) = kEveryCode;
}

// The outstanding codes that are not set any more.
std::vector<int> clearedCodes(const RequestMasks& m) {
    std::vector<int> out;
    for (int w = 1; w <= kRequestWordCount; ++w)
        for (int b = 0; b < kRequestBitsPerWord; ++b)
            if ((InfoRequestWord(m, w) & (quint32{1} << b)) == 0) out.push_back(RequestCodeOf(w, b));
    return out;
}

std::vector<int> outstandingCodes(const RequestMasks& m, int word) {
    std::vector<int> out;
    for (int b = 0; b < kRequestBitsPerWord; ++b)
        if ((InfoRequestWord(m, word) & (quint32{1} << b)) != 0) out.push_back(RequestCodeOf(word, b));
    return out;
}

struct AnswerCase {
    const char* what;
    QByteArray frame;
    std::vector<int> cleared;
};

// One answer per kind of information the stand-ins cover, each with a good
// checksum, and the code it answers.
std::vector<AnswerCase> answerCases() {
    return {
        {"gains", frame(0xE3, {0, 0, 0}), {reqGains}},
        {"advanced gains", frame(0xE0, {0, 0}), {reqGains}},
        {"gain offsets", frame(0xEE, {0, 0}), {reqGainOffset}},
        {"supplemental configuration", frame(0xD0, {0, 0, 0}), {reqSupplementalConfig}},
        {"supplemental configuration, full", frame(0xD0, {1, 0, 0}), {reqSupplementalConfig}},
        {"input channel attributes", frame(0xD0, {10, 0, 0}), {reqInputChannelConfig}},
        {"sample-rate conversion", frame(0xD0, {12, 0, 0}), {reqSampleRateConversion}},
        {"output channel attributes", frame(0xD0, {20, 0, 0}), {reqOutputChannelConfig}},
        {"output channel attributes (21)", frame(0xD0, {21, 0, 0}), {reqOutputChannelConfig}},
        {"channel sub-type is 14-bit: 10 + 128 is not 10", frame(0xD0, {10, 1, 0}), {}},
        {"transition table", frame(0xD2, {10, 0, 0}), {reqTransitionControls}},
        {"transition changes", frame(0xD2, {0, 0, 0}), {reqTransitionControls}},
        {"intercom channels", frame(0xDE, {0, 0}), {reqIcomAssoc}},
        {"too short to hold its sub-type", frame(0xD2, {}), {}},
        {"too short to hold its 14-bit sub-type", frame(0xD0, {10}), {}},
    };
}

}  // namespace

TEST(TolvexPendingDecoders, AGoodAnswerClearsTheCodeItAnswersAndIsStillReportedAsNotDecoded) {
    for (const AnswerCase& c : answerCases()) {
        SCOPED_TRACE(c.what);
        TestContext t;
        setEveryCodeOutstanding(t.ctx.model.requests);
        feed(t.ctx, c.frame);
        EXPECT_EQ(clearedCodes(t.ctx.model.requests), c.cleared);
        const QString errors = QString::fromLatin1(logEntries(readFile(t.path("Errorlog.txt"))));
        EXPECT_TRUE(errors.contains(QStringLiteral("Message Not Decoded (%1 bytes)").arg(c.frame.size())))
            << errors.toStdString();
    }
}

TEST(TolvexPendingDecoders, ADamagedAnswerClearsNothing) {
    for (const AnswerCase& c : answerCases()) {
        if (c.cleared.empty()) continue;
        SCOPED_TRACE(c.what);
        TestContext t;
        setEveryCodeOutstanding(t.ctx.model.requests);
        feed(t.ctx, damaged(c.frame));
        EXPECT_EQ(clearedCodes(t.ctx.model.requests), std::vector<int>{});
        const QString errors = QString::fromLatin1(logEntries(readFile(t.path("Errorlog.txt"))));
        EXPECT_TRUE(errors.contains(QStringLiteral("Message Not Decoded"))) << errors.toStdString();
    }
}

// A request for everything, answered kind by kind: once every kind the
// stand-ins cover has been answered, only the kinds of the written decoders
// are left in words 1 and 2; clearing those completes the state picture.
TEST(TolvexPendingDecoders, AnsweringEveryKindCompletesTheStatePicture) {
    TestContext t;
    ServerContext& ctx = t.ctx;
    LoadTolvexRequestWords(ctx.model.requests);
    ctx.model.AwaitingSwitcherData = false;
    ASSERT_FALSE(StatePictureComplete(ctx.model));

    for (const AnswerCase& c : answerCases()) feed(ctx, c.frame);

    std::vector<int> decodedKinds1 = {reqVersion,       reqStatus,        reqState,       reqDescription,
                                      reqConfiguration, reqCrosspointMap, reqInputAlphas, reqOutputAlphas,
                                      reqInputLinks,    reqOutputLinks,   reqInhibits,    reqButtons,
                                      reqSalvos,        reqClockInfo,     reqOptoAlphas,  reqRelayAlphas,
                                      reqLocationAlphas, reqLVDSMap, reqRelayStates, reqOptoStates, reqInputDisplayLists,
                                      reqOutputDisplayLists, reqOptoRelayConfig};
    std::vector<int> decodedKinds2 = {reqConsoleAlphas,      reqDeviceIDInfo,      reqGroupItems,
                                      reqTemplateAlphas,     reqGroupAlphas,       reqLocalInputAlphas,
                                      reqLocalOutputAlphas,  reqIPAddrConfigSlot,  reqIPServerConfigSlot,
                                      reqMACAddressSlot,     reqConsoleConfig,     reqSnapshotAlphas,
                                      reqMixMinusInfo, reqLocationMutes,
                                      reqAutomationEvents};
    std::sort(decodedKinds1.begin(), decodedKinds1.end());
    std::sort(decodedKinds2.begin(), decodedKinds2.end());
    EXPECT_EQ(outstandingCodes(ctx.model.requests, 1), decodedKinds1);
    EXPECT_EQ(outstandingCodes(ctx.model.requests, 2), decodedKinds2);
    // Words 4 and 5 hold only kinds of written decoders (FX, silence detect, ZOR).
    EXPECT_EQ(ctx.model.requests.InfoRequestMask4, kTolvexRequestWord4);
    EXPECT_EQ(ctx.model.requests.InfoRequestMask5, kTolvexRequestWord5);
    EXPECT_FALSE(StatePictureComplete(ctx.model));

    for (int code : decodedKinds1) ClearRequest(ctx.model.requests, code);
    for (int code : decodedKinds2) ClearRequest(ctx.model.requests, code);
    EXPECT_TRUE(StatePictureComplete(ctx.model));
}
