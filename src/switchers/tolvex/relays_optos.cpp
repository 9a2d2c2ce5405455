// The switcher's relays and optos: their states (0xF7), their configuration
// (0xF9, in demonstration mode also wrapped in an extended message) and the
// labelled opto/relay sets (0xDB).
#include <QString>
#include <algorithm>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/messages/forward_rules.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "switchers/tolvex/crosspoint_decoders.h"
#include "switchers/tolvex/decoder_skeleton.h"
#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/inventory.h"
#include "switchers/tolvex/labels.h"

namespace {

constexpr int kExtendedOffset = 2;  // the extended form's sub-code before the kind byte

// A state report of this many entries or more is a whole table: no per-entry
// lines, notices or automation copies.
constexpr int kTallyEntryLimit = 32;
// States run from 0 to this value; a higher one is logged and handled as 0.
constexpr int kHighestState = 2;
// A relay type above this is logged but still stored as received.
constexpr int kHighestRelayType = 8;
// The relay type whose Associated field is compared and named as an opto in the event line of a
// configuration change.
constexpr int kRelayTypeWithOpto = 2;

// The valid types are separate values rather than a range, so 15 fails although it lies between 10
// and 20. A failing type is only reported, and the record still takes it.
bool ValidOptoType(int type) { return type == 0 || type == 10 || type == 20 || type == 30 || type == 50; }

// What one kind byte of a state report means.
struct StateKind {
    int kind = 0;
    QString name;
    // One code serves three uses: it selects the forwarding rule, marks the replay for restoring
    // clients and names the request cleared at the end.
    int code = kNoRequestCode;
    int limit = 0;  // highest number processed: the input or output count
};

// Takes the 0-based number and shows it one higher, so number 6 reads as 7. For an opto only state
// 1 reads as On, so 0 and 2 both give Off; relays tell all three states apart.
QString StateLine(int kind, int number, int state) {
    const QString head = (kind == kKindOpto ? QStringLiteral("Opto State (") : QStringLiteral("Relay State (")) +
                         FourDigits(number + 1) + QStringLiteral(" - ");
    if (kind == kKindOpto) return head + (state == 1 ? QStringLiteral(" On)") : QStringLiteral(" Off)"));
    switch (state) {
    case 1: return head + QStringLiteral(" Latch)");
    case 0: return head + QStringLiteral(" Release)");
    default: return head + QStringLiteral(" Momentary)");
    }
}

// A channel field: above 8196 (0x3FFF aside) it is reported and kept as none.
qint16 ChannelField(Ports& io, const QString& name, const QString& prefix, int number, int value) {
    // 8196 is kept, 8197 is logged and becomes 0x3FFF, and 0x3FFF itself passes without a log
    // line. The number goes into the text as given, so callers pass it 1-based.
    if (value > kHighestChannel && value != kReserved14) {
        io.log.WriteErrorLog(
            prefix + QString::number(number) + QLatin1Char('(') + QString::number(value) + QLatin1Char(')'), 0, name);
        return static_cast<qint16>(kReserved14);
    }
    return static_cast<qint16>(value);
}

}  // namespace

// Works in a fixed order: checksum, kind, pass-on, length, entries, replay for restoring clients,
// and last the clearing of the request. Each early return, and an error that ends in the trap,
// therefore leaves the request as it stood.
void DecodeTolvexRelayOptoState(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving Relay/Opto State"), kSwitcherMessageError, [&] {
        // A damaged report asks again for the relay states, whatever its kind.
        if (!ChecksumPasses(model, io, message, QStringLiteral("Relay/Opto State"), reqRelayStates,
                            ReRequest::WhenNotOutstanding))
            return;
        const FrameReader r(io.log, message);
        StatePicture& s = model.state;
        StateKind k;
        k.kind = r.byte(1);
        if (k.kind == kKindOpto) {
            k = {kKindOpto, QStringLiteral("Opto States"), reqOptoStates, s.InputCount};
        } else if (k.kind == kKindRelay) {
            k = {kKindRelay, QStringLiteral("Relay States"), reqRelayStates, s.OutputCount};
        } else {
            // An unknown kind has no request code to choose a forwarding rule by, so the message
            // is logged and dropped before the pass-on.
            io.log.LogCondition(QStringLiteral("Error Receiving Relay/Opto State"), kSwitcherMessageError,
                                QStringLiteral("kind %1 is neither opto states (%2) nor relay states (%3)")
                                    .arg(k.kind)
                                    .arg(kKindOpto)
                                    .arg(kKindRelay));
            return;
        }
        const int n = r.u14(2);
        // Passed on by its rule before the length is known, a tally to the
        // automation clients too; whether a client is reloading the whole
        // state is noted whatever the gate.
        const bool restoring =
            io.clients.PassOn(message, fwd::RelayOptoState(k.code, n < kTallyEntryLimit)).restoringSeen;

        // Four bytes come before the entries (command, kind, 14-bit count), each entry takes three
        // (14-bit number, state) and two bytes close the message: 2 entries make 12 bytes. On a
        // mismatch nothing is stored, though the clients have already been sent the message.
        if (message.size() != 3 * static_cast<qint64>(n) + 6) {
            io.log.LogCondition(k.name + QStringLiteral(" Length Error"), kSwitcherMessageError);
            return;
        }

        LazyTable<RelayOptoRecord>& table = k.kind == kKindOpto ? s.OptoConfigTable : s.RelayConfigTable;
        // Two bounds apply to an entry: k.limit decides whether it is handled at all, while this
        // count decides whether its state is stored.
        const int count = k.kind == kKindOpto ? s.OptoCount : s.RelayCount;
        int highest = 0;
        for (int e = 0; e < n; ++e) {
            const int pos = 4 + 3 * e;
            const int number = r.u14(pos);
            int state = r.byte(pos + 2);
            // A skipped entry gives no notice or line and does not raise highest, so it cannot
            // make a report look as if it reached the last output.
            if (number > k.limit) continue;
            highest = std::max(highest, number);
            if (state > kHighestState) {
                io.log.WriteErrorLog(QStringLiteral("Invalid State - (") + QString::number(state) +
                                         QStringLiteral(") #") + QString::number(number + 1),
                                     0, k.name);
                // Must run before state is overwritten, since it needs the value as received.
                NoteRefusedValue(model, state);
                state = 0;
            }
            if (number < count) checkedAt(table, number).State = static_cast<quint8>(state);
            if (n < kTallyEntryLimit) {
                // The notice carries the corrected state, so a refused value reaches listeners as
                // 0.
                io.events.RelayOptoChanged(model, io, k.kind, number, state, RelayOptoCause::StateReport);
                io.log.LogSwitcherEvent(StateLine(k.kind, number, checkedAt(std::as_const(table), number).State));
            }
        }

        // A client reloading the whole state gets the table replayed once
        // the report reaches the last output; before that the lamp timer's
        // deferred request waits for the rest.
        if (restoring) {
            // Numbers are 0-based, hence the minus 1: with 128 outputs, a highest number of 127
            // marks the replay, while 126 restarts the timer.
            if (highest >= s.OutputCount - 1)
                MarkPendingForRestoringClients(model, k.code);
            else
                io.operatorOut.RestartSwitcherLampTimer();
        }
        // The line gives the count the message declared, including entries skipped above.
        io.log.LogSwitcherEvent(k.name + QLatin1Char(' ') + QString::number(n));
        ClearRequest(model.requests, k.code);
    });
}

// Two traps are nested because the kind is not known at first: errors before it is read carry the
// general text, later ones name the relay or opto configuration. The message is passed on before
// its kind and length are tested. Records are read in full first and stored afterwards.
void DecodeTolvexRelayOptoConfig(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving "), kSwitcherMessageError, [&] {
        if (!ChecksumPasses(model, io, message, QStringLiteral("Relay/Opto Configuration"), reqOptoRelayConfig,
                            ReRequest::WhenNotOutstanding))
            return;
        io.clients.PassOn(message, fwd::kRelayOptoConfig);

        const FrameReader r(io.log, message);
        // The extended form has one more byte ahead of the kind than its offset of 2 would suggest
        // only if counted from 0: the kind sits at byte 1 in the plain form and byte 3 in the
        // extended one, and every later field shifts by the same 2.
        const int o = r.byte(0) == kExtendedCommand ? kExtendedOffset : 0;
        const int kind = r.byte(1 + o);
        if (kind != kKindOpto && kind != kKindRelay) return;
        const bool relays = kind == kKindRelay;
        const QString name = relays ? QStringLiteral("Relay Configuration") : QStringLiteral("Opto Configuration");

        trap(io.log, QStringLiteral("Error Receiving ") + name, kSwitcherMessageError, [&] {
            const int n = r.u14(2 + o);
            const int first = r.u14(4 + o);
            // Six bytes lead (command, kind, count, first number), each record has four 14-bit
            // fields and two bytes close the message: 3 records make 32 bytes, or 34 in the
            // extended form.
            if (message.size() != 8 * static_cast<qint64>(n) + 8 + o) {
                io.log.LogCondition(QStringLiteral("Relay Config Length Error"), kSwitcherMessageError);
                return;
            }

            // Reading into a separate list keeps the table unchanged if a read fails partway.
            std::vector<RelayOptoRecord> records(static_cast<size_t>(n));  // State unused
            for (int k = 0; k < n; ++k) {
                const int pos = 6 + o + 8 * k;
                // The 1-based number is for log texts only; storing uses first + k.
                const int number = first + k + 1;
                const int type = r.u14(pos);
                if (relays && type > kHighestRelayType)
                    io.log.WriteErrorLog(QStringLiteral("Invalid relay type - Relay ") + QString::number(number) +
                                             QLatin1Char('(') + QString::number(type) + QLatin1Char(')'),
                                         0, name);
                if (!relays && !ValidOptoType(type))
                    io.log.WriteErrorLog(QStringLiteral("Invalid opto type - Opto ") + QString::number(number) +
                                             QLatin1Char('(') + QString::number(type) + QLatin1Char(')'),
                                         0, name);
                RelayOptoRecord& c = records[static_cast<size_t>(k)];
                c.RelayOptoType = static_cast<qint16>(type);
                c.Input = ChannelField(io, name, QStringLiteral("Invalid input - # "), number, r.u14(pos + 2));
                c.Output = ChannelField(io, name, QStringLiteral("Invalid output - # "), number, r.u14(pos + 4));
                c.Associated = ChannelField(io, name, QStringLiteral("Invalid output - # "), number, r.u14(pos + 6));
            }

            StatePicture& s = model.state;
            // Has to be read before ClearRequest below, which would make each configuration look
            // unrequested.
            const bool unrequested = !IsRequestOutstanding(model.requests, reqOptoRelayConfig);
            for (int k = 0; k < n; ++k) {
                const int m = first + k;
                const RelayOptoRecord& c = records[static_cast<size_t>(k)];
                // A number beyond the table ends the call here; records already stored stay, and
                // the request is not cleared.
                RelayOptoRecord& stored = checkedAt(relays ? s.RelayConfigTable : s.OptoConfigTable, m);
                // A relay newly tied to an opto by the switcher's own change.
                if (relays && unrequested && c.RelayOptoType == kRelayTypeWithOpto && c.Associated != stored.Associated)
                    io.log.LogSwitcherEvent(QStringLiteral("Relay Config - Relay ") + FourDigits(m + 1) +
                                            QStringLiteral(" -> Opto ") + FourDigits(c.Associated + 1));
                // The fields are copied one by one because State in the new record was never
                // filled: assigning the whole record would reset the state kept from the state
                // reports. The change test above needs the old Associated, so it comes first.
                stored.RelayOptoType = c.RelayOptoType;
                stored.Input = c.Input;
                stored.Output = c.Output;
                stored.Associated = c.Associated;
            }
            io.log.LogSwitcherEvent(name + QLatin1Char(' ') + QString::number(n));
            // Relay and opto configurations share this request, so either kind clears it.
            ClearRequest(model.requests, reqOptoRelayConfig);
        });
    });
}

// Checks the declared count against the frame, decodes all sets into a local list, tests the exact
// length and only then touches the table. A damaged message is not asked for again.
void DecodeTolvexOptoRelaySets(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving Opto Relay Sets"), kSwitcherMessageError, [&] {
        const QString name = QStringLiteral("Opto Relay Sets");
        if (!ChecksumPasses(model, io, message, name, reqOptoRelaySets, ReRequest::None)) return;
        io.clients.PassOn(message, fwd::kOptoRelaySets);

        const FrameReader r(io.log, message);
        const int n = r.u14(2);
        const int first = r.u14(4);
        const int labelLength = r.byte(6);
        const int pairs = r.byte(7);
        // Each pair is two 14-bit numbers, so a label of 8 characters with 2 pairs takes 16 bytes.
        const qint64 setSize = labelLength + 4 * static_cast<qint64>(pairs);
        // Nothing is sized from a count the frame cannot hold.
        if (!DeclaredCountFits(message, 8, n, static_cast<int>(setSize))) RaiseRuntimeError(kErrSubscript);

        std::vector<OptoRelaySetRecord> sets(static_cast<size_t>(n));
        // Runs on across sets: past the label, then 4 bytes for each pair, so it stands at the
        // next set's label when the inner loop ends.
        int pos = 8;
        for (int k = 0; k < n; ++k) {
            const int number = first + k + 1;
            OptoRelaySetRecord& set = sets[static_cast<size_t>(k)];
            set.SetLabel = CheckedLabel(io, r.mid(pos, labelLength), number, name,
                                        QStringLiteral("Invalid Character in label - "));
            pos += labelLength;
            for (int i = 0; i < pairs; ++i, pos += 4) {
                const int opto = r.u14(pos);
                const int relay = r.u14(pos + 2);
                // Kept as received all the same.
                if (opto > kHighestChannel && opto != kReserved14)
                    ReportInvalidField(io, name, QStringLiteral("Invalid opto - Set "), number, opto);
                if (relay > kHighestChannel && relay != kReserved14)
                    ReportInvalidField(io, name, QStringLiteral("Invalid relay - Set "), number, relay);
                // More pairs than a set record holds raise an error here, before the table has
                // been changed.
                checkedAt(set.SetOptos, i) = static_cast<qint16>(opto);
                checkedAt(set.SetRelays, i) = static_cast<qint16>(relay);
            }
        }
        // Eight bytes lead and two close the message, so 3 sets of 16 bytes need 58. As this
        // follows the decoding, invalid characters and channels may already have been logged for a
        // message that is then dropped.
        if (!LengthIs(io, message, 10 + static_cast<qint64>(n) * setSize, name)) return;

        // No set beyond the last of the table is stored.
        const int count = std::max(0, first + n > kOptoRelaySetCount ? kOptoRelaySetCount - first : n);
        // With first 4 below the table size and 10 sets received, count is 4; with first at or
        // past the end it is 0 and nothing is moved.
        for (int k = 0; k < count; ++k)
            checkedAt(model.state.OptoRelaySetTable, first + k) = std::move(sets[static_cast<size_t>(k)]);
        // Shows the number of sets stored, which can be lower than the number received.
        io.log.LogSwitcherEvent(QString::number(count) + QStringLiteral(" Opto Relay Sets"));
        ClearRequest(model.requests, reqOptoRelaySets);
    });
}
