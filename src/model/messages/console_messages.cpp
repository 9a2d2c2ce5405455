/*
 * Turns console messages into event texts and restore data, and describes the fields of a console
 * configuration record as tables. Channel events are read from the frame one at a time, passed to
 * the event follower and then logged as text. For configuration records, each table entry joins a
 * field's accessor to a range; ConsoleFieldAccepts tests a value against that range and
 * ConsoleFieldReplacement gives the value to store instead of a refused one.
 */
#include "model/messages/console_messages.h"

#include <array>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/state_picture.h"

QString OneBased(int number, int digits) {
    // Widened before adding 1, so the largest int does not overflow. The digits are a minimum
    // width: a longer number is not cut.
    return QStringLiteral("%1").arg(static_cast<qint64>(number) + 1, digits, 10, QLatin1Char('0'));
}

QString ChannelEventText(int channel, int console, int state) {
    // Indexed by the state number, so the order is fixed by the protocol. Each text brings its own
    // leading space.
    static const std::array<const char*, 6> kStateTexts{" Off", " On", " Cue Off", " Cue On", " Cough Off", " Cough"};
    QString text = QStringLiteral("Channel ") + OneBased(channel, 4);
    if (console < kNoConsoleFrom) text += QStringLiteral(", Console ") + OneBased(console, 3);
    if (state >= 0 && state < static_cast<int>(kStateTexts.size()))
        text += QLatin1String(kStateTexts[static_cast<size_t>(state)]);
    return text;
}

int TellChannelEvents(Model& model, Ports& io, const FrameReader& r,
                      const std::function<void(const QString&)>& logLine) {
    const int n = r.byte(3);
    for (int k = 0; k < n; ++k) {
        // Events are 5 bytes apart: channel in two, console in two, state in one. Event 2 starts
        // at byte 14, with its console at 16 and its state at 18.
        const int at = 4 + 5 * k;
        const int channel = r.u14(at);
        const int console = r.u14(at + 2);
        // All three fields are read before anyone is told, so an event cut short is not passed on
        // in part.
        const int state = r.byte(at + 4);
        io.events.ChannelOnOffChanged(model, io, channel, console, state);
        logLine(ChannelEventText(channel, console, state));
    }
    return n;
}

QByteArray ShowRestoreData(QByteArray saved) {
    // Byte 2 must exist before the sub-type is read. The message is taken by value, so the changes
    // below do not touch the caller's copy.
    if (saved.size() < 3) RaiseRuntimeError(kErrSubscript);
    const int subType = static_cast<uint8_t>(saved[2]);
    if (subType != kShowSaveData && subType != kShowSaveData2) return saved;
    saved[2] = static_cast<char>(subType + 10);
    const qsizetype checksumAt = saved.size() - 2;
    // The checksum is a sum kept to 7 bits, so raising one byte by 10 raises it by 10 modulo 128:
    // 0x7A becomes 0x04.
    saved[checksumAt] = static_cast<char>((static_cast<uint8_t>(saved[checksumAt]) + 10) & 0x7F);
    return saved;
}

namespace {

constexpr int kHighestLocation = 256;
constexpr int kHighestChannel = 8196;

}  // namespace

bool ConsoleFieldAccepts(ConsoleFieldRange range, int v) {
    // There is no default, so a compiler can warn when a new range lacks a case. A number outside
    // the enum falls through and is refused.
    switch (range) {
    case ConsoleFieldRange::Any: return true;
    case ConsoleFieldRange::UpTo255: return v >= 0 && v <= 255;
    case ConsoleFieldRange::LocationOrNone: return (v >= 0 && v <= kHighestLocation) || v == kReserved14;
    case ConsoleFieldRange::ChannelOrNone: return (v >= 0 && v <= kHighestChannel) || v == kReserved14;
    case ConsoleFieldRange::ZeroOrNone: return v == 0 || v == kReserved14;
    case ConsoleFieldRange::Percent: return v >= 0 && v <= 100;
    case ConsoleFieldRange::SourceOption: return (v >= 0 && v <= 15) || v == 255;
    case ConsoleFieldRange::ZeroOr255: return v == 0 || v == 255;
    }
    return false;
}

// Each replacement is a value its own range accepts. A new range gets 0 from the default, so it
// needs a case here if it does not accept 0.
int ConsoleFieldReplacement(ConsoleFieldRange range) {
    switch (range) {
    case ConsoleFieldRange::LocationOrNone:
    case ConsoleFieldRange::ChannelOrNone:
    case ConsoleFieldRange::ZeroOrNone: return kReserved14;
    default: return 0;
    }
}

// The lambdas capture nothing, so they convert to the plain function pointers of the tables. They
// return a reference, which lets one entry both read and write its field.
#define WORD(member) [](ConsoleConfigRecord& c) -> qint16& { return c.member; }
#define METER(k) [](ConsoleConfigRecord& c) -> qint16& { return c.Meters[k]; }
#define BYTE(member) [](ConsoleConfigRecord& c) -> quint8& { return c.member; }

// An entry's position is the word's position in the message, so reordering entries would put
// values into the wrong fields. An entry left out still compiles and leaves a null accessor at the
// end of the array; one too many does not compile.
const std::array<ConsoleWordField, kConsoleRecordWords>& ConsoleRecordWords() {
    using R = ConsoleFieldRange;
    static const std::array<ConsoleWordField, kConsoleRecordWords> fields{{
        {WORD(OperationOptions), R::UpTo255, "Invalid console Operation options - Console "},
        {WORD(ConsoleWord), R::Any, ""},
        {WORD(ConsoleLocation), R::LocationOrNone, "Invalid location - Console "},
        {WORD(Mic), R::ChannelOrNone, "Invalid mic - Console "},
        {WORD(Speakers), R::ChannelOrNone, "Invalid speakers - Console "},
        {WORD(TBSource), R::ChannelOrNone, "Invalid TB Source - Console "},
        {WORD(TBBusLocation), R::ChannelOrNone, "Invalid TB Bus location - Console "},
        {WORD(CueSource), R::ChannelOrNone, "Invalid cue source - Console "},
        {WORD(CueBus), R::ChannelOrNone, "Invalid cue bus - Console "},
        {WORD(CueSpeaker), R::ChannelOrNone, "Invalid cue speaker - Console "},
        {WORD(HPSource), R::ChannelOrNone, "Invalid HP source - Console "},
        {WORD(HPOut), R::ChannelOrNone, "Invalid HP Out - Console "},
        {WORD(HPBus), R::ChannelOrNone, "Invalid HP bus - Console "},
        {METER(0), R::ChannelOrNone, "Invalid meter 1 - Console "},
        {METER(1), R::ChannelOrNone, "Invalid meter 2 - Console "},
        {METER(2), R::ChannelOrNone, "Invalid meter 3 - Console "},
        {METER(3), R::ChannelOrNone, "Invalid meter 4 - Console "},
        {METER(4), R::ChannelOrNone, "Invalid meter 5 - Console "},
        {METER(5), R::ChannelOrNone, "Invalid meter 6 - Console "},
        {METER(6), R::ChannelOrNone, "Invalid meter 7 - Console "},
        {METER(7), R::ChannelOrNone, "Invalid meter 8 - Console "},
        {WORD(TimerStart), R::ChannelOrNone, "Invalid timer start - Console "},
        {WORD(TimerStop), R::ChannelOrNone, "Invalid timer stop - Console "},
        {WORD(TimerHold), R::ChannelOrNone, "Invalid timer hold - Console "},
        {WORD(TimerReset), R::ChannelOrNone, "Invalid timer reset - Console "},
        {WORD(TimerExtStart), R::ChannelOrNone, "Invalid timer ext start - Console "},
        {WORD(AuxInt1), R::ZeroOrNone, "Invalid aux int 1 - Console "},
        {WORD(AuxInt2), R::ZeroOrNone, "Invalid aux int 2 - Console "},
        {WORD(AuxInt3), R::ZeroOrNone, "Invalid aux int 3 - Console "},
        {WORD(AuxInt4), R::ZeroOrNone, "Invalid aux int 4 - Console "},
    }};
    return fields;
}

// These fields travel as 14-bit values but are stored in 8 bits, so a value has to be checked
// before it is narrowed: 300 would become 44, which Percent accepts.
const std::array<ConsoleByteField, kConsoleRecordByteFields>& ConsoleRecordByteFields() {
    using R = ConsoleFieldRange;
    static const std::array<ConsoleByteField, kConsoleRecordByteFields> fields{{
        {BYTE(DimValue), R::Percent, "Invalid dim value - Console "},
        {BYTE(SourceOption), R::SourceOption, "Invalid source option - Console "},
        {BYTE(AuxByte2), R::ZeroOr255, "Invalid aux byte 2 - Console "},
        {BYTE(AuxByte3), R::ZeroOr255, "Invalid aux byte 3 - Console "},
        {BYTE(AuxByte4), R::ZeroOr255, "Invalid aux byte 4 - Console "},
    }};
    return fields;
}

#undef WORD
#undef METER
#undef BYTE
