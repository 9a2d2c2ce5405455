/*
 * Turns the stored automation events into one 0xD8 message, sends it to the clients whose request
 * bit is pending, and handles the same message arriving from a client. The builder only reads
 * model.automation and runs inside the sender's trap, so an error while building ends the send
 * before SendToClients is reached. A client's list is not stored here: it is relayed, and the list
 * is then asked back.
 */
#include "clients/client_automation.h"

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "clients/client_fields.h"
#include "clients/client_senders.h"
#include "model/automation_events.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"

namespace {

constexpr uint8_t msgAutomationEvents = 0xD8;

}  // namespace

QByteArray BuildClientAutomationEvents(const Model& model) {
    const AutomationEvents& events = model.automation;
    const int n = events.AutomationEventCount;
    FrameBuilder b(msgAutomationEvents);
    b.u7(0).u7(kAutomationLabelLength).u14(ClientField14(n));
    for (int k = 0; k < n; ++k) {
        const AutomationEventRecord& e = checkedAt(events.AutomationEventTable, k);
        b.u14(ClientField14(e.EventNumber));
        QByteArray label = e.EventLabel.left(kAutomationLabelLength).toLatin1();
        label = label.leftJustified(kAutomationLabelLength, ' ');
        // The mask keeps label bytes below 0x80, so none can be taken for the message code or the
        // 0xFF end byte: a Latin-1 0xE9 goes out as 0x69.
        for (char& c : label) c = static_cast<char>(c & 0x7F);
        b.raw(label);
        for (qint16 w : e.EventWords) b.u14(ClientField14(w));
    }
    return b.finish();
}

void SendClientAutomationEvents(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Automation Events"), QStringLiteral("KVT Message Error"), [&] {
        SendToClients(model, io, BuildClientAutomationEvents(model), ClientRecipients::Pending(reqAutomationEvents));
    });
}

void DecodeClientAutomationEvents(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"System Automation Events",
                                                 "Error Processing System Automation Events", kKVTCommandError,
                                                 TolvexPolicy::Relay, FamilyPolicy::EventLineOnly};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        // The list is asked back before the line is written.
        if (RelayUnchanged(model, io, message))
            AskBackTable(model, io, AskBack::Info(0, RequestWordFor(2, {reqAutomationEvents})));
        d.event(QStringLiteral("System Automation Events"));
    });
}
