/*
 * Turns client notices and module-upgrade data into flags on the client's record and into the
 * model-wide upgrade hold. A notice passes through ApplyNoticeFlags first, then the length test,
 * then NoticeSuffix, which words the event line and makes the MCU-restore change. The hold is the
 * pair ModuleUpgradeActive and ModuleUpgradeSlot: a notice begins it, and a later notice or
 * EndUpgradeHoldOfSlot ends it. Upgrade data does not touch the hold; it either starts a restore
 * or is routed to the switcher.
 */
#include "clients/client_notices.h"

#include <QString>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "clients/client_login.h"
#include "model/model.h"
#include "model/ports.h"

namespace {

// The first value of an MCU-restore notice.
constexpr int kMcuRestoreStart = 1;
constexpr int kMcuRestoreEnd = 0;
constexpr int kMcuRestoreStatus = 50;

// Changes the client's flags for a notice code (all but the MCU restore).
void ApplyNoticeFlags(Model& model, ClientInfo& client, int slot, int code) {
    switch (code) {
    case ncHoldTimeOut: client.IdleTimeoutEnabled = false; break;
    // This code undoes two others at once: the held time-out and a restore begun by
    // ncSystemRestore or an MCU restore.
    case ncTimeOutOk:
        client.IdleTimeoutEnabled = true;
        client.RestoreMode = false;
        break;
    case ncSystemRestore: client.RestoreMode = true; break;
    case ncModuleUpgrade:
        // A second notice while the hold lasts leaves it with the slot that began it.
        if (!model.ModuleUpgradeActive) model.ModuleUpgradeSlot = slot;
        model.ModuleUpgradeActive = true;
        break;
    // The sender's slot is not compared with the one that began the hold. ModuleUpgradeSlot keeps
    // its old number, which has no effect while the flag is false and is overwritten when the next
    // hold begins.
    case ncUpgradeComplete: model.ModuleUpgradeActive = false; break;
    case ncDeviceIdPending: client.DeviceIdRequestPending = true; break;
    default: break;
    }
}

// The event text's addition for a code; an MCU restore also sets or ends
// the client's restore by its first value.
QString NoticeSuffix(ClientInfo& client, int code, int count, int firstValue) {
    switch (code) {
    case ncHoldTimeOut: return QStringLiteral(" (Hold Time Out)");
    case ncTimeOutOk: return QStringLiteral(" (Time Out ok)");
    case ncSystemRestore: return QStringLiteral(" (System Restore)");
    case ncModuleUpgrade: return QStringLiteral(" (Module Upgrade)");
    case ncUpgradeComplete: return QStringLiteral(" (Upgrade complete)");
    case ncMcuRestore: {
        QString status = QStringLiteral("Unknown)");
        // The caller starts firstValue at 0, the same number as kMcuRestoreEnd. Without the count
        // test a notice carrying no values would end the restore; with it the text reads
        // "Unknown)" and RestoreMode stays as it was.
        if (count > 0 && firstValue == kMcuRestoreStart) {
            status = QStringLiteral("Start)");
            client.RestoreMode = true;
        } else if (count > 0 && firstValue == kMcuRestoreEnd) {
            status = QStringLiteral("End)");
            client.RestoreMode = false;
        } else if (count > 0 && firstValue == kMcuRestoreStatus) {
            status = QStringLiteral("Status Request)");
        }
        return QStringLiteral(" (MCU Restore - ") + status;
    }
    default: return QString();
    }
}

}  // namespace

void DecodeClientNotice(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"Notice Message", "Error Reciving Notification", kKVTMessageError,
                                                 TolvexPolicy::Nothing, FamilyPolicy::Drop};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        const FrameReader r = d.reader();
        const int code = r.u14(1);
        ApplyNoticeFlags(model, checkedAt(model.ClientTable, slot), slot, code);
        // d.route is not called for notices, so this one code is passed on by an explicit call,
        // before its values are read.
        if (code == ncMcuRestore) RelayUnchanged(model, io, message);

        const int count = r.u14(3);
        int firstValue = 0;
        for (int k = 0; k < count; ++k) {
            const int value = r.u14(5 + 2 * k);
            if (k == 0) firstValue = value;
        }
        // Three values make 2 * 3 + 7 = 13 bytes. Returning here also skips NoticeSuffix, so an
        // MCU restore of the wrong length has been relayed but leaves RestoreMode alone.
        if (!ClientLengthIs(io, message, slot, 2 * static_cast<qint64>(count) + 7,
                            QStringLiteral("Notification Message"), QStringLiteral("Message Length Error")))
            return;
        ClientInfo& client = checkedAt(model.ClientTable, slot);
        d.event(QStringLiteral("Notification Message") + NoticeSuffix(client, code, count, firstValue));
    });
}

void DecodeClientModuleUpgrade(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"Module Upgrade", "Error Reciving Module Upgrade", kKVTMessageError,
                                                 TolvexPolicy::Relay, FamilyPolicy::Drop};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        const FrameReader r = d.reader();
        // The high half comes first: bytes 0 and 120 give 120, bytes 1 and 0 give 128.
        const int subCode = r.byte(4) * 128 + r.byte(5);
        const quint32 dataCount = r.mask28(6);
        // The length is settled before either branch acts; a data count of 100 needs 216 bytes.
        if (!d.lengthIs(2 * static_cast<qint64>(dataCount) + 16, QStringLiteral("Length Error"))) return;
        if (subCode == kUpgradeSubCodeRestore) {
            // Returning before d.route keeps this sub-code from the switcher and writes no event
            // line here.
            checkedAt(model.ClientTable, slot).RestoreMode = true;
            return;
        }
        if (d.route(QStringLiteral("Received Module Upgrade")) == Routed::Relayed) model.SuspendPollWatchdog = true;
    });
}

void EndUpgradeHoldOfSlot(Model& model, Ports& io, int slot) {
    if (!model.ModuleUpgradeActive || model.ModuleUpgradeSlot != slot) return;
    model.ModuleUpgradeActive = false;
    // Client slots start at 1, so 0 names none of them. The hold is cleared before the address
    // lookup, so it has ended even if that lookup raises.
    model.ModuleUpgradeSlot = 0;
    io.log.LogIPMessage(QStringLiteral("Module Upgrade Ended (Client Disconnected)"),
                        checkedAt(model.ClientTable, slot).PeerAddress);
}
