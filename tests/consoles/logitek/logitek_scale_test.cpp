// The gain scale between a Logitek console's fader byte and the router gain,
// both ways, and the trim values: the documented checking values, the exact
// halves, the jump at byte 5, and the round trip of every byte.
#include <gtest/gtest.h>

#include "consoles/logitek/logitek_frames.h"
#include "support/recording_ports.h"
#include "support/test_support.h"

namespace {

TEST(LogitekScale, FaderBytesGiveTheirRouterGains) {
    // The gains fit straight lines between bytes 5, 45, 135, 195 and 255, with fractions going up:
    // byte 46 is 624 + 300/90 = 627.33, so 628.
    const std::vector<std::pair<int, int>> rows = {
        {0, 24},    {4, 24},    {5, 344},   {6, 351},    {44, 617},   {45, 624},   {46, 628},   {85, 758},
        {134, 921}, {135, 924}, {136, 926}, {185, 1008}, {195, 1024}, {196, 1026}, {254, 1123}, {255, 1124},
    };
    for (const auto& [b, gain] : rows) EXPECT_EQ(LogitekFaderToRouterGain(b), gain) << "byte " << b;
}

TEST(LogitekScale, RouterGainsGiveTheirFaderBytes) {
    TestContext t;
    // Neighbouring gains can share a byte (343 and 344 both give 5), so a gain need not survive
    // the way to a byte and back.
    const std::vector<std::pair<int, int>> rows = {
        {0, 0},      {24, 0},     {51, 0},     {52, 1},     {343, 5},   {344, 5},
        {351, 6},    {617, 44},   {624, 45},   {923, 135},  {924, 135}, {925, 136},
        {1008, 185}, {1024, 195}, {1124, 255}, {2048, 255}, {2049, 31}, {16383, 252},
    };
    for (const auto& [gain, b] : rows) EXPECT_EQ(RouterGainToLogitekFader(t.ctx.io.log, gain), b) << "gain " << gain;
}

TEST(LogitekScale, EveryFaderByteComesBackToItselfExceptOneToFour) {
    TestContext t;
    for (int b = 0; b <= 255; ++b) {
        const int back = RouterGainToLogitekFader(t.ctx.io.log, LogitekFaderToRouterGain(b));
        // Bytes 1 to 4 share gain 24 with byte 0, and 24 reads back as 0.
        EXPECT_EQ(back, (b >= 1 && b <= 4) ? 0 : b) << "byte " << b;
    }
}

TEST(LogitekScale, AGainWithoutAFaderByteIsAnErrorAndGivesZero) {
    TestContext t;
    RecordingPorts p(t.ctx.model, t.ctx.io);
    // 0 is also the proper byte for gain 24, so only the error line shows the failure.
    EXPECT_EQ(RouterGainToLogitekFader(p.io.log, -500), 0);
    EXPECT_TRUE(p.log.errorLogged(QStringLiteral("Error Translating Gain: Error # 6 - Overflow")));
}

TEST(LogitekScale, TrimsAtAndPastTheirLimits) {
    // Up to 10, each step adds 10 to 1024. From 246 on, the value counts as itself less 256: 250
    // is -6, so 1024 - 60 = 964. Between the two ranges the gain is 0.
    const std::vector<std::pair<int, int>> rows = {
        {0, 1024}, {3, 1054}, {10, 1124}, {11, 0}, {100, 0}, {245, 0}, {246, 924}, {250, 964}, {255, 1014},
    };
    for (const auto& [v, gain] : rows) EXPECT_EQ(LogitekTrimToRouterGain(v), gain) << "trim " << v;
}

TEST(LogitekFrames, NamesAreCutOrPaddedToEightBytes) {
    const QByteArray header = QByteArray::fromHex("010300");
    // 200 goes out as 00C8, high byte first, and the ten-letter name loses its last two letters.
    EXPECT_EQ(hex(LogitekChannelNameFrame(header, 3, 200, 1, QStringLiteral("Microphone"))),
              hex(QByteArray::fromHex("010300020EF503 00C8 01 22") + "Micropho"));
    EXPECT_EQ(hex(LogitekChannelNameFrame(header, 25, 1, 0, QStringLiteral("Stu"))),
              hex(QByteArray::fromHex("010300020EF519 0001 00 22") + "Stu     "));
}

}  // namespace
