#pragma once
// The frame reader of the Tolvex/Mereth switcher link and the one table of
// command bytes from which its dispatch is built: per command byte its name,
// what the reader does with it, its decoder, whether it reloads the request
// countdown, the request it answers and the rule it is passed on by. A new
// message kind is its decoder (in its own file) plus one row of the table.
//
// DecodeTolvexMessage takes at most one message off the front of the
// receive buffer it is handed per call and hands the whole frame to the
// decoder of its command byte. Everything that is not a whole frame is dealt
// with here, by the shared cutter (base/frame_cutter.h): bytes in front of a
// command byte (fragments, a stray end byte closing them), lone bytes (poll
// answer, poll, stray end byte), an incomplete frame (left for the next call)
// and a runaway buffer (emptied).
//
// Who calls it: the switcher decode turn, through the family, on the switcher
// link's receive buffer (model.SwitcherRxBuffer), once per call of the family
// (switcher types 1301 and 1351); and the demonstration loop-back of the
// command builders and of the client decoder, on a buffer of its own holding
// one whole frame. It does not turn the event loop; one call runs at most one
// decoder, which may run the reader again on another buffer.
#include <QByteArray>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "model/family/switcher_decoding.h"
#include "model/messages/forward_rules.h"
#include "model/request_masks.h"
#include "switchers/tolvex/decoders.h"

struct Model;
struct Ports;

// What the reader does with a command byte.
enum class TolvexDispatch : uint8_t {
    Decode,      // cut the frame and hand it to the decoder
    Drop,        // cut the frame and drop it without a line
    DemoDecode,  // hand it to the decoder in demonstration mode, else drop it
    PollAnswer,  // lone 0xF4: the switcher answered a poll
    LoneDrop,    // lone byte dropped (0xF5 poll, stray 0xFF)
};

// Where a message keeps the sub-type that selects the request it answers.
enum class TolvexSubType : uint8_t {
    Byte,    // one byte at pos
    Word14,  // a 14-bit number at pos, pos + 1
    Low6,    // the low six bits of the byte at pos (bit 6 is a flag)
};

// A message of sub-type `value` answers request `code`.
struct TolvexSubTypeAnswer {
    TolvexSubType form;
    int8_t pos;
    int16_t value;
    int16_t code;
};

// The request column of a message whose decoder works out the request (and
// the forwarding rule) from the message's own layout.
inline constexpr int16_t kTolvexRequestChosenByDecoder = -2;

struct TolvexMessageEntry {
    uint8_t code;      // command byte
    const char* name;  // message name ("msgTake")
    TolvexDispatch dispatch;
    TolvexDecoder decoder;  // null unless dispatch is Decode or DemoDecode
    bool reloadsCountdown;  // RequestCountdown := PollRetryLimit after the decoder
    // The request every message of this kind answers: kNoRequestCode when it
    // answers none or the answer depends on its sub-type (then subTypes
    // lists them; a sub-type without a row answers nothing), or
    // kTolvexRequestChosenByDecoder.
    int16_t request = kNoRequestCode;
    std::span<const TolvexSubTypeAnswer> subTypes{};
    // The rule the raw message is passed on to clients by; null when the
    // decoder chooses the rule from the message or walks the clients itself,
    // and for the messages the server does not decode yet.
    const ForwardRule* forward = nullptr;
};

// Every command byte of the switcher link, highest code first.
std::span<const TolvexMessageEntry> TolvexMessageTable();
// The entry of a command byte, or null when the link has no such message.
const TolvexMessageEntry* FindTolvexMessage(uint8_t code);
// The entry of a frame's command byte; a decoder reads its request code and
// forwarding rule from it. A frame of no known command byte gets an entry
// that answers nothing and forwards to nobody.
const TolvexMessageEntry& TolvexEntryOf(const QByteArray& message);
// The rule of an entry (kNoForward when it has none).
const ForwardRule& ForwardRuleOf(const TolvexMessageEntry& entry);
// The request the frame answers by its entry: its fixed request, or the one
// of its sub-type; kNoRequestCode when it answers none (or the frame is too
// short to hold its sub-type in front of its checksum and end byte).
int AnsweredRequest(const TolvexMessageEntry& entry, const FrameReader& r);

// A buffer whose highest index exceeds this is thrown away whole.
inline constexpr qsizetype kTolvexBufferLimit = 350000;

// One pass of the reader over the receive buffer rx (see above), and what
// it took: a frame of a command byte the link has no message for, the
// server's own poll and a stray end byte are bytes of no switcher message;
// so are the start of a frame that no end byte has come for while a byte
// that travels alone came after its command byte (line noise: it is cut as
// a fragment, so that the messages behind it are read).
SwitcherRead DecodeTolvexMessage(Model& model, Ports& io, QByteArray& rx);

// The cutting half of the reader: removes and returns the next unit from the
// front of rx: one lone byte (0xF4, 0xF5 or 0xFF) or one whole frame up to
// its first 0xFF. Fragments in front of it are cut and logged on the way.
// Returns an empty array when nothing is to be acted on: the buffer is
// empty, holds only the start of a frame (left in place), was all fragment,
// or overflowed (emptied).
QByteArray CutTolvexUnit(Model& model, Ports& io, QByteArray& rx);
