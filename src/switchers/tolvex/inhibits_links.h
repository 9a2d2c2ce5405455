#pragma once
// The inhibit map and the stereo links of the switcher's channels.
//
// Inhibit map (0xF8), a range of outputs per frame, run-length coded:
//   0xF8, (not read), n (14-bit), f (14-bit), then for each output from f:
//   r (14-bit) and r runs of two bytes (low byte; high byte with the inhibit
//   flag in bit 6 and the upper length bits in bits 0-5), checksum, 0xFF.
// The frame is 8 + sum(2 + 2 * r) bytes. An output's string holds one
// character per input, "1" where the input may not be switched to it; it
// stops at the input count.
//
// Links (0xFA): 0xFA, type (10 source links, anything else destination
// links), n (14-bit), f (14-bit), n link values of one byte (0 to 3),
// checksum, 0xFF; n + 8 bytes.
#include <QByteArray>

struct Model;
struct Ports;

// Decode one 0xF8 or 0xFA frame (the plain entry points are in decoders.h).

// Longest run of an inhibit map; a longer one is logged and taken as a clear
// run of this length.
inline constexpr int kInhibitRunLimit = 8196;
// Highest link value.
inline constexpr int kLinkValueLimit = 3;
