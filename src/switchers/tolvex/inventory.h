#pragma once
// The frame inventory as the switcher reports it: frames of card slots,
// cards of ports, ports of addressed devices (model/state_picture.h). The
// decoders (plain entry points in decoders.h) store what each message
// carries while they walk it; numbers in messages are 0-based, log texts
// show frames, slots and ports 1-based ("F:1 S:3 P:2") and addresses as
// received ("A:0").
//
// None of them does anything while frame 0 has no slots (the state tables
// are not set up), except the version and description decoders, which do
// not test it.
//
// State (0xE1): 0xE1, -, F, -, then per frame: state, slot count, first
// slot; per slot: state, port count, first port; per port: state, address
// count, first address; per address: state. Frame k of the message is
// frame k. A frame, slot or port going off line (state 0) marks its whole
// subtree's Status 20 (MarkSubtreeOffline). A state (or, in the status
// message, a status) with bit 7 set is logged and not stored: the clients'
// reports carry these values in 7-bit fields.
//
// Status (0xF0): sub-type 0 as the state message, with a 14-bit status word
// after each slot's status; sub-type 10, the network status: 0xF0, 10, -,
// first value, second value, n, then per unit: value, k, k pairs of a code
// byte and a 14-bit value (at most 12 units of 2 pairs).
//
// Configuration (0xE2): 0xE2, -, F, -, then per frame: slot count, first
// slot; per slot: first input, output, opto and relay (14-bit each), port
// count, first port; per port: address count; per address (from 0): input,
// output, opto, relay (14-bit each). Channel numbers above 8196 that are
// not 0x3FFF are logged and stored as 0x3FFF.
//
// Version (0xE5): 0xE5, sub-type, F, local frame, then per frame: frame type
// (14-bit), slot count, first slot; per slot: card type (14-bit), card text,
// version count V, first version, V times (version word, text), port count,
// first port; per port: port type (14-bit), address count, first address;
// per address: device type (14-bit), text. A text is a length byte and that
// many characters (32 to 126; any other byte is stored as ".").
//
// Description (0xE4): sub-type 0, geometry: F, then per frame its slot
// count, per slot its port count, per port its address count (no first
// numbers); sub-type 1, channel ranges: first frame, count c, c times (first
// channel, last channel) as 14-bit pairs. Both re-size the inventory first.

// Channel numbers a configuration message may carry (0 to 8196, or 0x3FFF).
inline constexpr int kHighestChannel = 8196;

// The card types whose text holds the frame's version (the frame controller).
inline constexpr int kFrameControllerCard = 2020;
inline constexpr int kFrameControllerCard2 = 2025;
// A frame controller's text begins with a version of at least this many
// characters.
inline constexpr int kVersionTextLength = 10;

#include <QString>

// The frame's version text out of its controller card's text: the first 10
// characters, and after them each further character as long as the (at
// most two) characters from it on read as a number.
QString FrameVersionFromCardText(const QString& cardText);

// Whether a text of one or two characters reads as a number: an optional
// sign and digits with at most one decimal point, spaces around them
// allowed ("07", "7 ", " 7", "7.", "-7"); letters never.
bool ReadsAsNumber(const QString& text);
