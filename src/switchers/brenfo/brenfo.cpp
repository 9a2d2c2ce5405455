#include "switchers/brenfo/brenfo.h"

#include "model/model.h"
#include "model/request_masks.h"

BrenfoFamily::BrenfoFamily()
    : StandInFamily(Profile{"Brenfo", kBrenfoChannelCount, kBrenfoPollRetryLimit, kBrenfoRequestWord1, 256,
                            &Model::BrenfoUnsupportedLogged, "State"}) {}

void BrenfoFamily::ApplyRequestGiveUps(RequestMasks& m) const {
    if (m.InfoRequestMask1 == kBrenfoGiveUpWord1) m.InfoRequestMask1 = 0;
}
