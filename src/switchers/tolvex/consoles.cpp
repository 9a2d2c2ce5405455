// The consoles the switcher drives: their configuration records (0xDA),
// their channel events (0xD6) and the mix-minus connections made for them
// (0xCF).
#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/messages/console_messages.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "switchers/tolvex/data_walk.h"
#include "switchers/tolvex/decoder_skeleton.h"
#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/frame_reader.h"
#include "switchers/tolvex/labels.h"

namespace {

// ---- Console configuration ---------------------------------------------------

// The consoles a message may write: 0 to 255 (the table's record 256 is
// never written by the switcher).
constexpr int kWritableConsoles = kNoConsoleFrom;
constexpr int kLastConsole = kConsoleConfigCount - 1;

// A field's value as it is kept: accepted as read, or reported and replaced.
int Checked(TolvexDecoding& d, ConsoleFieldRange accepts, const char* text, int console, int value) {
    if (ConsoleFieldAccepts(accepts, value)) return value;
    d.invalidField(QString::fromLatin1(text), static_cast<qint64>(console) + 1, value);
    return ConsoleFieldReplacement(accepts);
}

// ---- Mix-minus ----------------------------------------------------------------

enum MixMinusMode : int {
    kMmEstablished = 5,
    kMmFailedInUse = 6,
    kMmFailedNoResources = 7,
    kMmReleased = 10,
};
constexpr int kMmStateEstablished = 2;

struct MixMinusEntry {
    int mode = 0;
    int console = 0;
    int id = 0;
    int source = 0;
    int master = 0;
    int output = 0;
    int aux = 0;
};

QString ModeLine(int mode) {
    switch (mode) {
    case kMmEstablished: return QStringLiteral("Mix-Minus Established: ");
    case kMmFailedInUse: return QStringLiteral("Mix-Minus Failed - In use");
    case kMmFailedNoResources: return QStringLiteral("Mix-Minus Failed - No Resources");
    case kMmReleased: return QStringLiteral("Mix-Minus Released:");
    default: return QStringLiteral("Received Unknown Mix-Minus Control");
    }
}

// Who holds the source of a refused mix-minus, as the table stood before
// this message: the first output whose mix-minus source it is.
QString InUseLine(const StatePicture& s, int source) {
    QString line = QStringLiteral("     In Use: ");
    const int outputs = std::min<int>(s.OutputCount, static_cast<int>(s.OutputChannelTable.size()));
    for (int o = 0; o < outputs; ++o) {
        const OutputChannelRecord& c = s.OutputChannelTable[static_cast<size_t>(o)];
        if (c.MmSource != source) continue;
        line += QStringLiteral(" Cnsl:") + OneBased(c.MmConsole, 3) + QStringLiteral(", ID:") +
                QString::number(c.MmId) + QStringLiteral(", Mstr:") + OneBased(c.MmMaster, 4);
        break;
    }
    return line;
}

void ClearMixMinus(OutputChannelRecord& c, bool extraToo) {
    c.MmState = 0;
    c.MmSource = c.MmMaster = c.MmConsole = c.MmId = c.MmAux = kReserved14;
    if (extraToo) c.MmExtra = kReserved14;
}

void Establish(OutputChannelRecord& c, const MixMinusEntry& e) {
    c.MmState = kMmStateEstablished;
    c.MmMaster = static_cast<qint16>(e.master);
    c.MmConsole = static_cast<qint16>(e.console);
    c.MmId = static_cast<qint16>(e.id);
    c.MmSource = static_cast<qint16>(e.source);
    c.MmAux = static_cast<qint16>(e.aux);
}

}  // namespace

void DecodeTolvexConsoleConfig(Model& model, Ports& io, const QByteArray& message) {
    const TolvexMessageEntry& entry = TolvexEntryOf(message);
    // clang-format off
    const TolvexDecoderRow decoderRow{"Console Configuration", entry.request, ReRequest::WhenNotOutstanding,
                                 ForwardRuleOf(entry), "Error Receiving Console Configuration",
                                 "Switcher Message Error"};
    // clang-format on
    RunTolvexDecoder(model, io, message, decoderRow, [&](TolvexDecoding& d) {
        const FrameReader r = d.reader();
        const int n = r.u14(2);
        const int first = r.u14(4);
        const int words = r.byte(6);
        const int byteFields = r.byte(7);
        const qint64 recordBytes = 2 * static_cast<qint64>(words) + 2 * static_cast<qint64>(byteFields);
        const qint64 expected = 10 + n * recordBytes;

        // The records must be there before the work list is sized by them; a
        // message shorter than its header says fails like a read past its end.
        DataWalk walk(r, 8);
        walk.need(n * recordBytes);
        std::vector<ConsoleConfigRecord> work(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            const int console = first + k;
            ConsoleConfigRecord& rec = work[static_cast<size_t>(k)];
            // A record carries the first `words` words and then the first
            // `byteFields` byte fields; fields beyond the known ones are skipped.
            const int wordsAt = walk.pos();
            const int bytesAt = wordsAt + 2 * words;
            for (int w = 0; w < words && w < kConsoleRecordWords; ++w) {
                const ConsoleWordField& f = ConsoleRecordWords()[static_cast<size_t>(w)];
                f.at(rec) = static_cast<qint16>(Checked(d, f.accepts, f.invalidText, console, r.u14(wordsAt + 2 * w)));
            }
            for (int b = 0; b < byteFields && b < kConsoleRecordByteFields; ++b) {
                const ConsoleByteField& f = ConsoleRecordByteFields()[static_cast<size_t>(b)];
                f.at(rec) = static_cast<quint8>(Checked(d, f.accepts, f.invalidText, console, r.u14(bytesAt + 2 * b)));
            }
            walk.skip(recordBytes);
        }

        if (!d.lengthIs(expected)) return;
        if (first > kLastConsole) RaiseRuntimeError(kErrSubscript);

        const int count = first + n > kWritableConsoles ? kWritableConsoles - first : n;
        StatePicture& s = model.state;
        for (int k = 0; k < count; ++k) checkedAt(s.ConsoleConfigTable, first + k) = work[static_cast<size_t>(k)];
        d.event(QString::number(count) + QStringLiteral(" Console Configurations"));
        d.received();
    });
}

void DecodeTolvexChannelOnOff(Model& model, Ports& io, const QByteArray& message) {
    const QString name = QStringLiteral("Channel On Off");
    trap(io.log, QStringLiteral("Error Receiving Channel On Off"), kSwitcherMessageError, [&] {
        if (!ChecksumPasses(model, io, message, name, kNoRequestCode, ReRequest::None)) return;
        const FrameReader r(io.log, message);
        if (r.byte(2) != kChannelEventsOrigin && !model.settings.DemoMode) return;
        io.clients.PassOn(message, ForwardRuleOf(TolvexEntryOf(message)));

        // Each event is told and logged as it is read; a message cut short
        // ends with the runtime-error line after the events it holds.
        const int n = TellChannelEvents(model, io, r, [&](const QString& text) { io.log.LogSwitcherEvent(text); });
        LengthIs(io, message, 5 * static_cast<qint64>(n) + 6, name);
    });
}

void DecodeTolvexMixMinusControl(Model& model, Ports& io, const QByteArray& message) {
    const QString location = QStringLiteral("Mix Minus Control");
    trap(io.log, QStringLiteral("Error Receiving Mix-Minus Control"), kSwitcherMessageError, [&] {
        if (!ChecksumPasses(model, io, message, QStringLiteral("Mix-Minus Control"), kNoRequestCode, ReRequest::None))
            return;
        const TolvexMessageEntry& entry = TolvexEntryOf(message);
        io.clients.PassOn(message, ForwardRuleOf(entry));

        const FrameReader r(io.log, message);
        const int subType = r.byte(2);
        const bool fullList = subType == 1;
        const int n = r.u14(4);
        StatePicture& s = model.state;

        // Every entry takes at least its six words: the count must fit the
        // frame before the work list is sized by it.
        DataWalk walk(r, 6);
        walk.need(12 * static_cast<qint64>(n));
        std::vector<MixMinusEntry> entries(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            MixMinusEntry& e = entries[static_cast<size_t>(k)];
            if (!fullList) e.mode = walk.byte();
            e.console = walk.u14();
            e.id = walk.u14();
            e.source = walk.u14();
            e.master = walk.u14();
            e.output = walk.u14();
            e.aux = walk.u14();
            if (!fullList && e.mode == kMmFailedInUse) {
                walk.skip(2);
                const int length = walk.byte();
                CheckedLabel(io, walk.bytes(length), k + 1, location, QStringLiteral("Invalid Character in Alpha - "));
            }
            if (subType == 0) {
                io.log.LogSwitcherEvent(ModeLine(e.mode));
                io.log.LogSwitcherEvent(QStringLiteral("     Src:") + OneBased(e.source, 4) +
                                        QStringLiteral(", Cnsl:") + OneBased(e.console, 3) + QStringLiteral(", ID:") +
                                        QString::number(e.id) + QStringLiteral(", Mstr:") + OneBased(e.master, 4));
                if (e.mode == kMmFailedInUse) io.log.LogSwitcherEvent(InUseLine(s, e.source));
            }
        }
        if (!LengthIs(io, message, static_cast<qint64>(walk.pos()) + 2, location)) return;

        // Every output named must exist before anything changes, so a bad
        // entry never leaves a list half applied.
        for (const MixMinusEntry& e : entries)
            if ((fullList || e.mode == kMmEstablished || e.mode == kMmReleased) &&
                (e.output >= s.OutputCount || e.output >= static_cast<int>(s.OutputChannelTable.size())))
                RaiseRuntimeError(kErrSubscript);
        if (fullList) {
            const int outputs = std::min<int>(s.OutputCount, static_cast<int>(s.OutputChannelTable.size()));
            for (int o = 0; o < outputs; ++o) ClearMixMinus(s.OutputChannelTable[static_cast<size_t>(o)], true);
            for (const MixMinusEntry& e : entries) Establish(checkedAt(s.OutputChannelTable, e.output), e);
        } else if (subType == 0) {
            for (const MixMinusEntry& e : entries) {
                if (e.mode == kMmEstablished) Establish(checkedAt(s.OutputChannelTable, e.output), e);
                if (e.mode == kMmReleased) ClearMixMinus(checkedAt(s.OutputChannelTable, e.output), false);
            }
        }

        // The full list reaches restoring clients as it arrives; marking them
        // would make the poll cycle ask the switcher for it again and again.
        ClearRequest(model.requests, entry.request);
        if (fullList) io.log.LogSwitcherEvent(QStringLiteral("Received %1 Mix-Minus Control").arg(n));
    });
}
