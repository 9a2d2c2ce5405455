#include "model/family_stand_in.h"

#include "base/bytes.h"
#include "model/receive_buffers.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"

namespace {

QString Location(const QString& family) { return family + QStringLiteral(" Switcher"); }

void LogDropped(Ports& io, const QString& family, const QString& what, qsizetype bytes) {
    io.log.WriteErrorLog(
                  QStringLiteral("Not Decoded Yet - ") + what + QStringLiteral(", ") + QString::number(bytes) +
                      QStringLiteral(" Bytes Dropped"),
                  0, Location(family));
}

bool IsLoneByte(uint8_t b) { return b == EndOfMessage || (b >= msgNotReady && b <= msgPoll); }

}  // namespace

void SetupFamilyState(Model& model, int channels, int pollRetryLimit, quint32 word1) {
    StatePicture& s = model.state;
    s.InputCount = s.OutputCount = static_cast<qint16>(channels);
    s.OptoCount = s.RelayCount = 0;
    ResizeTolvexTables(model);
    s.PollRetryLimit = static_cast<qint16>(model.BetaBuild ? pollRetryLimit * BetaPollRetryFactor : pollRetryLimit);
    RequestMasks& m = model.requests;
    m.InfoRequestMask1 = m.AllRequestMask1 = word1;
    m.InfoRequestMask2 = m.InfoRequestMask3 = m.InfoRequestMask4 = m.InfoRequestMask5 = 0;
    m.AllRequestMask2 = m.AllRequestMask3 = m.AllRequestMask4 = m.AllRequestMask5 = 0;
}

void DropFamilyUnit(Model& model, Ports& io, const QString& family) {
    const QByteArray& buffer = model.SwitcherRxBuffer;
    if (buffer.isEmpty()) return;
    const uint8_t first = static_cast<uint8_t>(buffer[0]);
    if (!IsHighBitSet(first)) {
        qsizetype n = 1;
        while (n < buffer.size() && !IsHighBitSet(static_cast<uint8_t>(buffer[n]))) ++n;
        TakeSwitcherBytes(model, io, n);
        LogDropped(io, family, QStringLiteral("Fragment"), n);
        return;
    }
    const QString what = QStringLiteral("Message 0x") + HexByte(first);
    if (IsLoneByte(first)) {
        TakeSwitcherBytes(model, io, 1);
        LogDropped(io, family, what, 1);
        return;
    }
    const qint32 end = FindEndOfMessage(buffer);
    if (end > 0) {
        TakeSwitcherBytes(model, io, end);
        LogDropped(io, family, what, end);
        return;
    }
    if (buffer.size() > kFamilyBufferLimit) {
        const qsizetype n = buffer.size();
        model.SwitcherRxBuffer = QByteArray();
        LogDropped(io, family, QStringLiteral("Incomplete ") + what, n);
    }
}

void NoteFamilyNotSupported(Ports& io, bool& logged, const QString& family, const char* sender) {
    if (logged) return;
    logged = true;
    io.log.WriteErrorLog(
                  QStringLiteral("Switcher Family Not Supported Yet - Nothing Sent (") + QLatin1String(sender) +
                      QLatin1Char(')'),
                  0, Location(family));
}
