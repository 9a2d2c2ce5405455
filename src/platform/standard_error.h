#pragma once
// Lines for whoever keeps the program's standard error: a terminal, or the
// journal of a service manager.
#include <QString>

class QIODevice;

// Writes "cvn-server: <text>" and a line end to out, or to standard error
// when out is null, at once.
void WriteStandardErrorLine(QIODevice* out, const QString& text);
