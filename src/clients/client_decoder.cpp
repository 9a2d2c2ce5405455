/*
 * Carries out the steps shared by the client decoders: gate, checksum and length tests, event
 * lines, relaying and asking changed tables back. RunClientDecoder makes a ClientDecoding for one
 * message and, once the tests pass, hands it to the decoder's body, which normally ends in
 * route(). There the switcher family is looked up first and then the matching policy of the row,
 * so one row serves the different families. The message and row are held by reference and must
 * outlive the decoding.
 */
#include "clients/client_decoder.h"

#include <vector>

#include "model/family/client_frame_route.h"
#include "model/family/switcher_requests.h"
#include "model/switcher_family.h"
#include "model/model.h"
#include "model/request_masks.h"
#include "model/ports.h"
#include "model/switcher_family.h"

// The empty test has to come first, since frame 0 can be looked at only when the table has an
// entry.
bool ClientFrameGateOpen(const Model& model) {
    const LazyTable<FrameRecord, 1>& frames = model.state.FrameTable;
    return !frames.empty() && frames[0].SlotCount != 0;
}

bool ClientChecksumPasses(Ports& io, const QByteArray& message, int slot, const QString& name, const QString& text) {
    if (FrameReader(io.log, message).checksumOk()) return true;
    io.log.WriteErrorLog(text, slot, name);
    return false;
}

bool ClientLengthIs(Ports& io, const QByteArray& message, int slot, qint64 expected, const QString& name,
                    const QString& text) {
    if (message.size() == expected) return true;
    io.log.WriteErrorLog(text, slot, name);
    return false;
}

void ClientEventLine(Model& model, Ports& io, int slot, const QString& text) {
    if (text.isEmpty()) return;
    // Read at the time of the line: the record is the slot's as it now stands.
    const QString address = checkedAt(model.ClientTable, slot).PeerAddress;
    io.log.LogIPMessage(text, address);
}

// The tolvexOnly test must precede the call below, because RelayClientFrame does the sending.
bool RelayUnchanged(Model& model, Ports& io, const QByteArray& message, bool tolvexOnly) {
    if (tolvexOnly && !io.family().clientRoute().TakesTolvexOnlyFrames()) return false;
    return io.family().clientRoute().RelayClientFrame(model, io, message);
}

// The family test stands ahead of the switch so that it covers each kind of request, including the
// dispatched one that does not go through requests().
void AskBackTable(Model& model, Ports& io, const AskBack& askBack) {
    if (io.family().clientRoute().clientFrames() != ClientFrames::Relayed) return;
    switch (askBack.by) {
    case AskBackBy::None: return;
    case AskBackBy::InfoRequest:
        io.family().requests().SendInfoRequest(model, io, RequestWords(askBack.mask1, askBack.mask2, 0, 0, 0),
                                               askBack.parameter1, askBack.parameter2);
        return;
    case AskBackBy::DispatchedInfoRequest:
        DispatchInfoRequest(model, io, RequestWords(askBack.mask1, askBack.mask2, 0, 0, 0), askBack.parameter1,
                            askBack.parameter2);
        return;
    case AskBackBy::AdvancedRequest: {
        AdvancedRequestEntry e;
        // A 14-bit parameter, at most 16383, fits a qint16 without changing its value.
        e.RequestCode = static_cast<qint16>(askBack.advancedCode);
        e.Parameter1 = static_cast<qint16>(askBack.parameter1);
        e.Parameter2 = static_cast<qint16>(askBack.parameter2);
        io.family().requests().SendAdvancedRequest(model, io, {e}, 1);
        return;
    }
    }
}

ClientFrames ClientDecoding::family() const { return io_.family().clientRoute().clientFrames(); }

void ClientDecoding::protocolError(const QString& text, const QString& location) {
    io_.log.WriteErrorLog(text, slot_, location);
}

// The result tells the caller which path was taken. Event line and ask-back depend on the relay:
// when RelayUnchanged returns false, neither happens.
Routed ClientDecoding::route(const QString& eventText, const AskBack& askBack,
                             const std::function<void()>& familyAction) {
    switch (family()) {
    case ClientFrames::Relayed:
        switch (decoderRow_.tolvex) {
        case TolvexPolicy::Relay:
        case TolvexPolicy::RelayTolvexOnly:
            if (!RelayUnchanged(model_, io_, message_, decoderRow_.tolvex == TolvexPolicy::RelayTolvexOnly))
                return Routed::Dropped;
            event(eventText);
            // Asked after the relay, so that the request follows the change on its way to the
            // switcher; the other way round the answer could still hold the old table.
            AskBackTable(model_, io_, askBack);
            return Routed::Relayed;
        case TolvexPolicy::EventLineOnly: event(eventText); return Routed::EventLineOnly;
        case TolvexPolicy::Nothing: return Routed::Dropped;
        }
        return Routed::Dropped;
    case ClientFrames::Parsed:
        switch (decoderRow_.family) {
        case FamilyPolicy::Action:
            // Calling an empty std::function throws, so a row with FamilyPolicy::Action but no
            // action given counts as dropped.
            if (!familyAction) return Routed::Dropped;
            familyAction();
            return Routed::FamilyAction;
        case FamilyPolicy::EventLineOnly: event(eventText); return Routed::EventLineOnly;
        case FamilyPolicy::Drop: return Routed::Dropped;
        }
        return Routed::Dropped;
    case ClientFrames::None: return Routed::Dropped;
    }
    // The switch has a case for each enumerator and each of them returns, so this is reached only
    // by a value outside the enumeration.
    return Routed::Dropped;
}

void RunSimpleClientDecoder(Model& model, Ports& io, const QByteArray& message, int slot,
                            const ClientDecoderRow& decoderRow, const QString& eventText) {
    // No action is passed, so a row with FamilyPolicy::Action would drop the message on a Brenfo
    // or Saldin switcher.
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) { d.route(eventText); });
}
