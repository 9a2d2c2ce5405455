// Console shows (0xD7): the switcher hands the server a console's snapshot
// to keep (save data), asks for it back (restore request), reports progress,
// and sends the show labels (show alphas, sub-type 5). The snapshots are
// kept as show files (storage/show_files.h).
#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/messages/console_messages.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "storage/show_files.h"
#include "switchers/tolvex/decoder_skeleton.h"
#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/labels.h"

namespace {

// Show alphas the message may store: entries 0 to 199.
constexpr int kStoredShowAlphas = 200;

// Save data and restore data each have two sub-type codes sharing one text. An unlisted code still
// gets a text, so its message is logged too.
QString SubTypeName(int subType) {
    switch (subType) {
    case kShowSaveRequest: return QStringLiteral("KVT Show save rqst");
    case kShowRestoreRequest: return QStringLiteral("Console Show restore request");
    case kShowRestored: return QStringLiteral("Console Show restored");
    case kShowAlphas: return QStringLiteral("Console Show alphas");
    case kShowSaveData:
    case kShowSaveData2: return QStringLiteral("Console Show save data");
    case kShowRestoreData:
    case kShowRestoreData2: return QStringLiteral("KVT Show restore data");
    case kShowRestoreAbort: return QStringLiteral("KVT Show restore abort");
    default: return QStringLiteral("Unknown Show data");
    }
}

// Entries are read into a work list first and the stored table is written last, so a message of
// the wrong length changes no stored label.
void DecodeShowAlphas(Model& model, Ports& io, const FrameReader& r, const QString& location) {
    const int n = r.u14(4);
    const int labelLength = r.byte(6);
    // An entry is four two-byte values and a fixed-width label. With 2 entries and labels of 10,
    // each takes 18 bytes: they start at 7 and 25, and the two checksum bytes at 43 make the
    // length 45.
    const qint64 entryBytes = 8 + static_cast<qint64>(labelLength);
    if (!LengthIs(io, r.bytes(), 9 + n * entryBytes, location)) return;

    // The entry's show number places it in the work list.
    std::vector<ShowAlphaRecord> work(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        const int at = static_cast<int>(7 + entryBytes * k);
        // The show number must be below n, as it indexes a list of n records. Entries may come in
        // any order; of two with the same number the later wins, and a number not sent leaves a
        // default record.
        const int show = r.u14(at + 2);
        ShowAlphaRecord& rec = checkedAt(work, show);
        rec.ShowValue1 = static_cast<qint16>(r.u14(at));
        rec.ShowValue2 = static_cast<qint16>(r.u14(at + 4));
        rec.ShowValue3 = static_cast<qint16>(r.u14(at + 6));
        rec.ShowLabel = CheckedLabel(io, r.mid(at + 8, labelLength), k + 1, location);
    }
    // Reached only after the length held and the entries were read; a message refused above leaves
    // the request outstanding.
    ClearRequest(model.requests, reqSnapshotAlphas);
    const int stored = std::min(n, kStoredShowAlphas);
    // With n = 250, entries 200 to 249 are read but dropped; with n = 50, table entries from 50 on
    // keep their old contents.
    for (int k = 0; k < stored; ++k) checkedAt(model.state.ShowAlphaTable, k) = std::move(work[static_cast<size_t>(k)]);
    io.log.LogSwitcherEvent(SubTypeName(kShowAlphas));
}

}  // namespace

void DecodeTolvexConsoleShowControl(Model& model, Ports& io, const QByteArray& message) {
    const QString location = QStringLiteral("Console Show Control Info");
    trap(io.log, QStringLiteral("Error Receiving Console Show Control Info"), QStringLiteral("Switcher Message Error"),
         [&] {
             if (!ChecksumPasses(model, io, message, location, kNoRequestCode, ReRequest::None)) return;
             const FrameReader r(io.log, message);
             const int subType = r.byte(2);
             // Passing on comes before decoding, so show alphas later refused for their length
             // have already been handed on.
             io.clients.PassOn(message, subType == kShowAlphas ? fwd::kShowAlphas : fwd::kShowControl);
             if (subType == kShowAlphas) {
                 DecodeShowAlphas(model, io, r, location);
                 return;
             }

             // Both numbers count from zero. The console goes only into the log text, while the
             // show number as received selects the file.
             const int console = r.u14(4);
             const int show = r.u14(6);
             const QString text = SubTypeName(subType) + QStringLiteral(" (Console ") + OneBased(console, 3) +
                                  QStringLiteral(", Show ") + OneBased(show, 3) + QLatin1Char(')');
             switch (subType) {
             case kShowSaveData:
             // The whole message is kept, header and checksum included.
             case kShowSaveData2: SaveShowFile(model.AppFolder, show, message); break;
             case kShowRestoreRequest: {
                 QByteArray saved;
                 // This return also skips the event line at the end.
                 if (!ReadShowFile(model.AppFolder, show, saved)) return;  // never saved: nothing to restore
                 io.switcher.SendToSwitcher(ShowRestoreData(saved));
                 break;
             }
             default: break;
             }
             io.log.LogSwitcherEvent(text);
         });
}
