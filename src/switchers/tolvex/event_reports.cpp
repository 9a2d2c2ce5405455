// The switcher's reports of events rather than state: error and operational
// messages (0xB0), notices (0xA4), module-upgrade data (0xA5) and memory data
// (0xA3). None of them answers a request: a damaged one is dropped and
// nothing is asked again.
//
// Error message (0xB0), n text bytes, n + 9 bytes:
//   0xB0, (not read), frame, slot, n, n text bytes, code (14-bit),
//   checksum, 0xFF.
// Codes 14000 to 14999 are operational reports (system log); every other
// code is a switcher error (switcher-error log, while LogSwitcherErrors is
// on). An error identical to the last one logged (code and "F:<frame> S:<slot>
// <text>") within 59 seconds of it is dropped, also across midnight.
//
// Notice (0xA4), v values, 2v + 7 bytes:
//   0xA4, code (14-bit), v (14-bit), v values (14-bit), checksum, 0xFF.
#include <QDateTime>
#include <QLocale>
#include <QString>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/model.h"
#include "model/ports.h"
#include "switchers/tolvex/decoder_skeleton.h"
#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/frame_reader.h"

namespace {

// Notice codes the switcher sends.
constexpr int ncPacketOk = 50;
constexpr int ncResendPacket = 60;
constexpr int ncUpgradeFailed = 70;
constexpr int ncUpgradeFailedSendMap = 80;
constexpr int ncMcuRestore = 125;

// Codes of operational reports; every other code is a switcher error.
constexpr int kFirstOperationalCode = 14000;
constexpr int kLastOperationalCode = 14999;
// Codes a beta build drops unlogged.
constexpr int kBetaDroppedCodes[] = {15130, 15115};

constexpr int kSecondsPerDay = 86400;
constexpr int kRepeatWindowSeconds = 59;

bool IsOperational(int code) { return code >= kFirstOperationalCode && code <= kLastOperationalCode; }

// The decoders that only check, pass on and (some) log: the skeleton with no
// request code and no re-request.
TolvexDecoderRow EventRow(const char* name, const TolvexMessageEntry& entry, const char* trapWhere) {
    return TolvexDecoderRow{name,      kNoRequestCode,       ReRequest::None, ForwardRuleOf(entry),
                            trapWhere, kSwitcherMessageError};
}

// "mmm dd yyyy": the date form the repeat test compares.
QString RepeatDate(const QDate& date) { return QLocale::c().toString(date, QStringLiteral("MMM dd yyyy")); }

// True when the error equals the last one logged and came within the repeat
// window of it; the window reaches past midnight into the next day (but not
// into the next month, since only the day numbers are compared).
bool IsRepeat(const LastSwitcherError& last, int code, const QString& location, const QString& date, int second,
              int dayOfMonth) {
    if (code != last.LastSwitcherErrorCode || location != last.LastSwitcherErrorText) return false;
    if (date == last.LastSwitcherErrorDate && second <= last.LastSwitcherErrorSeconds + kRepeatWindowSeconds)
        return true;
    if (last.LastSwitcherErrorSeconds + kRepeatWindowSeconds < kSecondsPerDay) return false;
    bool ok = false;
    const int lastDay = last.LastSwitcherErrorDate.mid(4, 2).toInt(&ok);
    return ok && lastDay + 1 == dayOfMonth &&
           second < last.LastSwitcherErrorSeconds - (kSecondsPerDay - kRepeatWindowSeconds - 1);
}

// The text added to the notice's event line by its code (and first value).
QString NoticeSuffix(int code, int valueCount, int firstValue) {
    switch (code) {
    case ncPacketOk: return QStringLiteral(" (Packet OK)");
    case ncResendPacket: return QStringLiteral(" (Resend Packet)");
    case ncUpgradeFailed: return QStringLiteral(" (Upgrade Failed)");
    case ncUpgradeFailedSendMap: return QStringLiteral(" (Upgrade Failed- Send Crosspoint Map)");
    case ncMcuRestore: {
        QString status = QStringLiteral("status unkown)");
        if (valueCount > 0) {
            switch (firstValue) {
            case 0: status = QStringLiteral("status inactive)"); break;
            case 1: status = QStringLiteral("status active)"); break;
            case 10: status = QStringLiteral("ended)"); break;
            case 11: status = QStringLiteral("started)"); break;
            default: break;
            }
        }
        return QStringLiteral(" (MCU Restore - ") + status;
    }
    default: return QString();
    }
}

}  // namespace

void DecodeTolvexErrorMessage(Model& model, Ports& io, const QByteArray& message) {
    const TolvexDecoderRow decoderRow = EventRow("Error Message", TolvexEntryOf(message), "Error Receiving Error");
    RunTolvexDecoder(model, io, message, decoderRow, [&](TolvexDecoding& d) {
        const FrameReader r = d.reader();
        const int frame = r.byte(2);
        const int slot = r.byte(3);
        const int n = r.byte(4);
        const QString text = QString::fromLatin1(r.mid(5, n));
        const QString location = QStringLiteral("F:") + QString::number(frame + 1) + QStringLiteral(" S:") +
                                 QStringLiteral("%1").arg(slot + 1, 2, 10, QLatin1Char('0')) + QLatin1Char(' ') + text;
        d.lengthIs(n + 9, QStringLiteral("Length Error"));  // reported; decoding goes on
        const int code = r.u14(5 + n);

        if (model.BetaBuild)
            for (int dropped : kBetaDroppedCodes)
                if (code == dropped) return;

        const QDateTime now = io.clock.localNow();
        const QTime time = now.time();
        const int second = time.hour() * 3600 + time.minute() * 60 + time.second();
        const QString date = RepeatDate(now.date());
        LastSwitcherError& last = model.lastSwitcherError;
        if (!IsOperational(code) && IsRepeat(last, code, location, date, second, now.date().day())) return;
        last.LastSwitcherErrorCode = code;
        last.LastSwitcherErrorText = location;
        last.LastSwitcherErrorDate = date;
        last.LastSwitcherErrorSeconds = second;

        if (IsOperational(code))
            io.log.WriteSystemLog(code, location);
        else if (model.settings.LogSwitcherErrors)
            io.log.WriteSwitcherErrorLog(code, location);
    });
}

void DecodeTolvexNotice(Model& model, Ports& io, const QByteArray& message) {
    const TolvexDecoderRow decoderRow = EventRow("Notice", TolvexEntryOf(message), "Error Receiving Notice");
    RunTolvexDecoder(model, io, message, decoderRow, [&](TolvexDecoding& d) {
        const FrameReader r = d.reader();
        const int code = r.u14(1);
        const int count = r.u14(3);
        // Every value is read (a notice shorter than its count ends in the
        // trap); only the first is used.
        int firstValue = 0;
        for (int k = 0; k < count; ++k) {
            const int value = r.u14(5 + 2 * k);
            if (k == 0) firstValue = value;
        }
        if (code == ncUpgradeFailed) model.ModuleUpgradeActive = false;
        d.event(QStringLiteral("Notification Message") + NoticeSuffix(code, count, firstValue));
    });
}

void DecodeTolvexModuleUpgrade(Model& model, Ports& io, const QByteArray& message) {
    const TolvexDecoderRow decoderRow =
        EventRow("Module Upgrade", TolvexEntryOf(message), "Error Reciving Module Upgrade");
    RunTolvexDecoder(model, io, message, decoderRow, [](TolvexDecoding&) {});
}

void DecodeTolvexMemoryData(Model& model, Ports& io, const QByteArray& message) {
    const TolvexDecoderRow decoderRow = EventRow("Memory Data", TolvexEntryOf(message), "Error Reciving Memory Data");
    RunTolvexDecoder(model, io, message, decoderRow, [](TolvexDecoding& d) { d.event(QStringLiteral("Memory Data")); });
}
