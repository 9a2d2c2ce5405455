/*
 * Picks the family decoder from the configured switcher type, read afresh on each call.
 */
#include "core/switcher_decode.h"

#include "core/server_context.h"
#include "families/brenfo.h"
#include "families/saldin.h"
#include "storage/settings.h"
#include "tolvex/frame_reader.h"

void DecodeSwitcherMessage(ServerContext& ctx) {
    switch (ctx.settings.SwitcherType) {
    case swSaldin: DecodeSaldinMessage(ctx); break;
    case swBrenfo: DecodeBrenfoMessage(ctx); break;
    // Both types share one decoder, so changing it affects both.
    case swTolvex:
    case swMereth: DecodeTolvexMessage(ctx); break;
    // An unlisted type decodes nothing and reports nothing.
    default: break;
    }
}
