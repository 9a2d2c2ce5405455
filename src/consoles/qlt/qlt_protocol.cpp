#include "consoles/qlt/qlt_protocol.h"

#include "base/runtime_error.h"
#include "model/console_connections.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/receive_buffers.h"

void DecodeQLTCommand(Model& model, Ports& io, int slot) {
    if (slot < 1 || slot >= static_cast<int>(model.QLTConnections.size())) return;
    QByteArray& buffer = model.QLTConnections[static_cast<size_t>(slot)].RxBuffer;
    if (model.SwitcherLinkFlags[0] != 1 || !model.SwitcherDataReady) {
        buffer = QByteArray();
        return;
    }
    qsizetype end = -1;
    for (qsizetype i = 0; i < buffer.size(); ++i) {
        if (buffer[i] == '\r' || buffer[i] == '\n') {
            end = i;
            break;
        }
    }
    if (end < 0) return;
    if (buffer[end] == '\r' && end + 1 < buffer.size() && buffer[end + 1] == '\n') ++end;
    TakeConsoleBytes(model, io, end + 1, slot);
}

void SendQLTText(Model& model, Ports& io, int slot, const QByteArray& text) {
    trap(io.log, QStringLiteral("Error Sending String to QLT Port"), QStringLiteral("QLT Message Error"), [&] {
        if (io.consoles.Write(ConsolePort::QLT, slot, text) == WriteOutcome::Busy)
            io.log.LogCondition(QStringLiteral("Socket Busy (") + checkedAt(model.QLTConnections, slot).PeerAddress +
                                    QLatin1Char(')'),
                                QStringLiteral("TCP/IP Console Error"));
    });
}

void DisconnectQLTClient(Model& model, Ports& io, int slot) {
    trap(io.log, QStringLiteral("Error Disconnecting Console"), QStringLiteral("IP Message Error"), [&] {
        if (!ReleaseConsoleRecord(io, model.QLTConnections, model.QLTConnected, slot))
            io.log.LogCondition(QStringLiteral("Invalid Console Socket Count"), QStringLiteral("IP Message Error"));
    });
}

void SendQLTCrosspointTally(Model&, Ports&, int) {}
void SendQLTSumChanges(Model&, Ports&, int, const CrosspointRecord&, const CrosspointRecord&) {}
void SendQLTOptoRelayState(Model&, Ports&, int, int, int) {}
void SendQLTAlphaChangeNotice(Model&, Ports&, int) {}

// ---- The protocol -----------------------------------------------------------------

void QltProtocol::Accept(Model& model, Ports& io, int slot) {
    ConsoleConnection& r = checkedAt(model.QLTConnections, slot);
    SetQLTDefaults(r, model.state.InputCount, model.state.OutputCount);
    SendQLTText(model, io, slot, QByteArrayLiteral("Login Sucessful\r\n"));
    io.log.LogIPMessage(QStringLiteral("Console Connected"), checkedAt(model.QLTConnections, slot).PeerAddress);
}

void QltProtocol::PeerClosed(Model& model, Ports& io, int slot) {
    checkedAt(model.QLTConnections, slot).RxBuffer.append("\r\n");
    DecodeQLTCommand(model, io, slot);
}

void QltProtocol::CrosspointChanged(Model& model, Ports& io, int output) { SendQLTCrosspointTally(model, io, output); }

void QltProtocol::CrosspointSumsChanged(Model& model, Ports& io, int output, const CrosspointRecord& before,
                                        const CrosspointRecord& after) {
    SendQLTSumChanges(model, io, output, before, after);
}

void QltProtocol::RelayOptoChanged(Model& model, Ports& io, int kind, int number, int state) {
    if (model.QLTConnected > 0) SendQLTOptoRelayState(model, io, kind, number, state);
}

void QltProtocol::LabelsChanged(Model& model, Ports& io, int tableType) {
    SendQLTAlphaChangeNotice(model, io, tableType);
}
