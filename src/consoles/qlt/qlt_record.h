#pragma once
// What a QLT connection keeps beyond the common console record: its reply
// and tally settings, set at accept and changed by ^F. They stay in the slot
// after the connection closes, until the next accept sets them again.
#include "model/console_connections.h"

struct Model;

struct QltSettings : ConsoleRecordPart::Of<QltSettings> {
    bool Replies = false;   // "OK" / "ERROR" replies sent
    int TallyMode = 0;      // which tallies and notices go out (0 to 9)
    int TallyProtocol = 0;  // the form of the tallies (0 to 3)
};

// The settings of QLT connection slot ("Subscript out of range" outside the
// table).
QltSettings& QLTSettings(Model& model, int slot);
inline QltSettings& QLTSettings(ConsoleConnection& record) { return record.Part.get<QltSettings>(); }
inline const QltSettings& QLTSettings(const ConsoleConnection& record) { return record.Part.get<QltSettings>(); }

// The settings of a new connection: replies on, every tally, and the
// four-digit tally protocol (2) when the router has more than 999 inputs or
// outputs, else the three-digit one (0).
void SetQLTDefaults(QltSettings& settings, int inputCount, int outputCount);
