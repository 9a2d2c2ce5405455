#pragma once
// The advanced information request from a client (0xCD,
// msgAdvancedInfoRequest): request codes by number rather than by bit,
// including the codes of words 3 to 5 and codes with parameters.
//
//   [0] 0xCD  [1] [2] free bytes, passed on as they came  [3-4] entry count N
//   then N entries: a 14-bit value E, request code = E & 0x1FFF; with
//   E & 0x2000 two 14-bit parameters follow (6 bytes), else none (2 bytes);
//   then the checksum and 0xFF. The message is 7 bytes plus its entries.
//
// A request holding any relay code (IP configuration 50 to 57, plugin
// bundles 100, effect parameter data 103) names information only the
// switcher holds: on a Tolvex or Mereth switcher the message goes to the
// switcher unchanged, every listed code becomes pending for the client and
// outstanding for the server, and nothing is answered from the state
// picture. Any other request becomes request words for the information-
// request engine, which records and answers them.
//
// On a Brenfo or Saldin switcher the client's frame is never relayed (those
// switchers do not speak it): the relay codes, which such a switcher cannot
// answer, set no bit, and the rest of the request goes to the engine like
// one without relay codes.
#include <QByteArray>
#include <QtGlobal>
#include <cstdint>
#include <functional>

#include "model/request_words.h"

struct Model;
struct Ports;

inline constexpr uint8_t msgAdvancedInfoRequest = 0xCD;

// True for a code that makes the whole request go to the switcher.
bool IsAdvancedRelayCode(int code);

// What a request without relay codes is handed to: the information-request
// engine (with an empty message). It may turn the event loop; the decoder
// does nothing after it returns.
using InfoRequestEngine = std::function<void(Model& model, Ports& io, int slot, const RequestWords& words)>;

// The decoder of the client command table (0xCD), with the real engine.
void DecodeClientAdvancedInfoRequest(Model& model, Ports& io, const QByteArray& message, int slot);
// The same with the engine given (tests record what it is handed).
void DecodeClientAdvancedInfoRequest(Model& model, Ports& io, const QByteArray& message, int slot,
                                     const InfoRequestEngine& engine);
