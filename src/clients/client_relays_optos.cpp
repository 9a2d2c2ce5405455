/*
 * Handles the relay and opto messages between the clients and the server: configuration, states,
 * single tallies and the opto/relay sets. Incoming messages go through the shared client decoder,
 * steered by a constant row of texts and policies, and the code here stores nothing from them in
 * the state picture. The senders go the other way: they read the records in the model's state,
 * build one frame and send it to the clients whose request is pending or, for a tally, to fixed
 * client types.
 */
#include "clients/client_relays_optos.h"

#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "clients/client_fields.h"
#include "clients/client_senders.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "model/switcher_family.h"

namespace {

// This byte has no row in the client command table, so it is only sent to clients and not accepted
// from them.
constexpr uint8_t msgRelayOptoState = 0xF7;
constexpr uint8_t msgRelayOptoConfig = 0xF9;
constexpr uint8_t msgOptoRelaySets = 0xDB;
// Serves both as the label length announced in the sets message and as the width each label is
// brought to; the two must agree for a client to find the next set.
constexpr int kSetLabelLength = 8;

// The records of a relay (40) or opto (30) table and the number of them a
// table message carries: the number in use, as far as the table holds
// records (the set-up's count of 8196 is more than its 8193); null for any
// other type.
const LazyTable<RelayOptoRecord>* TableOf(const Model& model, int tableType, int& count) {
    const StatePicture& s = model.state;
    const LazyTable<RelayOptoRecord>* table = nullptr;
    if (tableType == kOptoTable) {
        count = s.OptoCount;
        table = &s.OptoConfigTable;
    } else if (tableType == kRelayTable) {
        count = s.RelayCount;
        table = &s.RelayConfigTable;
    } else {
        return nullptr;
    }
    // A negative count becomes 0, which gives a message with a header and no records. The clamp
    // also keeps the callers' loops inside the table.
    count = std::clamp(count, 0, static_cast<int>(table->size()));
    return table;
}

}  // namespace

// The event text is chosen from the type byte before routing, so a message of unknown type is
// still routed, under a text that says so.
void DecodeClientRelayOptoConfig(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"Opto/Relay Config Message", "Error Reciving Relay Config",
                                                 kKVTMessageError, TolvexPolicy::Relay, FamilyPolicy::Action};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        const FrameReader r = d.reader();
        const int type = r.byte(1);
        const QString eventText = type == kOptoTable    ? QStringLiteral("Opto Configuration")
                                  : type == kRelayTable ? QStringLiteral("Relay Configuration")
                                                        : QStringLiteral("Unknown Configuration");
        d.route(eventText, [&] {
            // Nothing of it is kept for these switchers; a wrong length is reported.
            const int n = r.u14(2);
            r.u14(4);
            // Eight bytes are fixed: command, type, count (2), a second word (2), checksum and end
            // byte. Each record adds four 14-bit words, so 3 records make 8 x 3 + 8 = 32 bytes.
            if (message.size() != 8 * static_cast<qint64>(n) + 8)
                io.log.LogCondition(QStringLiteral("Relay Config Length Error"), QString::fromLatin1(kKVTMessageError));
        });
    });
}

void DecodeClientOptoRelayInitState(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"Opto Relay Init State Command",
                                                 "Error Processing Opto Relay Init State Command", kKVTCommandError};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        const int type = d.reader().byte(1);
        // Only a family whose frames are relayed gets the message, unchanged; the event line is
        // written for the others too.
        if (d.family() == ClientFrames::Relayed) RelayUnchanged(model, io, message);
        d.event(type == kOptoTable    ? QStringLiteral("Received Opto State initialization")
                : type == kRelayTable ? QStringLiteral("Received Relay State initialization")
                                      : QStringLiteral("Received Opto/Relay State initialization"));
    });
}

// Relay and opto configuration share one request bit, so a full answer takes two calls, relays
// first. Sent the other way round, the optos would clear the bit and the relays would find no
// client waiting.
void SendClientRelayOptoConfig(Model& model, Ports& io, int tableType) {
    trap(io.log, QStringLiteral("Error Sending Relay Config"), QString::fromLatin1(kKVTMessageError), [&] {
        int n = 0;
        const LazyTable<RelayOptoRecord>* table = TableOf(model, tableType, n);
        if (!table) return;
        const bool optos = tableType == kOptoTable;
        FrameBuilder b(msgRelayOptoConfig);
        b.u7(tableType).u14(ClientField14(n)).u14(0);
        // The record number is not sent: a client takes it from the position, so every record up
        // to the count must go out, in table order.
        for (int k = 0; k < n; ++k) {
            const RelayOptoRecord& x = checkedAt(*table, k);
            b.u14(ClientField14(x.RelayOptoType)).u14(ClientField14(x.Input)).u14(ClientField14(x.Output));
            b.u14(ClientField14(x.Associated));
        }
        // The relays go first: the bit stays until the optos have gone too.
        ClientRecipients to = ClientRecipients::Pending(reqOptoRelayConfig);
        if (!optos) to.clearCode = -1;
        SendToClients(model, io, b.finish(), to);
    });
}

// Unlike the configuration, relays and optos have separate request bits here, so the two tables
// can be sent in either order.
void SendClientRelayOptoState(Model& model, Ports& io, int tableType) {
    trap(io.log, QStringLiteral("Error Sending Relay/Opto State"), QString::fromLatin1(kKVTMessageError), [&] {
        int n = 0;
        const LazyTable<RelayOptoRecord>* table = TableOf(model, tableType, n);
        if (!table) return;
        FrameBuilder b(msgRelayOptoState);
        b.u7(tableType).u14(ClientField14(n));
        // Three bytes per entry: the number in 14 bits, counted from 0, and the state in 7.
        for (int k = 0; k < n; ++k) b.u14(k).u7(ClientField7(checkedAt(*table, k).State));
        SendToClients(model, io, b.finish(),
                      ClientRecipients::Pending(tableType == kOptoTable ? reqOptoStates : reqRelayStates));
    });
}

// Builds a state message with a count of 1, so clients can read it like a whole state table. It
// goes out by client type, without any request pending. Every type other than opto is looked up in
// the relay table.
void SendClientRelayOptoTally(Model& model, Ports& io, int tableType, int number) {
    trap(io.log, QStringLiteral("Error Sending Relay/Opto Tally"), QString::fromLatin1(kKVTMessageError), [&] {
        const StatePicture& s = model.state;
        const LazyTable<RelayOptoRecord>& table = tableType == kOptoTable ? s.OptoConfigTable : s.RelayConfigTable;
        FrameBuilder b(msgRelayOptoState);
        // The mask keeps the type a data byte: with bit 7 set it would look like a command byte
        // inside the message.
        b.u7(tableType & 0x7F).u14(1).u14(ClientField14(number)).u7(ClientField7(checkedAt(table, number).State));
        SendToClients(model, io, b.finish(), ClientRecipients::OfTypes({ctKVT, ctAutomation, ctQuorrelEx}));
    });
}

// No field is read here; the row alone settles how each switcher family treats the message and
// which request asks for the sets again.
void DecodeClientOptoRelaySets(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{
        // clang-format off
        "Opto Relay Sets",   "Error Receiving Opto Relay Sets",
        kKVTMessageError,    TolvexPolicy::Relay,
        FamilyPolicy::Drop,  AskBack::Dispatched(0, RequestWordFor(2, {reqOptoRelaySets}), kRequestParameterNone,
                                                 kRequestParameterNone)};
    // clang-format on
    RunSimpleClientDecoder(model, io, message, slot, decoderRow, QStringLiteral("KVT Opto Relay Sets"));
}

void SendClientOptoRelaySets(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Opto Relay Sets"), QString::fromLatin1(kKVTMessageError), [&] {
        FrameBuilder b(msgOptoRelaySets);
        // The header announces the number of sets, the label length and the pairs per set, so a
        // client can work out the size of a set: 8 label bytes and 4 bytes per pair.
        b.u7(0).u14(kOptoRelaySetCount).u14(0).u7(kSetLabelLength).u7(kOptoRelaySetPairs);
        // All sets are sent, unused ones included, because a set is known only by its position.
        // Within a pair the opto comes before the relay.
        for (int k = 0; k < kOptoRelaySetCount; ++k) {
            const OptoRelaySetRecord& set = checkedAt(model.state.OptoRelaySetTable, k);
            b.raw(FixedWidthText(set.SetLabel, kSetLabelLength));
            for (int i = 0; i < kOptoRelaySetPairs; ++i)
                b.u14(ClientField14(set.SetOptos[static_cast<size_t>(i)]))
                    .u14(ClientField14(set.SetRelays[static_cast<size_t>(i)]));
        }
        SendToClients(model, io, b.finish(), ClientRecipients::Pending(reqOptoRelaySets));
    });
}
