// The repeat rule of the error log: the first reports of every kind are
// written, the rest of a window counted into one line.
#include <gtest/gtest.h>

#include <QStringList>

#include "base/error_repeats.h"

namespace {

using Count = ErrorRepeats::Count;

QStringList CountTexts(const std::vector<Count>& counts) {
    QStringList out;
    for (const Count& c : counts) out << ErrorRepeats::CountText(c);
    return out;
}

}  // namespace

// Numbers, two-digit hexadecimal codes and each part of a dotted address become one #, so 9C and
// FE give the same kind. Hexadecimal letters alone do not decide it: FE is replaced, but Added,
// which also has no other letters, stays. A # already in the text is kept, so "Error # 9" gives
// "Error # #".
TEST(ErrorRepeats, AKindIsTheTextWithItsValuesLeftOut) {
    struct Case {
        const char* text;
        const char* kind;
    } cases[] = {
        {"Message Fragment (17bytes)", "Message Fragment (#)"},
        {"Message Fragment (3 bytes): Error # 0 - ", "Message Fragment (# bytes): Error # # - "},
        {"Unknown Command 9C", "Unknown Command #"},
        {"Unknown Command FE", "Unknown Command #"},
        {"Incomplete Message A4", "Incomplete Message #"},
        {"Buffer Overflow(192.168.1.20)", "Buffer Overflow(#.#.#.#)"},
        {"Error Processing Take Command: Error # 9 - Subscript out of range",
         "Error Processing Take Command: Error # # - Subscript out of range"},
        {"Tolvex Check Sum Error", "Tolvex Check Sum Error"},
        {"DSP Outputs Added", "DSP Outputs Added"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorRepeats::KindOf(QString::fromLatin1(c.text)), QLatin1String(c.kind)) << c.text;
}

TEST(ErrorRepeats, TheFirstLinesOfAWindowAreWrittenAndTheRestCounted) {
    ErrorRepeats r;
    std::vector<Count> due;
    const QString where = QStringLiteral("KVT Command Error");
    qint64 now = 1000;
    int written = 0;
    // The number changes on each pass but the kind stays the same, so the 25 lines share one
    // window: ten are written and 15 only counted.
    for (int i = 1; i <= 25; ++i)
        written += r.Admit(3, 3, where, QStringLiteral("Message Fragment (%1bytes)").arg(i), now, due) ? 1 : 0;
    EXPECT_EQ(written, ErrorRepeats::kRepeatsWritten);
    EXPECT_TRUE(due.empty());

    // Other kinds, and the same kind from another connection, are their own.
    EXPECT_TRUE(r.Admit(3, 3, where, QStringLiteral("Unknown Command 9C"), now, due));
    EXPECT_TRUE(r.Admit(4, 4, where, QStringLiteral("Message Fragment (2bytes)"), now, due));
    // The location is part of the key too: source and kind match the flood above, and the line is
    // still written.
    EXPECT_TRUE(r.Admit(3, 3, QStringLiteral("KVT"), QStringLiteral("Message Fragment (2bytes)"), now, due));

    // The window passes: the next line of any kind brings the count first,
    // and the kind starts a new window with its line written.
    now += ErrorRepeats::kRepeatWindowMs;
    EXPECT_TRUE(r.Admit(9, 9, where, QStringLiteral("Something Else"), now, due));
    // Exactly kRepeatWindowMs after the start is enough to end the window. The kinds with a single
    // line held nothing back, so they add no count.
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].slot, 3);
    EXPECT_EQ(due[0].location, where);
    // The count line quotes the last text held back, 25bytes.
    EXPECT_EQ(CountTexts(due), QStringList{QStringLiteral("Repeated 15 More Times: Message Fragment (25bytes)")});
    due.clear();
    EXPECT_TRUE(r.Admit(3, 3, where, QStringLiteral("Message Fragment (1bytes)"), now, due));
    EXPECT_TRUE(due.empty());
}

TEST(ErrorRepeats, ConnectionsEndingAndAFullTableBringTheirCounts) {
    ErrorRepeats r;
    std::vector<Count> due;
    const QString where = QStringLiteral("Tolvex Command Error");
    // The slot is 0 throughout, so it is the source that keeps the floods apart.
    const auto flood = [&](int source, const QString& text, int lines, qint64 at) {
        for (int i = 0; i < lines; ++i) r.Admit(source, 0, where, text, at, due);
    };
    flood(1, QStringLiteral("Unknown Command 81"), 12, 0);
    flood(2, QStringLiteral("Unknown Command 81"), 13, 0);
    std::vector<Count> ended;
    // Two of the 12 lines were beyond the ten written; the three held back for source 2 stay in
    // the table.
    r.TakeSource(1, ended);
    EXPECT_EQ(CountTexts(ended), QStringList{QStringLiteral("Repeated 2 More Times: Unknown Command 81")});
    ended.clear();
    r.TakeSource(1, ended);
    EXPECT_TRUE(ended.empty()) << "counted once";
    EXPECT_TRUE(r.Admit(1, 0, where, QStringLiteral("Unknown Command 81"), 10, due))
        << "the slot's next connection starts afresh";

    // Kinds beyond the table's size end the oldest window, count and all.
    for (int i = 0; i < ErrorRepeats::kMaxKinds; ++i) r.Admit(100 + i, 0, where, QStringLiteral("x"), 20 + i, due);
    // Each x came from a source of its own and so took an entry of its own. Source 1's new window
    // is pushed out as well, but with one line it has nothing to report, which leaves source 2's
    // 13 - 10 = 3.
    EXPECT_EQ(CountTexts(due), QStringList{QStringLiteral("Repeated 3 More Times: Unknown Command 81")});

    std::vector<Count> all;
    r.TakeAll(all);
    EXPECT_TRUE(all.empty()) << "nothing else was held back";
}
