#pragma once
// The 13 bytes of one salvo event, as msgSalvoEvents (0xEB) carries them on
// the switcher link and the client port alike: three single bytes, then
// EventWord1, EventWord2, EventWord3, EventWord4 and the gain as 14-bit
// values.
#include "base/bytes.h"
#include "model/state_picture.h"

inline constexpr int kSalvoEventBytes = 13;

// Reads the event at pos into e (its salvo number, name and key are the
// caller's). Raises "Subscript out of range" when the frame ends before it.
inline void ReadSalvoEvent(const FrameReader& r, int pos, SalvoEvent& e) {
    e.EventByte1 = r.byte(pos);
    e.EventByte2 = r.byte(pos + 1);
    e.EventByte3 = r.byte(pos + 2);
    e.EventWord1 = r.u14(pos + 3);
    e.EventWord2 = r.u14(pos + 5);
    e.EventWord3 = r.u14(pos + 7);
    e.EventWord4 = r.u14(pos + 9);
    e.Gain = static_cast<qint16>(r.u14(pos + 11));
}
