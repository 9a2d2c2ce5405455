#pragma once
// How a test failure shows a RequestWords: its five words in hex.
#include <QString>
#include <ostream>

#include "model/request_words.h"

inline void PrintTo(const RequestWords& set, std::ostream* os) {
    for (int w = 1; w <= kRequestWordCount; ++w)
        *os << (w > 1 ? " " : "") << QString::number(set.word(w), 16).rightJustified(7, QLatin1Char('0')).toStdString();
}
