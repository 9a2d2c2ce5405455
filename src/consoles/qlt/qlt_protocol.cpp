/*
 * Turns the bytes in a QLT connection's receive buffer into commands, one per call, and runs each
 * through the handler its table row names. The control byte, for three of them together with a
 * selector behind it, finds the row, and the row's length says how many bytes to cut. Answers
 * leave through SendQLTText, which filters zero bytes, or straight through WriteQLTSocket. The
 * QltProtocol methods tie this to the console server: they set up a new connection, describe the
 * port and pass model changes on to the notice senders. Handlers can empty a slot's record, so it
 * is looked up afresh after they ran.
 */
#include "consoles/qlt/qlt_protocol.h"

#include <array>

#include "base/runtime_error.h"
#include "consoles/qlt/qlt_commands.h"
#include "consoles/qlt/qlt_controls.h"
#include "consoles/qlt/qlt_fields.h"
#include "consoles/qlt/qlt_notices.h"
#include "consoles/qlt/qlt_record.h"
#include "consoles/qlt/qlt_routing.h"
#include "model/console_connections.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/receive_buffers.h"

namespace {

using QltHandler = void (*)(Model&, Ports&, int slot, const QByteArray& command);

// One command: its control byte, what selects its row among those of the
// same control byte (the letter after ^D or ^E, the two-digit code after
// ^Z; kNoSelector for the others), its whole length in bytes and its
// handler, which gets exactly those bytes.
constexpr int kNoSelector = -1;
struct QltCommandRow {
    char control;
    int selector;
    // Counts the control byte and the selector too: the three-digit take is 1 + 3 + 3 = 7 bytes,
    // the four-digit one 1 + 1 + 4 + 4 = 10. Handlers read fixed positions, so a length and its
    // handler must change together.
    int length;
    QltHandler handler;
};

// A CR is a command of its own, so a console that ends its commands with CR gets the command's
// answer first and the prompt on the next decode call.
void SendPrompt(Model& model, Ports& io, int slot, const QByteArray&) {
    SendQLTText(model, io, slot, model.RouterPrompt);
}

void HelpScreen(Model& model, Ports& io, int slot, const QByteArray&) { SendQLTHelpScreen(model, io, slot); }

// The pair of control byte and selector must be unique, because the search stops at the first
// match. A selector on a further control byte also needs a branch in cutAndRun that reads it;
// without one the lookup there would run with kNoSelector and find no row.
const auto kCommands = std::to_array<QltCommandRow>({
    {kQltCR, kNoSelector, 1, SendPrompt},
    {kQltHelp, kNoSelector, 1, HelpScreen},
    {kQltTake, kNoSelector, 7, ProcessQLTTake},
    {kQltHexCommand, 'T', 7, ProcessQLTTake},
    {kQltHexCommand, 'I', 4, ProcessQLTInquiry},
    {kQltInquiry, kNoSelector, 4, ProcessQLTInquiry},
    {kQltInputName, kNoSelector, 4, ProcessQLTAlphaRequest},
    {kQltOutputName, kNoSelector, 4, ProcessQLTAlphaRequest},
    {kQltExtended, 'T', 10, ProcessQLTExtTake},
    {kQltExtended, 'I', 6, ProcessQLTExtInquiry},
    {kQltExtended, 'X', 6, ProcessQLTExtAlphaRequest},
    {kQltExtended, 'Y', 6, ProcessQLTExtAlphaRequest},
    {kQltSalvo, kNoSelector, 5, ProcessQLTSalvo},
    {kQltExtended, 'S', 7, ProcessQLTExtSalvo},
    {kQltRelay, kNoSelector, 5, ProcessQLTRelay},
    {kQltExtended, 'R', 7, ProcessQLTExtRelay},
    {kQltFeedback, kNoSelector, 4, ProcessQLTFeedbackSettings},
    {kQltExtended, 'V', 3, ProcessQLTVersionInquiry},
    {kQltOpto, kNoSelector, 5, ProcessQLTOpto},
    {kQltExtended, 'O', 7, ProcessQLTExtOpto},
    {kQltLink, kNoSelector, 8, ProcessQLTLink},
    {kQltTransition, kNoSelector, 10, ProcessQLTTransition},
    {kQltEnhanced, 0, 20, ProcessQLTEnhancedTake},
    {kQltEnhanced, 10, 19, ProcessQLTGain},
    {kQltEnhanced, 20, 11, ProcessQLTConsoleCommand},
    {kQltEnhanced, 21, 18, ProcessQLTLabelOverride},
    {kQltEnhanced, 30, 13, ProcessQLTSum},
    {kQltEnhanced, 50, 7, ProcessQLTExpandedInquiry},
});

// Asked before the selector is read, to tell a junk byte from a known control byte whose selector
// may still be on its way.
bool hasRows(char control) {
    for (const QltCommandRow& row : kCommands)
        if (row.control == control) return true;
    return false;
}

// Null means that the control byte has no such selector. The result points into the constant
// table, so it stays valid after the buffer has been cut.
const QltCommandRow* findRow(char control, int selector) {
    for (const QltCommandRow& row : kCommands)
        if (row.control == control && row.selector == selector) return &row;
    return nullptr;
}

// The bytes leave the buffer in either case; the setting only decides whether they are also
// logged.
void dropFragment(Model& model, Ports& io, int slot, qsizetype n) {
    const QByteArray fragment = TakeConsoleBytes(model, io, n, slot);
    if (model.settings.SaveMsgFragments && !fragment.isEmpty()) io.log.LogMessageFragment(fragment);
}

// A known command whose bytes are not all there: when another command (or
// a CR) starts inside it, the broken part before it is dropped; otherwise
// it waits for the rest.
void incomplete(Model& model, Ports& io, int slot) {
    const QByteArray& buffer = QLTRecord(model, slot).RxBuffer;
    // Starts behind the command's own control byte, which would otherwise match at once. Example:
    // ^I, '0', CR is one byte short of an inquiry; the CR at index 2 drops the first two bytes and
    // stays in front as the next command.
    for (qsizetype i = 1; i < buffer.size(); ++i) {
        // The cast keeps bytes from 0x80 up, which are negative where char is signed, from
        // counting as control bytes.
        if (static_cast<quint8>(buffer[i]) < 0x1B) {
            dropFragment(model, io, slot, i);
            return;
        }
    }
}

// Cuts the command at the front of the slot's buffer and runs it; true when
// a whole command was cut (whatever its handler made of it).
bool cutAndRun(Model& model, Ports& io, int slot) {
    // A reference to the live buffer: it shrinks with each cut, so what is needed afterwards is
    // copied first.
    const QByteArray& buffer = QLTRecord(model, slot).RxBuffer;
    if (buffer.isEmpty()) return false;
    const char control = buffer[0];
    if (!hasRows(control)) {
        dropFragment(model, io, slot, 1);  // junk goes one byte per call
        return false;
    }
    int selector = kNoSelector;
    if (control == kQltHexCommand || control == kQltExtended) {
        // With the control byte alone there is nothing behind it to search, so incomplete leaves
        // it waiting.
        if (buffer.size() < 2) {
            incomplete(model, io, slot);
            return false;
        }
        selector = static_cast<quint8>(buffer[1]);
        if (!findRow(control, selector)) {
            // The letter stays in front and is judged on the next call: it goes as junk there,
            // unless it is a control byte that starts a command itself.
            TakeConsoleBytes(model, io, 1, slot);  // the control byte alone; the letter is junk
            return false;
        }
    } else if (control == kQltEnhanced) {
        if (buffer.size() < 3) {
            incomplete(model, io, slot);
            return false;
        }
        // Two ASCII digits become one number: '2' and '1' give 2 * 10 + 1 = 21, the label override
        // row.
        selector = (static_cast<quint8>(buffer[1]) - '0') * 10 + (static_cast<quint8>(buffer[2]) - '0');
        if (!findRow(control, selector)) {
            dropFragment(model, io, slot, 3);
            return false;
        }
    }
    // Cannot be null here: control bytes with selectors have had theirs looked up above, and the
    // others have a row with kNoSelector.
    const QltCommandRow* row = findRow(control, selector);
    if (buffer.size() < row->length) {
        incomplete(model, io, slot);
        return false;
    }
    // Cut before the handler runs, because the handler may drop the connection and with it the
    // buffer.
    const QByteArray command = TakeConsoleBytes(model, io, row->length, slot);
    // A failed cut returns nothing; stopping here keeps handlers from reading positions that are
    // not there.
    if (command.size() != row->length) return false;
    row->handler(model, io, slot, command);
    return true;
}

QString decodeWhere(const QString& what, const QString& address) {
    return QStringLiteral("Error Decoding Console Message") + what + QLatin1Char('(') + address + QLatin1Char(')');
}

const QString kConsoleErrorCategory = QStringLiteral("TCP/IP Console Error");

// The failure lines of a cut from a connection's buffer: those of the
// switcher buffer's cut.
constexpr CutTexts kConsoleCut{"Error Processing Serial Buffer", "Switcher Buffer Error", "Error Trimming Buffer",
                               "Switcher Buffer Error"};

}  // namespace

QByteArray TakeConsoleBytes(Model& model, Ports& io, qint64 n, int slot) {
    // The buffer is handed over as a function so that the slot is looked up inside the cut, where
    // a slot outside the table becomes a logged failure.
    return TakeRxBytes(io, n, kConsoleCut,
                       [&]() -> QByteArray& { return checkedAt(model.QLTConnections, slot).RxBuffer; });
}

void DecodeQLTCommand(Model& model, Ports& io, int slot) {
    // Connections use slots from 1 up; entry 0 of the table is not decoded.
    if (slot < 1 || slot >= static_cast<int>(model.QLTConnections.size())) return;
    // Copied now, because a handler that drops the connection clears PeerAddress while the log
    // lines below still need it.
    const QString address = QLTRecord(model, slot).PeerAddress;
    // Used after a failure, so that the next call does not start on the same bytes and fail again.
    auto dropFirstByte = [&] {
        QByteArray& buffer = QLTRecord(model, slot).RxBuffer;
        if (!buffer.isEmpty()) buffer.remove(0, 1);
    };

    // Stays false when the check itself fails, so no command runs on a state that could not be
    // read.
    bool ready = false;
    if (!trap(io.log, decodeWhere(QString(), address), kConsoleErrorCategory, [&] {
            ready = model.SwitcherLinkFlags[0] == 1 && model.SwitcherDataReady;
            if (!ready) QLTRecord(model, slot).RxBuffer = QByteArray();
        }))
        dropFirstByte();
    if (!ready) return;

    // Stays false when the cut or the handler fails, so the size limit below applies then too.
    bool whole = false;
    if (!trap(io.log, decodeWhere(QStringLiteral(" - Invalid Command"), address), kConsoleErrorCategory,
              [&] { whole = cutAndRun(model, io, slot); }))
        dropFirstByte();

    // The handler may have dropped the connection; its record is empty then.
    // The limit is for bytes that cannot be cut into commands: behind a
    // whole command the buffer holds the next ones of a burst, which the
    // decode turns work off (and the connection is not read meanwhile).
    ConsoleConnection& r = QLTRecord(model, slot);
    // Measured after this call's cut: 4002 junk bytes lose one and the remaining 4001 are kept,
    // while 4003 leave 4002 and the buffer is emptied.
    if (!whole && r.RxBuffer.size() > kQltBufferLimit) {
        r.RxBuffer = QByteArray();
        io.log.LogCondition(QStringLiteral("QLT Buffer cleared - IP ") + address, kConsoleErrorCategory);
    }
}

void SendQLTText(Model& model, Ports& io, int slot, const QByteArray& text) {
    trap(io.log, QStringLiteral("Error Sending String to QLT Port"), QStringLiteral("QLT Message Error"), [&] {
        // Name replies carry a 0-based number as their second byte, so the reply for input 1 holds
        // a real 0 there. Zero bytes further on, in the name, are still left out.
        const bool nameReply = text.size() >= 2 && (text[0] == kQltInputName || text[0] == kQltOutputName);
        QByteArray bytes;
        bytes.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i)
            if (text[i] != '\0' || (nameReply && i == 1)) bytes.append(text[i]);
        WriteQLTSocket(model, io, slot, bytes);
    });
}

// Has its own trap, so a failing write is logged here with the slot, and SendQLTText's trap is
// left with failures in preparing the text.
void WriteQLTSocket(Model&, Ports& io, int slot, const QByteArray& bytes) {
    const QString where = QStringLiteral("Error sending to Console: Socket #") + QString::number(slot) +
                          QStringLiteral(" Len ") + QString::number(bytes.size() / 2);
    // Closed, failed or dropped connections are nobody's error here: the
    // server writes the line of a console it drops.
    trap(io.log, where, kConsoleErrorCategory, [&] { io.consoles.Write(kQltConsoles, slot, bytes); });
}

void DisconnectQLTClient(Model& model, Ports& io, int slot) {
    trap(io.log, QStringLiteral("Error Disconnecting Console"), QStringLiteral("IP Message Error"), [&] {
        if (!ReleaseConsoleRecord(io, model.QLTConnections, model.QLTConnected, slot))
            io.log.LogCondition(QStringLiteral("Invalid Console Socket Count"), QStringLiteral("IP Message Error"));
    });
}

// ---- The protocol -----------------------------------------------------------------

void QltProtocol::Accept(Model& model, Ports& io, int slot) {
    // Comes first because the slot still holds the settings of its previous connection, which
    // would otherwise shape the tallies of the new one.
    SetQLTDefaults(QLTSettings(model, slot), model.state.InputCount, model.state.OutputCount);
    SendQLTText(model, io, slot, QByteArrayLiteral("Login Sucessful\r\n"));
    io.log.LogIPMessage(QStringLiteral("Console Connected"), QLTRecord(model, slot).PeerAddress);
}

// SendPrompt reads the prompt from the model, so this has to run before the first command is
// decoded.
void QltProtocol::SetStartValues(Model& model) { model.RouterPrompt = kRouterPromptText; }

// Built on the first call and kept for the program's life, so callers may hold the reference.
// Slots and settings are given as member pointers, which lets shared server code reach this port's
// fields in whichever Model or Settings it is working on.
const ConsolePortInfo& QltProtocol::info() const {
    static const ConsolePortInfo port{
        .kind = kQltConsoles,
        .table = &Model::QLTConnections,
        .slotCount = &Model::QLTSlotCount,
        .connected = &Model::QLTConnected,
        .enabled = &Settings::QLTPortEnabled,
        .portNumber = &Settings::QLTPort,
        .allowedPeers = &Settings::QLTAllowedPeers,
        .listensWithServer = true,
        .refusedKind = "Console",
        .acceptCategory = "TCP/IP Connection Error",
        .readWhere = "Console Message Data Error",
        .closedLine = "Console Disconnect",
        .closedByUserLine = "Console Disconnected",
        .typeText = "QLT/Console",
        .droppedByUserLine = "Console Disconnected - user",
        .listElementBase = 100,
        .exitLineOne = " QLT/Console ",
        .exitLineMany = " QLT/Consoles ",
        .exitClientType = ctConsole,
        .setupCaption = "QLT Commands",
        .setupHelp =
            "Enter the IP Port to be used by the server module for QLT/Consoles. "
            "This is the IP port that will be used by any "
            "Consoles or other Devices that use standard CVN "
            "QLT Commands over a TCP/IP Connection.  ",
        .setupPortName = "QLT commands",
        .setupPortChange = ConsolePortChange::RestartsListener,
        .setupPortChangeQuestion =
            "You have entered a new QLT IP Port#\r\n"
            "This will disconnect any users currently attached\r\n"
            "Please Confirm",
        .settingsRows =
            {
                SettingsRow::Enable("Enable QLT IP Port", "Packet Size", &Settings::QLTPortEnabled, &Settings::QLTPort),
                SettingsRow::Port("Console IP Port", "Enable QLT IP Port", &Settings::QLTPort),
                SettingsRow::Flag("Record QLT", "Maintain Error Log", &Settings::RecordQLT, FlagRule::OnlyWhenYes,
                                  false),
                SettingsRow::Flag("Log QLT", "Record QLT", &Settings::LogQLT, FlagRule::OnlyWhenYes, false),
                // The addresses admitted on the port (empty: all), among the
                // server's own keys.
                SettingsRow::AddressList("Console Allowed Peers", "Bind Address", &Settings::QLTAllowedPeers),
            },
    };
    return port;
}

void QltProtocol::PeerClosed(Model& model, Ports& io, int slot) {
    // The line end gives incomplete a control byte to stop at. Example: three bytes of a
    // seven-byte take grow to five, still too few, and the CR at index 3 has the broken take
    // dropped instead of left waiting.
    QLTRecord(model, slot).RxBuffer.append(kQltLineEnd);
    DecodeQLTCommand(model, io, slot);
}

// Passes only the output number: the tally is built from the stored record, so the model must hold
// the new crosspoint before this is raised.
void QltProtocol::CrosspointChanged(Model& model, Ports& io, int output) {
    if (model.QLTConnected > 0) SendQLTCrosspointTally(model, io, output);
}

// Must keep the same condition as CrosspointSumsChanged, which cannot find the sources that left
// or joined without the earlier record.
bool QltProtocol::WantsCrosspointBefore(const Model& model) const { return model.QLTConnected > 0; }

void QltProtocol::CrosspointSumsChanged(Model& model, Ports& io, int output, const CrosspointRecord& before,
                                        const CrosspointRecord& after) {
    if (model.QLTConnected > 0) SendQLTSumChanges(model, io, output, before, after);
}

// The cause is ignored: consoles get the same state line whatever brought the change about.
void QltProtocol::RelayOptoChanged(Model& model, Ports& io, int kind, int number, int state, RelayOptoCause) {
    if (model.QLTConnected > 0) SendQLTOptoRelayState(model, io, kind, number, state);
}

// The notice names the changed table but carries no names; a console fetches them with its name
// requests.
void QltProtocol::LabelsChanged(Model& model, Ports& io, int tableType) {
    if (model.QLTConnected > 0) SendQLTAlphaChangeNotice(model, io, tableType);
}

// The values for all channels (9999) and all consoles (999) pass through unchanged, for the sender
// to interpret.
void QltProtocol::ChannelOnOffChanged(Model& model, Ports& io, int channel, int console, int state) {
    if (model.QLTConnected > 0) SendQLTChannelOnOff(model, io, channel, console, state);
}
