#pragma once
// A model set up for a Saldin switcher, with recording ports: what the
// family sends to the switcher, hands to the client protocol, raises as
// state events and asks of the Pacer is recorded; error and runtime-error
// lines go to the real Errorlog.txt in the test's program folder, event
// lines are recorded.
#include <QRegularExpression>
#include <QStringList>

#include "model/model.h"
#include "model/state_picture.h"
#include "storage/settings.h"
#include "support/recording_ports.h"
#include "support/test_support.h"
#include "switchers/saldin/frame_reader.h"
#include "switchers/saldin/saldin.h"
#include "switchers/saldin/saldin_setup.h"

struct SaldinFixture {
    SaldinFixture() {
        model.settings.SwitcherType = swSaldin;
        SizeFrameTable(model, t.ctx.io.log, 1);
        family.SetupState(model);
        model.AwaitingSwitcherData = false;
    }

    // Appends bytes to the switcher buffer and runs the family's decode once
    // (the frame reader, then the outbox).
    void feed(const QByteArray& data) {
        model.SwitcherRxBuffer += data;
        family.DecodeSwitcherMessage(model, io);
    }
    // Runs the decode until the buffer is empty (at most limit runs).
    void drain(int limit = 1000) {
        for (int i = 0; i < limit && !model.SwitcherRxBuffer.isEmpty(); ++i) family.DecodeSwitcherMessage(model, io);
    }
    // The switcher quiet: nothing outstanding.
    void quiet() { model.requests.InfoRequestMask1 = 0; }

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
    SaldinFamily family;
};

// A message of pairs closed with the value sum, or of bytes closed with the
// raw sum, as the switcher sends them.
inline QByteArray ValueFrame(int code, const std::vector<int>& values) {
    QByteArray out(1, static_cast<char>(code));
    int sum = 0;
    for (int v : values) {
        out.append(static_cast<char>(v & 0x7F)).append(static_cast<char>(v >> 7));
        sum = (sum + v) & 0x7F;
    }
    return out.append(static_cast<char>(sum)).append('\xFF');
}
inline QByteArray RawFrame(int code, const QByteArray& data) {
    QByteArray out(1, static_cast<char>(code));
    int sum = 0;
    for (char c : data) sum = (sum + static_cast<quint8>(c)) & 0x7F;
    return out.append(data).append(static_cast<char>(sum)).append('\xFF');
}
// Thirty-two names of 8 bytes: "<prefix><n>" padded with blanks.
inline QByteArray Names(const QByteArray& prefix, int count = 32) {
    QByteArray out;
    for (int n = 0; n < count; ++n) out += (prefix + QByteArray::number(n)).leftJustified(8, ' ', true);
    return out;
}
