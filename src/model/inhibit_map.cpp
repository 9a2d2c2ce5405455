/*
 * Packs each output's inhibits into 64-bit words and converts rows to and from text and runs. Two
 * rules hold for a row between calls: it has just as many words as its length needs, and bits past
 * its length are clear. Comparing, growing and run-finding rely on both. SetRow and SetRowRuns
 * build a new row aside and move it in last, so a failure leaves the old one.
 */
#include "model/inhibit_map.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>

#include "base/runtime_error.h"
#include "model/table_sizing.h"

namespace {

constexpr int kWordBits = 64;

// Rounds up: 0 bits need 0 words, 64 need 1, 65 need 2. The 64-bit argument keeps the addition
// from overflowing near INT_MAX.
size_t WordsFor(qint64 bits) { return static_cast<size_t>((bits + kWordBits - 1) / kWordBits); }

// Bits [from, to) of one word set (all others clear); from < to <= 64.
quint64 Span(int from, int to) {
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for a full word. Span(3,
    // 6) is 0b111111 without 0b111, so 0b111000.
    const quint64 high = to == kWordBits ? ~quint64{0} : (quint64{1} << to) - 1;
    return high & ~((quint64{1} << from) - 1);
}

}  // namespace

bool InhibitMap::Bits::operator==(const Bits& other) const {
    // Lengths are not compared. Partly used last words can be compared whole because their unused
    // bits are clear.
    const size_t common = std::min(words.size(), other.words.size());
    if (!std::equal(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(common), other.words.begin()))
        return false;
    const auto clear = [](quint64 w) { return w == 0; };
    return std::all_of(words.begin() + static_cast<std::ptrdiff_t>(common), words.end(), clear) &&
           std::all_of(other.words.begin() + static_cast<std::ptrdiff_t>(common), other.words.end(), clear);
}

InhibitMap::Bits& InhibitMap::rowAt(int output) { return checkedAt(rows_, output); }
const InhibitMap::Bits& InhibitMap::rowAt(int output) const { return checkedAt(rows_, output); }

void InhibitMap::Resize(int outputs) { ResizeKeeping(rows_, outputs); }

void InhibitMap::LimitRows(int inputs) {
    const int limit = std::max(inputs, 0);
    rows_.forEach([limit](Bits& row) {
        if (row.length <= limit) return;
        row.length = limit;
        // A limit of 70 keeps two words and masks the second to its low 6 bits. A limit of 0
        // leaves no words, and the remainder test then keeps back() off an empty vector.
        row.words.resize(WordsFor(limit));
        row.words.shrink_to_fit();
        // Bits past the end stay clear, so a row that grows again reads free.
        if (limit % kWordBits != 0) row.words.back() &= Span(0, limit % kWordBits);
    });
}

int InhibitMap::RowLength(int output) const { return rowAt(output).length; }

bool InhibitMap::IsInhibited(int output, int input) const {
    if (output < 0 || output >= OutputCount()) return false;
    const Bits& row = rows_[static_cast<size_t>(output)];
    if (input < 0 || input >= row.length) return false;
    return (row.words[static_cast<size_t>(input / kWordBits)] >> (input % kWordBits)) & 1u;
}

void InhibitMap::SetInhibited(int output, int input, bool inhibited) {
    Bits& row = rowAt(output);
    if (input < 0) RaiseRuntimeError(kErrSubscript);
    // The row grows even when the input is being set free: with 10 held, input 12 appends 3 and
    // the length becomes 13.
    if (input >= row.length) Append(row, input + 1 - row.length, false);
    // Taken after Append, whose resize may move the words.
    quint64& word = row.words[static_cast<size_t>(input / kWordBits)];
    const quint64 bit = quint64{1} << (input % kWordBits);
    word = inhibited ? (word | bit) : (word & ~bit);
}

QByteArray InhibitMap::Row(int output) const {
    const Bits& row = rowAt(output);
    QByteArray text(row.length, '0');
    for (int i = 0; i < row.length; ++i)
        if ((row.words[static_cast<size_t>(i / kWordBits)] >> (i % kWordBits)) & 1u) text[i] = '1';
    return text;
}

void InhibitMap::SetRow(int output, const QByteArray& text) {
    Bits fresh;
    fresh.words.assign(WordsFor(text.size()), 0);
    fresh.length = static_cast<int>(text.size());
    for (int i = 0; i < fresh.length; ++i)
        if (text[i] == '1') fresh.words[static_cast<size_t>(i / kWordBits)] |= quint64{1} << (i % kWordBits);
    rowAt(output) = std::move(fresh);
}

void InhibitMap::SetRowRuns(int output, const std::vector<InhibitRun>& runs) {
    Bits& row = rowAt(output);
    // Summed in 64 bits so that a total too large for int is caught before Append adds lengths as
    // int. Negative lengths count as 0 here, as Append ignores them.
    qint64 total = 0;
    for (const InhibitRun& r : runs) total += std::max(r.length, 0);
    if (total > INT_MAX) RaiseRuntimeError(kErrOverflow);
    Bits fresh;
    fresh.words.reserve(WordsFor(total));
    for (const InhibitRun& r : runs) Append(fresh, r.length, r.inhibited);
    row = std::move(fresh);
}

void InhibitMap::FreeAllRows(int inputs) {
    Bits free;
    Append(free, inputs, false);
    rows_.assign(rows_.size(), free);
}

void InhibitMap::Append(Bits& row, int length, bool inhibited) {
    if (length <= 0) return;
    const int from = row.length;
    const int to = from + length;
    row.words.resize(WordsFor(to), 0);
    row.length = to;
    if (!inhibited) return;  // new bits are clear
    // Sets one word's share per pass. From 60 to 130 it sets bits 60 to 63 of word 0, all of word
    // 1, then bits 0 and 1 of word 2.
    for (int at = from; at < to;) {
        const int bit = at % kWordBits;
        const int end = std::min(to - (at - bit), kWordBits);
        row.words[static_cast<size_t>(at / kWordBits)] |= Span(bit, end);
        at += end - bit;
    }
}

std::vector<InhibitRun> InhibitMap::Runs(int output, int inputs, int maxRun) const {
    const Bits& row = rowAt(output);
    if (maxRun < 1) RaiseRuntimeError(kErrInvalidCall);
    std::vector<InhibitRun> runs;
    // Merges with a preceding run of the same value before cutting again. With maxRun 100, runs of
    // 100 and 50 free followed by 50 more free become 100 and 100.
    const auto add = [&](int length, bool inhibited) {
        if (!runs.empty() && runs.back().inhibited == inhibited) {
            length += runs.back().length;
            runs.pop_back();
        }
        for (; length > maxRun; length -= maxRun) runs.push_back({maxRun, inhibited});
        if (length > 0) runs.push_back({length, inhibited});
    };
    const int held = std::min(std::max(inputs, 0), row.length);
    // Walk the held inputs a stretch at a time: from each position, the
    // next change of value is the first bit that differs from it.
    for (int at = 0; at < held;) {
        const bool value = (row.words[static_cast<size_t>(at / kWordBits)] >> (at % kWordBits)) & 1u;
        int end = at;
        while (end < held) {
            const quint64 word = row.words[static_cast<size_t>(end / kWordBits)];
            // Inverted for a set value, so that a 1 marks a change either way. The zeros shifted
            // in at the top read as no change, and the search moves on to the next word.
            const quint64 differs = (value ? ~word : word) >> (end % kWordBits);
            if (differs != 0) {
                // Clear bits past the row's end can look like a change, so the result is capped at
                // held.
                end = std::min(held, end + std::countr_zero(differs));
                break;
            }
            end = std::min(held, end - end % kWordBits + kWordBits);
        }
        add(end - at, value);
        at = end;
    }
    if (inputs > held) add(inputs - held, false);
    return runs;
}
