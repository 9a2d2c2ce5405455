#include "core/switcher_decode.h"

#include "core/bytes.h"
#include "core/rx_buffers.h"
#include "core/server_context.h"

// Until the family frame readers are in place, each call takes one whole
// message (command byte up to its end byte) or one single byte off the
// buffer and drops it.
void DecodeSwitcherMessage(ServerContext& ctx) {
    switch (ctx.settings.SwitcherType) {
    case swSaldin:
    case swBrenfo:
    case swTolvex:
    case swMereth:
        break;
    default:
        return;
    }
    const QByteArray& buffer = ctx.SwitcherRxBuffer;
    if (buffer.isEmpty()) return;
    const uint8_t first = static_cast<uint8_t>(buffer[0]);
    if (!IsHighBitSet(first) || first == EndOfMessage || (first >= msgNotReady && first <= msgPoll)) {
        TakeSwitcherBytes(ctx, 1);
        return;
    }
    const qint32 end = FindEndOfMessage(ctx, buffer);
    if (end > 0) TakeSwitcherBytes(ctx, end);
}
