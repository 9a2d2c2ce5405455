#pragma once
// The four text logs of the program folder and the runtime-error logger.
#include <QString>

#include "core/runtime_error.h"

struct ServerContext;

// Error-log line: date column, location (the peer address of slot when the
// location is empty), message text. Nothing is written while the error log
// is switched off.
void WriteErrorLog(ServerContext& ctx, const QString& text, int slot, const QString& location);

// "<location>: Error # <n> - <description>" with category as the location
// column. Declared with RuntimeError in core/runtime_error.h:
//   void LogRuntimeError(ServerContext&, const QString&, const QString&, const RuntimeError&);
// Conditions that are not runtime errors are logged with number 0 and an
// empty description.
void LogCondition(ServerContext& ctx, const QString& location, const QString& category);
