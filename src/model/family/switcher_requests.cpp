/*
 * Lets information requests through to the family's sender, except in demonstration mode.
 */
#include "model/family/switcher_requests.h"

#include "model/model.h"

void SwitcherRequests::DispatchInfoRequest(Model& model, Ports& io, quint32 word1, quint32 word2, quint32 word3,
                                           int parameter1, int parameter2) {
    if (model.settings.DemoMode) {
        // No request goes out, so no answer would ever clear these bits.
        model.requests.InfoRequestMask.word(1) = 0;
        return;
    }
    SendInfoRequest(model, io, word1, word2, word3, parameter1, parameter2);
}
