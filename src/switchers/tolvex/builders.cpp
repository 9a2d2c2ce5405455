/*
 * Builds the frames sent to a Tolvex switcher and sends them. The Build functions turn plain
 * values into bytes and raise an error when a checked field is out of range; apart from the poll,
 * the Send functions call them inside a trap, so a bad value is logged and its frame is not sent.
 * Takes, gains, links, transitions, on/off and label overrides can be looped back in demonstration
 * mode, while requests, polls and salvos go straight to the link. Information requests also update
 * the record of what is outstanding.
 */
#include "switchers/tolvex/builders.h"

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "switchers/tolvex/demo_loopback.h"
#include "model/family/request_rules.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/switcher_family.h"

namespace {

const QString kCommandError = QStringLiteral("Switcher Command Error");

// Field checks: a value outside its field would put a byte with bit 7 set
// (a command byte, or the end byte) inside the frame.
int fit14(int v) {
    // 0x3FFF itself passes, so the reserved value kReserved14 can travel in a 14-bit field.
    if (v < 0 || v > 0x3FFF) RaiseRuntimeError(kErrOverflow);
    return v;
}
int fit7(int v) {
    if (v < 0 || v > 0x7F) RaiseRuntimeError(kErrOverflow);
    return v;
}

// Loop-back in demonstration mode, else the switcher link.
void deliver(Model& model, Ports& io, const QByteArray& frame) {
    // A true result means the loop-back has taken the frame, so it must not go to the link as
    // well.
    if (!TolvexDemoLoopback(model, io, frame)) io.switcher.SendToSwitcher(frame);
}

constexpr int kLabelLength = 8;

// The count is written before any entry, so the caller must append exactly n entries afterwards.
FrameBuilder advancedRequestHead(int n) {
    FrameBuilder b(0xCD);
    b.u7(127).u7(0).u14(fit14(n));
    return b;
}

// One entry: the code, with 0x2000 and both parameters when Parameter2 is set.
void appendAdvancedEntry(FrameBuilder& b, const AdvancedRequestEntry& e) {
    const bool withParameters = e.Parameter2 != kRequestParameterNone;
    // The range check follows the addition: code 0x14 with parameters travels as 0x2014, but a
    // code of 0x2000 or more with parameters would reach 0x4000 and raises an overflow.
    b.u14(fit14(e.RequestCode + (withParameters ? 0x2000 : 0)));
    if (withParameters) b.u14(fit14(e.Parameter1)).u14(fit14(e.Parameter2));
}

}  // namespace

// ---- Frames ------------------------------------------------------------------

QByteArray BuildTolvexInfoRequest(quint32 word1, quint32 word2, quint32 word3, int parameter1, int parameter2) {
    FrameBuilder b(msgInfoRequest);
    b.mask28(word1).mask28(word2);
    // Only the low 14 bits of word3 are carried, low seven first: 0x0181 goes out as 1, then 3.
    // Higher bits are dropped without an error.
    b.u7(static_cast<int>(word3 & 0x7F)).u7(static_cast<int>((word3 >> 7) & 0x7F));
    b.u14(fit14(parameter1)).u14(fit14(parameter2));
    return b.finish();
}

QByteArray BuildTolvexTake(int input, int output, int command, int gain) {
    // Commands 0 and 1 carry no input: the caller's value is replaced before the range check, so
    // it cannot cause a failure.
    if (command < 2) input = kReserved14;
    const bool withGain = gain != kReserved14;
    // The flag announces the extra field, so the two must change together. Command 4 with gain 100
    // becomes 0x204 followed by input, output and 100; with gain kReserved14 it stays 4 and the
    // frame ends after the output.
    if (withGain) command |= 0x200;
    FrameBuilder b(0xFE);
    b.u14(fit14(command)).u14(fit14(input)).u14(fit14(output));
    if (withGain) b.u14(fit14(gain));
    return b.finish();
}

QByteArray BuildTolvexSalvoExecute(int salvo) {
    FrameBuilder b(0xEA);
    b.u7(0).u14(fit14(salvo));
    return b.finish();
}

QByteArray BuildTolvexGain(int stage, int gain, int channel, int source, int fade) {
    FrameBuilder b(0xE3);
    b.u7(2).u7(fit7(stage)).u14(1).u14(fit14(channel)).u14(fit14(gain));
    // An absent source or fade is left out, not sent as a placeholder, so the frame length varies.
    // The fade is cut to seven bits instead of being range checked: 200 would travel as 72.
    if (source != kReserved14) b.u14(fit14(source));
    if (fade != kReserved14) b.u7(fade & 0x7F);
    return b.finish();
}

QByteArray BuildTolvexLinks(int first, int linkType, const std::vector<qint16>& values) {
    FrameBuilder b(0xFA);
    b.u7(linkType & 0x7F).u14(fit14(static_cast<int>(values.size()))).u14(fit14(first));
    // Values are masked, not checked, so -1 goes out as 127. An empty list gives a frame with
    // count 0 and no values.
    for (qint16 v : values) b.u7(v & 0x7F);
    return b.finish();
}

QByteArray BuildTolvexTransitionControl(quint8 controlByte, const TransitionRecord& transition, int output) {
    FrameBuilder b(0xD2);
    b.u7(10).u14(1).u14(fit14(output)).u7(4);
    // These four values are range checked, so a type or time above 127 raises an error instead of
    // being shortened.
    b.u7(fit7(controlByte))
        .u7(fit7(transition.TransitionType))
        .u7(fit7(transition.FadeInTime))
        .u7(fit7(transition.FadeOutTime));
    return b.finish();
}

QByteArray BuildTolvexChannelOnOff(int channel, int state, int origin, int console) {
    FrameBuilder b(0xD6);
    b.u7(fit7(origin)).u7(0).u7(1).u14(fit14(channel)).u14(fit14(console)).u7(fit7(state));
    return b.finish();
}

QByteArray BuildTolvexLabelOverride(int kind, int channel, int origin, int console, const QString& label) {
    FrameBuilder b(0xD5);
    b.u7(fit7(origin)).u7(0).u7(1).u7(fit7(kind)).u14(fit14(channel)).u14(fit14(console)).u7(kLabelLength);
    for (int i = 0; i < kLabelLength; ++i) {
        // The field is exactly eight characters: "Mic" is padded with five spaces and a longer
        // label is cut. Characters outside printable ASCII become spaces, which also keeps bit 7
        // clear.
        const char16_t c = i < label.size() ? label[i].unicode() : u' ';
        b.u7(c >= 0x20 && c <= 0x7E ? static_cast<int>(c) : ' ');
    }
    return b.finish();
}

QByteArray BuildTolvexAdvancedInfoRequest(const std::vector<AdvancedRequestEntry>& list, int n) {
    FrameBuilder b = advancedRequestHead(n);
    // n may be smaller than the list, and then only the first n entries are sent; a larger n fails
    // in checkedAt.
    for (int i = 0; i < n; ++i) appendAdvancedEntry(b, checkedAt(list, i));
    return b.finish();
}

// ---- Senders -----------------------------------------------------------------

void SendTolvexInfoRequest(Model& model, Ports& io, const RequestWords& words, int parameter1, int parameter2) {
    trap(io.log, QStringLiteral("Error Sending Info Request"), QStringLiteral("Tolvex Error"), [&] {
        // Sent before it is noted, so a parameter that fails its range check leaves no request
        // marked as outstanding.
        io.switcher.SendToSwitcher(
            BuildTolvexInfoRequest(words.word(1), words.word(2), words.word(3), parameter1, parameter2));
        // The result is the number of entries to send from AdvancedRequestList, or negative when
        // no advanced request is to follow. Zero still sends a frame, with no entries.
        const int advanced =
            NoteInfoRequestSent(model, io.log, io.family().requestRules().ListsVersionGatedCodes(), words);
        // A request for everything: words 4 and 5 travel as an advanced request.
        if (advanced >= 0) SendTolvexAdvancedInfoRequest(model, io, model.requests.AdvancedRequestList, advanced);
    });
}

// A poll is the single message byte, without the fields and ending that FrameBuilder adds to other
// frames.
void SendTolvexPoll(Model&, Ports& io) { io.switcher.SendToSwitcher(QByteArray(1, static_cast<char>(msgPoll))); }

void SendTolvexTake(Model& model, Ports& io, int input, int output, int command, int gain) {
    trap(io.log, QStringLiteral("Error Sending Take"), kCommandError,
         [&] { deliver(model, io, BuildTolvexTake(input, output, command, gain)); });
}

void SendTolvexSalvoExecute(Model&, Ports& io, int salvo) {
    trap(io.log, QStringLiteral("Error Sending Salvo Execute"), kCommandError,
         [&] { io.switcher.SendToSwitcher(BuildTolvexSalvoExecute(salvo)); });
}

bool SendTolvexGain(Model& model, Ports& io, int stage, int gain, int channel, int source, int fade) {
    return trap(io.log, QStringLiteral("Error Sending Gain Message"), QStringLiteral("Switcher Message Error"),
                [&] { deliver(model, io, BuildTolvexGain(stage, gain, channel, source, fade)); });
}

void SendTolvexLinks(Model& model, Ports& io, int first, int linkType, const std::vector<qint16>& values) {
    trap(io.log, QStringLiteral("Error Sending Links"), kCommandError, [&] {
        const QByteArray frame = BuildTolvexLinks(first, linkType, values);
        // A looped-back frame returns here, because the request below is meant for a real switcher
        // that has just received new links.
        if (TolvexDemoLoopback(model, io, frame)) return;
        io.switcher.SendToSwitcher(frame);
        // Ask for both link tables as the switcher now holds them.
        SendTolvexInfoRequest(model, io, RequestWords::Of({reqInputLinks, reqOutputLinks}), kRequestParameterNone, 0);
    });
}

bool SendTolvexTransitionControl(Model& model, Ports& io, const TransitionRecord& transition, int output) {
    return trap(io.log, QStringLiteral("Error Sending Transition Control"), kCommandError, [&] {
        // The control byte comes from the stored record of this output, while the type and the
        // fade times come from the caller's transition. An output outside the table fails inside
        // the trap, before a frame is built.
        const quint8 control = checkedAt(model.state.TransitionTable, output).ControlByte;
        deliver(model, io, BuildTolvexTransitionControl(control, transition, output));
    });
}

bool SendTolvexChannelOnOff(Model& model, Ports& io, int channel, int state, int origin, int console) {
    return trap(io.log, QStringLiteral("Error Sending Channel On Off"), kCommandError,
                [&] { deliver(model, io, BuildTolvexChannelOnOff(channel, state, origin, console)); });
}

bool SendTolvexLabelOverride(Model& model, Ports& io, int kind, int channel, int origin, int console,
                             const QString& label) {
    return trap(io.log, QStringLiteral("Error Sending Label Override"), kCommandError,
                [&] { deliver(model, io, BuildTolvexLabelOverride(kind, channel, origin, console, label)); });
}

void SendTolvexAdvancedInfoRequest(Model& model, Ports& io, const std::vector<AdvancedRequestEntry>& list, int n) {
    trap(io.log, QStringLiteral("Error Sending Advanced Info Request"), kCommandError, [&] {
        FrameBuilder b = advancedRequestHead(n);
        for (int i = 0; i < n; ++i) {
            const AdvancedRequestEntry& e = checkedAt(list, i);
            // Builds the same frame as BuildTolvexAdvancedInfoRequest, but in its own loop so that
            // each code can be marked as it is added. The plain RequestCode is marked, without the
            // 0x2000 flag that the frame may carry.
            MarkAdvancedRequestOutstanding(model.requests, e.RequestCode);
            appendAdvancedEntry(b, e);
        }
        io.switcher.SendToSwitcher(b.finish());
    });
}
