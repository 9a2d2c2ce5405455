#include "switchers/tolvex/demo_loopback.h"

#include "switchers/tolvex/frame_reader.h"
#include "model/model.h"
#include "model/ports.h"

bool TolvexDemoLoopback(Model& model, Ports& io, const QByteArray& frame) {
    if (!model.settings.DemoMode) return false;
    model.SwitcherRxBuffer = frame;
    DecodeTolvexMessage(model, io);
    return true;
}
