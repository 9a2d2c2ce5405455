#include "consoles/logitek/logitek_protocol.h"

#include "base/runtime_error.h"
#include "model/console_connections.h"
#include "model/model.h"
#include "model/ports.h"

void DecodeLogitekMessage(Model& model, Ports& io, int slot) {
    trap(io.log, QStringLiteral("Error Decoding Logitek"), QStringLiteral("Logitek Error"), [&] {
        QByteArray& buffer = checkedAt(model.LogitekConnections, slot).RxBuffer;
        if (buffer.isEmpty()) return;
        const uint8_t first = static_cast<uint8_t>(buffer[0]);
        if (first != 0xBC && first != 0x01) {
            buffer.remove(0, 1);
            return;
        }
        if (buffer.size() < 5) return;
        const qsizetype size = static_cast<uint8_t>(buffer[4]) + 5;
        if (buffer.size() >= size) buffer.remove(0, size);
    });
}

void SendLogitekMessage(Model&, Ports& io, int slot, const QByteArray& frame) {
    const QString where = QStringLiteral("Error sending to Console: Socket #") + QString::number(slot) +
                          QStringLiteral(" Len ") + QString::number(frame.size());
    trap(io.log, where, QStringLiteral("Logitek Console Error"), [&] {
        const WriteOutcome out = io.consoles.Write(ConsolePort::Logitek, slot, frame);
        if (out == WriteOutcome::Failed || out == WriteOutcome::Busy)
            io.log.LogCondition(where, QStringLiteral("Logitek Console Error"));
    });
}

void DisconnectLogitekConsole(Model& model, Ports& io, int slot) {
    trap(io.log, QStringLiteral("Error Disconnecting Console"), QStringLiteral("Logitek IP Message Error"),
         [&] { ReleaseConsoleRecord(io, model.LogitekConnections, model.LogitekConnected, slot); });
}

void LogitekProtocol::Accept(Model& model, Ports& io, int slot) {
    SendLogitekMessage(model, io, slot, lgkGreeting);
    io.log.LogIPMessage(QStringLiteral("Logitek Connected"), checkedAt(model.LogitekConnections, slot).PeerAddress);
}
