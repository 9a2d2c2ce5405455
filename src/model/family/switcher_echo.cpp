/*
 * Sends a frame or, in demonstration mode, only tells the caller whether to decode it itself.
 */
#include "model/family/switcher_echo.h"

#include "model/model.h"
#include "model/ports.h"

bool SendToSwitcherOrEcho(Model& model, Ports& io, const QByteArray& frame, Echo echo) {
    if (!model.settings.DemoMode) {
        io.switcher.SendToSwitcher(frame);
        return false;
    }
    return echo == Echo::Reported;
}
