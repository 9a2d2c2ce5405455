#pragma once
// A server context as start-up leaves it just before the demonstration
// start: frame 0 sized, the configured family's tables set up, demonstration
// mode on (so the event log is off), and an activity list that records rows.
// A unit test hands the storage functions under test `log`, a recording
// event log, and reads their error lines from it (support/error_lines.h);
// the context writes its own lines to `server`, another recording log.
#include <QByteArray>
#include <QFile>
#include <QString>

#include "server/server_context.h"
#include "support/error_lines.h"
#include "support/recording_history.h"
#include "support/test_support.h"
#include "support/write_file.h"
#include "model/state_picture.h"

struct DemoContext {
    explicit DemoContext(int switcherType = swTolvex, bool setUpFamily = true) {
        ctx().history = &history;
        ctx().model.settings.DemoMode = true;
        ctx().model.settings.LogFileEnabled = false;
        ctx().model.settings.SwitcherType = static_cast<qint16>(switcherType);
        ctx().BindFamily();
        SizeFrameTable(ctx().model, ctx().io.log, 1);
        if (!setUpFamily) return;
        if (switcherType == swTolvex) InitTolvexTables(ctx().model);
        if (switcherType == swMereth) SetupMerethState(ctx().model);
    }

    ServerContext& ctx() { return t.ctx; }
    StatePicture& state() { return t.ctx.model.state; }
    QString path(const QString& name) const { return t.path(name); }

    void writeFile(const QString& name, const QByteArray& data) const {
        QFile f(path(name));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(data);
    }
    // The error lines the server context wrote, one a line.
    QByteArray errorLog() const { return ErrorLog(server.log).toLatin1(); }

    RecordedLog server;
    TestContext t{&server.log};
    RecordingHistory history;
    QStringList calls;
    RecordingEventLog log{calls};
};

// Shorthands for the inventory.
inline SlotRecord& SlotOf(StatePicture& s, int frame, int slot) {
    return s.FrameTable.at(static_cast<size_t>(frame)).Slot.at(static_cast<size_t>(slot));
}
inline PortRecord& PortOf(StatePicture& s, int frame, int slot, int port) {
    return SlotOf(s, frame, slot).Port.at(static_cast<size_t>(port));
}
inline DeviceRecord& DeviceOf(StatePicture& s, int frame, int slot, int port, int address) {
    return PortOf(s, frame, slot, port).Device.at(static_cast<size_t>(address));
}
