/*
 * Moves console configuration records and console shows between clients and the switcher. Client
 * changes are relayed and not stored here; the answers to clients are built from the tables in
 * model.state, at a fixed size, and go to those with the matching request pending. Show control is
 * the special case: it does its own relaying, and a restore request also reads a saved show file
 * and sends its contents to the switcher.
 */
#include "clients/client_consoles.h"

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "clients/client_fields.h"
#include "clients/client_senders.h"
#include "model/family/client_frame_route.h"
#include "model/messages/console_messages.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/switcher_family.h"
#include "storage/show_files.h"

namespace {

constexpr uint8_t msgConsoleConfig = 0xDA;
constexpr uint8_t msgConsoleShowControl = 0xD7;

// The answer always covers consoles 0 to 255, however many the switcher
// reported; record 256 is never sent.
constexpr int kConsolesSent = 256;
// The answer always holds show names 0 to 199, eight characters each.
constexpr int kShowNamesSent = 200;
// Written into the frame as the label length and also used as the padding width, so the two agree.
constexpr int kShowNameLength = 8;
constexpr int kServerOrigin = 127;  // byte 1 of the server's own show message

// An unknown sub-type still gets a text, so the message is logged like the others, with its
// console and show numbers.
QString ShowEventText(int subType) {
    switch (subType) {
    case kShowSaveRequest: return QStringLiteral("Console show save request");
    case kShowRestoreRequest: return QStringLiteral("Console show restore request");
    case kShowAlphas: return QStringLiteral("Console show alpha labels");
    case kShowSaveData: return QStringLiteral("Console show save data");
    case kShowRestoreData: return QStringLiteral("Console show restore data");
    case kShowRestoreAbort: return QStringLiteral("Console show restore abort");
    default: return QStringLiteral("Unknown show data");
    }
}

}  // namespace

void DecodeClientConsoleConfig(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"KVT Console Config", "Error Receiving Console Config",
                                                 kKVTMessageError, TolvexPolicy::Relay, FamilyPolicy::Drop};
    // The switcher's own answer updates the console table.
    RunSimpleClientDecoder(model, io, message, slot, decoderRow, QStringLiteral("KVT Console Config"));
}

// The counts in the header tell the receiver how to cut the records, so the loops must emit
// exactly that many fields, words first. Byte fields also go out as 14-bit values: with 30 words
// and 5 byte fields a record takes 35 * 2 = 70 bytes.
QByteArray BuildClientConsoleConfig(const Model& model) {
    FrameBuilder b(msgConsoleConfig);
    b.u7(0).u14(kConsolesSent).u14(0).u7(kConsoleRecordWords).u7(kConsoleRecordByteFields);
    for (int c = 0; c < kConsolesSent; ++c) {
        ConsoleConfigRecord record = checkedAt(model.state.ConsoleConfigTable, c);
        for (const ConsoleWordField& f : ConsoleRecordWords()) b.u14(ClientField14(f.at(record)));
        for (const ConsoleByteField& f : ConsoleRecordByteFields()) b.u14(ClientField14(f.at(record)));
    }
    return b.finish();
}

void SendClientConsoleConfig(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Console Configuration"), QString::fromLatin1(kKVTMessageError), [&] {
        SendToClients(model, io, BuildClientConsoleConfig(model), ClientRecipients::Pending(reqConsoleConfig));
    });
}

// The body never calls route(), so the policies in the row play no part. RelayUnchanged and
// AskBackTable test the switcher family themselves, and the event line is written whatever the
// family.
void DecodeClientConsoleShowControl(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"Console Show Info", "Error Processing Console Show Control",
                                                 kKVTCommandError};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        const FrameReader r = d.reader();
        // In the test below the order matters. Restore data is ruled out first, then
        // RelayUnchanged does the actual sending, and only a show-name message that was really
        // sent leads to the request back. Testing for show names ahead of the relay would stop the
        // other sub-types from being relayed.
        const int subType = r.byte(2);
        // Restore data comes from the server's own files, never from a client.
        if (subType != kShowRestoreData && RelayUnchanged(model, io, message) && subType == kShowAlphas)
            AskBackTable(model, io, AskBack::Info(0, RequestWordFor(2, {reqSnapshotAlphas})));

        QString text = ShowEventText(subType);
        // In a show-name message bytes 4-5 hold the entry count and byte 6 the label length, so
        // they must not be read as console and show.
        if (subType != kShowAlphas) {
            const int console = r.u14(4);
            const int show = r.u14(6);
            text += QStringLiteral(" (Console ") + OneBased(console, 3) + QStringLiteral(", Show ") +
                    OneBased(show, 3) + QLatin1Char(')');
            if (subType == kShowRestoreRequest) {
                QByteArray saved;
                // The file is looked up by the show number as it travels, not by the OneBased form
                // in the text. The client's own request may already have been relayed above;
                // leaving here skips the restore data and the event line.
                if (!ReadShowFile(model.AppFolder, show, saved)) return;  // never saved: no line
                // Only a switcher that speaks this protocol is sent the show.
                io.family().clientRoute().RelayClientFrame(model, io, ShowRestoreData(saved));
            }
        }
        d.event(text);
    });
}

QByteArray BuildClientSnapshotAlphas(const Model& model) {
    FrameBuilder b(msgConsoleShowControl);
    b.u7(kServerOrigin).u7(kShowAlphas).u7(0).u14(kShowNamesSent).u7(kShowNameLength);
    // The index k doubles as the show number in each entry. An entry is four 14-bit values and
    // eight label bytes, 16 bytes in all.
    for (int k = 0; k < kShowNamesSent; ++k) {
        const ShowAlphaRecord& rec = checkedAt(model.state.ShowAlphaTable, k);
        // leftJustified pads but does not shorten, so a longer label would stretch its entry and
        // shift those after it. A five-character label gets three spaces.
        if (rec.ShowLabel.size() > kShowNameLength) RaiseRuntimeError(kErrInvalidCall);
        b.u14(ClientField14(rec.ShowValue1))
            .u14(k)
            .u14(ClientField14(rec.ShowValue2))
            .u14(ClientField14(rec.ShowValue3));
        const QString label = rec.ShowLabel.leftJustified(kShowNameLength, QLatin1Char(' '));
        for (QChar ch : label) b.u7(ClientField7(ch.unicode()));
    }
    return b.finish();
}

void SendClientSnapshotAlphas(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Snapshot Alphas"), QString::fromLatin1(kKVTMessageError), [&] {
        // The whole message is built before SendToClients is entered, so one overlong label stops
        // the send for all waiting clients.
        SendToClients(model, io, BuildClientSnapshotAlphas(model), ClientRecipients::Pending(reqSnapshotAlphas));
    });
}
