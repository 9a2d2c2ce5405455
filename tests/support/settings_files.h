#pragma once
// Settings files for the tests of storage/settings*.cpp: written from a
// body, loaded with the load's lines kept, and what the server context said
// of them.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "server/server_context.h"
#include "storage/settings.h"
#include "support/recording_ports.h"
#include "support/test_support.h"

// Writes body as t's settings file.
inline void WriteSettingsFile(TestContext& t, const QByteArray& body) {
    QFile f(t.path("tcpserve.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(body);
}

// Writes body as the settings file and reads it, the load's event lines
// kept nowhere: what the load noted of the values.
inline LoadedSettings LoadSettingsFrom(TestContext& t, const QByteArray& body) {
    WriteSettingsFile(t, body);
    QStringList calls;
    RecordingEventLog log(calls);
    return LoadSettings(t.ctx.model, log, t.ctx.settingsFile);
}

// A settings file of entries; one that names no switcher type names the
// Tolvex type last, as a file the server wrote does (a file without the key
// is told so at the load).
inline QByteArray SettingsFileBody(const std::vector<std::pair<const char*, QByteArray>>& entries) {
    QByteArray body = "[CONFIGURATION]\r\n";
    bool typed = false;
    for (const auto& [key, value] : entries) {
        body += QByteArray(key) + "=" + value + "\r\n";
        typed = typed || qstrcmp(key, "Switcher Type") == 0;
    }
    if (!typed) body += "Switcher Type=Tolvex\r\n";
    return body;
}

// Errorlog.txt itself: what a load through the server context's start-up
// (LoadSettingsAndShow) wrote, as the file's error-log switch lets it (the
// tests of the switch read the file; the others hand the context a
// recording log).
inline QByteArray ErrorLogFile(const TestContext& t) { return readFile(t.path("Errorlog.txt")); }

// What t's server context writes on standard error, kept for the test.
struct KeptStandardError {
    explicit KeptStandardError(TestContext& t) {
        buffer.open(QIODevice::ReadWrite);
        t.ctx.standardError = &buffer;
    }
    QString text() const { return QString::fromLocal8Bit(buffer.data()); }
    QBuffer buffer;
};

// A second start of the server on the same program folder.
struct NextRun {
    explicit NextRun(TestContext& t) : ctx(&t.clock) { ctx.model.AppFolder = t.ctx.model.AppFolder; }
    ServerContext ctx;
};

// The file a save of the default settings writes.
inline const char* const kDefaultSettingsFile =
    "[CONFIGURATION]\r\n"
    "Title=\r\n"
    "Serial Port=1\r\n"
    "Baud Rate=57600\r\n"
    "TCP/IP Port=1250\r\n"
    "Server Mode=Serial Mode\r\n"
    "Switcher IP Address=127.0.0.1\r\n"
    "Switcher IP Port=3001\r\n"
    "Packet Size=16383\r\n"
    "Enable QLT IP Port=No\r\n"
    "Console IP Port=0\r\n"
    "Enable CVN IP Port=No\r\n"
    "CVN IP Port=0\r\n"
    "Enable Logitek IP Port=No\r\n"
    "Logitek IP Port=0\r\n"
    "Switcher Type=Tolvex\r\n"
    "Stay On Top=Yes\r\n"
    "Max List Size=25\r\n"
    "Maintain Log File=Yes\r\n"
    "Maintain Error Log=Yes\r\n"
    "Record QLT=No\r\n"
    "Log QLT=No\r\n"
    "Log Switcher Errors=Yes\r\n"
    "Log Gains=No\r\n"
    "Display Gains=Yes\r\n"
    "Log Input Trim Gains=No\r\n"
    "Log Output Trim Gains=No\r\n"
    "Archive Log Files=Yes\r\n"
    "Maximum Log File Size=1000\r\n"
    "Archive Error Files=Yes\r\n"
    "Maximum Error Log=1000\r\n"
    "Archive Switcher Error=Yes\r\n"
    "Maximum Switcher Error Log=1000\r\n"
    "Maintain ndf=No\r\n"
    "KVT Password=\r\n"
    "Panel Password=\r\n"
    "Pass Thru=No\r\n"
    "Start in Task Bar=No\r\n"
    "Detailed Status Logs=No\r\n"
    "Log Crosspoint Changes=No\r\n"
    "Log Crosspoint Details=No\r\n"
    "Save Message Fragments=No\r\n"
    "Demo Mode=No\r\n"
    "Emergency Mode=No\r\n"
    "Bind Address=0.0.0.0\r\n"
    "Console Allowed Peers=\r\n"
    "Logitek Allowed Peers=\r\n"
    "Default Profile Name=QRZStartup\r\n"
    "Maximum Archive Size=102400\r\n";
