#include "switchers/tolvex/demo_loopback.h"

#include "switchers/tolvex/frame_reader.h"
#include "model/model.h"
#include "model/ports.h"

namespace {
constexpr uint8_t kLabelOverride = 0xD5;
}  // namespace

bool TolvexDemoLoopback(Model& model, Ports& io, const QByteArray& frame) {
    if (!model.settings.DemoMode) return false;
    // A label override changes what a console module shows and is never
    // reported back: the simulated switcher takes it and answers nothing.
    if (!frame.isEmpty() && static_cast<uint8_t>(frame.at(0)) == kLabelOverride) return true;
    QByteArray echoed = frame;
    DecodeTolvexMessage(model, io, echoed);
    return true;
}
