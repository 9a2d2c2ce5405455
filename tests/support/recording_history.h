#pragma once
// A command-history list that records its rows, for tests of anything that
// shows event lines.
#include <QString>
#include <utility>
#include <vector>

#include "storage/command_history.h"

class RecordingHistory : public CommandHistory {
public:
    struct Row {
        QString address;
        QString text;
        bool operator==(const Row&) const = default;
    };

    int rowCount() const override { return static_cast<int>(rows.size()); }
    void appendRow(const QString& address, const QString& text) override { rows.push_back({address, text}); }
    void removeFirstRow() override {
        if (!rows.empty()) rows.erase(rows.begin());
    }
    void clear() override { rows.clear(); }

    // Message texts of every row, oldest first.
    std::vector<QString> texts() const {
        std::vector<QString> out;
        for (const Row& r : rows) out.push_back(r.text);
        return out;
    }

    std::vector<Row> rows;
};
