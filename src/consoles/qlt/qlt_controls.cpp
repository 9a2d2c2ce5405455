/*
 * Carries out the console commands for links, transitions, takes, gains, channel actions, label
 * overrides, sums, optos and the expanded inquiry. Every handler runs its body inside QLTHandle,
 * where a false result or a raised error leads to the error answer, so a body replies and logs
 * only on its success path. A body reads fields at fixed positions, checks them against the
 * switcher picture in the model, then calls the switcher family's commands or console controls.
 * Command fields count channels from 1 while the model and the family count from 0, so numbers
 * lose one on the way in and regain it in answers.
 */
#include "consoles/qlt/qlt_controls.h"

#include <algorithm>

#include "base/runtime_error.h"
#include "consoles/qlt/qlt_fields.h"
#include "consoles/qlt/qlt_notices.h"
#include "consoles/qlt/qlt_protocol.h"
#include "consoles/qlt/qlt_record.h"
#include "model/family/console_controls.h"
#include "model/family/switcher_commands.h"
#include "model/messages/takes.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/switcher_family.h"

namespace {

// Shared by the trap around ProcessQLTSum and by its own refusals, so a refused sum and a failed
// one are logged under the same heading.
const QString kSumWhere = QStringLiteral("Error Processing QLT Sum");
const QString kSumCategory = QStringLiteral("QLT Error");

constexpr int kNone = 0x3FFF;        // absent second channel or fade
constexpr int kConsoleOrigin = 127;  // origin byte of console channel commands
constexpr int kAllConsoles = 999;
constexpr int kAllChannels = 9999;
constexpr int kMaxGain = 2048;
// 16383. The options field has five digits, so 16384 to 32767 is refused by the range check, while
// anything larger already raises "Overflow" inside QLTDecimal.
constexpr int kMaxTakeOptions = 0x3FFF;
constexpr int kOptoKind = 30;

bool between(int v, int low, int high) { return v >= low && v <= high; }

// Rebuilds the command for the log: a readable prefix stands in for the control byte and the fixed
// digits after it, and the rest is copied from position from (counted from 1) for count bytes, or
// to the end when count is -1.
QString typed(const QByteArray& command, const char* prefix, int from, int count = -1) {
    return QString::fromLatin1(prefix) + QString::fromLatin1(command.mid(from - 1, count));
}

// The common frame of the switcher controls: the switcher must take them
// and the stretch from first to last must be digits.
bool controlsAccepted(Ports& io, const QByteArray& command, int first, int last) {
    // The family is asked first, so on a switcher without console controls the digits are not
    // looked at and no verification error is logged.
    return io.family().consoleControls().TakesConsoleControls() && QLTFieldIsNumeric(io, command, first, last);
}

// Console and channel of ^Z20 and ^Z21, 0-based; 999 and 9999 (all) kept.
// False when outside the switcher.
bool consoleAndChannel(const Model& model, int consoleField, int channelField, int& console, int& channel) {
    // The "all" values must be recognised before the subtraction, otherwise 999 would turn into
    // console 998 and 9999 into channel 9998. A field of 0 becomes -1 and fails the range check
    // below; channel field 12 becomes 11.
    console = consoleField == kAllConsoles ? kAllConsoles : consoleField - 1;
    channel = channelField == kAllChannels ? kAllChannels : channelField - 1;
    return (channel == kAllChannels || between(channel, 0, model.state.InputCount - 1)) &&
           (console == kAllConsoles || between(console, 0, 256));
}

// Label bytes from a console reach the switcher frame and the log as
// printable ASCII: anything else becomes a space.
QString printableLabel(const QByteArray& bytes) {
    QByteArray out = bytes;
    // Works whether char is signed or not: a byte from 0x80 up is either negative, and so below
    // 0x20, or above 0x7E. The length stays the same because bytes are replaced, not removed.
    for (char& c : out)
        if (c < 0x20 || c > 0x7E) c = ' ';
    return QString::fromLatin1(out);
}

// Common body of the short and the extended opto command, which differ only in where their fields
// lie. Optos are switched through the ordinary take path, with the opto number in the input's
// place, output 0 and an opto operation word. An action other than 0, 1 or 9 is refused before
// anything is sent, answered or logged.
bool runOpto(Model& model, Ports& io, int slot, int action, int opto) {
    const StatePicture& s = model.state;
    // Opto numbers up to one past the inputs pass on to the switcher; a state
    // inquiry beyond the opto table ends in the handler's error line.
    if (opto < 1 || opto > s.InputCount + 1) return false;
    QString text;
    if (action == 0 || action == 1) {
        const int operation = action == 0 ? opOptoOff : opOptoOn;
        // Asked before Take so that numbers the take message cannot hold are refused and not sent.
        if (!io.family().commands().TakeFits(opto - 1, 0, operation, kTakeNoGain)) return false;
        io.family().commands().Take(model, io, opto - 1, 0, operation, kTakeNoGain);
        text = (action == 0 ? QStringLiteral("Opto Off: ") : QStringLiteral("Opto On: ")) +
               QString::fromLatin1(QLTNumber(opto, 3));
    } else if (action == 9) {
        // The state goes out as a notice to each open connection whose tally mode admits it, not
        // just to the one that asked. A console in tally mode 0 or 8 therefore gets the "OK" but
        // no state line.
        SendQLTOptoRelayState(model, io, kOptoKind, opto - 1, checkedAt(s.OptoConfigTable, opto - 1).State);
        text = QStringLiteral("Opto Inquiry: ") + QString::fromLatin1(QLTNumber(opto, 4));
    } else {
        return false;
    }
    QLTReplyOK(model, io, slot);
    QLTLogCommand(model, io, slot, text);
    return true;
}

}  // namespace

// Position 2 holds the kind, 3 and 4 the mode, 5 to 8 the channel. With the digits 0 03 0012 the
// call is LinksFrom for channel 11, table 10 and the single value 3; kind 1 would select table 20.
void ProcessQLTLink(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, QStringLiteral("Error Processing Link Command"), kMessageError, true, [&] {
        // A command that is nothing but its control byte passes this test, because an empty
        // stretch counts as digits. Reading position 2 then raises, which QLTHandle turns into the
        // error answer.
        if (!controlsAccepted(io, command, 2, 999)) return false;
        const int kind = QLTByte(command, 2) - '0';
        const int mode = QLTDecimal(command, 3, 2);
        const int channel = QLTDecimal(command, 5, 4);
        const StatePicture& s = model.state;
        if (kind != 0 && kind != 1) return false;
        if (mode > 3) return false;
        // An input link must lie within both the input and the output count; an output link is
        // held to the output count alone.
        if (kind == 0 ? !(between(channel, 1, s.InputCount) && channel <= s.OutputCount)
                      : !between(channel, 1, s.OutputCount))
            return false;
        io.family().consoleControls().LinksFrom(model, io, channel - 1, kind == 0 ? 10 : 20,
                                                {static_cast<qint16>(mode)});
        QLTReplyOK(model, io, slot);
        QLTLogCommand(model, io, slot, typed(command, "^L", 2));
        return true;
    });
}

// Only the output is range-checked here. Type and fade times go to TransitionControl as read, and
// its false result refuses the command. The digits 1 05 10 0007 give type 1, fade-in 5, fade-out
// 10 and output index 6.
void ProcessQLTTransition(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, QStringLiteral("Error Processing Transition Command"), kMessageError, true, [&] {
        if (!controlsAccepted(io, command, 2, 999)) return false;
        const int type = QLTByte(command, 2) - '0';
        const int fadeIn = QLTDecimal(command, 3, 2);
        const int fadeOut = QLTDecimal(command, 5, 2);
        const int output = QLTDecimal(command, 7, 4);
        if (!between(output, 1, model.state.OutputCount)) return false;
        if (!io.family().consoleControls().TransitionControl(model, io, type, fadeIn, fadeOut, output - 1))
            return false;
        QLTReplyOK(model, io, slot);
        QLTLogCommand(model, io, slot, typed(command, "^Q", 2));
        return true;
    });
}

// Input is at positions 4 to 7, output at 8 to 11, gain at 12 to 15 and options at 16 to 20.
// Options 00036 is 0x24, which has both tested bits set, so the input must then be a real one;
// with neither bit set, an input of 0000 gets past the range check and goes on as -1.
void ProcessQLTEnhancedTake(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, QStringLiteral("Error Processing Take Command"), kMessageError, true, [&] {
        if (!controlsAccepted(io, command, 4, 999)) return false;
        const int input = QLTDecimal(command, 4, 4);
        const int output = QLTDecimal(command, 8, 4);
        const int gain = QLTDecimal(command, 12, 4);
        const int options = QLTDecimal(command, 16, 5);
        const StatePicture& s = model.state;
        // Only take options that route a source use the input.
        if ((options & 0x04 || options & 0x20) && !between(input, 1, s.InputCount)) return false;
        if (!between(output, 1, s.OutputCount) || !between(gain, 0, kMaxGain) || !between(options, 0, kMaxTakeOptions))
            return false;
        // The last gate before sending: it sees exactly the values that Take will get, including
        // an input that was not range-checked above.
        if (!io.family().commands().TakeFits(input - 1, output - 1, options, gain)) return false;
        io.family().commands().Take(model, io, input - 1, output - 1, options, gain);
        QLTReplyOK(model, io, slot);
        QLTLogCommand(model, io, slot, typed(command, "^Z00", 4));
        return true;
    });
}

// The stage decides which fields matter. Stage 1 needs just the input, stages 10 and 11 need input
// and output, and the others need just the output. The fade time is passed on for stages 11 and 16
// only, and fields a stage does not use are replaced by kNone.
void ProcessQLTGain(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, QStringLiteral("Error Processing Gain Command"), kMessageError, true, [&] {
        if (!controlsAccepted(io, command, 4, 999)) return false;
        const int input = QLTDecimal(command, 4, 4);
        const int output = QLTDecimal(command, 8, 4);
        const int gain = QLTDecimal(command, 12, 4);
        const int fade = QLTDecimal(command, 16, 2);
        const int stage = QLTDecimal(command, 18, 2);
        const StatePicture& s = model.state;
        if ((stage == 1 || stage == 10 || stage == 11) && !between(input, 1, s.InputCount)) return false;
        if (stage != 1 && !between(output, 1, s.OutputCount)) return false;
        if (!between(gain, 0, kMaxGain) || !between(fade, 0, 99) || !between(stage, 0, 99)) return false;
        bool sent = true;
        // The first channel argument is the input for stage 1 and the output for the other stages
        // sent here; stages 10 and 11 add the input as the second channel. Swapping them would
        // address another channel.
        switch (stage) {
        case 1: sent = io.family().consoleControls().Gain(model, io, stage, gain, input - 1, kNone, kNone); break;
        case 3:
        case 15: sent = io.family().consoleControls().Gain(model, io, stage, gain, output - 1, kNone, kNone); break;
        case 10: sent = io.family().consoleControls().Gain(model, io, stage, gain, output - 1, input - 1, kNone); break;
        case 11: sent = io.family().consoleControls().Gain(model, io, stage, gain, output - 1, input - 1, fade); break;
        case 16: sent = io.family().consoleControls().Gain(model, io, stage, gain, output - 1, kNone, fade); break;
        default: break;  // a stage the switcher has no message for: nothing to send
        }
        if (!sent) return false;
        QLTReplyOK(model, io, slot);
        QLTLogCommand(model, io, slot, typed(command, "^Z10", 4));
        return true;
    });
}

// Position 4 is the action, 5 to 7 the console and 8 to 11 the channel. The digits 1 005 0012 give
// action 1, console index 4 and channel index 11.
void ProcessQLTConsoleCommand(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, QStringLiteral("Error Processing Gain Command"), kMessageError, true, [&] {
        // Refusals are written to the error log only for a connection that has its replies on; the
        // false result goes back to QLTHandle either way.
        auto refuse = [&] {
            if (QLTSettings(model, slot).Replies)
                io.log.LogCondition(QString(), QStringLiteral("Invalide Channel control messgae"));
            return false;
        };
        if (!controlsAccepted(io, command, 4, 999)) return refuse();
        const int action = QLTByte(command, 4) - '0';
        int console = 0;
        int channel = 0;
        if (!consoleAndChannel(model, QLTDecimal(command, 5, 3), QLTDecimal(command, 8, 4), console, channel) ||
            !between(action, 0, 9))
            return refuse();
        // The answer and the log line come before the command, as consoles
        // expect the "OK" ahead of the channel notice it causes.
        QLTReplyOK(model, io, slot);
        QLTLogCommand(model, io, slot, typed(command, "^Z20", 4));
        io.family().consoleControls().ChannelOnOff(model, io, channel, action, kConsoleOrigin, console);
        return true;
    });
}

// Only positions 4 to 10 must be digits, since the label that starts at position 11 is free text.
// Missing label bytes are no error: the label is then shorter than eight characters, or empty.
void ProcessQLTLabelOverride(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, QStringLiteral("Error Processing Channel Alpha Command"), kMessageError, true, [&] {
        if (!controlsAccepted(io, command, 4, 10)) return false;
        int console = 0;
        int channel = 0;
        if (!consoleAndChannel(model, QLTDecimal(command, 4, 3), QLTDecimal(command, 7, 4), console, channel))
            return false;
        const QString label = printableLabel(command.mid(10, 8));
        if (!io.family().consoleControls().LabelOverride(model, io, 0, channel, kConsoleOrigin, console, label))
            return false;
        QLTReplyOK(model, io, slot);
        // Copies just the seven digits of console and channel and appends the cleaned label, so
        // raw label bytes do not reach the log.
        QLTLogCommand(model, io, slot, typed(command, "^Z21", 4, 7) + label);
        return true;
    });
}

// The fields are checked for range before the family is asked whether it takes console controls. A
// bad field is therefore logged on any switcher, while a well-formed sum on a switcher without
// those controls is refused without a log line.
void ProcessQLTSum(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, kSumWhere, kSumCategory, true, [&] {
        const int priority = QLTByte(command, 4) - '0';
        const int on = QLTByte(command, 5) - '0';
        const int input = QLTDecimal(command, 6, 4);
        const int output = QLTDecimal(command, 10, 4);
        const StatePicture& s = model.state;
        auto refuse = [&] {
            io.log.LogCondition(kSumWhere, kSumCategory);
            return false;
        };
        if (input > s.InputCount || !between(output, 1, s.OutputCount)) return refuse();
        // Input 0000 is no input: the take message cannot carry it.
        if (input < 1) RaiseRuntimeError(kErrSubscript);
        int word = 0;
        QString name;
        // Priority and on/off together pick the operation word. Other values, such as priority 2
        // or a non-digit byte, fall through to the refusal.
        if (priority == 0 && on == 0) {
            word = opSumOff;
            name = QStringLiteral("Sum Off");
        } else if (priority == 1 && on == 0) {
            word = opPrioritySumOff;
            name = QStringLiteral("Priority Sum Off");
        } else if (priority == 0 && on == 1) {
            word = opSumOn;
            name = QStringLiteral("Sum On");
        } else if (priority == 1 && on == 1) {
            word = opPrioritySumOn;
            name = QStringLiteral("Priority Sum On");
        } else {
            return refuse();
        }
        // Input 5 to output 12 with sum on is logged as "Sum On - In:005-->Out:012"; the output
        // half is added once the take has been handed over.
        const QString text = name + QStringLiteral(" - In:") + QString::fromLatin1(QLTNumber(input, 3));
        if (!io.family().consoleControls().TakesConsoleControls()) return false;
        if (!io.family().commands().TakeFits(input - 1, output - 1, word, kTakeNoGain)) return false;
        io.family().commands().Take(model, io, input - 1, output - 1, word, kTakeNoGain);
        QLTLogCommand(model, io, slot, text + QStringLiteral("-->Out:") + QString::fromLatin1(QLTNumber(output, 3)));
        QLTReplyOK(model, io, slot);
        return true;
    });
}

// Action at position 2 and a three-digit number at 3 to 5. There is no test for console controls,
// because optos go through the take commands that each family has.
void ProcessQLTOpto(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, QStringLiteral("Error Processing Opto Command"), kMessageError, true,
              [&] { return runOpto(model, io, slot, QLTByte(command, 2) - '0', QLTDecimal(command, 3, 3)); });
}

// Position 2 holds the command letter here, so the action moves to position 3 and the number
// widens to positions 4 to 7, which allows optos above 999.
void ProcessQLTExtOpto(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, QStringLiteral("Error Processing Opto Command"), kMessageError, true,
              [&] { return runOpto(model, io, slot, QLTByte(command, 3) - '0', QLTDecimal(command, 4, 4)); });
}

// Answers with one line built from the crosspoint record. Output 12 at level 0 with SumCount 3,
// DspCount 1, sources 4 and 6 and DSP source 20 gives "U0012:P0:03:0005,0007,0021".
void ProcessQLTExpandedInquiry(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, QStringLiteral("Error Processing Expanded Inquiry"), kMessageError, true, [&] {
        if (!QLTFieldIsNumeric(io, command, 4, 4)) return false;
        const int output = QLTDecimal(command, 4, 4);
        if (!between(output, 1, model.state.OutputCount)) return false;
        const CrosspointRecord& r = checkedAt(model.state.CrosspointMap, output - 1);
        QByteArray line = 'U' + QLTNumber(output, 4) + ":P" + QByteArray::number(r.PriorityLevel) + ':' +
                          QLTNumber(r.SumCount, 2) + ':';
        // SumCount includes the DSP entries, so the plain ones are the difference. The clamps keep
        // both loops inside their arrays even if the stored counts are negative or too large.
        const int plain = std::clamp(r.SumCount - r.DspCount, 0, kSumEntryCount);
        const int dsp = std::clamp(static_cast<int>(r.DspCount), 0, kDspEntryCount);
        for (int i = 0; i < plain; ++i) line += QLTNumber(r.Source[static_cast<size_t>(i)] + 1, 4) + ',';
        for (int i = 0; i < dsp; ++i) line += QLTNumber(r.DspSource[static_cast<size_t>(i)] + 1, 4) + ',';
        // Each source leaves a comma behind it, so the last one is dropped. An output without
        // sources ends in ':' and is left as it is.
        if (line.endsWith(',')) line.chop(1);
        SendQLTText(model, io, slot, line + kQltLineEnd);  // whatever the reply setting
        QLTLogCommand(model, io, slot, QStringLiteral("^Z50") + QString::fromLatin1(QLTNumber(output, 4)));
        return true;
    });
}
