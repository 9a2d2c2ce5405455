#include "clients/client_takes.h"

#include "clients/client_decoder.h"
#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/family/switcher_commands.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/switcher_family.h"

namespace {

// The three lengths a take may have: plain, with a gain, with 24 further bytes.
constexpr int kPlainTakeLength = 9;
constexpr int kGainTakeLength = 11;
constexpr int kExtraTakeLength = 33;

// A 1-based unit number as the event lines show it: at least four digits.
QString UnitNumber(int zeroBased) { return QStringLiteral("%1").arg(zeroBased + 1, 4, 10, QLatin1Char('0')); }

QString RouteText(int input, int output) { return UnitNumber(input) + QStringLiteral("-->Out:") + UnitNumber(output); }

// The text before the route of the take and sum operations; empty for the
// others.
QString RouteOperationText(int operation, bool dspSource) {
    const QString in = dspSource ? QStringLiteral(" - Out:") : QStringLiteral(" - In:");
    switch (operation) {
    case opTake: return QStringLiteral("Take") + in;
    case opPriorityTake: return QStringLiteral("Priority Take") + in;
    case opSumOff: return QStringLiteral("Sum Off") + in;
    case opPrioritySumOff: return QStringLiteral("Priority Sum Off") + in;
    case opSumOn: return QStringLiteral("Sum On") + in;
    case opPrioritySumOn: return QStringLiteral("Priority Sum On") + in;
    default: return QString();
    }
}

}  // namespace

QString TakeEventText(int commandWord, int input, int output) {
    const int operation = commandWord & kTakeOperationMask;
    switch (operation) {
    // A turn-off names only its output: whatever the input field holds, the
    // line starts at the route's arrow.
    case opTurnOff: return QStringLiteral("Turn Off:-->Out:") + UnitNumber(output);
    case opReleaseRelay: return QStringLiteral("Release Relay:") + UnitNumber(output);
    case opLatchRelay: return QStringLiteral("Latch Relay:") + UnitNumber(output);
    case opMomentaryRelay: return QStringLiteral("Momentary Relay:") + UnitNumber(output);
    case opOptoOff: return QStringLiteral("Opto Off:") + UnitNumber(input);
    case opOptoOn: return QStringLiteral("Opto On:") + UnitNumber(input);
    default: break;
    }
    const QString head = RouteOperationText(operation, (commandWord & kTakeFlagDsp) != 0);
    return head.isEmpty() ? QString() : head + RouteText(input, output);
}

void DecodeClientTake(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"Take Command",       "Error Processing Take Command",
                                                 kKVTCommandError,     TolvexPolicy::Relay,
                                                 FamilyPolicy::Action, AskBack::Nothing()};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        const int length = static_cast<int>(message.size());
        if (length != kPlainTakeLength && length != kGainTakeLength && length != kExtraTakeLength) {
            d.protocolError(QString::fromLatin1(kKVTMessageLengthError), d.name());
            return;
        }
        const FrameReader r = d.reader();
        int command = r.u14(1);
        const int input = r.u14(3);
        const int output = r.u14(5);
        const QString eventText = TakeEventText(command, input, output);

        d.route(eventText, [&] {
            if (command & kTakeFlagTolvexOnly) command -= kTakeFlagTolvexOnly;
            // Brenfo and Saldin takes never carry a gain.
            io.family().commands().Take(model, io, input, output, command, kReserved14);
            d.event(eventText);
        });

        // A restoring client replays its relays: keep the switcher lamp's
        // timer from firing until the client has gone quiet, and once its
        // last relay has been sent ask for the relay states when it fires.
        if (!checkedAt(model.ClientTable, slot).RestoreMode) return;
        io.operatorOut.RestartSwitcherLampTimer();
        const bool relayCommand = command == opReleaseRelay || command == opLatchRelay || command == opMomentaryRelay;
        if (relayCommand && output >= model.state.OutputCount - 1)
            model.DeferredRequestMask = kRestoreRelayStatesRequest;
    });
}
