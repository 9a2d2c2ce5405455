#pragma once
// The Brenfo family (switcher type 1201). Its protocol is not built yet: the
// family runs on the stand-in (model/family_stand_in.h), sized for a Brenfo
// switcher: 256 inputs and outputs (no optos or relays until the switcher
// reports them), PollRetryLimit 40 (4000 in a beta build), request word 1
// and its "All" word 0x00037F9C. Its senders will build their own messages;
// none of them ever sends a Tolvex frame.
#include "model/family_stand_in.h"

inline constexpr int kBrenfoChannelCount = 256;
inline constexpr int kBrenfoPollRetryLimit = 40;
inline constexpr quint32 kBrenfoRequestWord1 = 0x00037F9C;

class BrenfoFamily : public StandInFamily {
public:
    BrenfoFamily();
    bool WritesByteSoftPanelFiles() const override { return true; }
    bool SendsButtonsAtLastTemplate() const override { return true; }
    // A Brenfo switcher may leave the relay and opto states unanswered.
    void ApplyRequestGiveUps(RequestMasks& masks) const override;
    // A request for everything is the single byte 0xF2.
    void FullStateRequest(Model& model, Ports& io) override { NotSupported(model, io, "FullStateRequest"); }
};
