#include "clients/client_services.h"

#include "core/bytes.h"
#include "core/runtime_error.h"
#include "core/rx_buffers.h"
#include "core/send_ops.h"
#include "core/server_context.h"

namespace {
constexpr uint8_t msgTypeRequest = 0x81;
constexpr uint8_t msgVersion = 0xE5;
constexpr uint8_t msgNotice = 0xA4;
constexpr int kTypeRequestCode = 100;
}  // namespace

// Until the client message reader is in place, a whole message (command byte
// up to its end byte) or a single byte is taken off and dropped, so the
// decode tick makes progress one message at a time.
void DecodeClientMessage(ServerContext& ctx, int slot) {
    if (slot < 1 || slot >= static_cast<int>(ctx.ClientTable.size())) return;
    const QByteArray& buffer = ctx.ClientTable[static_cast<size_t>(slot)].RxBuffer;
    if (buffer.isEmpty()) return;
    const uint8_t first = static_cast<uint8_t>(buffer[0]);
    const bool single = !IsHighBitSet(first) || first == EndOfMessage || first == msgPoll ||
                        first == msgAck || first == msgNotReady;
    if (single) {
        TakeClientBytes(ctx, 1, slot);
        return;
    }
    const qint32 end = FindEndOfMessage(ctx, buffer);
    if (end > 0) TakeClientBytes(ctx, end, slot);
}

void SendClientTypeRequest(ServerContext& ctx, int slot) {
    trap(ctx, QStringLiteral("Error Sending Type Request"), QStringLiteral("IP Message Error"), [&] {
        SendToClient(ctx, FrameBuilder(msgTypeRequest).u14(kTypeRequestCode).finish(), slot);
    });
}

void SendClientSwitcherType(ServerContext& ctx, int slot) {
    trap(ctx, QStringLiteral("Error Sending Switcher Type"), QStringLiteral("KVT Message Error"), [&] {
        SendToClient(ctx, FrameBuilder(msgVersion).u14(ctx.settings.SwitcherType).finish(), slot);
    });
}

void SendClientNotice(ServerContext& ctx, int slot, int code) {
    trap(ctx, QStringLiteral("Error Sending Notification Message"), QStringLiteral("KVT Message Error"), [&] {
        SendToClient(ctx, FrameBuilder(msgNotice).u14(code).finish(), slot);
    });
}
