/*
 * Reads one soft-panel request, sends it through the configured family's commands and then logs
 * it, all inside one trap so that an exception at any step skips the rest.
 */
#include "server/soft_panel_takes.h"

#include <QString>

#include "base/line_text.h"
#include "model/family/switcher_commands.h"
#include "model/messages/takes.h"
#include "server/server_context.h"
#include "storage/soft_panel_files.h"

void ReadSoftPanelTake(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending SoftPanel Take"), QStringLiteral("Switcher Command Error"), [&] {
        const SoftPanelTakeRequest request = ReadSoftPanelTakeRequest(model);
        if (!request.present) return;
        const StatePicture& s = model.state;
        QString text;
        // Inputs count from 0: with an InputCount of 128, 0 to 127 are real and 128 asks for off.
        // Other families get 128 as a plain take.
        if (io.family().commands().TurnsOffAtInputCount() && request.input == s.InputCount) {
            // The requested input is no real source here, so the command carries the one the state
            // picture holds for this output.
            const qint16 current = checkedAt(s.CrosspointMap, request.output).Source[0];
            io.family().commands().Take(model, io, current, request.output, opTurnOff, kTakeNoGain);
            text = QStringLiteral("Turn Off -->Out:") + ThreeDigits(request.output + 1);
        } else {
            io.family().commands().Take(model, io, request.input, request.output, opTake, kTakeNoGain);
            text = QStringLiteral("Take - In:") + ThreeDigits(request.input + 1) + QStringLiteral("-->Out:") +
                   ThreeDigits(request.output + 1);
        }
        // Comes after the command, so a Take that throws leaves no event line.
        io.log.LogIPMessage(text, QStringLiteral("Soft Panel"));
    });
}

void ReadSoftPanelTake(ServerContext& ctx) { ReadSoftPanelTake(ctx.model, ctx.io); }
