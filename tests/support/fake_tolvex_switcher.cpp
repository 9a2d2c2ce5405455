/*
 * Answers information requests from a table of scripted frames keyed by request code. An incoming
 * unit is checked, its codes are read from bit masks or from an entry list, and each code is noted
 * and then looked up in the table. Units that are no request, or whose layout does not fit, end up
 * recorded as unexpected.
 */
#include "support/fake_tolvex_switcher.h"

#include "base/bytes.h"

namespace {

int u7(const QByteArray& f, qsizetype i) { return static_cast<quint8>(f[i]) & 0x7F; }
// Low seven bits first: bytes 0x05 0x01 give 5 + 128 = 133.
int u14(const QByteArray& f, qsizetype i) { return u7(f, i) | (u7(f, i + 1) << 7); }

constexpr quint8 kInfoRequest = 0xF2;
constexpr quint8 kAdvancedInfoRequest = 0xCD;
// First request code of words 1 to 3 of an information request; the codes
// of those words are the ones below kFirstAdvancedCode.
constexpr int kWordFirstCode[3] = {0, 28, 56};
constexpr int kFirstAdvancedCode = 84;

}  // namespace

FakeTolvexSwitcher::FakeTolvexSwitcher() { matchedUnitsHandled_ = false; }

void FakeTolvexSwitcher::setTable(int requestCode, const QList<QByteArray>& frames) { tables_[requestCode] = frames; }

bool FakeTolvexSwitcher::isLoneByte(quint8 code) const { return code == 0xF1 || code == 0xF4 || code == 0xF5; }

void FakeTolvexSwitcher::handleFrame(const QByteArray& unit) {
    const quint8 code = static_cast<quint8>(unit[0]);
    if ((code == kInfoRequest || code == kAdvancedInfoRequest) && answerRequest(unit)) return;
    noteUnexpected(unit);
}

// The map iterates in ascending key order, which gives the answers their code order.
void FakeTolvexSwitcher::answerFullState() {
    for (const auto& [c, frames] : tables_)
        if (c < kFirstAdvancedCode) answerCode(c);
}

bool FakeTolvexSwitcher::answerRequest(const QByteArray& unit) {
    const qsizetype n = unit.size();
    if (n < 3) return false;
    // True means dealt with, so a damaged request is not recorded as unexpected too.
    if (!checkIs(unit, FakeRawSum(unit, 1, n - 3))) return true;
    if (static_cast<quint8>(unit[0]) == kInfoRequest) {
        if (n != 17) return false;
        quint32 words[3] = {0, 0, 0};
        for (int w = 0; w < 2; ++w)
            for (int i = 0; i < 4; ++i) words[w] |= static_cast<quint32>(u7(unit, 1 + 4 * w + i)) << (7 * i);
        // Only 14 bits are read here, so this word names codes 56 to 69 at most.
        words[2] = static_cast<quint32>(u14(unit, 9));
        if (words[0] == 1) {  // everything the first three words can name
            noteRequest(0);
            answerFullState();
            return true;
        }
        // Bit 2 of the second word, for example, is code 28 + 2 = 30.
        for (int w = 0; w < 3; ++w)
            for (int bit = 0; bit < 28; ++bit)
                if (words[w] & (quint32{1} << bit)) {
                    noteRequest(kWordFirstCode[w] + bit);
                    answerCode(kWordFirstCode[w] + bit);
                }
        return true;
    }
    // Advanced request: 127, 0, count, then per entry the code (0x2000: two
    // parameters follow).
    if (n < 7) return false;
    const int count = u14(unit, 3);
    qsizetype pos = 5;
    QList<int> codes;
    for (int i = 0; i < count; ++i) {
        if (pos + 2 > n - 2) return false;
        const int word = u14(unit, pos);
        pos += (word & 0x2000) ? 6 : 2;
        codes.append(word & 0x1FFF);
    }
    // The entries must end right before the last two bytes. Nothing is noted or answered until the
    // whole list has passed, so a malformed request leaves no partial answer.
    if (pos != n - 2) return false;
    for (int c : codes) {
        noteRequest(c);
        answerCode(c);
    }
    return true;
}

void FakeTolvexSwitcher::answerCode(int code) {
    // A lookup with find adds no empty entry for an unscripted code.
    const auto it = tables_.find(code);
    if (it == tables_.end()) return;
    answerAll(it->second);
}

QByteArray FakeTolvexNames(int type, const char* prefix, int channels) {
    FrameBuilder b(0xFC);
    b.u7(type).u7(8).u14(channels).u14(0);
    // leftJustified pads but does not truncate, so prefix and number together must fit in 8
    // characters to keep each entry at 10 bytes.
    for (int k = 0; k < channels; ++k)
        b.raw((QByteArray(prefix) + QByteArray::number(k + 1)).leftJustified(8, ' ')).u14(k);
    return b.finish();
}
