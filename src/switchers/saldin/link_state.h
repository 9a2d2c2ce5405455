#pragma once
// What the Saldin protocol keeps between calls, beside the state picture:
// the outbox of held commands, the source links waiting for their
// destination half, and whether the negative-acknowledge box is open. The
// family owns one; the frame reader and the encoders are handed it.
#include <QtGlobal>
#include <optional>
#include <vector>

#include "switchers/saldin/outbox.h"

struct SaldinLinkState {
    SaldinOutbox outbox;
    // The source link table of the last type-10 links call, sent with the
    // next destination table (one message carries both); none before the
    // first. Kept across set-ups.
    std::optional<std::vector<qint16>> sourceLinksToSend;
    // The "NACK received from Switcher" box is open: the event loop turns
    // while it is, and further negative acknowledges open no second box.
    bool nackBoxOpen = false;
};
