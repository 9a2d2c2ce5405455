#pragma once
// The channel configuration message (0xD0) of the Tolvex switcher link: one
// command byte for five tables told apart by a 14-bit sub-type (bytes 1-2).
// DecodeTolvexChannelConfig (decoders.h) hands the whole message to the
// decoder of its sub-type by the table below; a sub-type without a row is
// ignored (nothing passed on, stored or logged).
//
// Each decoder traps its own failures; none turns the event loop except the
// supplemental configuration's serving of restoring clients (ClientSide::
// ServeRestoringClients), which runs after everything it stored.
#include <QByteArray>
#include <span>

#include "model/messages/forward_rules.h"
#include "switchers/tolvex/decoders.h"

struct Model;
struct Ports;

// One sub-type: its decoder, the request its message answers and the rule
// the raw message is passed on by.
struct ChannelConfigKind {
    int subType;
    TolvexDecoder decoder;
    int request;
    const ForwardRule* forward;
};

// Every sub-type of 0xD0 the switcher sends.
std::span<const ChannelConfigKind> ChannelConfigKinds();
// The row of a sub-type, or null.
const ChannelConfigKind* FindChannelConfigKind(int subType);

// Sub-types 0 and 1: the supplemental configuration of the frame inventory
// (one address record per addressed device), stored while it is walked;
// sub-type 1 also sets the slots' port counts and the ports' address counts.
void DecodeTolvexSupplementalConfig(Model& model, Ports& io, const QByteArray& message);
// Sub-type 10: input channel attributes (all but the sample-rate flag and
// the local label of each input).
void DecodeTolvexInputChannelAttributes(Model& model, Ports& io, const QByteArray& message);
// Sub-type 12: the sample-rate conversion flag of each input.
void DecodeTolvexSampleRateConversion(Model& model, Ports& io, const QByteArray& message);
// Sub-types 20 and 21: output channel attributes (all but the local label;
// the mix-minus state becomes 0).
void DecodeTolvexOutputChannelAttributes(Model& model, Ports& io, const QByteArray& message);
