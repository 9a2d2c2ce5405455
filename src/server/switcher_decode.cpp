/*
 * Forwards each decode call to ctx.io's family object, keeping no state here.
 */
#include "server/switcher_decode.h"

#include "server/server_context.h"

void DecodeSwitcherMessage(ServerContext& ctx) { ctx.io.family.DecodeSwitcherMessage(ctx, ctx.io); }
