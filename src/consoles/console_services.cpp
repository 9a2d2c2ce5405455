/*
 * Drains the receive buffers of the QLT and Logitek console connections, writes bytes to their
 * sockets and releases their records on disconnect. The decoders look at framing alone: while data
 * is being taken, a call removes at most one line, frame or stray byte and acts on none of it, so
 * a buffer holding several needs as many calls. Both disconnects go through one helper and differ
 * in the table, the counter and whether a count below zero is reported.
 */
#include "consoles/console_services.h"

#include "server/connections.h"
#include "model/receive_buffers.h"
#include "base/runtime_error.h"
#include "server/send_ops.h"
#include "server/server_context.h"
#include "platform/tcp_socket.h"
#include "storage/logs.h"

namespace {

void ReleaseConsole(ServerContext& ctx, std::vector<ConsoleConnection>& table, int& connected, int slot,
                    bool reportNegative) {
    // Looked up first, so that a slot outside the table raises an error before the count is
    // touched.
    ConsoleConnection& record = checkedAt(table, slot);
    connected -= 1;
    if (connected < 0) {
        connected = 0;
        if (reportNegative)
            LogCondition(ctx, QStringLiteral("Invalid Console Socket Count"), QStringLiteral("IP Message Error"));
    }
    // connected refers to the counter in ctx, so the total is rewritten only after the count has
    // been lowered and clamped.
    UpdateTotalConnections(ctx);
    CloseConsoleRecord(record);
}

}  // namespace

// Until the QLT command decoder is in place, one command line (up to its
// carriage return or line feed) is taken off and dropped per call; a line
// without its end waits.
void DecodeQLTCommand(ServerContext& ctx, int slot) {
    if (slot < 1 || slot >= static_cast<int>(ctx.QLTConnections.size())) return;
    QByteArray& buffer = ctx.QLTConnections[static_cast<size_t>(slot)].RxBuffer;
    if (ctx.SwitcherLinkFlags[0] != 1 || !ctx.SwitcherDataReady) {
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
    // A CR LF pair counts as one line end: for "AB\r\n" end moves from 2 to 3 and four bytes are
    // taken. If the LF arrives only after the CR was handled, a later call drops it as an empty
    // line.
    if (buffer[end] == '\r' && end + 1 < buffer.size() && buffer[end + 1] == '\n') ++end;
    TakeConsoleBytes(ctx, ctx.io, end + 1, slot);
}

void SendQLTText(ServerContext& ctx, int slot, const QByteArray& text) {
    trap(ctx, QStringLiteral("Error Sending String to QLT Port"), QStringLiteral("QLT Message Error"), [&] {
        if (ctx.io.consoles.Write(ConsolePort::QLT, slot, text) == WriteOutcome::Busy)
            LogCondition(ctx, QStringLiteral("Socket Busy (") + checkedAt(ctx.QLTConnections, slot).PeerAddress +
                                  QLatin1Char(')'),
                         QStringLiteral("TCP/IP Console Error"));
    });
}

void DisconnectQLTClient(ServerContext& ctx, int slot) {
    trap(ctx, QStringLiteral("Error Disconnecting Console"), QStringLiteral("IP Message Error"),
         [&] { ReleaseConsole(ctx, ctx.QLTConnections, ctx.QLTConnected, slot, true); });
}

// Until the Logitek link is in place, one frame (by its length byte) or one
// stray byte is taken off and dropped per call; an incomplete frame waits.
void DecodeLogitekMessage(ServerContext& ctx, int slot) {
    trap(ctx, QStringLiteral("Error Decoding Logitek"), QStringLiteral("Logitek Error"), [&] {
        QByteArray& buffer = checkedAt(ctx.LogitekConnections, slot).RxBuffer;
        if (buffer.isEmpty()) return;
        const uint8_t first = static_cast<uint8_t>(buffer[0]);
        if (first != 0xBC && first != 0x01) {
            // Dropping one byte per call brings the buffer back into step at the next byte that
            // can open a frame.
            buffer.remove(0, 1);
            return;
        }
        if (buffer.size() < 5) return;
        // The length byte counts what follows the first five bytes: the greeting BC 00 00 02 02 F9
        // 01 has 2 there, so its size is 7. Without the unsigned cast a length above 127 could
        // turn negative.
        const qsizetype size = static_cast<uint8_t>(buffer[4]) + 5;
        if (buffer.size() >= size) buffer.remove(0, size);
    });
}

void SendLogitekMessage(ServerContext& ctx, int slot, const QByteArray& frame) {
    const QString where = QStringLiteral("Error sending to Console: Socket #") + QString::number(slot) +
                          QStringLiteral(" Len ") + QString::number(frame.size());
    trap(ctx, where, QStringLiteral("Logitek Console Error"), [&] {
        const WriteOutcome out = ctx.io.consoles.Write(ConsolePort::Logitek, slot, frame);
        if (out == WriteOutcome::Failed || out == WriteOutcome::Busy)
            LogCondition(ctx, where, QStringLiteral("Logitek Console Error"));
    });
}

void DisconnectLogitekConsole(ServerContext& ctx, int slot) {
    trap(ctx, QStringLiteral("Error Disconnecting Console"), QStringLiteral("Logitek IP Message Error"),
         [&] { ReleaseConsole(ctx, ctx.LogitekConnections, ctx.LogitekConnected, slot, false); });
}

void SendQLTCrosspointTally(Model&, Ports&, int) {}
void SendQLTSumChanges(Model&, Ports&, int, const CrosspointRecord&, const CrosspointRecord&) {}
void SendQLTOptoRelayState(Model&, Ports&, int, int, int) {}
void SendQLTAlphaChangeNotice(Model&, Ports&, int) {}
