/*
 * Marks outputs as their parts come, in any order and with repeats, and reports the table whole
 * once no gap lies below the total.
 */
#include "model/table_parts.h"

#include <algorithm>

void TableParts::asked() {
    forget();
    wholeSinceAsked_ = false;
}

void TableParts::forget() {
    outputs_.clear();
    came_ = 0;
    firstMissing_ = 0;
}

bool TableParts::arrived(int first, int count, int total) {
    // Clamped to the picture: first 12, count 8 and total 16 mark outputs 12 to 15.
    const int from = std::clamp(first, 0, std::max(total, 0));
    const int to = std::clamp(first + std::max(count, 0), from, std::max(total, 0));
    if (outputs_.size() < static_cast<size_t>(to)) outputs_.resize(static_cast<size_t>(to), false);
    for (int o = from; o < to; ++o) {
        if (outputs_[static_cast<size_t>(o)]) continue;
        outputs_[static_cast<size_t>(o)] = true;
        ++came_;
    }
    while (cameAt(firstMissing_)) ++firstMissing_;
    if (!whole(total)) return false;
    // This makes whole() false again for a positive total, so wholeSinceAsked_ keeps the result.
    forget();
    wholeSinceAsked_ = true;
    return true;
}

QString TableParts::missing(int total) const {
    QString text;
    // With total 8 and outputs 0, 1 and 4 come, this starts at 2 and gives "3-4, 6-8".
    for (int o = firstMissing_; o < total;) {
        if (cameAt(o)) {
            ++o;
            continue;
        }
        int end = o;
        while (end + 1 < total && !cameAt(end + 1)) ++end;
        if (!text.isEmpty()) text += QStringLiteral(", ");
        text += QString::number(o + 1);
        if (end > o) text += QLatin1Char('-') + QString::number(end + 1);
        o = end + 1;
    }
    return text;
}

int TableParts::missingCount(int total) const {
    int n = 0;
    for (int o = 0; o < total; ++o) n += cameAt(o) ? 0 : 1;
    return n;
}
