#pragma once
// One Logitek connection (slot 1, at 10.0.0.7) on recording ports: the
// console's frames go straight into its receive buffer and each decode()
// is one decode tick for it. The switcher counts as ready (link up, state
// complete) with 128 inputs and outputs named "Src 1".. and "Dst 1"..;
// takes and gains are recorded by the family double and go on to the
// Tolvex family, whose frames the recording switcher port keeps.
#include <gtest/gtest.h>

#include <QStringList>

#include "consoles/logitek/logitek_frames.h"
#include "consoles/logitek/logitek_mixer.h"
#include "consoles/logitek/logitek_protocol.h"
#include "consoles/logitek/logitek_record.h"
#include "model/state_picture.h"
#include "support/error_lines.h"
#include "support/recording_ports.h"
#include "support/scripted_logitek_console.h"
#include "support/test_support.h"

using Console = ScriptedLogitekConsole;

struct LogitekLink {
    static constexpr int kSize = 128;
    TestContext t;
    Model& model = t.ctx.model;
    RecordingPorts ports{model, t.ctx.io};
    Ports& io = ports.io;

    LogitekLink() {
        model.LogitekFrameHeader = QByteArray::fromHex("010300");
        StatePicture& s = model.state;
        s.InputCount = s.OutputCount = kSize;
        ResizeTolvexTables(model);
        for (int n = 1; n <= kSize; ++n) {
            s.SourceLabelsByNumber.push_back(QStringLiteral("Src %1").arg(n));
            s.DestinationLabelsByNumber.push_back(QStringLiteral("Dst %1").arg(n));
        }
        setReady(true);
        model.LogitekConnections.resize(2);
        model.LogitekSlotCount = 1;
        model.LogitekConnected = 1;
        OpenConsoleRecord(record(), QStringLiteral("10.0.0.7"));
    }

    void setReady(bool ready) {
        model.SwitcherLinkFlags[0] = ready ? 1 : 0;
        model.SwitcherDataReady = ready;
    }
    ConsoleConnection& record(int slot = 1) { return model.LogitekConnections[static_cast<size_t>(slot)]; }
    LogitekTables& tables(int slot = 1) { return LogitekTablesOf(record(slot)); }
    QByteArray& buffer(int slot = 1) { return record(slot).RxBuffer; }
    void decode(int slot = 1) { DecodeLogitekMessage(model, io, slot); }
    // Puts bytes into the buffer and decodes until it is empty (at most
    // one tick per byte, so a buffer that never empties ends the loop).
    void feed(const QByteArray& bytes, int slot = 1) {
        buffer(slot) += bytes;
        for (qsizetype i = 0; i < bytes.size() && !buffer(slot).isEmpty(); ++i) decode(slot);
    }
    // A logged-in console whose set-up ran (its frames forgotten).
    void setUp(int slot = 1) {
        record(slot).LoggedIn = true;
        SendLogitekConsoleSetup(model, io, slot);
        ports.consoles.written.clear();
        ports.calls.clear();
    }

    // Every frame written to a slot, in order (each write is one frame).
    QList<QByteArray> written(int slot = 1) const {
        QList<QByteArray> out;
        for (const auto& w : ports.consoles.written)
            if (w.console == &kLogitekConsoles && w.slot == slot) out << w.bytes;
        return out;
    }
    // The takes and gains that went to the family, in order.
    QStringList commands() const {
        QStringList out;
        for (const QString& c : ports.calls)
            if (c.startsWith(QLatin1String("take ")) || c.startsWith(QLatin1String("gain "))) out << c;
        return out;
    }
    QString errorLog() const { return ErrorLog(ports.log); }
};
