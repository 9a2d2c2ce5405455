#pragma once
// A model with recording ports for the unit tests of a switcher family: what
// the family sends to the switcher, hands to the client protocol and raises
// as state events is recorded; error, runtime-error and event lines are
// recorded (the error lines go on to the real error log as well).
#include <QRegularExpression>
#include <QStringList>

#include "model/model.h"
#include "model/client_table.h"
#include "support/error_lines.h"
#include "support/recording_ports.h"
#include "support/test_support.h"

struct FamilyUnitFixture {
    // An admitted client of a type in the next slot; returns the slot.
    int addClient(int type) {
        const int slot = model.ClientSlotCount + 1;
        if (static_cast<int>(model.ClientTable.size()) <= slot) model.ClientTable.resize(static_cast<size_t>(slot) + 1);
        ClientInfo& c = model.ClientTable[static_cast<size_t>(slot)];
        c.InUse = true;
        c.Admitted = true;
        c.ClientType = type;
        model.ClientSlotCount = slot;
        return slot;
    }

    // The error-log lines as "location | text".
    QStringList errorLines() const { return ErrorLines(rec.log); }
    QString errorLog() const { return ErrorLog(rec.log); }
    // What went to the switcher, one write a string.
    QStringList sent() const {
        QStringList out;
        for (const QByteArray& m : rec.switcher.written) out << hex(m);
        return out;
    }
    // The calls recorded of one kind ("client table", "connect", ...).
    QStringList calls(const QString& prefix) const {
        return rec.calls.filter(QRegularExpression(QLatin1Char('^') + prefix));
    }

    TestContext t;
    Model& model = t.ctx.model;
    RecordingPorts rec{t.ctx.model, t.ctx.io};
    Ports& io = rec.io;
};
