// The switcher's ZOR configuration (0xCA) in four tables: the local ZOR
// configuration (sub-type 0), the remote output association (10), the
// remote ZOR definitions (20) and the system alphas (30).
#include <QStringList>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/client_table.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "switchers/tolvex/data_walk.h"
#include "switchers/tolvex/decoder_skeleton.h"
#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/labels.h"

namespace {

// The values are byte 1 of the message. The enum is unscoped with an int base, so the switches
// below compare it directly with the int that was read, and a value outside the four falls to
// their default.
enum ZorSubType : int { kLocal = 0, kOutputAssoc = 10, kRemoteDefinitions = 20, kSystemAlphas = 30 };

// The event-log text of a sub-type and the request code it answers. The text points to a string
// literal, so it stays valid after ZorKindOf returns.
struct ZorKind {
    const char* text;
    int request;
};

// An unknown sub-type still gets a text, but kNoRequestCode as its request, which keeps the
// request bookkeeping at the end of the decoder from running for it.
ZorKind ZorKindOf(int subType) {
    switch (subType) {
    case kLocal: return {"Received Local ZOR Configuration", reqLocalZORConfig};
    case kOutputAssoc: return {"Received Remote Output Association", reqRemoteOutputAssoc};
    case kRemoteDefinitions: return {"Received Remote ZOR Definitions", reqRemoteZORDefine};
    case kSystemAlphas: return {"Received System Alphas", reqSystemAlphas};
    default: return {"Received ZOR Config", kNoRequestCode};
    }
}

// Returns a reference, so the three rules built here are statics: made once, on the first call,
// and alive afterwards. The local configuration is chosen by sub-type, the other three by request
// code, and an unknown sub-type matches none and gets kNoForward.
const ForwardRule& RuleOf(int subType, int request) {
    static const ForwardRule assoc = fwd::ZORRequested(reqRemoteOutputAssoc);
    static const ForwardRule definitions = fwd::ZORRequested(reqRemoteZORDefine);
    static const ForwardRule alphas = fwd::ZORRequested(reqSystemAlphas);
    if (subType == kLocal) return fwd::kZORLocal;
    if (request == reqRemoteOutputAssoc) return assoc;
    if (request == reqRemoteZORDefine) return definitions;
    if (request == reqSystemAlphas) return alphas;
    return kNoForward;
}

// A router-control client reloading the whole state, looked for while the
// state is complete (when the message is passed on to such clients).
bool RouterControlRestoring(const Model& model) {
    if (!model.SwitcherDataReady) return false;
    // Slots count from 1, so element 0 is not looked at. The table size is a second bound: with a
    // ClientSlotCount of 10 and a table of 8 elements, only slots 1 to 7 are read.
    for (int slot = 1; slot <= model.ClientSlotCount && slot < static_cast<int>(model.ClientTable.size()); ++slot) {
        const ClientInfo& c = model.ClientTable[static_cast<size_t>(slot)];
        if (c.InUse && c.ClientType == ctKVT && c.RestoreMode) return true;
    }
    return false;
}

// Up to 32 triples, entries and items of an entry per block.
int ListCount(DataWalk& w) {
    const int count = w.byte();
    // The test has to come before the caller's loop, which uses the count to index fixed arrays. A
    // count equal to kZorListSize passes and gives indexes 0 to kZorListSize - 1.
    if (count > kZorListSize) RaiseRuntimeError(kErrSubscript);
    return count;
}

// Reads one block of variable size, strictly in wire order, because each read moves the walk on. A
// block with one entry of two items and one triple takes 4 + 1 + (6 + 1 + 16) + 1 + 6 = 35 bytes.
ZorConfigBlock ReadBlock(DataWalk& w) {
    ZorConfigBlock block;
    block.Word1 = static_cast<qint16>(w.u14());
    block.Word2 = static_cast<qint16>(w.u14());
    const int entries = ListCount(w);
    for (int c = 0; c < entries; ++c) {
        ZorEntry& e = block.ZorEntries[static_cast<size_t>(c)];
        e.Word1 = static_cast<qint16>(w.u14());
        e.Word2 = static_cast<qint16>(w.u14());
        e.Word3 = static_cast<qint16>(w.u14());
        const int items = ListCount(w);
        // The item count is stored with its entry, while the entry and triple counts only drive
        // the loops here and are not kept in the block.
        e.ItemCount = static_cast<qint16>(items);
        for (int m = 0; m < items; ++m) {
            const auto at = static_cast<size_t>(m);
            e.ItemWord1[at] = static_cast<qint16>(w.u14());
            e.ItemWord2[at] = static_cast<qint16>(w.u14());
            e.ItemWord3[at] = static_cast<qint16>(w.u14());
            e.ItemWord4[at] = static_cast<qint16>(w.u14());
        }
    }
    const int triples = ListCount(w);
    for (int t = 0; t < triples; ++t) {
        ZorTriple& x = block.ZorTriples[static_cast<size_t>(t)];
        x.Word1 = static_cast<qint16>(w.u14());
        x.Word2 = static_cast<qint16>(w.u14());
        x.Word3 = static_cast<qint16>(w.u14());
    }
    return block;
}

// Four address bytes and a fifth of their top bits: octet k is byte k + 128
// when bit k of the fifth byte is set.
QString DottedAddress(DataWalk& w) {
    // The octets are held as numbers first because their top bits arrive only in the fifth byte.
    // With 72 as the second byte and a fifth byte of 2, bit 1 is set and the second octet becomes
    // 72 + 128 = 200.
    int octets[4];
    for (int& o : octets) o = w.byte();
    const int high = w.byte();
    QStringList parts;
    for (int k = 0; k < 4; ++k) parts << QString::number(octets[k] + ((high >> k) & 1) * 128);
    return parts.join(QLatin1Char('.'));
}

}  // namespace

// Checks, forwards, decodes and then settles the request, in that order. A return inside the
// lambda leaves before the last step, so a message of the wrong length is neither logged as
// received nor clears its request here.
void DecodeTolvexZORConfig(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving ZOR Config"), QStringLiteral("Switcher Message Error"), [&] {
        if (!ChecksumPasses(model, io, message, QStringLiteral("ZOR Config"), kNoRequestCode, ReRequest::None)) return;
        const FrameReader r(io.log, message);
        const int subType = r.byte(1);
        const ZorKind kind = ZorKindOf(subType);
        // Taken before the message is passed on and any table changes; the result is used only
        // after decoding.
        const bool restoring = RouterControlRestoring(model);
        io.clients.PassOn(message, RuleOf(subType, kind.request));

        StatePicture& s = model.state;
        const QString lengthError = QStringLiteral("Message Length Error");
        switch (subType) {
        case kLocal: {
            const int n = r.byte(2);
            // Zero blocks leave the stored configuration as it is, yet the message still counts as
            // received: break leads to the log line and ClearRequest.
            if (n == 0) break;
            DataWalk w(r, 4);
            std::vector<ZorConfigBlock> blocks;
            // The length of this sub-type depends on counts inside the blocks, so they must be
            // walked before it can be tested. They go into a local list, and the model is not
            // touched until the length has proved right.
            for (int b = 0; b < n; ++b) blocks.push_back(ReadBlock(w));
            // The walk ends behind the last block, and two closing bytes follow it.
            if (!LengthIs(io, message, static_cast<qint64>(w.pos()) + 2, QStringLiteral("ZOR Config"), lengthError))
                return;
            // Only the first n blocks are replaced; later ones keep their earlier content.
            for (int b = 0; b < n; ++b) checkedAt(s.ZorConfigBlocks, b) = blocks[static_cast<size_t>(b)];
            break;
        }
        case kOutputAssoc: {
            const int n = r.u14(2);
            // Four bytes of header, 6 per record and two closing bytes: two records make 6 * 2 + 6
            // = 18. Testing this before the table is allocated keeps a wrong count from sizing it
            // or steering the reads.
            if (!LengthIs(io, message, 6 * static_cast<qint64>(n) + 6, QStringLiteral("Remote Output Assoc."),
                          lengthError))
                return;
            if (n < 1) break;
            std::vector<ZorOutputAssocRecord> table(static_cast<size_t>(n));
            for (int k = 0; k < n; ++k) {
                ZorOutputAssocRecord& rec = table[static_cast<size_t>(k)];
                rec.Word1 = static_cast<qint16>(r.u14(4 + 6 * k));
                rec.Word2 = static_cast<qint16>(r.u14(6 + 6 * k));
                rec.Word3 = static_cast<qint16>(r.u14(8 + 6 * k));
            }
            // The table is filled apart and moved in whole, so an error raised halfway through
            // leaves the previous one in place.
            s.ZorOutputAssocTable = std::move(table);
            break;
        }
        case kRemoteDefinitions: {
            const int labelLength = r.byte(2);
            const int n = r.u14(3);
            // A record is its label plus 21 bytes: three words of 2 and three addresses of 5. Five
            // header bytes and two closing ones add 7, so two records with 8-character labels make
            // 29 * 2 + 7 = 65.
            if (!LengthIs(io, message, (labelLength + 21) * static_cast<qint64>(n) + 7,
                          QStringLiteral("Remote ZOR Config"), lengthError))
                return;
            if (n < 1) break;
            DataWalk w(r, 5);
            std::vector<ZorRemoteDefinition> table(static_cast<size_t>(n));
            for (int k = 0; k < n; ++k) {
                ZorRemoteDefinition& rec = table[static_cast<size_t>(k)];
                rec.Word1 = static_cast<qint16>(w.u14());
                // Records are numbered from 1 for the label check, hence k + 1.
                rec.Label =
                    CheckedLabel(io, w.bytes(labelLength), k + 1, QStringLiteral("Received Remote ZOR Definitions"));
                rec.Word2 = static_cast<qint16>(w.u14());
                rec.Word3 = static_cast<qint16>(w.u14());
                rec.IpAddress1 = DottedAddress(w);
                rec.IpAddress2 = DottedAddress(w);
                rec.IpAddress3 = DottedAddress(w);
            }
            s.ZorRemoteDefinitions = std::move(table);
            break;
        }
        case kSystemAlphas: {
            const int labelLength = r.byte(2);
            const int n = r.u14(3);
            // Each record is a label and one word of 2 bytes. Three records with 10-character
            // labels make 12 * 3 + 7 = 43.
            if (!LengthIs(io, message, (labelLength + 2) * static_cast<qint64>(n) + 7, QStringLiteral("System Alphas"),
                          lengthError))
                return;
            if (n < 1) break;
            DataWalk w(r, 5);
            std::vector<ZorSystemAlpha> table(static_cast<size_t>(n));
            for (int k = 0; k < n; ++k) {
                ZorSystemAlpha& rec = table[static_cast<size_t>(k)];
                rec.Label = CheckedLabel(io, w.bytes(labelLength), k + 1, QStringLiteral("Received System Alphas"));
                rec.Word1 = static_cast<qint16>(w.u14());
            }
            s.ZorSystemAlphas = std::move(table);
            break;
        }
        default: break;
        }

        // Also reached for an empty table, so an answer without records still completes its
        // request.
        if (restoring && kind.request != kNoRequestCode) MarkPendingForRestoringClients(model, kind.request);
        io.log.LogSwitcherEvent(QString::fromLatin1(kind.text));
        if (kind.request != kNoRequestCode) ClearRequest(model.requests, kind.request);
    });
}
