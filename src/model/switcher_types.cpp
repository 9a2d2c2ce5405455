/*
 * Looks switcher types up by code, settings text or set-up list position, over rows filled once at
 * construction. Unknown texts and codes end at the fallback row, while find and setupEntry answer
 * null instead.
 */
#include "model/switcher_types.h"

#include <QtGlobal>

SwitcherTypeTable::SwitcherTypeTable(std::vector<SwitcherTypeRow> rows, int fallbackCode)
    : rows_(std::move(rows)), fallbackCode_(fallbackCode) {
    // Walks the member, not the moved-from parameter; the pointers stay good only while rows_ is
    // not resized.
    for (const SwitcherTypeRow& row : rows_)
        if (row.setupLabel) setupList_.push_back(&row);
    Q_ASSERT(find(fallbackCode_));
}

const SwitcherTypeRow* SwitcherTypeTable::find(int code) const {
    for (const SwitcherTypeRow& row : rows_)
        if (row.code == code) return &row;
    return nullptr;
}

SwitcherTypeRow* SwitcherTypeTable::find(int code) {
    // Casting const away is allowed because this overload runs only on a non-const table, which
    // owns its rows.
    return const_cast<SwitcherTypeRow*>(static_cast<const SwitcherTypeTable*>(this)->find(code));
}

const SwitcherTypeRow& SwitcherTypeTable::fallback() const { return *find(fallbackCode_); }

int SwitcherTypeTable::codeOfSettingsText(const QString& text) const {
    for (const SwitcherTypeRow& row : rows_)
        if (text == QLatin1String(row.settingsText)) return row.code;
    return fallbackCode_;
}

QString SwitcherTypeTable::settingsText(int code) const {
    const SwitcherTypeRow* row = find(code);
    return QString::fromLatin1((row ? *row : fallback()).settingsText);
}

int SwitcherTypeTable::setupIndexOf(int code) const {
    // Stays -1 when neither the code nor the fallback is listed.
    int fallbackIndex = -1;
    for (size_t i = 0; i < setupList_.size(); ++i) {
        if (setupList_[i]->code == code) return static_cast<int>(i);
        if (setupList_[i]->code == fallbackCode_) fallbackIndex = static_cast<int>(i);
    }
    return fallbackIndex;
}

const SwitcherTypeRow* SwitcherTypeTable::setupEntry(int index) const {
    if (index < 0 || index >= static_cast<int>(setupList_.size())) return nullptr;
    return setupList_[static_cast<size_t>(index)];
}
