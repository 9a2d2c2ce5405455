#include "switchers/tolvex/demo_loopback.h"

#include "server/server_context.h"
#include "switchers/tolvex/frame_reader.h"

bool TolvexDemoLoopback(ServerContext& ctx, const QByteArray& frame) {
    if (!ctx.settings.DemoMode) return false;
    ctx.SwitcherRxBuffer = frame;
    DecodeTolvexMessage(ctx);
    return true;
}
