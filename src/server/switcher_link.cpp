#include "server/switcher_link.h"

#include "base/bytes.h"
#include "clients/client_login.h"
#include "server/connections.h"
#include "server/decode_timers.h"
#include "server/main_window_logic.h"
#include "server/notices.h"
#include "base/runtime_error.h"
#include "model/receive_buffers.h"
#include "model/switcher_family.h"
#include "server/send_ops.h"
#include "server/socket_reads.h"
#include "server/server_context.h"
#include "server/server_view.h"
#include "platform/serial_port.h"
#include "platform/tcp_socket.h"
#include "storage/settings.h"
#include "storage/soft_panel_files.h"

#include <algorithm>
#include <cerrno>

namespace {

// Codes of the serial port's events below this are line events without
// meaning for the link.
constexpr int kFirstSerialErrorCode = 8;

const QString kConnectionError = QStringLiteral("Connection Error");
const QString kSerialError = QStringLiteral("Serial Error");

QString CommText(const ServerContext& ctx) {
    return QStringLiteral("(Comm ") + QString::number(ctx.model.settings.SerialPortNumber) + QLatin1Char(')');
}

void SetLinkToolTip(ServerContext& ctx, const QString& text) {
    if (ctx.view) ctx.view->setLabelToolTip(ServerView::SwitcherLinkLabel, text);
}

// Bytes a read event appended to SwitcherRxBuffer: decoded in this turn
// of the loop when nothing stands against it (DecodeTimers::switcherBytesRead).
void StartSwitcherDecode(ServerContext& ctx) {
    if (ctx.decodeTimers) ctx.decodeTimers->switcherBytesRead();
}

// Pass-through: the switcher's bytes to every client, those whose
// connections still wait in the listener's backlog included (the listener
// takes them a batch per turn of the loop).
void RelayToClients(ServerContext& ctx, const QByteArray& data) {
    if (ctx.connections) ctx.connections->acceptWaitingClients();
    ctx.sends.SendToAllClients(data);
}

// What the link keeps of its sends for telling an echo: far more than the
// requests and polls of first contact between two of its reads.
constexpr qsizetype kEchoWatchBytes = 4096;

// chunk without the echo of what the link sent: watch holds the bytes sent
// that no echo has repeated yet, and loses those the chunk repeats. An echo
// may begin anywhere in the chunk (a peer may greet first); a run counts as
// one when it repeats what was sent up to the end of the chunk or of what
// was sent, and is longer than a byte unless it is all that was sent (a
// switcher's message that happens to begin with the byte of a request goes
// on to the decoder).
QByteArray WithoutEcho(const QByteArray& chunk, QByteArray& watch) {
    QByteArray kept;
    qsizetype at = 0;
    while (!watch.isEmpty()) {
        const qsizetype from = chunk.indexOf(watch.front(), at);
        if (from < 0) break;
        const qsizetype most = std::min(chunk.size() - from, watch.size());
        qsizetype n = 1;
        while (n < most && chunk[from + n] == watch[n]) ++n;
        if (n < most || (n == 1 && watch.size() > 1)) {
            kept += chunk.mid(at, from + 1 - at);
            at = from + 1;
            continue;
        }
        kept += chunk.mid(at, from - at);
        watch.remove(0, n);
        at = from + n;
    }
    if (at == 0) return chunk;
    return kept + chunk.mid(at);
}

// The reason a link could not be made, from the system's error number: its
// own text, the name lookup's, or that the process has no descriptor left.
QString ReasonFor(int error) {
    if (error == EMFILE || error == ENFILE)
        return QStringLiteral("no file descriptor left (") + TcpSocket::errorText(error) + QLatin1Char(')');
    return TcpSocket::errorText(error);
}

}  // namespace

QString SwitcherSerialSettingsText(const Settings& settings) { return settings.BaudRate + QStringLiteral(",n,8,1"); }

SwitcherLink::SwitcherLink(ServerContext& ctx, QObject* parent)
    : QObject(parent), ctx_(ctx), wscktSwitcher_(new TcpSocket(this)), MSComm1_(new SerialPort(this)) {
    MSComm1_->setBufferSizes(kSwitcherSerialBufferBytes, kSwitcherSerialBufferBytes);
    connect(wscktSwitcher_, &TcpSocket::connectCompleted, this, [this] { wscktSwitcher_Connect(); });
    connect(wscktSwitcher_, &TcpSocket::dataArrived, this, [this](qint64 n) { wscktSwitcher_Read(n); });
    connect(wscktSwitcher_, &TcpSocket::peerClosed, this, [this] { wscktSwitcher_Disconnect(); });
    // A refused or failed attempt leaves the link down; the poll cycle's
    // countdown tries again, so nothing is done here but its outage line.
    connect(wscktSwitcher_, &TcpSocket::connectFailed, this, [this](int error) {
        connectPending_ = false;
        linkNotMade(ReasonFor(error));
    });
    connect(MSComm1_, &SerialPort::commEvent, this, [this](int code) { MSComm1_OnComm(code); });
    ctx_.firstContact.attach(this);
}

SwitcherLink::~SwitcherLink() {
    if (ctx_.firstContact.attached() == this) ctx_.firstContact.attach(nullptr);
    // The children's signals must not reach a half-destroyed link.
    wscktSwitcher_->disconnect(this);
    MSComm1_->disconnect(this);
}

TcpSocket* SwitcherLink::switcherSocket() { return wscktSwitcher_; }

bool SwitcherLink::serialPortOpen() const { return MSComm1_->isOpen(); }

void SwitcherLink::serialOutput(const QByteArray& bytes) { MSComm1_->output(bytes); }

void SwitcherLink::messageSent(const QByteArray& message) {
    if (!ctx_.model.AwaitingSwitcherData) return;
    echoWatch_ += message;
    if (echoWatch_.size() > kEchoWatchBytes) echoWatch_.remove(0, echoWatch_.size() - kEchoWatchBytes);
}

QByteArray SwitcherLink::screened(const QByteArray& chunk) {
    Model& model = ctx_.model;
    ctx_.firstContact.bytesArrived();
    if (!model.AwaitingSwitcherData) return chunk;
    bytesUnheard_ = true;
    // A client port of a server like this one greets every connection by
    // asking what it is.
    if (receivedOnLink_ == 0 && chunk.startsWith(BuildClientTypeRequest())) noSwitcher_ = true;
    receivedOnLink_ += chunk.size();
    if (noSwitcher_) return {};
    return WithoutEcho(chunk, echoWatch_);
}

// ---------------------------------------------------------------- serial

void SwitcherLink::MSComm1_OnComm(int code) {
    if (code != SerialPort::kCommEventReceive && MSComm1_->inBufferCount() == 0 && code < kFirstSerialErrorCode) return;
    serialEvent(code);
    // A port that failed and closed itself: the link is gone.
    if (!MSComm1_->isOpen()) linkGone();
}

void SwitcherLink::serialEvent(int code) {
    if (code != SerialPort::kCommEventReceive && MSComm1_->inBufferCount() == 0) {
        QString location;
        if (code == SerialPort::kCommEventRxOver)
            location = QStringLiteral("Serial Port Recieve Buffer Overflow");
        else if (code == SerialPort::kCommEventOverrun)
            location = QStringLiteral("Serial Port Overrun");
        else
            location = QStringLiteral("Serial Port Error #") + QString::number(code);
        // Any other error is the system's: its reason goes with the line.
        const QString reason = code == SerialPort::kCommEventOther ? MSComm1_->errorText() : QString();
        ctx_.io.log.LogCondition(location + CommText(ctx_), kSerialError, reason);
        return;
    }
    trap(ctx_.io.log, QStringLiteral("Error Receiving Data from Switcher") + CommText(ctx_), kSerialError, [&] {
        LightLamp(ctx_, ServerView::SwitcherReceiveLamp);
        QByteArray data;
        const bool passThrough = ctx_.model.settings.PassThroughMode;
        // Several chunks of one burst are handled in this one event. What
        // the switcher says is judged by its family's reader (first
        // contact): no byte declares the link up here.
        while (MSComm1_->inBufferCount() > 0) {
            const QByteArray chunk = passThrough ? MSComm1_->input() : screened(MSComm1_->input());
            data += chunk;  // empty: an echo, or a peer that is no switcher
        }
        if (passThrough) {
            RelayToClients(ctx_, data);
        } else if (!data.isEmpty()) {
            appendFromSwitcher(data);
            StartSwitcherDecode(ctx_);
        }
    });
}

// ---------------------------------------------------------------- outages

QString SwitcherLink::switcherText() const {
    const Settings& s = ctx_.model.settings;
    if (s.SwitcherLinkIsIP == 1)
        return QStringLiteral("Switcher ") + s.SwitcherIPAddress + QStringLiteral(" port ") +
               QString::number(s.SwitcherIPPort);
    return QStringLiteral("Switcher serial port Com ") + QString::number(s.SerialPortNumber) + QStringLiteral(" (") +
           SerialDeviceForPort(s.SerialPortNumber) + QLatin1Char(')');
}

QString SwitcherLink::outageLocation() const {
    return ctx_.model.settings.SwitcherLinkIsIP == 1 ? kConnectionError : kSerialError;
}

bool SwitcherLink::tellOutage(const QString& text) {
    if (outageTold_) return false;
    outageTold_ = true;
    WriteNoticeLine(ctx_, outageLocation(), switcherText() + text);
    return true;
}

bool SwitcherLink::linkNotMade(const QString& reason) {
    return tellOutage((ctx_.model.settings.SwitcherLinkIsIP == 1 ? QStringLiteral(" cannot be reached: ")
                                                                 : QStringLiteral(" cannot be opened: ")) +
                      reason);
}

void SwitcherLink::switcherSilent(int seconds) {
    tellOutage(QStringLiteral(" has not answered for ") + QString::number(seconds) + QStringLiteral(" s") +
               (bytesUnheard_ ? QStringLiteral(": it sends no switcher messages") : QString()));
}

void SwitcherLink::switcherTickUnheard(bool talking) {
    const bool made = ctx_.model.settings.SwitcherLinkIsIP == 1 ? ctx_.model.SwitcherTcpConnected : MSComm1_->isOpen();
    // A message arriving is the switcher talking: the count starts anew.
    if (!made || talking) {
        unheardTicks_ = 0;
        return;
    }
    const int limit = ctx_.model.state.PollRetryLimit;
    if (unheardTicks_ > limit) return;  // past the limit: told once
    if (++unheardTicks_ > limit) switcherSilent(unheardTicks_);
}

void SwitcherLink::linkMade() {
    unheardTicks_ = 0;
    bytesUnheard_ = false;
    receivedOnLink_ = 0;
    noSwitcher_ = false;
    echoWatch_.clear();
    // Pass-through has no "Switcher Connection": the link made ends the outage.
    if (ctx_.model.settings.PassThroughMode) outageTold_ = false;
}

void SwitcherLink::switcherHeard() { Show_Connect(ctx_, true); }

void SwitcherLink::appendFromSwitcher(const QByteArray& bytes) {
    // Bytes that no family can cut into messages (a message that never
    // ends) cannot grow the buffer without bound: it is thrown away whole.
    const FamilyTraits& traits = ctx_.io.family().traits();
    AppendBounded(ctx_.io.log, ctx_.model.SwitcherRxBuffer, bytes, traits.BufferLimit(),
                  QStringLiteral("Buffer Overflow"), traits.ReaderCategory());
}

void SwitcherLink::switcherAnswers() {
    unheardTicks_ = 0;
    bytesUnheard_ = false;
    if (outageTold_) {
        outageTold_ = false;
        WriteNoticeLine(ctx_, outageLocation(), switcherText() + QStringLiteral(" answers again"));
    }
}

void SwitcherLink::tellAboutSwitcher(const QString& text) {
    WriteNoticeLine(ctx_, outageLocation(), switcherText() + text);
}

void SwitcherLink::linkGone() {
    Show_Connect(ctx_, false);
    ctx_.firstContact.linkClosed();
}

// ---------------------------------------------------------------- TCP

void SwitcherLink::wscktSwitcher_Connect() {
    connectPending_ = false;
    linkMade();
    ctx_.model.SwitcherTcpConnected = true;
    ctx_.io.log.LogIPMessage(QStringLiteral("Switcher IP Connection"), ctx_.model.settings.SwitcherIPAddress);
    // Bytes of the connection before must not run into this one's.
    if (ctx_.decodeTimers) ctx_.decodeTimers->switcherConnected();
    ctx_.firstContact.linkMade();
}

void SwitcherLink::wscktSwitcher_Read(qint64) {
    trap(ctx_.io.log, QStringLiteral("Switcher Message Data Error"), QStringLiteral("TCP/IP Message Error"), [&] {
        const bool passThrough = ctx_.model.settings.PassThroughMode;
        QByteArray collected;
        int error = 0;
        const bool any = ReadWaiting(
            *wscktSwitcher_, passThrough ? 0 : ctx_.model.SwitcherRxBuffer.size(),
            [&](const QByteArray& chunk) {
                if (passThrough)
                    collected += chunk;
                else
                    appendFromSwitcher(screened(chunk));
            },
            error);
        if (error != 0) {
            ctx_.io.log.LogCondition(
                QStringLiteral("Socket Error #") + QString::number(error) + QStringLiteral("(Switcher Socket)"),
                QStringLiteral("TCP/IP Message Error"));
            return;
        }
        if (!any) return;
        if (passThrough) {
            // The switcher buffer and its decode turns are not used.
            RelayToClients(ctx_, collected);
            return;
        }
        LightLamp(ctx_, ServerView::SwitcherReceiveLamp);
        StartSwitcherDecode(ctx_);
    });
}

void SwitcherLink::wscktSwitcher_Disconnect() {
    wscktSwitcher_->close();
    ctx_.model.SwitcherTcpConnected = false;
    ctx_.model.ReconnectCountdown = 0;  // the next poll tick tries again
    ctx_.firstContact.linkClosed();
    ctx_.io.log.LogIPMessage(QStringLiteral("Switcher IP Disconnect"), ctx_.model.settings.SwitcherIPAddress);
}

// ---------------------------------------------------------------- link control

void OpenSwitcherSerialPort(ServerContext& ctx) {
    SwitcherLink* link = ctx.switcherLink;
    if (!link) return;
    SerialPort& port = link->MSComm1();
    try {
        port.setSettings(SwitcherSerialSettingsText(ctx.model.settings));
        port.setPortNumber(ctx.model.settings.SerialPortNumber);
        port.open();
    } catch (const RuntimeError& e) {
        link->linkNotMade(e.description());
        throw;
    }
    link->linkMade();
    ctx.firstContact.linkMade();
}

void RetrySwitcherSerialPort(ServerContext& ctx) {
    try {
        OpenSwitcherSerialPort(ctx);
    } catch (const RuntimeError&) {
        // Told once per outage by the link; tried again at the next countdown.
    }
}

void CloseSwitcherSerialPort(ServerContext& ctx) {
    if (SwitcherLink* link = ctx.switcherLink; link && link->MSComm1().isOpen()) link->MSComm1().close();
}

bool SwitcherSerialPortOpen(const ServerContext& ctx) {
    return ctx.switcherLink && ctx.switcherLink->MSComm1().isOpen();
}

void ConnectSwitcher(ServerContext& ctx) {
    trap(ctx.io.log, QStringLiteral("Error Connecting to Switcher"), kConnectionError, [&] {
        if (ctx.model.settings.DemoMode) return;
        SwitcherLink* link = ctx.switcherLink;
        if (!link) return;
        // The attempt before this one had the countdown's ten seconds and
        // did not complete: the kernel would go on trying for minutes.
        if (link->connectPending()) {
            link->setConnectPending(false);
            link->linkNotMade(ReasonFor(ETIMEDOUT));
        }
        bool socketTried = false;
        try {
            const qint32 port = ctx.model.settings.SwitcherIPPort;
            if (port < 1 || port > 65535) RaiseRuntimeError(kErrInvalidCall);
            // A new attempt ends any connection the socket still holds: until
            // the new one completes the link is down, so the countdown goes on
            // trying should this attempt fail.
            ctx.model.SwitcherTcpConnected = false;
            socketTried = true;
            link->wscktSwitcher().connectTo(ctx.model.settings.SwitcherIPAddress, static_cast<quint16>(port),
                                            ctx.model.settings.BindAddress);
        } catch (const RuntimeError& e) {
            // A socket the system would not set up (no descriptor left, a
            // Bind Address not on this host) is an attempt that failed, told
            // by the system's reason. A setting the socket cannot take keeps
            // its error-log line too; both once per outage, not at every
            // attempt of the countdown.
            const int error = socketTried ? link->wscktSwitcher().lastError() : 0;
            if (error != 0) {
                link->linkNotMade(ReasonFor(error));
                return;
            }
            if (link->linkNotMade(e.description())) throw;
            return;
        }
        link->setConnectPending(true);
    });
}

void DisconnectSwitcher(ServerContext& ctx) {
    trap(ctx.io.log, QStringLiteral("Error Disconnecting from Switcher"), kConnectionError, [&] {
        if (SwitcherLink* link = ctx.switcherLink) {
            link->wscktSwitcher().close();
            link->setConnectPending(false);
        }
        ctx.model.SwitcherTcpConnected = false;
        if (ctx.model.settings.SwitcherLinkIsIP == 1)
            ctx.io.log.LogIPMessage(QStringLiteral("Switcher IP Disconnected"), ctx.model.settings.SwitcherIPAddress);
    });
}

void Show_Connect(ServerContext& ctx, bool connect) {
    trap(ctx.io.log, QStringLiteral("Error Showing Connection"), kConnectionError, [&] {
        const bool wasUp = ctx.model.SwitcherLinkFlags[0] == 1;
        bool resetStatusFile = false;
        if (connect) {
            if (!wasUp) SetLinkToolTip(ctx, QStringLiteral("Connected"));
        } else if (wasUp) {
            SetLinkToolTip(ctx, QStringLiteral("Not Connected"));
            ctx.io.log.LogSwitcherEvent(QStringLiteral("Switcher Connection Lost"));
            // Back to first contact; the link made again is asked for everything.
            ctx.firstContact.linkClosed();
            if (ctx.model.SwitcherTcpConnected) DisconnectSwitcher(ctx);
            resetStatusFile = ctx.model.settings.SoftPanelSupport;
        }
        const int value = connect ? 1 : 0;
        ctx.model.SwitcherLinkFlags[0] = value;
        ctx.model.SwitcherLinkFlags[1] = value;
        ctx.model.SwitcherLinkFlags[2] = 0;
        // Last, so that a status file that cannot be written costs only its
        // byte: the link state above is already settled, and the watchdog
        // does not declare the same loss again at every tick.
        if (resetStatusFile) ResetSoftPanelStatus(ctx.model, true);
    });
}
