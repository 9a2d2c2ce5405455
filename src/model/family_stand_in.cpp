/*
 * Keeps the server running for a family whose messages are not decoded. Set-up sizes the state
 * picture from the profile; received bytes are then cut into units, and each is removed from the
 * shared receive buffer and logged. One call drops at most one unit, so draining the buffer takes
 * repeated calls. Commands all end in one error-log line, held back afterwards by a flag kept in
 * the model.
 */
#include "model/family_stand_in.h"

#include "base/bytes.h"
#include "base/frame_cutter.h"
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

// Bytes that are a whole message by themselves; the cutter must not wait for an end byte after
// them.
bool IsLoneByte(uint8_t b) { return b == kEndOfMessage || (b >= msgNotReady && b <= msgPoll); }

}  // namespace

void SetupFamilyState(Model& model, int channels, int pollRetryLimit, quint32 word1) {
    StatePicture& s = model.state;
    s.InputCount = s.OutputCount = static_cast<qint16>(channels);
    s.OptoCount = s.RelayCount = 0;
    // Comes after the counts, which give the tables their size.
    ResizeTolvexTables(model);
    // The product must fit 16 bits: with a factor of 100, 327 gives 32700, but 328 would give
    // 32800, past 32767.
    s.PollRetryLimit = static_cast<qint16>(model.BetaBuild ? pollRetryLimit * kBetaPollRetryFactor : pollRetryLimit);
    RequestMasks& m = model.requests;
    m.InfoRequestMask1 = m.AllRequestMask1 = word1;
    m.InfoRequestMask2 = m.InfoRequestMask3 = m.InfoRequestMask4 = m.InfoRequestMask5 = 0;
    m.AllRequestMask2 = m.AllRequestMask3 = m.AllRequestMask4 = m.AllRequestMask5 = 0;
}

void DropFamilyUnit(Model& model, Ports& io, const QString& family) {
    const QByteArray& buffer = model.SwitcherRxBuffer;
    const Unit unit = NextUnit(buffer, CutRules{&IsLoneByte, false});
    switch (unit.kind) {
    case UnitKind::Empty: return;
    case UnitKind::Fragment:
        TakeSwitcherBytes(model, io, unit.length);
        LogDropped(io, family, QStringLiteral("Fragment"), unit.length);
        return;
    case UnitKind::Single:
    case UnitKind::Frame: {
        // Built before the bytes are taken: buffer refers to the live receive buffer, whose first
        // byte then belongs to the next unit or is gone.
        const QString what = QStringLiteral("Message 0x") + HexByte(static_cast<uint8_t>(buffer[0]));
        TakeSwitcherBytes(model, io, unit.length);
        LogDropped(io, family, what, unit.length);
        return;
    }
    case UnitKind::Incomplete:
        if (buffer.size() > kFamilyBufferLimit) {
            const QString what = QStringLiteral("Message 0x") + HexByte(static_cast<uint8_t>(buffer[0]));
            // Read before the emptying, as buffer would report 0 afterwards.
            const qsizetype n = buffer.size();
            model.SwitcherRxBuffer = QByteArray();
            LogDropped(io, family, QStringLiteral("Incomplete ") + what, n);
        }
        return;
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

// ---- The stand-in family ----------------------------------------------------------

void StandInFamily::SetupState(Model& model) {
    SetupFamilyState(model, profile_.channels, profile_.pollRetryLimit, profile_.word1);
}

void StandInFamily::BuildDemoSystem(Model& model, Ports& io) {
    SwitcherFamily::BuildDemoSystem(model, io);
    for (CrosspointRecord& x : model.state.CrosspointMap) {  // every output fed from input 1
        // Sources count from 0, so 0 is input 1; SumCount 1 makes it the only source in use.
        x.Source[0] = 0;
        x.SumCount = 1;
    }
}

void StandInFamily::DecodeSwitcherMessage(Model& model, Ports& io) {
    DropFamilyUnit(model, io, QString::fromLatin1(profile_.name));
}

void StandInFamily::NotSupported(Model& model, Ports& io, const char* what) {
    const QByteArray sender = QByteArray("Send") + profile_.name + what;
    // The profile picks which flag of the model is used, so all commands of the family share one
    // line, naming whichever sender came first.
    NoteFamilyNotSupported(io, model.*profile_.logged, QString::fromLatin1(profile_.name), sender.constData());
}
