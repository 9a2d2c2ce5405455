/*
 * Takes a client's salvo table or salvo-fire command to the switcher, and builds the salvo table
 * that clients receive. Both decoders give RunClientDecoder a fixed row of texts and policies plus
 * a lambda that does the tests and the dispatch. A table that has to be parsed goes through
 * StoreSalvoUpload into the upload fields of model.state before the family's upload is called. The
 * sender reads SalvoEventTable instead, so storing an upload does not by itself change what
 * clients are sent.
 */
#include "clients/client_salvos.h"

#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_alphas.h"
#include "clients/client_decoder.h"
#include "clients/client_fields.h"
#include "clients/client_senders.h"
#include "model/family/switcher_commands.h"
#include "model/family/table_uploads.h"
#include "model/messages/salvo_events.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/switcher_family.h"

namespace {

constexpr uint8_t msgSalvoEvents = 0xEB;
constexpr int kSalvoSubType = 50;
constexpr int kSalvoExecuteLength = 6;
constexpr int kHighestSalvoKey = 255;

// The upload walk of a client's salvo table for a Brenfo or Saldin switcher.
// The upload tables are replaced whole before the walk, and keep what the
// walk wrote when it fails or the length proves wrong.
void StoreSalvoUpload(Model& model, const FrameReader& r, qint64& expected) {
    StatePicture& s = model.state;
    // Entry p names the salvo shown at display position p.
    std::vector<int> atPosition(s.SalvoSortOrder.size(), 0);
    // Inverts the sort order: an order of {2, 0, 1} gives atPosition {1, 2, 0}. If two entries
    // share a position the later one wins, and a position nobody claims keeps entry 0.
    for (size_t i = 0; i < s.SalvoSortOrder.size(); ++i)
        checkedAt(atPosition, s.SalvoSortOrder[i]) = static_cast<int>(i);

    const int salvos = r.u14(2);
    // The test below works in 64 bits with the smallest length the two counts allow: 2 salvos and
    // 3 events need 8 + 8 + 39 = 55 bytes.
    const int events = r.u14(4);
    // Nothing is sized from counts the message cannot hold.
    if (8 + 4 * static_cast<qint64>(salvos) + kSalvoEventBytes * static_cast<qint64>(events) > r.size())
        RaiseRuntimeError(kErrSubscript);
    s.SalvoCountUpload = static_cast<qint16>(salvos);
    s.SalvoEventCountUpload = events;
    // At least one blank record is kept, even for a table without events.
    s.SalvoEventUpload.assign(static_cast<size_t>(std::max(events, 1)), SalvoEvent{});

    // Summed from each salvo's own count, so the caller can hold it against the real length.
    // Salvos of 2 and 1 events give 8 + 30 + 17 = 55. If the salvos hold fewer events than the
    // header counts, the sum falls short of the minimum tested above and the message fails.
    expected = 8;
    int pos = 6;
    size_t next = 0;
    for (int salvo = 0; salvo < salvos; ++salvo) {
        const int key = r.u14(pos);
        const int n = r.u14(pos + 2);
        pos += 4;
        expected += 4 + kSalvoEventBytes * static_cast<qint64>(n);
        if (key > kHighestSalvoKey) RaiseRuntimeError(kErrOverflow);  // a key is one byte
        // The name follows the salvo's place in the message, not its key. The lookup is made for a
        // salvo without events too.
        const QString name = checkedAt(s.SalvoLabels, checkedAt(atPosition, salvo));
        for (int k = 0; k < n; ++k, pos += kSalvoEventBytes) {
            // Tested against the announced count, not the vector's size, which is 1 when no events
            // are announced.
            if (next >= static_cast<size_t>(events)) RaiseRuntimeError(kErrSubscript);  // more events than counted
            SalvoEvent& e = s.SalvoEventUpload[next++];
            e.SalvoIndex = static_cast<qint16>(salvo);
            e.SalvoKey = static_cast<quint8>(key);
            e.SalvoName = name;
            ReadSalvoEvent(r, pos, e);
        }
    }
}

}  // namespace

void DecodeClientSalvoEvents(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"Salvo Events",       "Error Receiving Salvo Events",
                                                 kKVTMessageError,     TolvexPolicy::Relay,
                                                 FamilyPolicy::Action, AskBack::Info(RequestWordFor(1, {reqSalvos}))};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        d.route(d.name(), [&] {
            qint64 expected = 0;
            StoreSalvoUpload(model, d.reader(), expected);
            // The expected length is known only after the walk, so by this point the upload tables
            // have already been replaced; a mismatch only stops the dispatch.
            if (!d.lengthIs(expected)) return;
            d.event(QString::number(model.state.SalvoEventCountUpload) + QStringLiteral(" Salvo Events"));
            io.family().uploads().SalvoEvents(model, io);
        });
    });
}

void DecodeClientSalvoExecute(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"Salvo Execute", "Error Receiving Salvo Execute", kKVTMessageError,
                                                 TolvexPolicy::Relay, FamilyPolicy::Action};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        if (!d.lengthIs(kSalvoExecuteLength)) return;
        const int salvo = d.reader().u14(2);
        // Only the log text counts from 1: number 0 is logged as 1 and goes to the family as 0.
        const QString eventText = QStringLiteral("Salvo Execute Number ") + QString::number(salvo + 1);
        switch (d.family()) {
        case ClientFrames::Relayed:
            d.event(eventText);
            RelayUnchanged(model, io, message);
            return;
        case ClientFrames::Parsed:
            d.event(eventText);
            io.family().commands().SalvoExecute(model, io, salvo);
            return;
        case ClientFrames::None: return;
        }
    });
}

void SendClientSalvoEvents(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Salvos Events"), QString::fromLatin1(kKVTMessageError), [&] {
        model.PanelAlphaBroadcast = true;
        SendClientAlphaTable(model, io, model.state.SalvoLabels, kAlphaSalvos, 0);

        const StatePicture& s = model.state;
        int highest = 0;
        // Taken over the whole table, while the grouping below stops at SalvoEventCount, so each
        // index grouped has a slot. The groups hold pointers into SalvoEventTable, which must not
        // change until the frame is built.
        for (const SalvoEvent& e : s.SalvoEventTable) highest = std::max<int>(highest, e.SalvoIndex);
        // The events of each salvo number, in table order.
        std::vector<std::vector<const SalvoEvent*>> bySalvo(static_cast<size_t>(highest) + 1);
        for (qint64 k = 0; k < s.SalvoEventCount; ++k) {
            const SalvoEvent& e = checkedAt(s.SalvoEventTable, k);
            if (e.SalvoIndex >= 0) bySalvo[static_cast<size_t>(e.SalvoIndex)].push_back(&e);
        }

        FrameBuilder b(msgSalvoEvents);
        b.u7(kSalvoSubType).u14(ClientField14(s.SalvoCount)).u14(ClientField14(s.SalvoEventCount));
        for (const std::vector<const SalvoEvent*>& events : bySalvo) {
            // Indexes 0, 2, 0 give a block of two events for salvo 0, none for 1 and one event for
            // 2. The skip also keeps back() off an empty group.
            if (events.empty()) continue;
            b.u14(ClientField14(events.back()->SalvoKey)).u14(ClientField14(static_cast<qint64>(events.size())));
            for (const SalvoEvent* e : events) {
                // Seven bits go out, so 0x85 is sent as 0x05 and none of these bytes can look like
                // the closing 0xFF.
                b.u7(e->EventByte1 & 0x7F).u7(e->EventByte2 & 0x7F).u7(e->EventByte3 & 0x7F);
                b.u14(ClientField14(e->EventWord1)).u14(ClientField14(e->EventWord2)).u14(ClientField14(e->EventWord3));
                b.u14(ClientField14(e->EventWord4)).u14(ClientField14(e->Gain));
            }
        }
        // The link is tested inside SendToClients, after the frame is built; while it is down the
        // frame is dropped and the request bits stay set.
        ClientRecipients to = ClientRecipients::Pending(reqSalvos);
        to.panels = true;
        SendToClients(model, io, b.finish(), to);
    });
}
