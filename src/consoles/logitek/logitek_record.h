#pragma once
// What a Logitek connection keeps beyond the common console record: the
// console's login fields and its channel and bus tables. The channel tables
// are indexed by console channel 1 to 10 (entry 0 unused) and are empty
// until the console set-up creates them; accept and disconnect leave them
// as the previous connection left them.
#include <QByteArray>
#include <vector>

#include "model/console_connections.h"

struct Model;

struct LogitekTables : ConsoleRecordPart::Of<LogitekTables> {
    QByteArray LoginField1;
    QByteArray LoginField2;
    int ChannelCount = 0;  // 10 once the console set-up has run
    std::vector<int> ChannelSource;
    std::vector<int> ChannelFader;
    std::vector<int> ChannelOn;
    std::vector<int> ChannelState;
    std::vector<int> ChannelSwitch1;
    std::vector<int> ChannelSwitch2;
    std::vector<int> ChannelSwitch3;
    std::vector<int> ChannelSwitch4;
    std::vector<int> ChannelSwitch5;
    int BusOutput25 = 0;
    int BusOutput26 = 0;
    int BusOutput27 = 0;
    int BusOutput33 = 0;
    int BusFader25 = 0;
    int BusFader26 = 0;
    int BusGain27 = 0;
    int BusGain33 = 0;
};

// The Logitek connection record in a slot (checked).
ConsoleConnection& LogitekRecord(Model& model, int slot);

inline LogitekTables& LogitekTablesOf(ConsoleConnection& record) { return record.Part.get<LogitekTables>(); }
inline const LogitekTables& LogitekTablesOf(const ConsoleConnection& record) {
    return record.Part.get<LogitekTables>();
}
// The tables of Logitek connection slot ("Subscript out of range" outside
// the table).
LogitekTables& LogitekTablesOf(Model& model, int slot);
