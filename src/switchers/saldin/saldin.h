#pragma once
// The Saldin family (switcher type 1001). Its protocol is not built yet: the
// family runs on the stand-in (model/family_stand_in.h), sized for a Saldin
// switcher: 32 inputs and outputs (no optos or relays), PollRetryLimit 15
// (1500 in a beta build), request word 1 and its "All" word 0x00007FC0. (The
// real senders wait, turning the event loop, while InfoRequestMask1 is not 0;
// the stand-ins do not wait, since nothing would ever clear it.) None of its
// senders ever sends a Tolvex frame.
#include "model/family_stand_in.h"

inline constexpr int kSaldinChannelCount = 32;
inline constexpr int kSaldinPollRetryLimit = 15;
inline constexpr quint32 kSaldinRequestWord1 = 0x00007FC0;

class SaldinFamily : public StandInFamily {
public:
    SaldinFamily();
    // A Saldin switcher needs a pause before it takes a request for
    // everything: blocks one second (the loop does not turn), then the
    // information request (1, 0x3FFF, 0).
    void FullStateRequest(Model& model, Ports& io) override;
    bool KeepsClientSlotConfiguration() const override { return true; }
};
