/*
 * In demonstration mode, feeds a frame back as received switcher data and decodes it at once.
 */
#include "tolvex/demo_loopback.h"

#include "core/server_context.h"
#include "tolvex/frame_reader.h"

bool TolvexDemoLoopback(ServerContext& ctx, const QByteArray& frame) {
    if (!ctx.settings.DemoMode) return false;
    ctx.SwitcherRxBuffer = frame;
    DecodeTolvexMessage(ctx);
    return true;
}
