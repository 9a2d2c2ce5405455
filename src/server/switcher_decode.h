#pragma once
// The switcher decode tick's entry into the frame reader of the configured
// switcher family.

struct ServerContext;

// Takes at most one message (or single byte) off the front of
// SwitcherRxBuffer and decodes it with the reader of SwitcherType (Saldin,
// Brenfo, Tolvex and Mereth); any other type (pass-through) decodes nothing.
// An incomplete message stays in the buffer.
void DecodeSwitcherMessage(ServerContext& ctx);
