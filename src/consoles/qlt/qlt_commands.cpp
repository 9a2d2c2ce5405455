/*
 * Carries out the QLT port commands that fire salvos, work or query relays, set a connection's
 * feedback, tell versions and show the help screen. Each handler runs its work as a lambda inside
 * QLTHandle, which gets the text for a failure; the lambda returns false for a command it refuses.
 * Salvo and relay commands come in a three-digit and a four-digit form, which differ only in where
 * the fields sit and meet in one shared function. That function works with 0-based numbers, acts
 * through the switcher family's commands, and only then replies and logs. Feedback settings are
 * kept per connection slot, while the version and help handlers just send text.
 */
#include "consoles/qlt/qlt_commands.h"

#include <array>

#include "base/program_version.h"
#include "base/runtime_error.h"
#include "consoles/qlt/qlt_fields.h"
#include "consoles/qlt/qlt_notices.h"
#include "consoles/qlt/qlt_protocol.h"
#include "consoles/qlt/qlt_record.h"
#include "model/family/family_traits.h"
#include "model/family/switcher_commands.h"
#include "model/messages/takes.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/switcher_family.h"

namespace {

// The help screen's lines, each sent with CR LF.
constexpr auto kQLTHelpLines = std::to_array<const char*>({
    "               CALVORN QLT PORT(1) HELP SCREEN",
    " ",
    "  ^Txxxyyy - Take Command (xxx=input)(yyy=output) In/Out in ASCII format",
    "  ^DT1xxyy - Take Command (xx=input)(yy=output) In/Out in ASCII HEX format",
    "  ^ETxxxxyyyy - Take Command (xxxx=input)(yyyy=output) In/Out in ASCII format",
    "  ^Iyyy    - Inquiry Command (yyy=output) Returns numerical ASCII format",
    "  ^DIyy    - Inquiry Command (yy=output) Returns ASCII HEX format",
    "  ^EIyy    - Inquiry Command (yyyy=output) Returns ASCII",
    "  ^Xxxx    - Request Input Alpha (xxx=in#) 999=All, 998=All in alpha order",
    "  ^EXxxxx  - Request Input Alpha (xxxx=in#) 9999=All, 9998=All in alpha order",
    "  ^Yyyy    - Request Output Alpha (yyy=out#) 999=All, 998=All in alpha order",
    "  ^EYyyyy  - Request Output Alpha (yyyy=out#) 9999=All, 9998=All in alpha order",
    "  ^Stxxx   - Trigger Salvo. (t=1 real, t=2 alpha number)(xxx=Salvo Num)",
    "  ^EStxxx  - Trigger Salvo. (t=1 real, t=2 alpha number)(xxxx=Salvo Num)",
    "  ^Rcxxx   - Trigger Relay. (c=1 mom, c=2 latch, c=3 release)(xxx=Relay Num)",
    "  ^ERcxxx  - Trigger Relay. (c=1 mom, c=2 latch, c=3 release)(xxxx=Relay Num)",
    "  ^Ltvvcccc - StLink (t - 0=In/1=Out)(vv - 00=M/01=St/02=SD/03=LRsum)(cccc=Ch#)",
    "  ^Qsiiooyyyy - Xpoint Transition Ctl (s - 0=CICO/1=FICO/2=CIFO/3=FIFO/4=XFADE)",
    "                (ii=FadeIn Time)(oo=FadeOut Time)(yyyy=output channel)         ",
    "  ^Zttxxxxyyyyggggooooo - Enhanced Take Cmnd w/Gain And Additional Options     ",
    "                (tt=00, xxxx=Inpt, yyyy=Outpt, gggg=Gain, ooooo=Take Options)  ",
    "                (1024 = Unity Gain Change in 1/10th db steps)                  ",
    "                (Take Options Bitmapped, Refer To QLT Protocol Document)       ",
    "  ^Zttxxxxyyyyggggffss - Gain Command (tt=10, xxxx=Inpt, yyyy=Outpt)           ",
    "                (gggg=Gain, ff=Fade Time * 100mS, ss=GainStage)                ",
    "                (1024 = Unity Gain Change in 1/10th db steps)                  ",
    "                (For Gain Stage Values Refer To QLT Protocol Document)         ",
    "  ^Zttayyyxxxx - Console Cmnd (tt=20, a=Action, yyy=ConsoleID, xxxx=Inpt Chan) ",
    "                (Action Values 0=ModOff, 1=ModOn, 2=CueOff, 3=CueOn)           ",
    "  ^Zttyyyxxxxzzzzzzzz - LabelOverride (tt=21, yyy=ConsoleID, xxxx=Chan)        ",
    "                (zzzzzzzz = 8 Char Label To Be Displayed)                      ",
    "  ^Frtp    - Feedback Settings (r=replies 0/1)(t=tally bmap)(p=protocol 0/1)",
    "           -      (Refer To QLT Protocol Document For Tally Options)           ",
    "           -      Protocol For Tally 0=ASCII (Txxx:yyy), 1=Hex (Oyy xx)",
    "           -      2=Four digit ASCII (Cxxxx:yyyy)",
    "  ^EVx     - Version Inquiry (x=1 QLT Ver, x=2 Switcher Type, x=3 Server Ver   ",
    "  ^H       - Display this help screen.",
    " ",
    "Valid numbers are 001-256 (ASCII), 00-FF (HEX) and 0000-9999 (4 digit ASCII).",
    "If Tally is enabled (^Fxxx), each unique xpoint change will be tallied in one",
    "of several formats;",
    " ",
    "  'Txxx:yyy'  - Tally(1) Protocol(0) (ie ^Fx10) xxx=Input, yyy=Output",
    "  'Input001 - Out 001 '  - Tally(2) Protocol(x) (ie ^Fx2x)",
    "  'Txxx:yyy (Input001 - Out 001 )'  - Tally(3) Protocol(0) (^Fx30)",
    "  'Oyy xx'    - Tally(1) Protocol(1) (ie ^Fx11) xx=Input, yy=Output",
    "  'Oyy xx (Input001 - Out 001 )'  - Tally(3) Protocol(1) (^Fx31)",
    "  'Cxxxx:yyyy'  - Tally(1) Protocol(0) (ie ^Fx10) xxx=Input, yyy=Output",
});

// The texts of the relay, feedback, version and help handlers' failures.
const QString kRelayWhere = QStringLiteral("Error Processing Relay Command");

constexpr int kRelayKind = 40;

// Salvo: t 1 fires salvo n itself, t 2 the salvo at list position n.
bool runSalvo(Model& model, Ports& io, int slot, int t, int n) {
    // n is 0-based here, so number 000 arrives as -1 and is refused. With a SalvoCount of 10,
    // number 011 arrives as 10 and still passes the check, while 012 is refused.
    const StatePicture& s = model.state;
    // Numbers up to one past the last salvo pass on to the switcher; a list
    // position the list does not hold ends in the handler's error line.
    if (n < 0 || n > s.SalvoCount || (t != 1 && t != 2)) return false;
    // From here on n is the salvo itself and no longer the list position, so the log line names
    // the salvo that was fired. Position 005 arrives as 4; if entry 4 of the sort order holds 11,
    // salvo 11 is executed and logged as number 12.
    if (t == 2) n = checkedAt(s.SalvoSortOrder, n);
    // Executing comes before the log line and the OK, so a failure thrown here leaves the command
    // neither logged as done nor confirmed.
    io.family().commands().SalvoExecute(model, io, n);
    QLTLogCommand(model, io, slot, QStringLiteral("Salvo Execute Number ") + QString::number(n + 1));
    QLTReplyOK(model, io, slot);
    return true;
}

// Relay: c 1 momentary, 2 latch, 3 release, 9 state inquiry; width is the
// digit count of the number in the log line of the first three.
bool runRelay(Model& model, Ports& io, int slot, int c, int n, int width) {
    // Both kinds of relay command share the range check below, which counts outputs and not
    // relays. The state inquiry alone reads the relay table, so it alone can fail on that table's
    // size.
    const StatePicture& s = model.state;
    // Relay numbers up to one past the outputs pass on to the switcher; a
    // state inquiry beyond the relay table ends in the handler's error line.
    if (n < 0 || n > s.OutputCount || (c != 1 && c != 2 && c != 3 && c != 9)) return false;
    QString text;
    if (c == 9) {
        // The table entry is read before the call is made, so a number beyond the table sends no
        // state and also skips the OK and the log line.
        SendQLTOptoRelayState(model, io, kRelayKind, n, checkedAt(s.RelayConfigTable, n).State);
        text = QStringLiteral("Release Inquiry: ") + QString::fromLatin1(QLTNumber(n + 1, 4));
    } else {
        // A relay is worked as a take whose operation code says what the relay does. The last
        // choice can only be c 3: 9 went the other way and other values were refused above.
        const int operation = c == 1 ? opMomentaryRelay : c == 2 ? opLatchRelay : opReleaseRelay;
        // Asked with the same values as the Take below, so an operation the switcher family cannot
        // carry is refused before anything is sent, logged or confirmed. Keep the two argument
        // lists alike.
        if (!io.family().commands().TakeFits(0, n, operation, kTakeNoGain)) return false;
        io.family().commands().Take(model, io, 0, n, operation, kTakeNoGain);
        text = (c == 1   ? QStringLiteral("Momentary Relay: ")
                : c == 2 ? QStringLiteral("Latch Relay: ")
                         : QStringLiteral("Release Relay: ")) +
               QString::fromLatin1(QLTNumber(n + 1, width));
    }
    QLTReplyOK(model, io, slot);
    QLTLogCommand(model, io, slot, text);
    return true;
}

// The switcher type as the version inquiry names it; a Saldin switcher has
// no name there.
QByteArray switcherTypeReply(const FamilyTraits& family) {
    // Names other than the two tested go out unchanged. The empty result for Saldin is still sent
    // by the caller, so that console receives a bare line end and not silence.
    const QString name = family.TypeName();
    if (name == QLatin1String("PassThru")) return QByteArrayLiteral("PassThru Mode");
    if (name == QLatin1String("Saldin")) return QByteArray();
    return name.toLatin1();
}

}  // namespace

// The kind is one character less '0', so anything but '1' or '2' becomes a value runSalvo refuses.
// ^S2005 gives t 2 and n 4, the fifth entry of the sorted list.
void ProcessQLTSalvo(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, QStringLiteral("Error Executing Salvo"), kMessageError, true,
              [&] { return runSalvo(model, io, slot, QLTByte(command, 2) - '0', QLTDecimal(command, 3, 3) - 1); });
}

// The extra letter of the extended form moves each field one position on, and the number has four
// digits, so salvos above 999 can be named.
void ProcessQLTExtSalvo(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, QStringLiteral("Error Executing Salvo"), kMessageError, true,
              [&] { return runSalvo(model, io, slot, QLTByte(command, 3) - '0', QLTDecimal(command, 4, 4) - 1); });
}

// ^R1007 gives c 1 and n 6, a momentary operation logged with the number as 007. The final 3
// matches the digits read, so the log shows the number as it was typed.
void ProcessQLTRelay(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, kRelayWhere, kMessageError, true,
              [&] { return runRelay(model, io, slot, QLTByte(command, 2) - '0', QLTDecimal(command, 3, 3) - 1, 3); });
}

// Same fields one position later; the width of 4 goes with the four digits read here.
void ProcessQLTExtRelay(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, kRelayWhere, kMessageError, true,
              [&] { return runRelay(model, io, slot, QLTByte(command, 3) - '0', QLTDecimal(command, 4, 4) - 1, 4); });
}

void ProcessQLTFeedbackSettings(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, kRelayWhere, kMessageError, true, [&] {
        const int r = QLTByte(command, 2) - '0';
        const int t = QLTByte(command, 3) - '0';
        const int p = QLTByte(command, 4) - '0';
        // All three fields are tested before any is stored, so a refused command leaves the
        // connection's settings as they were. An r of 2 passes too and, like 0, turns replies off.
        if (r < 0 || r > 2 || t < 0 || t > 9 || p < 0 || p > 3) return false;
        // A reference into the slot's own settings: the assignments take effect at once, for this
        // connection only. ^F110 turns replies on and stores tally mode 1 with protocol 0.
        QltSettings& record = QLTSettings(model, slot);
        record.Replies = r == 1;
        record.TallyMode = t;
        record.TallyProtocol = p;
        QLTReplyOK(model, io, slot);  // so switching replies off is itself not answered
        QLTShowActivity(model, io, slot, QStringLiteral("^F") + QString::fromLatin1(command.mid(1, 3)));
        return true;
    });
}

void ProcessQLTVersionInquiry(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, kRelayWhere, kMessageError, false, [&] {
        const char x = static_cast<char>(QLTByte(command, 3));
        QByteArray answer;
        // x is compared as a character, not as a number. Any value but 1, 2 or 3 counts as
        // handled, yet sends nothing and shows no activity. The server version is four characters
        // cut from the program's version text, starting at the ninth, so a change in that text's
        // layout changes this answer.
        if (x == '1')
            answer = QByteArrayLiteral("VERSION 2");
        else if (x == '2')
            answer = switcherTypeReply(io.family().traits());
        else if (x == '3')
            answer = "VER " + kProgramVersionText.mid(8, 4).toLatin1();
        else
            return true;
        // The answer itself is the reply; no OK follows it.
        SendQLTText(model, io, slot, answer + kQltLineEnd);
        QLTShowActivity(model, io, slot, QStringLiteral("^EV") + QLatin1Char(x));
        return true;
    });
}

void SendQLTHelpScreen(Model& model, Ports& io, int slot) {
    QLTHandle(model, io, slot, kRelayWhere, kMessageError, false, [&] {
        // Terminal control sequences: the first clears the screen, the second puts the cursor at
        // the top left, so the help starts on an empty page. They must go out ahead of the lines.
        SendQLTText(model, io, slot, QByteArrayLiteral("\x1b[2J\x1b[H"));
        // Each line is a send of its own, in table order; a line added to the table needs no other
        // change here.
        for (const char* line : kQLTHelpLines) SendQLTText(model, io, slot, QByteArray(line) + kQltLineEnd);
        SendQLTText(model, io, slot, kQltLineEnd);
        QLTShowActivity(model, io, slot, QStringLiteral("^H"));
        return true;
    });
}
