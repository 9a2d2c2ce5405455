#include "server/console_registry.h"

#include "model/model.h"

ConsoleRegistry::ConsoleRegistry()
    : rows_{{
          {ConsolePort::QLT, &qlt_, &Model::QLTConnections, &Model::QLTSlotCount, &Model::QLTConnected, "Console",
           "TCP/IP Connection Error", "Console Message Data Error", "Console Disconnect", "Console Disconnected",
           &Settings::QLTAllowedPeers},
          {ConsolePort::Logitek, &logitek_, &Model::LogitekConnections, &Model::LogitekSlotCount,
           &Model::LogitekConnected, "Logitek", "Logitek Connection Error", "Error Console Message Data",
           "Logitek Disconnect", "Logitek Disconnected", &Settings::LogitekAllowedPeers},
      }} {}

ConsolePortEntry& ConsoleRegistry::entry(ConsolePort port) {
    for (ConsolePortEntry& row : rows_)
        if (row.port == port) return row;
    return rows_[0];
}
