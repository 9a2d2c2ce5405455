/*
 * Builds engine frames for the console and converts its fader and trim bytes to router gains and
 * back. It keeps no state between calls. The two fader conversions mirror each other piece by
 * piece, so a change to a breakpoint or slope in one needs the same change in the other.
 */
#include "consoles/logitek/logitek_frames.h"

#include <algorithm>
#include <cmath>

#include "base/runtime_error.h"

namespace {

// Nearest whole number, halves to the even neighbour (the default rounding
// mode), as the scale's tables are computed.
int Round(double x) { return static_cast<int>(std::nearbyint(x)); }

char ByteOf(int v) {
    if (v < 0 || v > 255) RaiseRuntimeError(kErrInvalidCall);
    return static_cast<char>(v);
}

}  // namespace

QByteArray LogitekEngineFrame(const QByteArray& header, uint8_t command, std::initializer_list<int> data) {
    QByteArray frame = header;
    frame.append(static_cast<char>(kLogitekFrameMark));
    // The added 1 is the command byte: two data bytes give a length of 3.
    frame.append(ByteOf(static_cast<int>(data.size()) + 1));
    frame.append(static_cast<char>(command));
    for (int v : data) frame.append(ByteOf(v));
    return frame;
}

QByteArray LogitekChannelNameFrame(const QByteArray& header, int channel, int number, int list, const QString& name) {
    constexpr int kNameBytes = 8;
    constexpr int kNameMark = 0x22;
    QByteArray frame =
        LogitekEngineFrame(header, lgkChannelName, {channel, number >> 8, number & 0xFF, list, kNameMark});
    // The name is appended after the frame was built with a length of 6 (command and five data
    // bytes), so the length is raised to 14 here.
    frame[kLogitekLengthIndex] = static_cast<char>(frame[kLogitekLengthIndex] + kNameBytes);
    frame.append(name.leftJustified(kNameBytes, QLatin1Char(' '), true).toLatin1());
    return frame;
}

int LogitekFaderToRouterGain(int b) {
    // Byte 195 gives 60 * 1.67 + 924 = 1024.2, rounded to 1024.
    if (b >= 135) return Round((b - 135) * 1.67 + 924);
    if (b >= 45) return Round(924 - (135 - b) * 3.33);
    if (b >= 5) return 624 - (45 - b) * 7;
    return kLogitekOffGain;
}

int RouterGainToLogitekFader(ErrorSink& log, int g) {
    int fader = 0;
    if (!trap(log, QStringLiteral("Error Translating Gain"), QStringLiteral("Logitek IP Message Error"), [&] {
            int b;
            if (g >= 924 && g <= 2048)
                b = std::min(Round((g - 924) / 1.67) + 135, 255);
            else if (g >= 624 && g <= 923)
                b = 135 - Round((924 - g) / 3.33);
            else if (g >= 344 && g <= 623)
                b = 45 - Round((624 - g) / 7.0);
            else
                b = 5 - Round((344 - g) / 65.0);
            // The lowest piece also takes gains outside the scale: 2100 gives 5 + 27 = 32, while
            // -100 gives 5 - 7 = -2, which raises here and comes back as 0.
            if (b < 0 || b > 255) RaiseRuntimeError(kErrOverflow);
            fader = b;
        }))
        return 0;
    return fader;
}

int LogitekTrimToRouterGain(int v) {
    if (v >= 0 && v <= 10) return kLogitekUnityGain + 10 * v;
    // Bytes from 246 up count down from 256: 255 gives 1014 and 246 gives 924.
    if (v >= 246 && v <= 255) return kLogitekUnityGain - 10 * (256 - v);
    return 0;
}
