/*
 * Takes client changes to silence detection and ZOR configuration, and serves the matching tables
 * from the state picture. The decoders hand routing and the request for fresh data to the shared
 * client decoder. The senders build one frame from model.state and give it to SendToEachClient
 * with the request code for its sub-type. The sub-type ties these steps together, so the event
 * text, the request code and the table layout must agree on its numbers.
 */
#include "clients/client_silence_zor.h"

#include <QStringList>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "clients/client_fields.h"
#include "clients/client_senders.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"

namespace {

constexpr uint8_t msgSilenceDetect = 0xCB;
constexpr uint8_t msgZORConfig = 0xCA;

enum : int { kSilenceSettings = 0, kSilenceStatus = 11 };
enum : int { kZorLocal = 0, kZorOutputAssoc = 10, kZorRemoteDefinitions = 20, kZorSystemAlphas = 30 };

// Both the width that Label pads to and the label length announced in the two fixed tables, so the
// two cannot drift apart.
constexpr int kZorLabelLength = 16;
// The remote definitions and the system alphas always go as 32 entries: a
// client reads that fixed layout. Entries the switcher has not sent (all of
// them before it sends the table) go blank: values 0, a label of spaces,
// addresses 0.0.0.0; of a longer table only the first 32 go.
constexpr int kZorEntriesSent = 32;

// Gives the request code that the sender passes along with the table; -1 marks a sub-type that has
// none.
int SilenceRequestOf(int subType) {
    if (subType == kSilenceSettings) return reqSilenceDetectConfig;
    if (subType == kSilenceStatus) return reqSilenceDetectStatus;
    return -1;
}

// Serves both directions: the decoder asks the switcher for the table under this code, and the
// sender passes the same code with the table it sends. A result of -1 has to be tested before it
// is used to ask for anything.
int ZorRequestOf(int subType) {
    switch (subType) {
    case kZorLocal: return reqLocalZORConfig;
    case kZorOutputAssoc: return reqRemoteOutputAssoc;
    case kZorRemoteDefinitions: return reqRemoteZORDefine;
    case kZorSystemAlphas: return reqSystemAlphas;
    default: return -1;
    }
}

QString ZorEventText(int subType) {
    switch (subType) {
    case kZorLocal: return QStringLiteral("Received Local ZOR Configuration");
    case kZorOutputAssoc: return QStringLiteral("Received Remote Output Association");
    case kZorRemoteDefinitions: return QStringLiteral("Received Remote ZOR Definitions");
    case kZorSystemAlphas: return QStringLiteral("Received System Alphas");
    default: return QStringLiteral("Received ZOR Config");
    }
}

// A label as exactly 16 bytes, padded with spaces.
void Label(FrameBuilder& b, const QString& label) {
    // leftJustified pads but does not cut, so a longer label would shift every field after it in
    // the fixed layout. Raising here ends the build instead.
    if (label.size() > kZorLabelLength) RaiseRuntimeError(kErrInvalidCall);
    for (QChar ch : label.leftJustified(kZorLabelLength, QLatin1Char(' '))) b.u7(ClientField7(ch.unicode()));
}

}  // namespace

void DecodeClientSilenceDetectConfig(Model& model, Ports& io, const QByteArray& message, int slot) {
    // clang-format off
    static constexpr ClientDecoderRow decoderRow{"Silence Detect Config Message",
                                            "Error Receiving Silence Detect Config Message",
                                            kKVTMessageError,
                                            TolvexPolicy::RelayTolvexOnly,
                                            FamilyPolicy::Drop,
                                            AskBack::Advanced(reqSilenceDetectConfig),
                                            true};
    // clang-format on
    // Every sub-type is followed by the request for the settings.
    RunSimpleClientDecoder(model, io, message, slot, decoderRow, QStringLiteral("Received Silence Detect Config"));
}

QByteArray BuildClientSilenceDetectInfo(const Model& model, int subType) {
    const StatePicture& s = model.state;
    FrameBuilder b(msgSilenceDetect);
    b.u7(ClientField7(subType));
    AppendField14(b, s.OutputCount);
    AppendField14(b, 0);
    // A sub-type that is neither settings nor status skips the loop and leaves a frame with its
    // header and no entries. With two outputs the settings add 28 bytes and the status adds 2.
    for (int o = 0; o < s.OutputCount && (subType == kSilenceSettings || subType == kSilenceStatus); ++o) {
        const SilenceDetectRecord& rec = checkedAt(s.SilenceDetectTable, o);
        if (subType == kSilenceStatus) {
            // Only the low seven bits travel: a status of 0x85 goes out as 0x05.
            b.u7(rec.DetectStatus & 0x7F);
            continue;
        }
        // The seven settings in the order they travel from the switcher.
        for (qint16 v :
             {rec.Setting1, rec.Output, rec.Setting2, rec.Setting3, rec.Setting4, rec.Setting5, rec.Setting6})
            AppendField14(b, v);
    }
    return b.finish();
}

void SendClientSilenceDetectInfo(Model& model, Ports& io, int subType, int slot) {
    // The vector type has to be named. A bare {slot} would also initialise an int, select this
    // same overload and recurse without end.
    SendClientSilenceDetectInfo(model, io, subType, std::vector<int>{slot});
}

void SendClientSilenceDetectInfo(Model& model, Ports& io, int subType, const std::vector<int>& clientSlots,
                                 SendCursor* cursor) {
    trap(io.log, QStringLiteral("Error Sending Silence Detect Info"), QString::fromLatin1(kKVTMessageError), [&] {
        // The frame is an argument, so it is complete before SendToEachClient starts; a raise
        // while building lands in the trap with no client served by this call.
        SendToEachClient(model, io, BuildClientSilenceDetectInfo(model, subType), clientSlots,
                         SilenceRequestOf(subType), cursor);
    });
}

void DecodeClientZORConfig(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"ZOR Config Message", "Error Receiving ZOR Config Message",
                                                 kKVTMessageError, TolvexPolicy::RelayTolvexOnly, FamilyPolicy::Drop};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        const int subType = d.reader().byte(1);
        // An unknown sub-type gives -1, which becomes AskBack::Nothing() below; the message is
        // still routed, under the general event text.
        const int request = ZorRequestOf(subType);
        // The table is asked back with both parameters 0, so the code
        // travels with its parameters.
        d.route(ZorEventText(subType), request >= 0 ? AskBack::Advanced(request, 0, 0) : AskBack::Nothing());
    });
}

QByteArray EncodeDottedAddress(const QString& text) {
    // Empty parts are kept by the split, so "1..2.3" yields four parts and fails at the number
    // test, while "1.2.3" yields three and fails at the count.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4) RaiseRuntimeError(kErrTypeMismatch);
    QByteArray out;
    int high = 0;
    for (int k = 0; k < 4; ++k) {
        bool ok = false;
        const int v = parts[k].trimmed().toInt(&ok);
        if (!ok || v < 0 || v > 255) RaiseRuntimeError(kErrTypeMismatch);
        out.append(static_cast<char>(v & 0x7F));
        if (v & 0x80) high |= 1 << k;
    }
    out.append(static_cast<char>(high));
    return out;
}

QByteArray BuildClientZORConfig(const Model& model, int subType) {
    const StatePicture& s = model.state;
    FrameBuilder b(msgZORConfig);
    b.u7(ClientField7(subType));
    switch (subType) {
    case kZorOutputAssoc:
        AppendField14(b, s.OutputCount);
        for (int o = 0; o < s.OutputCount; ++o) {
            // This table has no blank entries to fall back on: one shorter than OutputCount
            // raises, unlike the two fixed tables below.
            const ZorOutputAssocRecord& rec = checkedAt(s.ZorOutputAssocTable, o);
            AppendField14(b, rec.Word1);
            AppendField14(b, rec.Word2);
            AppendField14(b, rec.Word3);
        }
        break;
    case kZorRemoteDefinitions: {
        // The addresses are spelled out because EncodeDottedAddress raises on a text without four
        // numbers; each blank one becomes five zero bytes. The label needs no such care, since
        // Label pads it.
        static const ZorRemoteDefinition kBlank{
            0, QString(), 0, 0, QStringLiteral("0.0.0.0"), QStringLiteral("0.0.0.0"), QStringLiteral("0.0.0.0")};
        const auto& held = s.ZorRemoteDefinitions;
        b.u7(kZorLabelLength).u7(kZorEntriesSent).u7(0);
        // The count does not depend on held: 5 definitions go with 27 blanks, and of 40 the last 8
        // are left out. An entry takes 2 + 16 + 2 + 2 + 15 = 37 bytes, so 32 of them make 1184;
        // five bytes before and two after give 1191.
        for (size_t k = 0; k < kZorEntriesSent; ++k) {
            const ZorRemoteDefinition& rec = k < held.size() ? held[k] : kBlank;
            AppendField14(b, rec.Word1);
            Label(b, rec.Label);
            AppendField14(b, rec.Word2);
            AppendField14(b, rec.Word3);
            for (const QString* address : {&rec.IpAddress1, &rec.IpAddress2, &rec.IpAddress3})
                b.raw(EncodeDottedAddress(*address));
        }
        break;
    }
    case kZorSystemAlphas: {
        static const ZorSystemAlpha kBlank{QString(), 0};
        const auto& held = s.ZorSystemAlphas;
        b.u7(kZorLabelLength).u7(kZorEntriesSent).u7(0);
        // Filled up or cut to 32 like the remote definitions. An entry takes 16 + 2 = 18 bytes, so
        // the frame has 5 + 576 + 2 = 583.
        for (size_t k = 0; k < kZorEntriesSent; ++k) {
            const ZorSystemAlpha& rec = k < held.size() ? held[k] : kBlank;
            Label(b, rec.Label);
            AppendField14(b, rec.Word1);
        }
        break;
    }
    default: break;  // the local configuration: no table is served
    }
    return b.finish();
}

void SendClientZORConfig(Model& model, Ports& io, int subType, int slot) {
    // Names the vector type for the same reason as the silence detection sender: a bare {slot}
    // would call this overload again.
    SendClientZORConfig(model, io, subType, std::vector<int>{slot});
}

void SendClientZORConfig(Model& model, Ports& io, int subType, const std::vector<int>& clientSlots,
                         SendCursor* cursor) {
    trap(io.log, QStringLiteral("Error Sending ZOR Configuration"), QString::fromLatin1(kKVTMessageError), [&] {
        SendToEachClient(model, io, BuildClientZORConfig(model, subType), clientSlots, ZorRequestOf(subType), cursor);
    });
}
