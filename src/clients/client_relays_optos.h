#pragma once
// Relays and optos on the client port: their configuration, their states,
// the one-state tally after a take, the initial-state set-up and the
// labelled opto/relay sets.
//
// Table type byte of the three relay/opto messages: 30 optos, 40 relays.
// msgRelayOptoConfig (0xF9): 0xF9, type, count N (14-bit), first entry
// (14-bit), N records of four 14-bit fields (type, input, output, linked opto
// or output), checksum, 0xFF.                                -- 8N + 8 bytes
// msgRelayOptoState (0xF7): 0xF7, type, count N (14-bit), N entries of the
// number (14-bit) and the state byte, checksum, 0xFF.        -- 3N + 6 bytes
// msgOptoRelayInitState (0xE9, from clients): 0xE9, type, set-up data for the
// switcher, checksum, 0xFF.
// msgOptoRelaySets (0xDB): 0xDB, 0, set count (14-bit), first set (14-bit),
// label length, pairs per set, then per set its label and its opto and relay
// numbers (14-bit each, opto before relay), checksum, 0xFF.
//
// Nothing here turns the event loop.
#include <QByteArray>

struct Model;
struct Ports;

inline constexpr int kOptoTable = 30;
inline constexpr int kRelayTable = 40;

// A client's relay or opto configuration. Tolvex or Mereth: relayed and
// logged "Opto Configuration", "Relay Configuration" or "Unknown
// Configuration"; nothing is asked back or stored. Other switchers: only
// the length is checked ("Relay Config Length Error" / "KVT Message Error").
// Failures: "KVT Check Sum Error" located "Opto/Relay Config Message";
// "Error Reciving Relay Config" / "KVT Message Error".
void DecodeClientRelayOptoConfig(Model& model, Ports& io, const QByteArray& message, int slot);

// A client's initial-state set-up: relayed unchanged to a Tolvex or Mereth
// switcher; on every switcher logged "Received Opto State initialization",
// "Received Relay State initialization" or "Received Opto/Relay State
// initialization". Failures: "KVT Check Sum Error" located "Opto Relay Init
// State Command"; "Error Processing Opto Relay Init State Command" / "KVT
// Command Error".
void DecodeClientOptoRelayInitState(Model& model, Ports& io, const QByteArray& message, int slot);

// The relay (40) or opto (30) configuration of every relay or opto in one
// message (as many as the table holds when the count is more: 8193), to the
// clients with the configuration request pending, while the link is up; the
// bit is cleared only after the opto table, so a client gets the relay and
// then the opto table. Any other type sends nothing. Failure: "Error
// Sending Relay Config" / "KVT Message Error".
void SendClientRelayOptoConfig(Model& model, Ports& io, int tableType);

// The states of every relay (40) or opto (30) (as many as the table holds
// when the count is more), to the clients with the relay-state or
// opto-state request pending, while the link is up; that bit is cleared. Failure: "Error Sending Relay/Opto State" /
// "KVT Message Error".
void SendClientRelayOptoState(Model& model, Ports& io, int tableType);

// One state (the opto table for type 30, the relay table otherwise) as a
// one-entry state message to every router-control, automation and
// multi-panel client, reloading ones included, while the link is up.
// Failure: "Error Sending Relay/Opto Tally" / "KVT Message Error" (a number
// beyond the table).
void SendClientRelayOptoTally(Model& model, Ports& io, int tableType, int number);

// A client's opto/relay sets: relayed to a Tolvex or Mereth switcher, logged
// "KVT Opto Relay Sets" and asked back; nothing on other switchers.
// Failures: "KVT Check Sum Error" located "Opto Relay Sets"; "Error
// Receiving Opto Relay Sets" / "KVT Message Error".
void DecodeClientOptoRelaySets(Model& model, Ports& io, const QByteArray& message, int slot);

// The 256 sets (labels of 8, five pairs each) to the clients with the sets
// request pending, while the link is up; the bit is cleared. Failure: "Error
// Sending Opto Relay Sets" / "KVT Message Error": nothing sent.
void SendClientOptoRelaySets(Model& model, Ports& io);
