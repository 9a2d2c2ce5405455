#include "server/switcher_decode.h"

#include "server/server_context.h"
#include "switchers/brenfo/brenfo.h"
#include "switchers/saldin/saldin.h"
#include "storage/settings.h"
#include "switchers/tolvex/frame_reader.h"

void DecodeSwitcherMessage(ServerContext& ctx) {
    switch (ctx.settings.SwitcherType) {
    case swSaldin: DecodeSaldinMessage(ctx); break;
    case swBrenfo: DecodeBrenfoMessage(ctx); break;
    case swTolvex:
    case swMereth: DecodeTolvexMessage(ctx); break;
    default: break;
    }
}
