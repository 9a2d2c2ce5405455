/*
 * Carries out the takes, crosspoint inquiries and name requests that the decoder has cut to their
 * exact length. Each handler runs its work inside QLTHandle and returns false for a command it
 * refuses; several requests that merely have no answer return true and send nothing. Decimal
 * numbers are 1-based on the line and are lowered by one on reading, while the hexadecimal forms
 * are 0-based already. Takes go to the switcher family's commands, and answers are read from the
 * state picture in the model.
 */
#include "consoles/qlt/qlt_routing.h"

#include <algorithm>

#include "base/runtime_error.h"
#include "consoles/qlt/qlt_fields.h"
#include "consoles/qlt/qlt_protocol.h"
#include "model/family/console_controls.h"
#include "model/family/switcher_commands.h"
#include "model/messages/takes.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/switcher_family.h"

namespace {

const QString kTakeWhere = QStringLiteral("Error Processing QLT Take");
const QString kTakeCategory = QStringLiteral("QLT Error");

// The take or turn-off (x = -1) of input x to output y, both already within
// the switcher. False when refused: turning off on a switcher without that
// control, or values the family's take cannot carry.
bool runTake(Model& model, Ports& io, int slot, int x, int y, const QString& turnOffText) {
    QString text;
    if (x == -1) {
        // Both checks come before the command is issued, so a refused turn-off reaches neither the
        // switcher nor the log. Input 0 only fills the field, as -1 is no input; opTurnOff carries
        // the meaning.
        if (!io.family().consoleControls().TakesConsoleControls() ||
            !io.family().commands().TakeFits(0, y, opTurnOff, kTakeNoGain))
            return false;
        io.family().commands().Take(model, io, 0, y, opTurnOff, kTakeNoGain);
        text = turnOffText;
    } else {
        if (!io.family().commands().TakeFits(x, y, opTake, kTakeNoGain)) return false;
        io.family().commands().Take(model, io, x, y, opTake, kTakeNoGain);
        // Back to 1-based for the log: x = 119 and y = 204 read "Take - In:120-->Out:205".
        text = QStringLiteral("Take - In:") + QString::fromLatin1(QLTNumber(x + 1, 3));
    }
    QLTLogCommand(model, io, slot, text + QStringLiteral("-->Out:") + QString::fromLatin1(QLTNumber(y + 1, 3)));
    QLTReplyOK(model, io, slot);
    return true;
}

// Input -1 is let through because it means turn off: input number 000 becomes -1 on reading.
// Output number 000 becomes -1 as well and is refused.
bool withinSwitcher(const Model& model, int x, int y) {
    return x >= -1 && x < model.state.InputCount && y >= 0 && y < model.state.OutputCount;
}

// The four-digit inquiry's answer line for output y.
QByteArray extInquiryLine(const Model& model, int y) {
    // A source of -1 is written as number 0, which no real input has in this 1-based form.
    return 'D' + QLTNumber(y + 1, 4) + ' ' + QLTNumber(QLTSourceOf(model, y) + 1, 4) + kQltLineEnd;
}

bool hexInquiry(Model& model, Ports& io, int slot, const QByteArray& command) {
    const StatePicture& s = model.state;
    // Two hexadecimal digits reach 256 values, 00 to FF, so a larger switcher is refused as a
    // whole rather than answered in part.
    if (s.InputCount > 256 || s.OutputCount > 256) return false;
    const int y = QLTHexField(command, 3);
    if (y > 256) return false;
    // An output the switcher does not have is passed over in silence, not refused.
    if (y >= s.OutputCount) return true;
    const int source = QLTSourceOf(model, y);
    if (source > 255) return true;
    // The output digits are echoed as the console sent them: ^DI0a with source 16 answers "O0a
    // 10". Without a source no line goes out, though the activity is still shown.
    if (source >= 0) WriteQLTSocket(model, io, slot, 'O' + command.mid(2, 2) + ' ' + QLTHex2(source) + kQltLineEnd);
    QLTShowActivity(model, io, slot, QStringLiteral("^DI") + QString::fromLatin1(QLTHex2(y)));
    return true;
}

// Holds references into the model's state, so it is meant for use within one handler call and must
// not be kept. byNumber is indexed by input or output number; listed is in list order, and
// sortOrder gives the number belonging to each listed name.
struct NameTables {
    int count;
    const std::vector<QString>& byNumber;
    const std::vector<QString>& listed;
    const std::vector<qint16>& sortOrder;
};

NameTables namesOf(const Model& model, bool inputs) {
    const StatePicture& s = model.state;
    if (inputs) return {s.InputCount, s.SourceLabelsByNumber, s.SourceLabels, s.SourceSortOrder};
    return {s.OutputCount, s.DestinationLabelsByNumber, s.DestinationLabels, s.DestinationSortOrder};
}

// One three-digit name reply: the command byte, the number as one byte,
// the name; no line end.
QByteArray nameReply(char k, int number, const QString& name) {
    QByteArray text(1, k);
    // One byte carries the 0-based number, so callers must keep it within 0 to 255; 200 goes out
    // as 0xC8.
    text.append(static_cast<char>(number));
    return text + QLTNameBytes(name);
}

}  // namespace

void ProcessQLTTake(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, kTakeWhere, kTakeCategory, true, [&] {
        int x = 0;
        int y = 0;
        // Both take forms share this handler, and the first byte tells them apart. Positions count
        // from 1 with the control byte at 1, so digits 005012 give x = 4 and y = 11.
        if (QLTByte(command, 1) == kQltTake) {
            x = QLTDecimal(command, 2, 3) - 1;
            y = QLTDecimal(command, 5, 3) - 1;
        } else {
            // The hexadecimal form has no turn-off: its numbers are 0-based.
            if (QLTByte(command, 3) != '1') return false;
            // The digits behind the '1' are input, then output: 0A1F gives x = 10 and y = 31, with
            // nothing subtracted.
            x = QLTHexField(command, 4);
            y = QLTHexField(command, 6);
        }
        if (!withinSwitcher(model, x, y)) return false;
        return runTake(model, io, slot, x, y, QStringLiteral("Turn Off"));
    });
}

void ProcessQLTExtTake(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, kTakeWhere, kTakeCategory, true, [&] {
        const int x = QLTDecimal(command, 3, 4) - 1;
        const int y = QLTDecimal(command, 7, 4) - 1;
        if (!withinSwitcher(model, x, y)) {
            // This form also writes a log line for numbers outside the switcher; the three-digit
            // form just refuses them.
            io.log.LogCondition(kTakeWhere, kTakeCategory);
            return false;
        }
        return runTake(model, io, slot, x, y, QStringLiteral("Turn off "));
    });
}

void ProcessQLTInquiry(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, QStringLiteral("Error sending Channel Status to Console"), kConsoleError, false, [&] {
        if (QLTByte(command, 1) == kQltHexCommand) return hexInquiry(model, io, slot, command);
        const StatePicture& s = model.state;
        // Three digits end at 999, so larger switchers are refused here and have to be asked with
        // the four-digit form.
        if (s.InputCount > 999 || s.OutputCount > 999) return false;
        const int y = QLTDecimal(command, 2, 3) - 1;
        // Number 999 asks for the whole list, even on a switcher that has an output 999.
        if (y == 998) {
            // Every output: the first 255 entries end in a space, later ones
            // in CR LF; a source beyond 256 leaves its entry empty.
            QByteArray list;
            for (int o = 0; o < s.OutputCount; ++o) {
                const int source = QLTSourceOf(model, o);
                if (source <= 255) list += QLTNumber(source + 1, 3);
                // The separator is written even when the number is left out, since an entry's
                // place is all that tells its output: a source of 300 on output 2 leaves two
                // spaces in a row behind output 1.
                list += o < 255 ? QByteArray(" ") : kQltLineEnd;
            }
            SendQLTText(model, io, slot, list);
            QLTShowActivity(model, io, slot, QStringLiteral("^I999"));
            return true;
        }
        if (y > 998 || y >= s.OutputCount) return true;
        const int source = QLTSourceOf(model, y);  // an output below 1 is no table entry
        if (source > 255) return true;
        SendQLTText(model, io, slot, QLTNumber(source + 1, 3) + kQltLineEnd);
        QLTShowActivity(model, io, slot, QStringLiteral("^I") + QString::fromLatin1(QLTNumber(y + 1, 3)));
        return true;
    });
}

void ProcessQLTExtInquiry(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, QStringLiteral("Error Processing Inquire from Console"), kConsoleError, false, [&] {
        const int y = QLTDecimal(command, 3, 4) - 1;
        // Number 9999 asks for all outputs. Each goes out as a line of its own that names its
        // output, so nothing depends on position as in the three-digit list.
        if (y == 9998) {
            for (int o = 0; o < model.state.OutputCount; ++o) SendQLTText(model, io, slot, extInquiryLine(model, o));
            QLTShowActivity(model, io, slot, QStringLiteral("^EI9999"));
            return true;
        }
        if (y == 9999 || y >= model.state.OutputCount) return true;
        SendQLTText(model, io, slot, extInquiryLine(model, y));
        QLTShowActivity(model, io, slot, QStringLiteral("^EI") + QString::fromLatin1(QLTNumber(y + 1, 4)));
        return true;
    });
}

void ProcessQLTAlphaRequest(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, QStringLiteral("Error sending Alphas to Console"), kConsoleError, false, [&] {
        const char k = static_cast<char>(QLTByte(command, 1));
        const NameTables names = namesOf(model, k == kQltInputName);
        const QString request = k == kQltInputName ? QStringLiteral("^X") : QStringLiteral("^Y");
        const int n = QLTDecimal(command, 2, 3) - 1;
        // In numbers as sent: 000 and 258 to 997 are refused, 257 is accepted without an answer,
        // 001 to 256 ask for one name, and 998 and 999 ask for lists.
        if (n < 0 || (n >= 257 && n <= 996)) return false;
        if (n == 256) return true;
        if (n <= 255) {
            if (n >= names.count) return true;
            QLTShowActivity(model, io, slot, request + QString::fromLatin1(QLTNumber(n + 1, 3)));
            SendQLTText(model, io, slot, nameReply(k, n, checkedAt(names.byNumber, n)));
            return true;
        }
        // The one-byte number reaches 256 names, so the lists end there on a larger switcher.
        const int listed = std::min(names.count, 256);
        if (n == 998) {
            // Replies are sent one by one because SendQLTText spares a 0 only as the second byte
            // of a text; joined together, a later reply with number 0 would lose it.
            for (int i = 0; i < listed; ++i)
                SendQLTText(model, io, slot, nameReply(k, i, checkedAt(names.byNumber, i)));
            QLTShowActivity(model, io, slot, request + QStringLiteral("999"));
        } else if (n == 997) {
            // In list order; a sort value that does not fit the one-byte
            // number field would name another entry, so it is left out.
            for (int i = 0; i < listed; ++i) {
                // The reply carries the entry's own number, not its place in the list: with 4 as
                // the first sort value, the first reply is number byte 4 and the first listed
                // name.
                const int sort = checkedAt(names.sortOrder, i);
                if (sort >= 0 && sort <= 255)
                    SendQLTText(model, io, slot, nameReply(k, sort, checkedAt(names.listed, i)));
            }
            QLTShowActivity(model, io, slot, request + QStringLiteral("998"));
        }
        return true;
    });
}

void ProcessQLTExtAlphaRequest(Model& model, Ports& io, int slot, const QByteArray& command) {
    QLTHandle(model, io, slot, QStringLiteral("Error sending Alphas to QLT Port"), kConsoleError, false, [&] {
        const bool inputs = QLTByte(command, 2) == 'X';
        // Replies open with their own control byte, followed by the number as four digits, so the
        // zero filter in SendQLTText needs no exception for them.
        const QByteArray k(1, inputs ? '\x15' : '\x16');
        const QString request = inputs ? QStringLiteral("^EX") : QStringLiteral("^EY");
        const NameTables names = namesOf(model, inputs);
        const int n = QLTDecimal(command, 3, 4) - 1;
        // Number 0000 is passed over in silence here, where the three-digit request refuses 000.
        if (n < 0) return true;
        if (n < 9997) {
            if (n >= names.count) return true;
            SendQLTText(model, io, slot,
                        k + QLTNumber(n + 1, 4) + QLTNameBytes(checkedAt(names.byNumber, n)) + kQltLineEnd);
            QLTShowActivity(model, io, slot, request + QString::number(n + 1));
        } else if (n == 9998) {
            // No cap at 256 as in the three-digit list, because the number is written in digits.
            for (int i = 0; i < names.count; ++i)
                SendQLTText(model, io, slot,
                            k + QLTNumber(i + 1, 4) + QLTNameBytes(checkedAt(names.byNumber, i)) + kQltLineEnd);
            QLTShowActivity(model, io, slot, request + QStringLiteral("9999"));
        } else if (n == 9997) {
            // List order again, with the sort value raised by one to the 1-based number the
            // console uses in its requests.
            for (int i = 0; i < names.count; ++i)
                SendQLTText(model, io, slot,
                            k + QLTNumber(checkedAt(names.sortOrder, i) + 1, 4) +
                                QLTNameBytes(checkedAt(names.listed, i)) + kQltLineEnd);
            QLTShowActivity(model, io, slot, request + QStringLiteral("9998"));
        }
        return true;
    });
}
