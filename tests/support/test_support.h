#pragma once
// Shared test helpers: a scratch program folder and a context bound to it.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <initializer_list>
#include <map>
#include <memory>

#include "base/clock.h"
#include "server/connections.h"
#include "server/server_context.h"
#include "storage/logs.h"
#include "model/inhibit_map.h"
#include <vector>

// The listening ports of the console protocols: the console registry's
// rows, QLT first, then Logitek.
inline constexpr Connections::Port kQltPort = Connections::ConsolePort(0);
inline constexpr Connections::Port kLogitekPort = Connections::ConsolePort(1);

// Bytes from a list of values: bytes({0xFE, 0x04, 0x00}).
QByteArray bytes(std::initializer_list<int> values);
// data completed with its checksum and end byte.
QByteArray framed(const QByteArray& data);
QByteArray framed(std::initializer_list<int> data);
// Reads a whole file as bytes (empty when it is missing).
QByteArray readFile(const QString& path);
// The entry lines of a log file's text: everything after the header, which
// ends with a line of 80 hyphens (all of it when there is no header).
QByteArray logEntries(const QByteArray& logText);
// A port that nothing listened on a moment ago (the kernel picks it).
quint16 FreePort();
// Hex dump "FE 04 00" for readable failure messages.
QString hex(const QByteArray& data);

class DecodeTimers;
// Turns the event loop until the switcher buffer is empty and no decode
// turn is due, several rounds in a row (answers still on the way arrive
// meanwhile); gives up after a few seconds.
void SettleSwitcherDecode(const Model& model, const DecodeTimers& timers);

// The same ports on another clock (a cut that stalls, say).
inline Ports WithClock(const Ports& io, const Clock& clock) {
    return Ports{io.log,   io.operatorOut, io.clients, io.clientSide,       io.switcher,       io.events,
                 io.pacer, io.consoles,    clock,      io.configuredFamily, io.simulatorFamily};
}

struct RecordingEventLog;

// A server context on a fake clock whose program folder is a fresh
// temporary folder, removed when the fixture goes. Handed a recording log
// (support/recording_ports.h), the context writes its log lines to it, which
// records them and hands each on to the context's own log (the activity list
// and the log files), as they would be written without it.
struct TestContext {
    TestContext() : TestContext(nullptr) {}
    explicit TestContext(RecordingEventLog* log);
    QTemporaryDir dir;
    FakeClock clock;
    ServerContext ctx;
    // What the storage log writers write with, for the context.
    LogTarget logs{ctx.model, clock, ctx.history, ctx.logFiles};
    QString path(const QString& name) const { return ctx.model.AppFolder + name; }
    // Deletes a log file of the folder, as someone outside the server would:
    // the next line starts the log afresh.
    void removeLog(const QString& name) { QFile::remove(path(name)); }
};

// The inhibit map's rows in their '0'/'1' text form, output 0 first.
std::vector<QByteArray> InhibitRows(const InhibitMap& map);
// Makes the map hold exactly these rows (one per output).
void SetInhibitRows(InhibitMap& map, const std::vector<QByteArray>& rows);
// Writes tcpserve.ini into t's program folder: section CONFIGURATION with
// these keys and values. Returns false when the file cannot be written.
bool WriteSettings(const TestContext& t, const std::map<QString, QString>& values);
// The same into the settings file at path.
bool WriteSettingsFile(const QString& path, const std::map<QString, QString>& values);

// The server program of this build (beside the test programs' folder).
QString ServerProgram();
