/*
 * Turns each whole message from the base class into a change of state_ and, for a take, a message
 * back. handleFrame() offers a message to handleCommonUpload() first and decodes the remaining
 * codes itself, testing length, check byte and value range before it touches state_. stateFrames()
 * goes the other way and builds a download from state_ as it is at the call; answerFullState()
 * passes that to answerAll(), so holding, loss and damage apply to it, while switchTake() goes
 * round them with send().
 */
#include "support/fake_saldin_switcher.h"

namespace {

constexpr int kSaldinChannels = 32;
constexpr int kPorts = 16;
// Salvo events beyond this many are not carried by one 0xEB upload.
constexpr int kEventsPerMessage = 500;

// Flag first + b becomes bit b, so flags 0 and 3 give 9. The vector must hold eight flags from
// first on, as the index is not checked.
int bitsOf(const std::vector<bool>& flags, size_t first) {
    int word = 0;
    for (int b = 0; b < 8; ++b)
        if (flags[first + static_cast<size_t>(b)]) word |= 1 << b;
    return word;
}

// Undoes two bitsOf() calls: word0 holds flags 0 to 7, word1 flags 8 to 15. Flags 14 and 15 alone
// come from the words 0 and 0xC0.
std::vector<bool> flagsOf(int word0, int word1) {
    std::vector<bool> flags(16, false);
    for (int b = 0; b < 8; ++b) {
        flags[static_cast<size_t>(b)] = (word0 >> b) & 1;
        flags[static_cast<size_t>(8 + b)] = (word1 >> b) & 1;
    }
    return flags;
}

// first is a byte offset but count is in pairs, so 2 * count bytes are read. Nothing is
// bounds-checked here: test the length first.
std::vector<int> pairsFrom(const QByteArray& unit, qsizetype first, int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) out.push_back(FakePairAt(unit, first + 2 * i));
    return out;
}

// A pair can carry up to 16383, and the value sum covers its low 7 bits only, so a value too big
// for 8 bits can still pass the check byte.
bool allBytes(const std::vector<int>& values) {
    for (int v : values)
        if (v > 255) return false;
    return true;
}

}  // namespace

// Port p addresses outputs 2p and 2p + 1; every port active; ports 14 and
// 15 are X-Y controller ports.
SaldinState::SaldinState() : FakeRouterState(kSaldinChannels, 32, 32), portXY(kPorts, false), portActive(kPorts, true) {
    for (int p = 0; p < kPorts; ++p) {
        portFirst.push_back(2 * p);
        portSecond.push_back(2 * p + 1);
    }
    portXY[14] = portXY[15] = true;
}

QByteArray SaldinFrames::take(int output, int input) {
    return FakeFrame(0xFE).uncounted(output / 16).uncounted(output % 16).pair(input).closeWith(input & 0x7F);
}

// --- Answers from the state ---

QList<QByteArray> FakeSaldinSwitcher::stateFrames() const {
    const SaldinState& s = state_;
    std::vector<int> ports = s.portFirst;
    ports.insert(ports.end(), s.portSecond.begin(), s.portSecond.end());
    // The four bit words bring the map to 16 + 16 + 4 = 36 values, the number handleFrame()
    // expects of an uploaded port map.
    ports.insert(ports.end(),
                 {bitsOf(s.portXY, 0), bitsOf(s.portXY, 8), bitsOf(s.portActive, 0), bitsOf(s.portActive, 8)});
    // Four values for each output, row after row: value v belongs to output v / 4, the layout
    // handleFrame() reads back.
    std::vector<int> inhibits;
    for (const std::vector<bool>& row : s.inhibits) {
        const std::vector<int> values = FakeFrames::inhibitValues(row);
        inhibits.insert(inhibits.end(), values.begin(), values.end());
    }
    const std::vector<int> destinationLinks = FakeFrames::linkWords(s.destinationLinks);
    const std::vector<int> sourceLinks = FakeFrames::linkWords(s.sourceLinks);
    QList<QByteArray> out;
    out << FakeFrames::values(0xF0, ports) << FakeFrames::crosspointMap(s) << FakeFrames::texts(0xFC, s.sourceNames)
        << FakeFrames::texts(0xFB, s.destinationNames)
        << FakeFrames::values(0xFA, {destinationLinks[0], destinationLinks[1], sourceLinks[0], sourceLinks[1]})
        << FakeFrames::buttons(s) << FakeFrames::salvos(s);
    out << FakeFrames::values(0xF7, inhibits);  // last: the end of a download
    return out;
}

void FakeSaldinSwitcher::answerFullState() { answerAll(stateFrames()); }

bool FakeSaldinSwitcher::checkSees(const QByteArray& frame, qsizetype i) const { return FakeValueSumSees(frame, i); }

void FakeSaldinSwitcher::switchTake(int output, int input) {
    // at() throws for an output outside the table; the input is stored unchecked.
    state_.crosspoints.at(static_cast<size_t>(output)) = input;
    send(SaldinFrames::take(output, input));
}

// --- What the server sends ---

void FakeSaldinSwitcher::handleFrame(const QByteArray& unit) {
    const int code = static_cast<quint8>(unit[0]);
    const qsizetype n = unit.size();
    SaldinState& s = state_;
    // Display orders close with the raw sum; one 0xEB carries up to 500
    // salvo events.
    if (handleCommonUpload(unit, s, true, kEventsPerMessage)) return;
    // handleCommonUpload() returns true for a damaged upload too, so one it has already noted does
    // not reach this switch.
    switch (code) {
    case 0xFE: {
        if (!lengthIs(unit, 7)) return;
        const int input = FakePairAt(unit, 3);
        if (!checkIs(unit, input & 0x7F)) return;
        // Output 31 arrives as 1 and 15. Two data bytes can name far higher outputs, hence the
        // range test before the index.
        const int output = static_cast<quint8>(unit[1]) * 16 + static_cast<quint8>(unit[2]);
        if (output >= kSaldinChannels || input >= kSaldinChannels) {
            noteProblem(
                QStringLiteral("take of input %1 to output %2 beyond the switcher's channels").arg(input).arg(output));
            return;
        }
        if (!applyCommands_) return;
        s.crosspoints[static_cast<size_t>(output)] = input;
        // answer() rather than send(), so a held or damaged line affects this report. With
        // reportTakes_ off the crosspoint still changes.
        if (reportTakes_) answer(SaldinFrames::take(output, input));
        return;
    }
    case 0xF7: {
        // One row of four bytes (as pairs) per output given, up to 32.
        if ((n - 3) % 8 != 0 || n < 11 || n > 3 + 8 * kSaldinChannels) {
            noteDamaged(unit, QStringLiteral("inhibit map of %1 bytes").arg(n));
            return;
        }
        const int count = static_cast<int>((n - 3) / 2);
        if (!checkIs(unit, FakeValueSum(unit, 1, count))) return;
        const std::vector<int> values = pairsFrom(unit, 1, count);
        if (!allBytes(values)) {
            noteDamaged(unit, QStringLiteral("inhibit value above 255"));
            return;
        }
        if (!applyCommands_) return;
        // Value 6 covers output 1, inputs 16 to 23. Outputs past the last row sent keep their
        // inhibits.
        for (int v = 0; v < count; ++v)
            for (int m = 0; m < 8; ++m)
                s.inhibits[static_cast<size_t>(v / 4)][static_cast<size_t>(8 * (v % 4) + m)] =
                    (values[static_cast<size_t>(v)] >> m) & 1;
        return;
    }
    case 0xFA:
    case 0xF0: {
        const int words = code == 0xFA ? 4 : 36;
        if (!lengthIs(unit, 3 + 2 * words) || !checkIs(unit, FakeValueSum(unit, 1, words))) return;
        // The offset is 1 for links (4 words) and 65 for the port map (36 words).
        const std::vector<int> bits = pairsFrom(unit, 1 + 2 * (words - 4), 4);  // the four bit words end both
        if (!allBytes(bits)) {
            noteDamaged(unit, QStringLiteral("bit word above 255"));
            return;
        }
        if (!applyCommands_) return;
        if (code == 0xFA) {
            s.destinationLinks = flagsOf(bits[0], bits[1]);
            s.sourceLinks = flagsOf(bits[2], bits[3]);
            return;
        }
        s.portFirst = pairsFrom(unit, 1, kPorts);
        // The second words start after the command byte and 16 pairs: 1 + 2 * 16 = 33.
        s.portSecond = pairsFrom(unit, 33, kPorts);
        s.portXY = flagsOf(bits[0], bits[1]);
        s.portActive = flagsOf(bits[2], bits[3]);
        return;
    }
    case 0xE7: {
        if (!lengthIs(unit, 5)) return;
        const int salvo = FakePairAt(unit, 1);
        // Recorded even while applyCommands_ is off, since no state changes.
        if (checkIs(unit, salvo & 0x7F)) executedSalvos_.append(salvo);
        return;
    }
    default:
        noteUnexpected(unit);  // including what only the switcher sends
        return;
    }
}
