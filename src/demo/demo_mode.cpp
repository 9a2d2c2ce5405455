#include "demo/demo_mode.h"

#include "base/runtime_error.h"
#include "model/demo_system.h"
#include "model/family/family_demo.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/state_picture.h"
#include "model/switcher_family.h"

namespace {

const QString kStartError = QStringLiteral("Error Starting Demo Mode");
const QString kFileError = QStringLiteral("File Error");

}  // namespace

void StartDemoMode(Model& model, Ports& io) {
    if (BeginDemoMode(model, io)) FinishDemoMode(model, io);
}

bool BeginDemoMode(Model& model, Ports& io) {
    return trap(io.log, kStartError, kFileError, [&] {
        StatePicture& s = model.state;
        // The event log is off in demonstration mode: the line shows in the
        // activity list only.
        io.log.LogSwitcherEvent(QStringLiteral("Demo Mode"));

        const int channels = io.family().demo().DemoChannelCount();
        if (channels >= 0) s.InputCount = s.OutputCount = static_cast<qint16>(channels);
        s.OptoCount = s.InputCount;    // optos are numbered over the inputs,
        s.RelayCount = s.OutputCount;  // relays over the outputs
        ResizeTolvexTables(model);
        WriteDemoChannelDefaults(s);
        WriteDemoChannelStartValues(s, 0, 0);
        io.family().demo().WriteDemoDefaults(model);
    });
}

void FinishDemoMode(Model& model, Ports& io) {
    trap(io.log, kStartError, kFileError, [&] {
        StatePicture& s = model.state;
        io.family().demo().BuildDemoSystem(model, io);
        DescribeDemoLocalFrame(s);

        s.ClockSource = kDemoClockSource;
        s.ClockRate = kDemoClockRate;
        s.InputGainOffset = kDemoInputGainOffset;
        s.OutputGainOffset = kDemoOutputGainOffset;
        // Nothing outstanding: the first switcher tick counts the picture complete.
        model.requests.InfoRequestMask.word(1) = 0;
        model.requests.InfoRequestMask.word(2) = 0;
        model.AwaitingSwitcherData = false;

        io.family().demo().FinishDemoSystem(model, io);
    });
}
