#pragma once
// Button data, salvo events and the switcher's own information request.
//
// Button data (0xFD). Byte 1 = 0: button templates with the short header
// (n rows at 2-3, first row f at 4-5, B templates per row at 6-7, then the
// rows). Any other byte 1 has a header one byte longer; the sub-type is then
// byte 1 when it is 1 and byte 2 otherwise:
//   0   button templates: n rows, each of B buttons: type word, input count m,
//       m inputs (14-bit each)
//   1   template detail: n entries, each of B blocks of four 14-bit words
//   10  group items: n groups, each a word, an input count m and m inputs
//   82  panel button templates, handed whole to the client protocol
// Salvo events (0xEB): (byte 1 not read), s salvos (14-bit), e events of all
//   salvos (14-bit), then per salvo its key word, its event count m and m
//   events of 13 bytes (three bytes, five 14-bit words); 8 + 4s + 13e bytes.
// Information request (0xF2) from the switcher: 13 bytes, only logged.
#include <QByteArray>

struct Model;
struct Ports;

// Decode one frame each (the plain entry points are in decoders.h).

// Button data sub-types.
inline constexpr int kButtonDataTemplates = 0;
inline constexpr int kButtonDataTemplateDetail = 1;
inline constexpr int kButtonDataGroupItems = 10;
inline constexpr int kButtonDataPanelTemplates = 82;

// True for the button types (type word AND 0x1FFF) a template may hold:
// 0 to 20, 90 to 97 and 255.
bool IsValidButtonType(int type);

// Highest input number of a button row; 0x3FFF (none) is also accepted.
inline constexpr int kButtonInputLimit = 8196;
