/*
 * Plays the switcher's end of the Brenfo protocol, building the frames a switcher sends from a
 * BrenfoState and applying the server's frames to that same state. handleFrame sorts each unit by
 * its first byte, checks length, checksum and ranges, and only then touches the state; what does
 * not pass is noted. Requests are decoded into codes, stateFrames turns a code into frames without
 * sending them, and answers go out in the order of kBrenfoAnswerOrder. applyCommands_ decides
 * whether valid uploads, takes and relay commands change the state, and reportTakes_ whether takes
 * and relay commands are reported back.
 */
#include "support/fake_brenfo_switcher.h"

#include <algorithm>
#include <climits>

namespace {

// Counts inputs, outputs and relays alike. An output travels as two 4-bit halves, so 255 is the
// highest number a take can name.
constexpr int kBrenfoChannels = 256;
constexpr int kFrames = 16;
constexpr int kControllerPorts = 6;
constexpr int kVersionChars = 20;

// Relay command states of a 0xFE message from the server (mode 3).
constexpr int kRelayRelease = 0;
constexpr int kRelayLatch = 1;
constexpr int kRelayMomentary = 2;

bool answered(int code) {
    return std::find(std::begin(kBrenfoAnswerOrder), std::end(kBrenfoAnswerOrder), code) !=
           std::end(kBrenfoAnswerOrder);
}

// Packs flags into a word with the first flag in the lowest bit: true, false, true gives 5. The
// caller must keep first + count within the vector. The loops in handleFrame unpack in the same
// order.
int bitsOf(const std::vector<bool>& flags, size_t first, int count) {
    int word = 0;
    for (int b = 0; b < count; ++b)
        if (flags[first + static_cast<size_t>(b)]) word |= 1 << b;
    return word;
}

// Text of 20 characters (cut or padded with spaces), each a pair holding its
// character code.
void textPairs(FakeFrame& f, const QString& text) {
    // Each text fills exactly 20 pairs, so the place of a later text does not depend on how long
    // the earlier ones are.
    const QString padded = text.left(kVersionChars).leftJustified(kVersionChars, QLatin1Char(' '));
    for (QChar c : padded) f.pair(c.unicode());
}

}  // namespace

// 16 frames named "VMQ Frame 01" to "VMQ Frame 16", all active with every
// device; the six controller ports active with status 1.
BrenfoState::BrenfoState()
    : FakeRouterState(kBrenfoChannels, 64, 64),
      versionText(QStringLiteral("XY Controller 2.04")),
      framesActive(kFrames, true),
      controllerPortsActive(kControllerPorts, true),
      devicesActive(kFrames * 8 * 2, true),
      controllerPortStatus(kControllerPorts, 1) {
    for (int f = 1; f <= kFrames; ++f) frameNames << QStringLiteral("VMQ Frame %1").arg(f, 2, 10, QLatin1Char('0'));
}

// --- Builders ---

namespace BrenfoFrames {

// The high halves of the first two bytes hold mode and state, the low halves the output. A take of
// input 5 to output 37 (0x25) gives 02 15, then the pair for 5 and the check 5; the check covers
// the number alone.
QByteArray change(int mode, int output, int state, int number) {
    return FakeFrame(0xFE)
        .byte((mode << 4) | ((output >> 4) & 0x0F))
        .byte((state << 4) | (output & 0x0F))
        .pair(number)
        .closeWith(number & 0x7F);
}

QByteArray take(int output, int input) { return change(0, output, 1, input); }
QByteArray relay(int relay, bool on) { return change(2, 0, on ? 1 : 0, relay); }
QByteArray opto(int opto, bool on) { return change(1, 0, on ? 1 : 0, opto); }

// Output 37 goes out as 2 and 5. Both bytes are left out of the value sum, which is why
// handleFrame starts its own sum for this frame at byte 3.
QByteArray inhibitRow(int output, const std::vector<int>& values) {
    FakeFrame f(0xF8);
    f.uncounted(output / 16).uncounted(output % 16);
    for (int v : values) f.pair(v);
    return f.closeValueSum();
}

QByteArray versionInfo(const QStringList& frameNames, const QString& version) {
    FakeFrame f(0xE5);
    // Frames without a name are sent as 20 spaces, so the version text stays the seventeenth.
    for (int d = 0; d < kFrames; ++d) textPairs(f, d < frameNames.size() ? frameNames[d] : QString());
    textPairs(f, version);
    return f.closeValueSum();
}

QByteArray relayOptoState(int tableType, const std::vector<std::pair<int, int>>& entries) {
    FakeFrame f(0xE4);
    f.byte(tableType).pair(static_cast<int>(entries.size()));
    for (const auto& [number, state] : entries) f.pair(number).byte(state);
    return f.closeRawSum();
}

}  // namespace BrenfoFrames

// --- Answers from the state ---

QList<QByteArray> FakeBrenfoSwitcher::stateFrames(int requestCode) const {
    const BrenfoState& s = state_;
    QList<QByteArray> out;
    switch (requestCode) {
    case 0:
        // Code 0 calls this function again for each code in the list, so the list must never
        // contain 0 itself.
        for (int code : kBrenfoAnswerOrder) out += stateFrames(code);
        break;
    case 2: out << BrenfoFrames::versionInfo(s.frameNames, s.versionText); break;
    case 3: {
        std::vector<int> words;
        // The 256 device flags make 32 words of 8; two words for the 16 frames and one status for
        // each of the six ports bring the message to 40 values.
        for (size_t m = 0; m < 32; ++m) words.push_back(bitsOf(s.devicesActive, 8 * m, 8));
        words.push_back(bitsOf(s.framesActive, 0, 8));
        words.push_back(bitsOf(s.framesActive, 8, 8));
        words.insert(words.end(), s.controllerPortStatus.begin(), s.controllerPortStatus.end());
        out << FakeFrames::values(0xE0, words);
        break;
    }
    case 4:
        out << FakeFrames::values(0xF0, {bitsOf(s.framesActive, 0, 8), bitsOf(s.framesActive, 8, 8),
                                         bitsOf(s.controllerPortsActive, 0, kControllerPorts)});
        break;
    case 7: out << FakeFrames::crosspointMap(s); break;
    case 8: out << FakeFrames::texts(0xFC, s.sourceNames); break;
    case 9: out << FakeFrames::texts(0xFB, s.destinationNames); break;
    case 10: out << FakeFrames::values(0xFA, FakeFrames::linkWords(s.sourceLinks)); break;
    case 11: out << FakeFrames::values(0xF9, FakeFrames::linkWords(s.destinationLinks)); break;
    case 12:
        for (int o = 0; o < kBrenfoChannels; ++o)
            out << BrenfoFrames::inhibitRow(o, FakeFrames::inhibitValues(s.inhibits[static_cast<size_t>(o)]));
        break;
    case 13: out << FakeFrames::buttons(s); break;
    case 14: out << FakeFrames::salvos(s); break;
    case 16:
    case 17:
        // With answersRelayOptoStates off the list stays empty, so the request is met with
        // silence. The map hands out its entries in rising order of number.
        if (s.answersRelayOptoStates) {
            const std::map<int, int>& table = requestCode == 16 ? s.relayStates : s.optoStates;
            out << BrenfoFrames::relayOptoState(requestCode == 16 ? 40 : 30, {table.begin(), table.end()});
        }
        break;
    default: break;
    }
    return out;
}

void FakeBrenfoSwitcher::answerFullState() { answerAll(stateFrames(0)); }

// An inhibit row's output (bytes 1 and 2) is outside its check.
bool FakeBrenfoSwitcher::checkSees(const QByteArray& frame, qsizetype i) const {
    if (static_cast<quint8>(frame[0]) == 0xF8 && (i == 1 || i == 2)) return false;
    return FakeValueSumSees(frame, i);
}

// Walks the answer order and not the request, so codes 13 and 2 are answered in the list's order
// however they were asked for, a repeated code is answered once, and a code missing from the list
// gets nothing.
void FakeBrenfoSwitcher::answerCodes(const QList<int>& codes) {
    for (int code : kBrenfoAnswerOrder)
        if (codes.contains(code)) answerAll(stateFrames(code));
}

// Acts out a change made at the switcher itself: it is stored and reported without looking at
// applyCommands_ or reportTakes_.
void FakeBrenfoSwitcher::switchTake(int output, int input) {
    state_.crosspoints.at(static_cast<size_t>(output)) = input;
    send(BrenfoFrames::take(output, input));
}

void FakeBrenfoSwitcher::switchRelay(int relay, bool on) {
    state_.relayStates[relay] = on ? 1 : 0;
    send(BrenfoFrames::relay(relay, on));
}

void FakeBrenfoSwitcher::switchOpto(int opto, bool on) {
    state_.optoStates[opto] = on ? 1 : 0;
    send(BrenfoFrames::opto(opto, on));
}

// --- What the server sends ---

void FakeBrenfoSwitcher::handleFrame(const QByteArray& unit) {
    // The cast matters: where char is signed, 0xFE would be negative and match none of the cases.
    const int code = static_cast<quint8>(unit[0]);
    BrenfoState& s = state_;
    // Display orders and salvo keys close with the value sum; one 0xEB
    // carries every salvo event.
    if (handleCommonUpload(unit, s, false, INT_MAX)) return;
    switch (code) {
    case 0xFE: handleChange(unit); return;
    case 0xDF: handleRequest(unit); return;
    case 0xFA:
    case 0xF9: {
        // 35 bytes are the code, 16 pairs, the check and the end byte. Each bit is one pair of
        // channels: bit 2 of word 3 is flag 8 * 3 + 2 = 26.
        if (!lengthIs(unit, 35) || !checkIs(unit, FakeValueSum(unit, 1, 16))) return;
        std::vector<bool> pairs(kBrenfoChannels / 2, false);
        for (int k = 0; k < 16; ++k) {
            const int word = FakePairAt(unit, 1 + 2 * k);
            if (word > 255) {
                noteDamaged(unit, QStringLiteral("link word above 255"));
                return;
            }
            for (int j = 0; j < 8; ++j) pairs[static_cast<size_t>(8 * k + j)] = (word >> j) & 1;
        }
        // The flags are gathered in a local vector first, so a word refused halfway leaves the
        // stored links as they were.
        if (applyCommands_) (code == 0xFA ? s.sourceLinks : s.destinationLinks) = pairs;
        return;
    }
    case 0xF8: {
        if (!lengthIs(unit, 69) || !checkIs(unit, FakeValueSum(unit, 3, 32))) return;
        const int output = static_cast<quint8>(unit[1]) * 16 + static_cast<quint8>(unit[2]);
        std::vector<bool> row(kBrenfoChannels, false);
        for (int k = 0; k < 32; ++k) {
            const int value = FakePairAt(unit, 3 + 2 * k);
            // The two output bytes are not limited to 4 bits each, so 16 and 0 would give output
            // 256, which has no row; this test keeps it from being used as an index.
            if (value > 255 || output >= kBrenfoChannels) {
                noteDamaged(unit, QStringLiteral("inhibit value or output out of range"));
                return;
            }
            for (int j = 0; j < 8; ++j) row[static_cast<size_t>(8 * k + j)] = (value >> j) & 1;
        }
        if (applyCommands_) s.inhibits[static_cast<size_t>(output)] = row;
        return;
    }
    case 0xF0: {
        if (!lengthIs(unit, 9) || !checkIs(unit, FakeValueSum(unit, 1, 3))) return;
        const int w[3] = {FakePairAt(unit, 1), FakePairAt(unit, 3), FakePairAt(unit, 5)};
        if (w[0] > 255 || w[1] > 255 || w[2] > 255) {
            noteDamaged(unit, QStringLiteral("activity word above 255"));
            return;
        }
        if (!applyCommands_) return;
        // Frame 10, counted from 0, is bit 2 of the second word. Of the third word only the low
        // six bits are used, one for each port.
        for (int f = 0; f < kFrames; ++f) s.framesActive[static_cast<size_t>(f)] = (w[f / 8] >> (f % 8)) & 1;
        for (int p = 0; p < kControllerPorts; ++p) s.controllerPortsActive[static_cast<size_t>(p)] = (w[2] >> p) & 1;
        return;
    }
    case 0xE7: {
        if (!lengthIs(unit, 5)) return;
        const int salvo = FakePairAt(unit, 1);
        // An executed salvo is only recorded; no crosspoint changes here, and applyCommands_ is
        // not asked.
        if (checkIs(unit, salvo & 0x7F)) executedSalvos_.append(salvo);
        return;
    }
    default:
        noteUnexpected(unit);  // including what only the switcher sends
        return;
    }
}

void FakeBrenfoSwitcher::handleChange(const QByteArray& unit) {
    if (!lengthIs(unit, 7)) return;
    const int number = FakePairAt(unit, 3);
    if (!checkIs(unit, number & 0x7F)) return;
    const int b1 = static_cast<quint8>(unit[1]);
    const int b2 = static_cast<quint8>(unit[2]);
    const int mode = b1 >> 4;
    const int state = b2 >> 4;
    // Two 4-bit halves cannot exceed 15 * 16 + 15 = 255, so the output needs no range check,
    // unlike the number, which comes from a pair.
    const int output = (b1 & 0x0F) * 16 + (b2 & 0x0F);
    if (mode == 0) {
        if (number >= kBrenfoChannels) {
            noteProblem(QStringLiteral("take of input %1 beyond the switcher's inputs").arg(number));
            return;
        }
        if (!applyCommands_) return;
        state_.crosspoints[static_cast<size_t>(output)] = number;
        if (reportTakes_) answer(BrenfoFrames::take(output, number));
        return;
    }
    if (mode != 3) {
        noteUnexpected(unit);  // opto and relay change reports travel only from the switcher
        return;
    }
    if (number >= kBrenfoChannels || (state != kRelayRelease && state != kRelayLatch && state != kRelayMomentary)) {
        noteProblem(QStringLiteral("relay command %1 for relay %2 not understood").arg(state).arg(number));
        return;
    }
    if (!applyCommands_) return;
    // Stores the state the relay ends in, so a momentary command leaves 0 although its closure is
    // reported as on and then off.
    state_.relayStates[number] = state == kRelayLatch ? 1 : 0;
    if (!reportTakes_) return;
    if (state != kRelayRelease) answer(BrenfoFrames::relay(number, true));
    if (state != kRelayLatch) answer(BrenfoFrames::relay(number, false));  // released, or the momentary closure ends
}

void FakeBrenfoSwitcher::handleRequest(const QByteArray& unit) {
    if (!lengthIs(unit, 11)) return;
    int groups = 0;
    quint32 word = 0;
    for (int k = 0; k < 4; ++k) {
        if (unit[2 + 2 * k] != 0) {
            noteDamaged(unit, QStringLiteral("request word group not followed by 0"));
            return;
        }
        const int g = static_cast<quint8>(unit[1 + 2 * k]);
        // The check is the sum of the four groups modulo 128. Groups come lowest first with 7 bits
        // each, so code 13 is bit 6 of the second group.
        groups = (groups + g) & 0x7F;
        word |= static_cast<quint32>(g) << (7 * k);
    }
    if (!checkIs(unit, groups)) return;
    // Bit 0 outweighs the rest: other codes set in the same request are neither noted nor answered
    // separately.
    if (word & 1) {  // request code 0: everything
        noteRequest(0);
        answerFullState();
        return;
    }
    QList<int> codes;
    for (int bit = 1; bit < 28; ++bit) {
        if (!(word & (quint32{1} << bit))) continue;
        noteRequest(bit);
        if (answered(bit))
            codes << bit;
        else
            noteProblem(QStringLiteral("request for code %1, which a Brenfo switcher does not answer").arg(bit));
    }
    // The codes are answered together after the loop, so one that is not answered is noted as a
    // problem without holding back the others.
    answerCodes(codes);
}
