#pragma once
// The registry of console protocols: one row per console port, in the order
// the server serves them (socket tables, decode turns, state events, the
// connected-clients list). Each protocol describes its own port
// (ConsolePortInfo: connection table, settings, texts); the connection
// layer (server/connections.h), the decode turns and the state-event
// fan-out serve every row alike, and the settings file is handed every
// port's settings rows (settingsRows). Adding a console protocol is one
// folder under consoles/ (its ConsolePortInfo names its settings rows and
// where each goes in the file), its connection table and settings values in
// the model, and one row here; the settings file's code is not touched.
#include <vector>

#include "consoles/logitek/logitek_protocol.h"
#include "consoles/qlt/qlt_protocol.h"
#include "model/console_protocol.h"

struct ConsolePortEntry {
    // The port's description, kept when a test puts another protocol on it.
    const ConsolePortInfo* info;
    ConsoleProtocol* protocol;
};

class ConsoleRegistry {
public:
    ConsoleRegistry();
    ConsoleRegistry(const ConsoleRegistry&) = delete;
    ConsoleRegistry& operator=(const ConsoleRegistry&) = delete;

    std::vector<ConsolePortEntry>& entries() { return rows_; }
    const std::vector<ConsolePortEntry>& entries() const { return rows_; }
    int size() const { return static_cast<int>(rows_.size()); }
    ConsolePortEntry& entry(int row) { return rows_[static_cast<size_t>(row)]; }
    // The row of a console kind; -1 for a kind no row serves.
    int rowOf(const ConsoleKind& kind) const;
    // The settings rows of every port, in registry order (storage/settings.h).
    std::vector<SettingsRow> settingsRows() const;
    ConsolePortEntry& entry(const ConsoleKind& kind) { return entry(rowOf(kind)); }
    // Puts another protocol on a port (tests hand in doubles).
    void Replace(const ConsoleKind& kind, ConsoleProtocol* protocol) { entry(kind).protocol = protocol; }

private:
    QltProtocol qlt_;
    LogitekProtocol logitek_;
    std::vector<ConsolePortEntry> rows_;
};
