#include "switchers/tolvex/decoder_skeleton.h"

#include <algorithm>

#include "model/client_table.h"
#include "switchers/tolvex/builders.h"
#include "model/model.h"
#include "model/ports.h"

void ApplyReRequest(Model& model, Ports& io, int code, ReRequest rule) {
    if (code == kNoRequestCode) return;
    switch (rule) {
    case ReRequest::WhenNotOutstanding: {
        if (IsRequestOutstanding(model.requests, code)) return;
        const RequestCodeBit bit = RequestBitOf(code);
        if (!bit.valid()) return;
        if (bit.word <= 3) {
            // The bit alone in its word; the request also marks it outstanding.
            SendTolvexInfoRequest(model, io, RequestWords::Of({code}), kRequestParameterNone, 0);
        } else {
            // Words 4 and 5 only travel as advanced requests.
            AdvancedRequestEntry entry;
            entry.RequestCode = static_cast<qint16>(code);
            SendTolvexAdvancedInfoRequest(model, io, {entry}, 1);
        }
        return;
    }
    case ReRequest::MarkOutstanding: MarkRequestOutstanding(model.requests, code); return;
    case ReRequest::GiveUp: ClearRequest(model.requests, code); return;
    case ReRequest::None: return;
    }
}

void ChecksumFailed(Model& model, Ports& io, const QString& name, int code, ReRequest rule, const QString& text) {
    io.log.WriteErrorLog(text, 0, name);
    // A frame passed on before its checksum was tested (the gains) and
    // withheld for a byte with bit 7 set (two frames run together, say):
    // this line says what is wrong with it.
    NoteFrameReported(model);
    ApplyReRequest(model, io, code, rule);
}

bool LengthIs(Ports& io, const QByteArray& message, qint64 expected, const QString& name, const QString& text) {
    if (message.size() == expected) return true;
    io.log.WriteErrorLog(text, 0, name);
    return false;
}

void ReportInvalidField(Ports& io, const QString& name, const QString& prefix, qint64 entry, qint64 value) {
    io.log.WriteErrorLog(
        prefix + QString::number(entry) + QStringLiteral(" (") + QString::number(value) + QLatin1Char(')'), 0, name);
}

QString TableEventText(qint64 count, const QString& table, qint64 first) {
    return QString::number(count) + QLatin1Char(' ') + table + QStringLiteral(", Starting with ") +
           QString::number(first + 1);
}

void RequestReceived(Model& model, int code) {
    if (code == kNoRequestCode) return;
    ClearRequest(model.requests, code);
    MarkPendingForRestoringClients(model, code);
}
