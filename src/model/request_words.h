#pragma once
// The request words: every kind of information has a request code, and each
// code is one bit of one of five 32-bit words, of which bits 0 to 27 are used:
//   word 1: codes 0..27, word 2: 28..55, word 3: 56..83, word 4: 84..111,
//   word 5: 196..223  (code of bit n = first code of the word + n).
// Codes 112 to 195, below 0 and above 223 have no bit.
//
// RequestWords is the five words together, with the operations on them by
// request code. Its instances: in RequestMasks (model/request_masks.h) what
// the server awaits from the switcher (InfoRequestMask), what a request for
// everything asks (AllRequestMask), what the request-status window last
// showed (ShownRequestMask) and what a grown channel count asks again; what
// a client asked for (ClientInfo::PendingMask, model/client_table.h); and
// the words of a request on its way through the engine or to the switcher.
#include <QtGlobal>
#include <array>
#include <cstddef>
#include <initializer_list>

#include "base/runtime_error.h"

inline constexpr int kRequestWordCount = 5;
inline constexpr int kRequestBitsPerWord = 28;

// ---- Code <-> word and bit ---------------------------------------------------

// The word (1..5) and bit (0..27) of a request code; word 0 when the code lies
// outside every word (below 0, 112 to 195, above 223).
struct RequestCodeBit {
    int word = 0;
    int bit = 0;
    constexpr bool valid() const { return word != 0; }
    constexpr quint32 mask() const { return valid() ? (quint32{1} << bit) : 0u; }
};

// First request code of a word (1..5); -1 for any other word number.
constexpr int FirstRequestCode(int word) {
    switch (word) {
    case 1: return 0;
    case 2: return 28;
    case 3: return 56;
    case 4: return 84;
    case 5: return 196;
    default: return -1;
    }
}

constexpr RequestCodeBit RequestBitOf(int code) {
    for (int w = 1; w <= kRequestWordCount; ++w) {
        const int first = FirstRequestCode(w);
        if (code >= first && code < first + kRequestBitsPerWord) return RequestCodeBit{w, code - first};
    }
    return RequestCodeBit{};
}

// The request code of bit (0..27) of word (1..5); -1 when there is none.
constexpr int RequestCodeOf(int word, int bit) {
    const int first = FirstRequestCode(word);
    if (first < 0 || bit < 0 || bit >= kRequestBitsPerWord) return -1;
    return first + bit;
}

// The bits of `word` that the listed codes occupy (codes of other words are
// left out): RequestWordFor(1, {reqInputLinks, reqOutputLinks}) == 0xC00.
constexpr quint32 RequestWordFor(int word, std::initializer_list<int> codes) {
    quint32 w = 0;
    for (int c : codes) {
        const RequestCodeBit b = RequestBitOf(c);
        if (b.word == word) w |= b.mask();
    }
    return w;
}

// ---- A set of request words ------------------------------------------------------

class RequestWords {
public:
    constexpr RequestWords() = default;
    // Words 1 to 5 as given.
    constexpr RequestWords(quint32 word1, quint32 word2, quint32 word3, quint32 word4, quint32 word5)
        : words_{word1, word2, word3, word4, word5} {}
    // The bits of the listed codes (a code without a bit adds none).
    static constexpr RequestWords Of(std::initializer_list<int> codes) {
        RequestWords w;
        for (int code : codes) w.set(code);
        return w;
    }

    // Word w (1..5); any other w raises "Subscript out of range".
    quint32& word(int w) { return words_[index(w)]; }
    quint32 word(int w) const { return words_[index(w)]; }

    // The bit of a code; a code without a bit reads as clear, and setting or
    // clearing it changes nothing.
    constexpr bool test(int code) const {
        const RequestCodeBit b = RequestBitOf(code);
        return b.valid() && (words_[static_cast<size_t>(b.word - 1)] & b.mask()) != 0;
    }
    constexpr void set(int code) {
        const RequestCodeBit b = RequestBitOf(code);
        if (b.valid()) words_[static_cast<size_t>(b.word - 1)] |= b.mask();
    }
    constexpr void clear(int code) {
        const RequestCodeBit b = RequestBitOf(code);
        if (b.valid()) words_[static_cast<size_t>(b.word - 1)] &= ~b.mask();
    }

    // True when any word holds a bit.
    constexpr bool any() const {
        for (quint32 w : words_)
            if (w != 0) return true;
        return false;
    }
    // Word by word: the bits of either, of both, of this one but not of other.
    constexpr RequestWords& operator|=(const RequestWords& other) {
        for (size_t i = 0; i < words_.size(); ++i) words_[i] |= other.words_[i];
        return *this;
    }
    constexpr RequestWords& operator&=(const RequestWords& other) {
        for (size_t i = 0; i < words_.size(); ++i) words_[i] &= other.words_[i];
        return *this;
    }
    constexpr RequestWords without(const RequestWords& other) const {
        RequestWords w = *this;
        for (size_t i = 0; i < words_.size(); ++i) w.words_[i] &= ~other.words_[i];
        return w;
    }
    friend constexpr RequestWords operator|(RequestWords a, const RequestWords& b) { return a |= b; }
    friend constexpr RequestWords operator&(RequestWords a, const RequestWords& b) { return a &= b; }
    friend constexpr bool operator==(const RequestWords&, const RequestWords&) = default;

private:
    static size_t index(int w) {
        if (w < 1 || w > kRequestWordCount) RaiseRuntimeError(kErrSubscript);
        return static_cast<size_t>(w - 1);
    }
    std::array<quint32, kRequestWordCount> words_{};
};
