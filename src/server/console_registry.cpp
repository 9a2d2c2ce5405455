/*
 * Builds the fixed table of console rows, QLT first and Logitek second, and answers lookups over
 * it.
 */
#include "server/console_registry.h"

ConsoleRegistry::ConsoleRegistry() {
    for (ConsoleProtocol* p : std::initializer_list<ConsoleProtocol*>{&qlt_, &logitek_})
        rows_.push_back({&p->info(), p});
}

int ConsoleRegistry::rowOf(const ConsoleKind& kind) const {
    // Kinds match by address, not by value, so a copy of a ConsoleKind finds no row.
    for (size_t row = 0; row < rows_.size(); ++row)
        if (&rows_[row].info->kind == &kind) return static_cast<int>(row);
    return -1;
}

std::vector<SettingsRow> ConsoleRegistry::settingsRows() const {
    std::vector<SettingsRow> rows;
    for (const ConsolePortEntry& e : rows_)
        rows.insert(rows.end(), e.info->settingsRows.begin(), e.info->settingsRows.end());
    return rows;
}
