/*
 * Converts between the stored settings and the texts and list positions of the set-up entries,
 * then carries edited entries back into the running server. Number texts pass through
 * LeadingNumber and RoundAndHold, alone or as the parts of an address, so stray characters give a
 * number within range instead of an error. SetupApplier::apply works directly on
 * ctx.model.settings and stores a value before the restart that uses it. Its helpers report by
 * bool whether the sequence may go on, and the questions among them go through confirm, which also
 * notices a shutdown.
 */
#include "server/setup_apply.h"

#include <QFile>
#include <cmath>
#include <exception>
#include <limits>

#include "base/runtime_error.h"
#include "demo/demo_mode.h"
#include "model/family/switcher_decoding.h"
#include "model/request_masks.h"
#include "model/switcher_family.h"
#include "model/switcher_types.h"
#include "platform/serial_port.h"
#include "platform/tcp_socket.h"
#include "server/connections.h"
#include "server/main_window_logic.h"
#include "server/operator_prompts.h"
#include "server/poll_cycle.h"
#include "server/server_context.h"
#include "server/server_view.h"
#include "server/switcher_link.h"
#include "storage/soft_panel_files.h"

namespace {

// Kept as text because Settings::BaudRate is text too and is matched against this list character
// by character.
const char* const kBaudRates[] = {"2400", "9600", "14400", "19200", "38400", "57600", "115200", "128000"};
constexpr int kComPortCount = 16;

// What the switcher is asked for again when soft-panel support is turned on:
// the crosspoint map, the input and output names and the inhibits.
constexpr quint32 kSoftPanelRequestWord =
    RequestWordFor(1, {reqCrosspointMap, reqInputAlphas, reqOutputAlphas, reqInhibits});
// 0x1380 has bits 7, 8, 9 and 12 set, four bits for the four requests listed. If the request
// numbering changes, the build stops here instead of a different request going out.
static_assert(kSoftPanelRequestWord == 0x1380);

// The number a text begins with, as a double: blanks, a sign, digits and a
// fraction; nothing of that reads as 0.
double LeadingNumber(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) ++i;
    const qsizetype start = i;
    // One sign at most. The digit loops also test for codes below 128 because isDigit accepts
    // digits of other scripts as well.
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) ++i;
    while (i < n && text[i].isDigit() && text[i].unicode() < 128) ++i;
    // The point needs no digit before it, so ".5" reads as 0.5. A comma ends the number: "3,7"
    // reads as 3.
    if (i < n && text[i] == QLatin1Char('.')) {
        ++i;
        while (i < n && text[i].isDigit() && text[i].unicode() < 128) ++i;
    }
    bool ok = false;
    const double value = text.mid(start, i - start).toDouble(&ok);
    return ok ? value : 0.0;
}

// Rounded half to even (the default rounding mode) and held to [lo, hi].
qint64 RoundAndHold(double value, qint64 lo, qint64 hi) {
    // A half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    const double r = std::nearbyint(value);
    if (!(r >= static_cast<double>(lo))) return lo;  // also NaN
    // Both limits are tested while the value is still a double, because casting a double that does
    // not fit qint64 is undefined. With 0..255, 300 returns 255 here and never reaches the cast.
    if (r >= static_cast<double>(hi)) return hi;
    return static_cast<qint64>(r);
}

// The server can run without a view; the text is then dropped.
void ShowStatusPanel(ServerContext& ctx, int panel, const QString& text) {
    if (ctx.view) ctx.view->setStatusPanel(panel, text);
}

}  // namespace

// Position n - 1 holds port n. SetupEntriesFrom subtracts the 1 and SetupApplier::apply adds it
// back, so the list must start at 1 and have no gaps.
QStringList ComPortEntries() {
    QStringList entries;
    for (int n = 1; n <= kComPortCount; ++n) entries << QStringLiteral("Com ") + QLatin1Char(' ') + QString::number(n);
    return entries;
}

QStringList BaudRateEntries() {
    QStringList entries;
    for (const char* b : kBaudRates) entries << QString::fromLatin1(b);
    return entries;
}

SetupEntries SetupEntriesFrom(const Settings& s, const SwitcherTypeTable& types, SetupEntries* partial) {
    SetupEntries local;
    // The entries are written straight into the caller's object, so they remain available when the
    // raise below leaves the function without a return value. The port check comes first, so after
    // that raise *partial holds the plain defaults, with comPortIndex -1.
    SetupEntries& e = partial ? *partial : local;
    e = SetupEntries{};
    if (s.SerialPortNumber < 1 || s.SerialPortNumber > kComPortCount) RaiseRuntimeError(kErrSubscript);
    e.comPortIndex = s.SerialPortNumber - 1;
    // A stored speed that is not in the list becomes an empty text, which apply takes as no
    // selection. Such a speed therefore survives an OK unless the operator picks another.
    e.baudRate = BaudRateEntries().contains(s.BaudRate) ? s.BaudRate : QString();
    e.clientPort = QString::number(s.ClientPort);
    // PassThroughMode outranks the stored type: with the flag set the list shows pass-through,
    // whatever SwitcherType holds.
    e.familyIndex = types.setupIndexOf(s.PassThroughMode ? int{swPassThru} : int{s.SwitcherType});
    e.linkIsIP = s.SwitcherLinkIsIP != 0;
    e.switcherIPAddress = s.SwitcherIPAddress;
    e.switcherIPPort = QString::number(s.SwitcherIPPort);
    e.logFile = s.LogFileEnabled;
    e.errorFile = s.ErrorLogEnabled;
    e.switcherErrorLog = s.LogSwitcherErrors;
    // The names cross over here: logQLT belongs to RecordQLT and displayQLT to LogQLT. apply
    // stores them with the same pairing; changing one side alone would swap the two boxes at each
    // opening.
    e.logQLT = s.RecordQLT;
    e.displayQLT = s.LogQLT;
    e.logGain = s.LogGains;
    e.displayGain = s.DisplayGains;
    e.panelMode = s.SoftPanelSupport;
    // Values other than -1 show as unticked, and apply then stores -2 for them.
    e.stayOnTop = s.WindowZOrder == -1;
    e.logStatus = s.DetailedStatusLogs;
    e.xpointChanges = s.LogXpointChanges;
    e.xpointDetails = s.LogXpointDetails;
    e.msgFragments = s.SaveMsgFragments;
    e.inGains = s.LogInputTrimGains;
    e.outGains = s.LogOutputTrimGains;
    e.archive = s.ArchiveLogFiles;
    e.archiveError = s.ArchiveErrorFiles;
    e.archiveSwitcherError = s.ArchiveSwitcherErrors;
    e.maxDisplay = QString::number(s.MaxListSize);
    e.maxLogSize = QString::number(s.MaxLogFileSize);
    e.maxErrorLogSize = QString::number(s.MaxErrorLogSize);
    e.maxSwitcherErrorLogSize = QString::number(s.MaxSwitcherErrorLogSize);
    return e;
}

QString AdvisedBaudRate(const SwitcherTypeTable& types, int familyIndex) {
    const SwitcherTypeRow* row = types.setupEntry(familyIndex);
    return row && row->advisedBaudRate ? QString::fromLatin1(row->advisedBaudRate) : QString();
}

bool BaudRateSuits(const SwitcherTypeTable& types, int familyIndex, const QString& baudRate) {
    // The comparison is by text, so the advised speed in the type table must be spelled as in
    // kBaudRates for a listed entry to match it.
    const QString advised = AdvisedBaudRate(types, familyIndex);
    return advised.isEmpty() || baudRate == advised;
}

qint32 ReadNumberBox(const QString& text) {
    // RoundAndHold has already limited the value to the 32-bit range, so the cast loses nothing:
    // "99999999999" gives 2147483647.
    return static_cast<qint32>(
        RoundAndHold(LeadingNumber(text), std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
}

bool FormatIP(const QString& text, QString* result) {
    const qsizetype p1 = text.indexOf(QLatin1Char('.'));
    if (p1 < 0) return false;
    const qsizetype p2 = text.indexOf(QLatin1Char('.'), p1 + 1);
    if (p2 < 0) return false;
    const qsizetype p3 = text.indexOf(QLatin1Char('.'), p2 + 1);
    // "1.2.3." is refused here: the third point is at 5 and the text has 6 characters, so nothing
    // follows it. Empty parts further left are accepted.
    if (p3 < 0 || p3 + 1 >= text.size()) return false;
    const QString parts[4] = {text.left(p1), text.mid(p1 + 1, p2 - p1 - 1), text.mid(p2 + 1, p3 - p2 - 1),
                              text.mid(p3 + 1)};
    QStringList numbers;
    for (const QString& part : parts) numbers << QString::number(RoundAndHold(LeadingNumber(part), 0, 255));
    // A null result is allowed; the call then just tells whether the text has the form of an
    // address.
    if (result) *result = numbers.join(QLatin1Char('.'));
    return true;
}

// ---------------------------------------------------------------------------

SetupApplier::SetupApplier(ServerContext& ctx, OperatorPrompts& prompts,
                           std::function<void(ServerContext&)> startDemoMode)
    : ctx_(ctx),
      prompts_(prompts),
      startDemoMode_(std::move(startDemoMode)),
      loadedSerialPort_(ctx.model.settings.SerialPortNumber) {
    // An empty function is replaced here, so passing none and passing an empty one come to the
    // same.
    if (!startDemoMode_) startDemoMode_ = [](ServerContext& c) { StartDemoMode(c.model, c.io); };
}

bool SetupApplier::apply(const SetupEntries& e) {
    // A reference to the live settings: a confirmation turns the event loop,
    // and each step must see what happened meanwhile.
    Settings& s = ctx_.model.settings;
    // Remembers a confirmed change until step 15. The port is reopened there, once for both
    // values, after the other settings have been stored.
    bool serialChanged = false;

    // 1-3. COM port and speed.
    if (e.comPortIndex >= 0 && e.comPortIndex + 1 != s.SerialPortNumber) {
        if (!confirm(OperatorPrompts::SerialPortChange)) return false;
        serialChanged = true;
    }
    if (!e.baudRate.isEmpty() && e.baudRate != s.BaudRate) {
        if (!confirm(OperatorPrompts::BaudRateChange)) return false;
        serialChanged = true;
    }
    // Both values are stored only after both questions are answered. A Cancel at the speed
    // question thus leaves the COM port unchanged too, even if its own change was confirmed.
    if (e.comPortIndex >= 0) s.SerialPortNumber = static_cast<qint16>(e.comPortIndex + 1);
    if (!e.baudRate.isEmpty()) s.BaudRate = e.baudRate;

    // 4-5. Link mode; in IP mode the switcher's address and port.
    s.SwitcherLinkIsIP = e.linkIsIP ? 1 : 0;
    // In serial mode the address and port boxes are not read at all, so a bad port text in them
    // cannot stop the sequence.
    if (s.SwitcherLinkIsIP == 1) {
        bool tcpChanged = false;
        QString formatted;
        if (FormatIP(e.switcherIPAddress, &formatted) && formatted != s.SwitcherIPAddress) {
            s.SwitcherIPAddress = formatted;
            tcpChanged = true;
        }
        const qint32 port = ReadNumberBox(e.switcherIPPort);
        // An empty box or one without a number reads as 0 and is refused here as well.
        if (port < 1 || port > 65535) {
            prompts_.notify(OperatorPrompts::InvalidPort);
            return false;
        }
        if (port != s.SwitcherIPPort) {
            if (!confirm(OperatorPrompts::SwitcherIPPortChange)) return false;
            s.SwitcherIPPort = port;
            tcpChanged = true;
        }
        // A link that is up to the same switcher is kept: reconnecting it
        // would drop the switcher's state for nothing.
        if (tcpChanged) {
            // Address and port are both stored by now, so a change of both costs a single
            // reconnect.
            DisconnectSwitcher(ctx_);
            ConnectSwitcher(ctx_);
        } else if (!ctx_.model.SwitcherTcpConnected) {
            // Nothing was edited but the link is down, for example because the operator has just
            // moved from serial to IP mode.
            ConnectSwitcher(ctx_);
        }
    }

    // 6. Event log: both lines reach Eventlog.txt.
    if (!s.LogFileEnabled && e.logFile) {
        // The flag goes up before the line is logged; the other way round, the line would be
        // logged while the file still counts as off.
        s.LogFileEnabled = true;
        ShowStatusPanel(ctx_, 2, QStringLiteral("Log File: ON"));
        ctx_.io.log.LogIPMessage(QStringLiteral("Log File Activated"), QStringLiteral(" "));
    } else if (s.LogFileEnabled && !e.logFile) {
        ShowStatusPanel(ctx_, 2, QStringLiteral("Log File: OFF"));
        ctx_.io.log.LogIPMessage(QStringLiteral("Log File Deactivated"), QStringLiteral(" "));
        // Cleared last for the same reason: the closing line has to be logged while the file is
        // still on.
        s.LogFileEnabled = false;
    }

    // 7-8.
    s.DisplayGains = e.displayGain;
    s.LogGains = e.logGain;
    s.LogSwitcherErrors = e.switcherErrorLog;
    s.RecordQLT = e.logQLT;
    s.LogQLT = e.displayQLT;

    // 9. Error log.
    if (!s.ErrorLogEnabled && e.errorFile) {
        // The same order as for the event log. Both notes go through LogIPMessage, like the lines
        // of step 6.
        s.ErrorLogEnabled = true;
        ctx_.io.log.LogIPMessage(QStringLiteral("Error Log File Activated"), QStringLiteral(" "));
    } else if (s.ErrorLogEnabled && !e.errorFile) {
        ctx_.io.log.LogIPMessage(QStringLiteral("Error Log File Deactivated"), QStringLiteral(" "));
        s.ErrorLogEnabled = false;
    }

    // 10. Soft panels.
    if (s.SoftPanelSupport && !e.panelMode) {
        ShowStatusPanel(ctx_, 3, QStringLiteral("Soft Panel Support: OFF "));
        s.SoftPanelSupport = false;
        const QString status = ctx_.model.AppFolder + QLatin1String(kStatusFileName);
        // The status file is removed by its name when support is switched off; a family change
        // calls DeleteSoftPanelFiles alone.
        if (QFile::exists(status)) QFile::remove(status);
        DeleteSoftPanelFiles(ctx_.model);
    } else if (!s.SoftPanelSupport && e.panelMode) {
        s.SoftPanelSupport = true;
        ShowStatusPanel(ctx_, 3, QStringLiteral("Soft Panel Support: ON "));
        // A disabled server has closed its links to the switcher, so there is nobody to ask.
        if (ctx_.model.ServerEnabled)
            DispatchInfoRequest(ctx_.model, ctx_.io, RequestWords(kSoftPanelRequestWord, 0, 0, 0, 0),
                                kRequestParameterNone, 0);
    }

    // 11-14.
    s.WindowZOrder = e.stayOnTop ? -1 : -2;
    s.DetailedStatusLogs = e.logStatus;
    s.LogXpointChanges = e.xpointChanges;
    s.LogXpointDetails = e.xpointDetails;
    s.SaveMsgFragments = e.msgFragments;
    s.LogInputTrimGains = e.inGains;
    s.LogOutputTrimGains = e.outGains;
    s.ArchiveLogFiles = e.archive;
    s.ArchiveErrorFiles = e.archiveError;
    s.ArchiveSwitcherErrors = e.archiveSwitcherError;
    const qint32 maxList = ReadNumberBox(e.maxDisplay);
    // A negative number falls back to 25, not to 0, while 0 itself is kept: "-3" gives 25, "500"
    // gives 200 and an empty box gives 0. The limits also keep the value within qint16.
    s.MaxListSize = static_cast<qint16>(maxList < 0 ? 25 : maxList > 200 ? 200 : maxList);
    s.MaxLogFileSize = ReadNumberBox(e.maxLogSize);
    s.MaxErrorLogSize = ReadNumberBox(e.maxErrorLogSize);
    s.MaxSwitcherErrorLogSize = ReadNumberBox(e.maxSwitcherErrorLogSize);

    // 15. The serial port with its new number or speed.
    if (serialChanged && !ReopenSerialPort()) return false;

    // 16. Switcher family.
    if (e.familyIndex >= 0 && !applyFamily(e.familyIndex)) return false;

    // 17. Client port.
    if (!applyClientPort(e)) return false;

    // 18.
    if (ctx_.view) ctx_.view->setLabel(ServerView::SwitcherLinkLabel, SwitcherLinkLabelText(s));
    return true;
}

// The question must stay to the left of the &&: ShutdownDone is then read after the operator has
// answered. Read before, it would miss a shutdown that happened while the box was open.
bool SetupApplier::confirm(OperatorPrompts::Question question) {
    // The server may have shut down while the question was open (a
    // termination signal): nothing more is applied then.
    return prompts_.confirm(question) && !ctx_.model.ShutdownDone;
}

// Returns true on each path: an index without a row and a family already in use both count as
// done, and the clients stay connected in those cases.
bool SetupApplier::applyFamily(int familyIndex) {
    const SwitcherTypeRow* chosen = ctx_.ports.families.types().setupEntry(familyIndex);
    if (!chosen) return true;
    const SwitcherTypeRow& f = *chosen;
    Settings& s = ctx_.model.settings;
    // Clients are dropped on a change in either direction, so none stays connected across a change
    // of family.
    auto disconnectAll = [this] {
        if (ctx_.connections) ctx_.connections->mnuDisconnectAllClients_Click();
    };
    // A disabled server keeps the caption that says so; EnableAgain labels the window later from
    // the settings. The row is captured by reference, so it must outlive these calls.
    auto showCaption = [this, &f] {
        if (ctx_.model.ServerEnabled && ctx_.view) ctx_.view->setCaption(QString::fromLatin1(f.setupCaption));
    };

    if (f.code == swPassThru) {
        if (s.PassThroughMode) return true;
        // Flag and type are stored before BindFamily is called, so the binding never runs with the
        // old type still in the settings.
        s.PassThroughMode = true;
        s.SwitcherType = swPassThru;
        ctx_.BindFamily();
        // Polling rests for as long as pass-through lasts; the other branch starts it again.
        if (ctx_.pollCycle) ctx_.pollCycle->stop();
        Show_Connect(ctx_, false);
        disconnectAll();
        DeleteSoftPanelFiles(ctx_.model);
        showCaption();
        return true;
    }

    // The flag is tested besides the type because settings may hold a family's type with
    // PassThroughMode set. Choosing that family must still end pass-through.
    if (!s.PassThroughMode && s.SwitcherType == f.code) return true;
    // The order matters: the type is stored, the family bound, and only then is ctx_.io.family()
    // asked for its decoding. Asked earlier, the tables would be set up by the previous family.
    s.SwitcherType = static_cast<qint16>(f.code);
    ctx_.BindFamily();
    disconnectAll();
    // The family of the new type sets up its tables; a simulated switcher is
    // built again on them, as at start-up, so the demonstration goes on with
    // the new family.
    ctx_.io.family().decoding().SetupState(ctx_.model);
    if (s.DemoMode && startDemoMode_) startDemoMode_(ctx_);
    s.PassThroughMode = false;
    // Bytes left over from the previous family would otherwise be put in front of the new family's
    // first message.
    ctx_.model.SwitcherRxBuffer = QByteArray();
    if (ctx_.model.ServerEnabled && ctx_.pollCycle) ctx_.pollCycle->start();
    Show_Connect(ctx_, false);
    DeleteSoftPanelFiles(ctx_.model);
    showCaption();
    return true;
}

bool SetupApplier::applyClientPort(const SetupEntries& e) {
    // Becomes true only at the end of the block, so an invalid port, a Cancel and an error caught
    // by trap all leave it false and stop apply.
    bool goOn = false;
    trap(ctx_.io.log, QStringLiteral("Invalid IP Port Error"), QStringLiteral("IP Error"), [&] {
        Settings& s = ctx_.model.settings;
        const qint32 port = ReadNumberBox(e.clientPort);
        if (port < 1 || port > 65535) {
            prompts_.notify(OperatorPrompts::InvalidPort);
            return;
        }
        if (port != s.ClientPort) {
            if (!confirm(OperatorPrompts::ClientPortChange)) return;
            // Stored before the restart, because RestartClientListener takes the port from the
            // settings and not as an argument.
            s.ClientPort = port;
            RestartClientListener();
        }
        goOn = true;
    });
    return goOn;
}

bool SetupApplier::ReopenSerialPort() {
    Settings& s = ctx_.model.settings;
    if (!ctx_.model.ServerEnabled || s.DemoMode) return true;
    try {
        // Closing comes first because a change of speed alone reopens the same COM port, which
        // would still be held by this program.
        CloseSwitcherSerialPort(ctx_);
        ctx_.firstContact.linkClosed();
        OpenSwitcherSerialPort(ctx_);
        if (ctx_.view) {
            // The label is made from a copy set to serial mode, so it describes the serial port
            // even when the switcher is linked by IP. The live setting stays untouched, and step
            // 18 of apply writes the label for the real mode.
            Settings serial = s;
            serial.SwitcherLinkIsIP = 0;
            ctx_.view->setLabel(ServerView::SwitcherLinkLabel, SwitcherLinkLabelText(serial));
        }
        return true;
    } catch (const std::exception& e) {
        // The box's sentence covers a device that is missing or taken; any
        // other reason the system gave is named, as at start.
        const auto* failure = dynamic_cast<const RuntimeError*>(&e);
        // An exception that is not a RuntimeError has no number to judge by and counts as covered,
        // so no further text is added for it.
        const bool covered =
            !failure || failure->number() == kErrFileNotFound || failure->number() == kErrFileAlreadyOpen;
        // The box comes before the old number is put back, so it names the port that failed to
        // open.
        prompts_.notify(OperatorPrompts::SerialPortOpenFailed, s.SerialPortNumber,
                        covered || !ctx_.switcherLink ? QString() : ctx_.switcherLink->MSComm1().openErrorText());
        s.SerialPortNumber = loadedSerialPort_;
        return false;
    }
}

void SetupApplier::RestartClientListener() {
    trap(ctx_.io.log, QStringLiteral("IP Port Error"), QStringLiteral("IP Error"), [&] {
        Connections* c = ctx_.connections;
        // Slots count from 1, and the loop runs up to ClientSlotCount, which therefore must not be
        // reset before the loop is over.
        for (int slot = 1; slot <= ctx_.model.ClientSlotCount; ++slot) {
            ClientInfo& r = checkedAt(ctx_.model.ClientTable, slot);
            if (c && c->isConnected(Connections::ClientPort, slot)) {
                QString where = r.PeerAddress;
                // The record may hold no address; the socket is then asked, and this has to happen
                // before it is closed.
                if (where.isEmpty()) where = c->clientSocket(slot)->peerAddress();
                ctx_.io.log.LogIPMessage(QStringLiteral("Client Disconnected - Port Change"), where);
                c->closeSocket(Connections::ClientPort, slot);
            }
            // A live slot is released (its record reset); a locked one was
            // released when it was locked and is only unlocked.
            if (r.InUse)
                ReleaseClientSlot(ctx_, slot);
            else
                r.Locked = false;
        }
        // Zeroed after the loop, so the counts end at 0 whatever releasing the slots did to them,
        // and before the total is shown again.
        ctx_.model.ClientSlotCount = 0;
        ctx_.model.ClientsConnected = 0;
        UpdateTotalConnections(ctx_);
        const qint32 port = ctx_.model.settings.ClientPort;
        if (c) {
            // The old listener goes before the new one is opened, because the port may be the same
            // one.
            c->closeListener(Connections::ClientPort);
            // Checked before the cast to 16 bits, which would turn 65536 into 0. The method is
            // public and takes whatever the settings hold, not just a port that applyClientPort
            // has checked.
            if (port < 0 || port > 65535) RaiseRuntimeError(kErrOverflow);
            c->listen(Connections::ClientPort, static_cast<quint16>(port));
        }
        // Reached only if listening raised no error, so label and tool tip do not announce a port
        // that could not be opened.
        if (ctx_.view) {
            ctx_.view->setLabel(ServerView::ClientPortLabel, ClientPortLabelText(port));
            ctx_.view->setLabelToolTip(ServerView::ClientPortLabel, ClientPortToolTip(port));
        }
    });
}
