#include "clients/client_decoder.h"

#include <vector>

#include "server/dispatch.h"
#include "server/send_ops.h"
#include "server/server_context.h"
#include "storage/logs.h"
#include "switchers/tolvex/builders.h"

bool ClientFrameGateOpen(const ServerContext& ctx) {
    const std::vector<FrameRecord>& frames = ctx.state.FrameTable;
    return !frames.empty() && frames.front().SlotCount != 0;
}

bool ClientChecksumPasses(ServerContext& ctx, const QByteArray& message, int slot, const QString& name,
                          const QString& text) {
    if (FrameReader(ctx, message).checksumOk()) return true;
    WriteErrorLog(ctx, text, slot, name);
    return false;
}

bool ClientLengthIs(ServerContext& ctx, const QByteArray& message, int slot, qint64 expected, const QString& name,
                    const QString& text) {
    if (message.size() == expected) return true;
    WriteErrorLog(ctx, text, slot, name);
    return false;
}

void ClientEventLine(ServerContext& ctx, int slot, const QString& text) {
    if (text.isEmpty()) return;
    // Read at the time of the line: the record is the slot's as it now stands.
    const QString address = checkedAt(ctx.ClientTable, slot).PeerAddress;
    ctx.clientLinks.eventLine(ctx, text, address);
}

bool RelayUnchanged(ServerContext& ctx, const QByteArray& message, bool tolvexOnly) {
    if (tolvexOnly && !ctx.io.family.TakesTolvexOnlyFrames()) return false;
    return ctx.io.family.RelayClientFrame(ctx, ctx.io, message);
}

void AskBackTable(ServerContext& ctx, const AskBack& askBack) {
    if (ctx.io.family.clientFrames() != ClientFrames::Relayed) return;
    switch (askBack.by) {
    case AskBackBy::None: return;
    case AskBackBy::InfoRequest:
        SendTolvexInfoRequest(ctx, ctx.io, askBack.mask1, askBack.mask2, 0, askBack.parameter1, askBack.parameter2);
        return;
    case AskBackBy::DispatchedInfoRequest:
        DispatchInfoRequest(ctx, askBack.mask1, askBack.mask2, 0, askBack.parameter1, askBack.parameter2);
        return;
    case AskBackBy::AdvancedRequest: {
        AdvancedRequestEntry e;
        e.RequestCode = static_cast<qint16>(askBack.advancedCode);
        SendTolvexAdvancedInfoRequest(ctx, ctx.io, {e}, 1);
        return;
    }
    }
}

ClientFrames ClientDecoding::family() const { return ctx_.io.family.clientFrames(); }

void ClientDecoding::protocolError(const QString& text, const QString& location) {
    WriteErrorLog(ctx_, text, slot_, location);
}

Routed ClientDecoding::route(const QString& eventText, const AskBack& askBack,
                             const std::function<void()>& familyAction) {
    switch (family()) {
    case ClientFrames::Relayed:
        switch (spec_.tolvex) {
        case TolvexPolicy::Relay:
        case TolvexPolicy::RelayTolvexOnly:
            if (!RelayUnchanged(ctx_, message_, spec_.tolvex == TolvexPolicy::RelayTolvexOnly))
                return Routed::Dropped;
            event(eventText);
            AskBackTable(ctx_, askBack);
            return Routed::Relayed;
        case TolvexPolicy::EventLineOnly:
            event(eventText);
            return Routed::EventLineOnly;
        case TolvexPolicy::Nothing: return Routed::Dropped;
        }
        return Routed::Dropped;
    case ClientFrames::Parsed:
        switch (spec_.family) {
        case FamilyPolicy::Action:
            if (!familyAction) return Routed::Dropped;
            familyAction();
            return Routed::FamilyAction;
        case FamilyPolicy::EventLineOnly:
            event(eventText);
            return Routed::EventLineOnly;
        case FamilyPolicy::Drop: return Routed::Dropped;
        }
        return Routed::Dropped;
    case ClientFrames::None: return Routed::Dropped;
    }
    return Routed::Dropped;
}

void RunSimpleClientDecoder(ServerContext& ctx, const QByteArray& message, int slot, const ClientDecoderSpec& spec,
                            const QString& eventText) {
    RunClientDecoder(ctx, message, slot, spec, [&](ClientDecoding& d) { d.route(eventText); });
}
