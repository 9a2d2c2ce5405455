#include "switchers/saldin/saldin.h"

#include "base/waits.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"

namespace {

// A Saldin switcher needs a pause before it takes a request for everything.
constexpr int kSaldinFullStatePauseMs = 1000;

}  // namespace

SaldinFamily::SaldinFamily()
    : StandInFamily(Profile{"Saldin", kSaldinChannelCount, kSaldinPollRetryLimit, kSaldinRequestWord1, 32,
                            &Model::SaldinUnsupportedLogged, "PortMap"}) {}

void SaldinFamily::FullStateRequest(Model& model, Ports& io) {
    WaitMilliseconds(io.clock, io.log, kSaldinFullStatePauseMs, false);
    SendInfoRequest(model, io, 1, 0, 0, kRequestParameterNone, 0);
}
