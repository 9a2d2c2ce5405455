#include "storage/event_lines.h"

// Provisional: the full writers (list rows, Eventlog.txt) replace these.
void LogIPMessage(ServerContext&, const QString&, const QString&) {}
void LogSerialMessage(ServerContext&, const QString&, int) {}
void ShowActivity(ServerContext&, const QString&, const QString&) {}

// --- Added for the Tolvex frame reader (provisional, like the writers above).
void LogMessageFragment(ServerContext&, const QByteArray&) {}
