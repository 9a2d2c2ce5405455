#include "server/soft_panel_takes.h"

#include "model/messages/takes.h"
#include "server/server_context.h"
#include "storage/soft_panel_files.h"

namespace {

QString ThreeDigits(int n) { return QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0')); }

}  // namespace

void ReadSoftPanelTake(ServerContext& ctx) {
    trap(ctx.io.log, QStringLiteral("Error Sending SoftPanel Take"), QStringLiteral("Switcher Command Error"), [&] {
        const SoftPanelTakeRequest request = ReadSoftPanelTakeRequest(ctx.model);
        if (!request.present) return;
        const StatePicture& s = ctx.model.state;
        QString text;
        if (ctx.io.family.TurnsOffAtInputCount() && request.input == s.InputCount) {
            const qint16 current = checkedAt(s.CrosspointMap, request.output).Source[0];
            ctx.io.family.Take(ctx.model, ctx.io, current, request.output, opTurnOff, kTakeNoGain);
            text = QStringLiteral("Turn Off -->Out:") + ThreeDigits(request.output + 1);
        } else {
            ctx.io.family.Take(ctx.model, ctx.io, request.input, request.output, opTake, kTakeNoGain);
            text = QStringLiteral("Take - In:") + ThreeDigits(request.input + 1) + QStringLiteral("-->Out:") +
                   ThreeDigits(request.output + 1);
        }
        ctx.io.log.LogIPMessage(text, QStringLiteral("Soft Panel"));
    });
}
