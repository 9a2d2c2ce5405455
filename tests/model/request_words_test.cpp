// A set of the five request words: the operations by request code and word
// by word, each against words written out here bit by bit.
#include <gtest/gtest.h>

#include "model/request_words.h"
#include "model/request_masks.h"
#include "support/request_words_print.h"

namespace {

// Bit 0 is the lowest bit. The shifted one is an unsigned 32-bit value, so n may run from 0 to 31;
// a larger or negative shift is undefined.
constexpr quint32 Bit(int n) { return quint32{1} << n; }

// One code of each word: 2 (word 1, bit 2), 33 (word 2, bit 5), 56 (word 3,
// bit 0), 90 (word 4, bit 6), 210 (word 5, bit 14).
const RequestWords kOnePerWord(Bit(2), Bit(5), Bit(0), Bit(6), Bit(14));

// The set arrives by value, so the change is made to a copy and the shared constant kOnePerWord
// keeps its bits for the cases that follow. Without() relies on the same.
RequestWords With(RequestWords set, int code) {
    set.set(code);
    return set;
}
RequestWords Without(RequestWords set, int code) {
    set.clear(code);
    return set;
}

}  // namespace

// Words 1 to 4 take 28 consecutive codes each, from 0, 28, 56 and 84, and word 5 takes 196 to 223.
// Code 90 is therefore bit 90 - 84 = 6 of word 4. Codes below 0, above 223 or in the gap from 112
// to 195 have no bit, and setting or clearing them changes nothing.
TEST(RequestWords, OperationsGiveTheWordsOfTheirCodes) {
    // The two sets share bit 7 of word 1 and bit 5 of word 2; their other bits belong to one set
    // alone. That makes the union, the intersection and the two differences all come out
    // different.
    const RequestWords low(Bit(2) | Bit(7), Bit(5), 0, 0, Bit(0));
    const RequestWords high(Bit(7), Bit(5) | Bit(27), Bit(3), 0, Bit(14));
    const struct {
        const char* what;
        RequestWords got;
        RequestWords expected;
    } cases[] = {
        {"nothing", RequestWords(), RequestWords(0, 0, 0, 0, 0)},
        {"the codes listed",
         RequestWords::Of({reqVersion, reqCData, reqIPConnectStatusSlot, reqSilenceDetectConfig, reqSystemAlphas}),
         kOnePerWord},
        {"first and last code of each word", RequestWords::Of({0, 27, 28, 55, 56, 83, 84, 111, 196, 223}),
         RequestWords(Bit(0) | Bit(27), Bit(0) | Bit(27), Bit(0) | Bit(27), Bit(0) | Bit(27), Bit(0) | Bit(27))},
        {"codes without a bit list none", RequestWords::Of({-1, 112, 150, 195, 224, 0x1FFF}), RequestWords()},
        {"a code set", With(kOnePerWord, reqLocalZORConfig),
         RequestWords(Bit(2), Bit(5), Bit(0), Bit(6), Bit(14) | Bit(4))},
        {"a code set twice", With(kOnePerWord, reqCData), kOnePerWord},
        {"a code without a bit set", With(kOnePerWord, 112), kOnePerWord},
        {"a code cleared", Without(kOnePerWord, reqSilenceDetectConfig),
         RequestWords(Bit(2), Bit(5), Bit(0), 0, Bit(14))},
        {"a code not set cleared", Without(kOnePerWord, reqInputAlphas), kOnePerWord},
        {"a code without a bit cleared", Without(kOnePerWord, -1), kOnePerWord},
        {"either", low | high, RequestWords(Bit(2) | Bit(7), Bit(5) | Bit(27), Bit(3), 0, Bit(0) | Bit(14))},
        {"both", low & high, RequestWords(Bit(7), Bit(5), 0, 0, 0)},
        {"the first without the second", low.without(high), RequestWords(Bit(2), 0, 0, 0, Bit(0))},
        {"the second without the first", high.without(low), RequestWords(0, Bit(27), Bit(3), 0, Bit(14))},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(RequestWords, TestsAnyAndEqualityLookAtEveryWord) {
    // Each of these codes is the only one in its word of kOnePerWord, so a test, an any() or a
    // comparison that passed over one word would fail in that code's round.
    for (int code : {reqVersion, reqCData, reqIPConnectStatusSlot, reqSilenceDetectConfig, reqSystemAlphas}) {
        EXPECT_TRUE(kOnePerWord.test(code)) << code;
        const RequestWords alone = RequestWords::Of({code});
        EXPECT_TRUE(alone.any()) << code;
        EXPECT_NE(alone, RequestWords()) << code;
        EXPECT_NE(Without(kOnePerWord, code), kOnePerWord) << code;
        EXPECT_FALSE(Without(kOnePerWord, code).test(code)) << code;
    }
    // Codes next to those set, and codes without a bit, read as clear.
    for (int code : {1, 3, 32, 34, 57, 89, 91, 209, 211, -1, 112, 224}) EXPECT_FALSE(kOnePerWord.test(code)) << code;
    EXPECT_FALSE(RequestWords().any());
    EXPECT_EQ(RequestWords::Of({reqCData}), RequestWords(0, Bit(5), 0, 0, 0));
}
