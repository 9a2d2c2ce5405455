/*
 * Turns two kinds of client message into event lines. The serial message goes through the shared
 * RunClientDecoder, whose row holds the failure texts and the policy for each kind of switcher.
 * The demo message has no row: it reads its sub-code inside its own trap and picks the line
 * directly.
 */
#include "clients/client_serial_demo.h"

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "model/model.h"
#include "model/ports.h"

namespace {

constexpr int kDemoTake = 100;
constexpr int kDemoGain = 200;
constexpr int kDemoAdvancedGain = 250;

}  // namespace

void DecodeClientSerialMessage(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"Serial Message", "Error Processing Serial Message", kKVTMessageError,
                                                 TolvexPolicy::EventLineOnly, FamilyPolicy::Drop};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        d.route(QStringLiteral("Received Serial Message"));
        const FrameReader r = d.reader();
        const int n = r.u14(5);
        // The characters are read (a message too short for them ends in the
        // trap) and put to no use.
        r.mid(7, 2 * n);
        // The 9 covers seven bytes before the characters, the checksum and 0xFF, so n = 3 asks for
        // 2 * 3 + 9 = 15 bytes.
        d.lengthIs(2 * static_cast<qint64>(n) + 9, QStringLiteral("Length Error"));
    });
}

void DecodeClientDemoMessage(Model& model, Ports& io, const QByteArray& message, int slot) {
    trap(io.log, QStringLiteral("Error Receiving Demo Messasge"), QStringLiteral("Tolvex Message Error"), [&] {
        const int subCode = FrameReader(io.log, message).u14(1);
        switch (subCode) {
        case kDemoTake: ClientEventLine(model, io, slot, QStringLiteral("Demo Take Received From Softpanel")); break;
        case kDemoGain:
        case kDemoAdvancedGain:
            ClientEventLine(model, io, slot, QStringLiteral("Demo Gain Received From Softpanel"));
            break;
        // Any other sub-code passes without a line and without an error.
        default: break;
        }
    });
}
