// Device ID information (0xD9): per device ID (0 to 8191) the source that
// feeds it, its trim, fader and pan, and which IDs are present. Byte 2 is
// the mode:
//   0          records for consecutive IDs: n (14-bit), first ID (14-bit),
//              w words and c bytes per record; 11 + n(2w + c) bytes;
//   1, 2       records with their own ID: n (14-bit), w, c, then per record
//              the ID (14-bit), w words, c bytes; 9 + n(2 + 2w + c) bytes
//              (2 is the frequent update form);
//   3, 10      ID lists: a word not used, n (14-bit), n IDs (14-bit), each
//              followed in mode 3 by a flag byte; 9 + 3n or 9 + 2n bytes;
//   any other  read as modes 1 and 2 without the IDs, every record stored
//              as ID 0; 9 + n(2w + c) bytes.
// Words 1 to 4 of a record are source, trim, fader and pan; bytes 1 and 2
// are stored as received; further words and bytes are skipped.
#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/messages/forward_rules.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "switchers/tolvex/decoder_skeleton.h"
#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/field_walk.h"

namespace {

const QString kDeviceIdInfo = QStringLiteral("Device ID Info");

constexpr int kTableMode = 0;
constexpr int kFrequentUpdateMode = 2;
constexpr int kFlaggedListMode = 3;
constexpr int kListMode = 10;

constexpr int kHighestSource = 8196;
constexpr int kHighestFaderOrPan = 2048;
// Source changes are written as event lines only for messages of fewer
// records than this (a whole table would flood the log).
constexpr int kSourceChangeLineLimit = 32;

const ForwardRule& ForwardRuleOfMode(int mode) {
    switch (mode) {
    case kTableMode: return fwd::kDeviceIdTable;
    case 1:
    case kFrequentUpdateMode:
    case kFlaggedListMode: return fwd::kDeviceIdChanges;
    default: return kNoForward;
    }
}

void Invalid(Ports& io, const char* what, int id, int value) {
    io.log.WriteErrorLog(QLatin1String(what) + QStringLiteral(" - Device ID ") + QString::number(id) +
                             QStringLiteral(" (") + QString::number(value) + QLatin1Char(')'),
                         0, kDeviceIdInfo);
}

// Stores one record's fields into the ID's record, as far as w and c reach.
void StoreRecord(Model& model, Ports& io, FieldWalk& w, int id, int words, int bytes, int records) {
    DeviceIdRecord& d = checkedAt(model.state.DeviceIdTable, id);
    for (int k = 1; k <= words; ++k) {
        int v = w.word();
        switch (k) {
        case 1:
            if (v > kHighestSource && v != kReserved14) {
                Invalid(io, "Invalid Input", id, v);
                v = kReserved14;
            }
            if (v != d.Source && records < kSourceChangeLineLimit)
                io.log.LogSwitcherEvent(QStringLiteral("Device ID: ") + QString::number(id) +
                                        QStringLiteral(" source changed to: ") +
                                        QStringLiteral("%1").arg(v + 1, 4, 10, QLatin1Char('0')));
            d.Source = static_cast<qint16>(v);
            break;
        case 2:
            if (v != kUnityGain) {
                Invalid(io, "Invalid Trim ", id, v);
                v = kUnityGain;
            }
            d.Trim = static_cast<qint16>(v);
            break;
        case 3:
            if (v > kHighestFaderOrPan) {
                Invalid(io, "Invalid Fader", id, v);
                v = kUnityGain;
            }
            d.Fader = static_cast<qint16>(v);
            break;
        case 4:
            if (v > kHighestFaderOrPan) {
                Invalid(io, "Invalid Pan", id, v);
                v = kUnityGain;
            }
            d.Pan = static_cast<qint16>(v);
            break;
        default: break;
        }
    }
    for (int k = 1; k <= bytes; ++k) {
        const int v = w.byte();
        if (k == 1) d.DeviceByte1 = static_cast<quint8>(v);
        if (k == 2) d.DeviceByte2 = static_cast<quint8>(v);
    }
}

// Walks the records or entries of a message of any mode; returns the number
// of records (or entries) and the length the counts give.
struct Walked {
    int count = 0;
    qint64 expectedLength = 0;
};

Walked WalkDeviceIds(Model& model, Ports& io, const FrameReader& r, int mode) {
    Walked out;
    LazyTable<DeviceIdRecord>& table = model.state.DeviceIdTable;
    if (mode == kFlaggedListMode || mode == kListMode) {
        if (mode == kListMode) table.forEach([](DeviceIdRecord& d) { d.Present = 0; });
        out.count = r.u14(5);
        out.expectedLength = 9 + static_cast<qint64>(mode == kListMode ? 2 : 3) * out.count;
        FieldWalk w(r, 7);
        for (int k = 0; k < out.count; ++k) {
            DeviceIdRecord& d = checkedAt(table, w.word());
            d.Present = 1;
            if (mode == kFlaggedListMode) d.Present = static_cast<quint8>(w.byte());
        }
        return out;
    }
    const bool table0 = mode == kTableMode;
    const bool ownIds = mode == 1 || mode == kFrequentUpdateMode;
    out.count = r.u14(3);
    const int first = table0 ? r.u14(5) : 0;
    const int fieldsAt = table0 ? 7 : 5;
    const int words = r.byte(fieldsAt);
    const int bytes = r.byte(fieldsAt + 1);
    const qint64 recordLength = 2 * static_cast<qint64>(words) + bytes + (ownIds ? 2 : 0);
    out.expectedLength = (table0 ? 11 : 9) + out.count * recordLength;
    FieldWalk w(r, fieldsAt + 2);
    for (int k = 0; k < out.count; ++k) {
        const int id = table0 ? first + k : ownIds ? w.word() : 0;
        StoreRecord(model, io, w, id, words, bytes, out.count);
    }
    return out;
}

}  // namespace

void DecodeTolvexDeviceIDInfo(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving Device ID Info"), QStringLiteral("Switcher Message Error"), [&] {
        if (!ChecksumPasses(model, io, message, kDeviceIdInfo, kNoRequestCode, ReRequest::None)) return;
        const FrameReader r(io.log, message);
        const int mode = r.byte(2);
        io.clients.PassOn(message, ForwardRuleOfMode(mode));

        const Walked walked = WalkDeviceIds(model, io, r, mode);
        // What was stored stays; the table still counts as not received.
        if (!LengthIs(io, message, walked.expectedLength, kDeviceIdInfo)) return;
        ClearRequest(model.requests, reqDeviceIDInfo);

        const QString summary =
            QString::number(walked.count) + QStringLiteral(" Device ID Info - Type:") + QString::number(mode);
        if (mode != kFrequentUpdateMode || model.settings.LogGains)
            io.log.LogSwitcherEvent(summary);
        else if (model.settings.DisplayGains)
            io.log.ShowActivity(summary,
                                QStringLiteral("Switcher COM") + QString::number(model.settings.SerialPortNumber));
    });
}
