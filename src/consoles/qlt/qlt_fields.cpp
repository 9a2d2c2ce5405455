/*
 * Supplies the field readers, number formats, replies and log writers used by the command
 * handlers. Readers go through QLTByte, which raises for a position outside the command, and
 * QLTHandle catches that and answers the console. Replies depend on the connection's own Replies
 * setting and log lines on the global LogQLT and RecordQLT settings, so neither affects whether a
 * command is carried out.
 */
#include "consoles/qlt/qlt_fields.h"

#include <limits>

#include "base/runtime_error.h"
#include "consoles/qlt/qlt_protocol.h"
#include "consoles/qlt/qlt_record.h"
#include "model/console_connections.h"
#include "model/model.h"
#include "model/ports.h"

namespace {

// Keeps a running field value within a signed 16-bit number.
int within16(long long v) {
    if (v < std::numeric_limits<qint16>::min() || v > std::numeric_limits<qint16>::max())
        RaiseRuntimeError(kErrOverflow);
    return static_cast<int>(v);
}

bool logsCommands(const Model& model) { return model.settings.LogQLT || model.settings.RecordQLT; }

void reply(Model& model, Ports& io, int slot, const QByteArray& word) {
    if (QLTSettings(model, slot).Replies) SendQLTText(model, io, slot, word + kQltLineEnd);
}

}  // namespace

ConsoleConnection& QLTRecord(Model& model, int slot) { return checkedAt(model.QLTConnections, slot); }

QltSettings& QLTSettings(Model& model, int slot) { return QLTRecord(model, slot).Part.get<QltSettings>(); }

// Mode 9 admits number tallies, alpha notices, channel notices and opto or relay states. Protocol
// 2 has four-digit fields, which a switcher with more than 999 inputs or outputs needs.
void SetQLTDefaults(QltSettings& settings, int inputCount, int outputCount) {
    settings.Replies = true;
    settings.TallyMode = 9;
    settings.TallyProtocol = (inputCount > 999 || outputCount > 999) ? 2 : 0;
}

int QLTByte(const QByteArray& command, int position) {
    if (position < 1 || position > command.size()) RaiseRuntimeError(kErrSubscript);
    return static_cast<quint8>(command[position - 1]);
}

// Both each digit's share and the running sum are checked, so overflow depends on the order of
// digits read: "32768" passes through 30000, 32000, 32700 and 32760 and raises on the last digit.
// "0123" gives 123.
int QLTDecimal(const QByteArray& command, int first, int count) {
    long long place = 1;
    for (int i = 1; i < count; ++i) place *= 10;
    long long value = 0;
    for (int i = 0; i < count; ++i, place /= 10)
        value = within16(value + within16((QLTByte(command, first + i) - '0') * place));
    return static_cast<int>(value);
}

int QLTHexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

int QLTHexField(const QByteArray& command, int first) {
    return 16 * QLTHexDigitValue(static_cast<char>(QLTByte(command, first))) +
           QLTHexDigitValue(static_cast<char>(QLTByte(command, first + 1)));
}

bool QLTFieldIsNumeric(Ports& io, const QByteArray& command, int first, int last) {
    // Stays false unless the loop runs to its end. A non-digit leaves quietly, whereas a position
    // past the command raises and is logged by the trap.
    bool numeric = false;
    trap(io.log, QStringLiteral("Error Verifying QLT Command"), QStringLiteral("QLT Message Error"), [&] {
        const int end = last == 999 ? static_cast<int>(command.size()) : last;
        for (int p = first; p <= end; ++p) {
            const int b = QLTByte(command, p);
            if (b < '0' || b > '9') return;
        }
        numeric = true;
    });
    return numeric;
}

QByteArray QLTNumber(int value, int width) {
    // Widened before negating, because the smallest int has no positive counterpart in int.
    const QByteArray digits =
        QByteArray::number(value < 0 ? -static_cast<long long>(value) : value).rightJustified(width, '0');
    return value < 0 ? '-' + digits : digits;
}

// Two digits is a minimum, not a limit: 256 gives "100", so senders with a fixed two-digit field
// must keep to 255.
QByteArray QLTHex2(int value) { return QByteArray::number(value, 16).toUpper().rightJustified(2, '0'); }

QByteArray QLTNameBytes(const QString& name) { return name.toLatin1(); }

QByteArray QLTNameColumn(const QString& name) { return QLTNameBytes(name.left(8)).leftJustified(8, ' '); }

void QLTReplyOK(Model& model, Ports& io, int slot) { reply(model, io, slot, QByteArrayLiteral("OK")); }

void QLTReplyError(Model& model, Ports& io, int slot) { reply(model, io, slot, QByteArrayLiteral("ERROR")); }

void QLTLogCommand(Model& model, Ports& io, int slot, const QString& text) {
    if (logsCommands(model)) io.log.LogIPMessage(text, QLTRecord(model, slot).PeerAddress);
}

void QLTShowActivity(Model& model, Ports& io, int slot, const QString& text) {
    if (logsCommands(model)) io.log.ShowActivity(text, QLTRecord(model, slot).PeerAddress);
}

void QLTHandle(Model& model, Ports& io, int slot, const QString& where, const QString& category, bool errorReply,
               const std::function<bool()>& body) {
    // Stays true when the body raises, so the two error answers are kept apart: errorReply governs
    // raised failures only, and a refusal is answered regardless of it.
    bool accepted = true;
    if (!trap(io.log, where, category, [&] { accepted = body(); })) {
        if (errorReply) QLTReplyError(model, io, slot);
        return;
    }
    if (!accepted) QLTReplyError(model, io, slot);
}

int QLTSourceOf(const Model& model, int output) {
    const CrosspointRecord& r = checkedAt(model.state.CrosspointMap, output);
    return r.SumCount != 0 ? r.Source[0] : -1;
}
