#pragma once
// A model with recording ports for the unit tests of a switcher family: what
// the family sends to the switcher, hands to the client protocol and raises
// as state events is recorded; error and runtime-error lines go to the real
// Errorlog.txt in the test's program folder, event lines are recorded.
#include <QRegularExpression>
#include <QStringList>

#include "model/model.h"
#include "model/client_table.h"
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

    // The error log's entry lines as "location | text" (the date column left out).
    QStringList errorLines() const {
        QStringList out;
        const QString text = QString::fromLatin1(logEntries(readFile(t.path(QStringLiteral("Errorlog.txt")))));
        for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            out << line.mid(24, 36).trimmed() + QStringLiteral(" | ") + line.mid(60);
        return out;
    }
    QString errorLog() const { return errorLines().join(QLatin1Char('\n')); }
    // What went to the switcher, one write a string.
    QStringList sent() const {
        QStringList out;
        for (const QByteArray& m : rec.switcher.written) out << hex(m);
        return out;
    }
    // The calls recorded of one kind ("client table", "connect", ...).
    QStringList calls(const QString& prefix) const { return rec.calls.filter(QRegularExpression(QLatin1Char('^') + prefix)); }

    TestContext t;
    Model& model = t.ctx.model;
    RecordingPorts rec{t.ctx.model, t.ctx.io};
    Ports& io = rec.io;
};
