#include "server/poll_cycle.h"

#include <QFile>
#include <QPointer>

#include "base/bytes.h"
#include "model/family/switcher_requests.h"
#include "server/connections.h"
#include "server/console_listeners.h"
#include "server/decode_timers.h"
#include "server/first_contact.h"
#include "base/runtime_error.h"
#include "server/send_ops.h"
#include "server/server_context.h"
#include "server/switcher_link.h"
#include "platform/tcp_socket.h"
#include "server/soft_panel_takes.h"
#include "storage/soft_panel_files.h"
#include "model/request_masks.h"
#include "model/settings.h"

namespace {

// The keep-alive a client gets, and the poll the switcher gets: one byte.
const QByteArray kPollMessage(1, static_cast<char>(msgPoll));

bool MasksDifferFromShown(const RequestMasks& m) { return m.InfoRequestMask != m.ShownRequestMask; }

// Raised inside a tick when the poll cycle itself was destroyed during the
// request engine's loop turn: the tick ends without touching anything.
struct CycleGone {};

ClientInfo* ClientAt(ServerContext& ctx, int slot) {
    if (slot < 0 || slot >= static_cast<int>(ctx.model.ClientTable.size())) return nullptr;
    return &ctx.model.ClientTable[static_cast<size_t>(slot)];
}

TcpSocket* ClientSocketOf(ServerContext& ctx, int slot) {
    return ctx.connections ? ctx.connections->clientSocket(slot) : nullptr;
}

}  // namespace

PollCycle::PollCycle(ServerContext& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {
    tmrPoll.setInterval(kPollIntervalMs);
    connect(&tmrPoll, &QTimer::timeout, this, &PollCycle::tmrPoll_Timer);
}

PollCycle::~PollCycle() = default;

void PollCycle::start() { tmrPoll.start(); }
void PollCycle::stop() { tmrPoll.stop(); }

void PollCycle::tmrPoll_Timer() {
    // A tick that arrives while the request engine turns the loop inside a
    // running tick is skipped: the running tick still owns the cycle.
    if (ticking_) return;
    ticking_ = true;
    // The engine's loop turn may even end this object (the program closing):
    // nothing below touches a member once self is gone.
    QPointer<PollCycle> self(this);
    ServerContext& ctx = ctx_;
    QString location = QStringLiteral("IP Connection Error");
    try {
        reconnectStep(location);

        location = QStringLiteral("Poll Timer Error");
        PollPhase = static_cast<qint16>(PollPhase + 1);

        if (ctx.model.settings.SoftPanelSupport) {
            location = QStringLiteral("Poll File Error");
            if (QFile::exists(ctx.model.AppFolder + QLatin1String(kTakeRequestByteFile))) ReadSoftPanelTake(ctx);
            if (QFile::exists(ctx.model.AppFolder + QLatin1String(kTakeRequestWordFile))) ReadSoftPanelTake(ctx);
        }

        if (ctx.model.InfoRequestFormOpen && MasksDifferFromShown(ctx.model.requests) && ctx.UpdateRequestStatus)
            ctx.UpdateRequestStatus();
        if (ctx.decodeTimers) ctx.decodeTimers->retryWaitingBuffers();

        if (PollPhase == 1) {
            if (!ctx.model.settings.PassThroughMode) clientPhase(location);
        } else if (PollPhase == 3) {
            switcherPhase(location);
        } else if (PollPhase >= 4) {
            PollPhase = 0;
        }
        // Information requests that came before the state picture was whole
        // are answered as soon as it is (the switcher phase, or the link
        // coming up, may have made it so).
        if (ctx.clientProtocol) ctx.clientProtocol->ServeRequestsWaitingForState(ctx.model, ctx.io);
    } catch (const CycleGone&) {
        return;
    } catch (...) {
        // The error line of whatever ended the tick, under the location
        // current at that moment.
        trap(ctx.io.log, location, QStringLiteral("Timer Error"), [] { throw; });
    }
    if (self) ticking_ = false;
}

void PollCycle::reconnectStep(QString& location) {
    ServerContext& ctx = ctx_;
    location = QStringLiteral("IP Connection Error");
    if (ctx.model.settings.DemoMode) return;
    const bool ip = ctx.model.settings.SwitcherLinkIsIP == 1;
    // Headless, a serial port that is not open is tried on the same
    // countdown: nobody is there to reopen it from the set-up screen.
    const bool down =
        ip ? !ctx.model.SwitcherTcpConnected : ctx.headless && ctx.switcherLink && !SwitcherSerialPortOpen(ctx);
    if (!down) return;
    if (ctx.model.ReconnectCountdown > 0) {
        ctx.model.ReconnectCountdown = static_cast<qint16>(ctx.model.ReconnectCountdown - 1);
    } else {
        if (ip)
            ConnectSwitcher(ctx);
        else
            RetrySwitcherSerialPort(ctx);
        ctx.model.ReconnectCountdown = kReconnectCountdownTicks;
    }
}

bool PollCycle::serveRestoringClient(int slot, bool* cycleGone) {
    ServerContext& ctx = ctx_;
    QPointer<PollCycle> self(this);
    const ClientInfo& client = ctx.model.ClientTable[static_cast<size_t>(slot)];
    // The connection is known by its socket object: a QPointer notices when
    // that object is destroyed, so a new socket that happens to get the old
    // one's address is never taken for it.
    const QPointer<TcpSocket> socketBefore = ClientSocketOf(ctx, slot);
    const bool hadSocket = !socketBefore.isNull();
    const RequestWords before = client.PendingMask;
    // The engine gets copies: the client table may grow (and move) while it
    // turns the loop, so no reference into it may be held across the call.
    RequestWords words = before;
    ClientProtocol* protocol = ctx.clientProtocol;
    protocol->ServeRestoringClient(ctx.model, ctx.io, slot, words);

    if (!self) {
        *cycleGone = true;
        return false;
    }
    // Released (or released and taken by a new connection) meanwhile: that
    // record is not this client's any more.
    ClientInfo* after = ClientAt(ctx, slot);
    if (!after || !after->InUse) return false;
    if (hadSocket && (socketBefore.isNull() || ClientSocketOf(ctx, slot) != socketBefore.data())) return false;
    // Bits the engine answered are cleared; bits others set meanwhile stay.
    const RequestWords answered = before.without(words);
    const RequestWords added = words.without(before);
    after->PendingMask = after->PendingMask.without(answered) | added;
    return true;
}

void PollCycle::clientPhase(QString& location) {
    ServerContext& ctx = ctx_;
    location = QStringLiteral("Poll Socket Error");
    int withPending = 0;
    // The slot count and the table are read afresh for every slot: the
    // request engine's loop turn may change both.
    for (int slot = 1; slot <= ctx.model.ClientSlotCount; ++slot) {
        ClientInfo* client = ClientAt(ctx, slot);
        if (!client) break;
        if (HasPendingRequests(*client)) {
            ++withPending;
            if (client->RestoreMode && NothingOutstanding(ctx.model.requests)) {
                bool cycleGone = false;
                const bool same = serveRestoringClient(slot, &cycleGone);
                if (cycleGone) throw CycleGone{};
                if (!same) continue;
                client = ClientAt(ctx, slot);
            }
        }

        if (client->IdleTimeoutEnabled) client->IdleSeconds += 1;
        if (client->IdleSeconds <= kClientIdleTimeoutSeconds) {
            // Panels and the later device types get the keep-alive every other second only.
            const bool panelOffSecond = client->ClientType >= kFirstPanelClientType && client->IdleSeconds % 2 != 0;
            if (client->InUse && client->Admitted && !panelOffSecond) ctx.sends.SendToClient(kPollMessage, slot);
        } else {
            const int idle = client->IdleSeconds;
            if (ctx.connections && ctx.connections->isConnected(Connections::ClientPort, slot)) {
                ctx.io.log.LogIPMessage(QStringLiteral("Client Disconnected - Time Out ") + QString::number(idle),
                                        client->PeerAddress);
                ctx.connections->closeSocket(Connections::ClientPort, slot);
                ReleaseClientSlot(ctx, slot);
            }
            if (ClientInfo* again = ClientAt(ctx, slot)) again->IdleSeconds = 0;
        }
    }
    if (withPending == 0) ctx.model.ClientRefreshRequested = false;
}

void PollCycle::switcherPhase(QString& location) {
    ServerContext& ctx = ctx_;
    location = QStringLiteral("Poll Switcher Error");
    // While a client upgrades a switcher module nothing goes to the switcher
    // and no missed poll is counted.
    if (!ctx.model.ModuleUpgradeActive) {
        if (ctx.firstContact.judgeState()) {
            // A port that cannot be opened is told once and does not end the
            // tick: the switcher is still polled.
            location = QStringLiteral("Console Socket Error");
            ReopenConsoleListeners(ctx);
            location = QStringLiteral("Poll Switcher Error");
        }

        if (ctx.model.settings.DemoMode) {
            // The simulated switcher is always there.
            Show_Connect(ctx, true);
        } else {
            // The countdown's re-send and first contact's re-ask never go
            // out on the same tick: the answer is watched from the re-send.
            if (!ctx.model.AwaitingSwitcherData && RunRequestCountdown(ctx.model, ctx.io))
                ctx.firstContact.requestsResent();
            const bool usedTick = ctx.firstContact.switcherTick();
            // A link that is made but has not been heard from is told once
            // it stays silent past the family's limit; a message arriving is
            // no silence.
            if (ctx.model.AwaitingSwitcherData && !ctx.model.settings.PassThroughMode && ctx.switcherLink)
                ctx.switcherLink->switcherTickUnheard(ctx.firstContact.switcherTalking());
            if (usedTick) return;
            ctx.io.family().requests().Poll(ctx.model, ctx.io);
            ctx.firstContact.pollSent();
            ctx.model.SwitcherLinkFlags[1] = 0;
        }

        // Link watchdog: polls missed in a row while the link counts as up.
        // While the switcher's bytes wait for the server (a backlog not yet
        // read or decoded), or a message of its arrives, the poll is not
        // counted: the switcher is sending, and its answer may be behind.
        const bool switcherBehind =
            (ctx.decodeTimers && ctx.decodeTimers->switcherBehind()) || ctx.firstContact.switcherTalking();
        if (!ctx.model.SuspendPollWatchdog && !switcherBehind &&
            ctx.model.SwitcherLinkFlags[0] != ctx.model.SwitcherLinkFlags[1]) {
            ctx.model.SwitcherLinkFlags[2] += 1;
            const int missed = ctx.model.SwitcherLinkFlags[2];
            if (missed > ctx.model.state.PollRetryLimit) {
                Show_Connect(ctx, false);
                if (ctx.switcherLink) ctx.switcherLink->switcherSilent(missed);
            }
        }
    }
    ApplyWord5VersionGate(ctx.model, ctx.io.log);
}
