#pragma once
// The poll cycle: the one 250 ms timer (tmrPoll) on which all periodic work
// of the server hangs.
//
// Every tick: the reconnect countdown of a TCP switcher link (headless, of a
// serial port that is not open, too), the soft-panel
// take-request files (while soft-panel support is on), the refresh of the
// request-status window, and one more decoder call for receive buffers that
// wait with the start of a message (a decoder may hold whole messages back
// while some state lasts). The ticks are counted 1, 2, 3, 4 in turn
// (PollPhase); tick 1 serves the clients (idle time-out, keep-alive, replay
// of pending requests to clients reloading the whole state; never in
// pass-through mode), tick 3 serves the switcher (completeness and first
// contact, server/first_contact.h; re-sends, polls, the link watchdog, the word-5 version gate). So
// "a second" is one cycle of four ticks. The watchdog counts a missed poll
// only while the server has caught up with the switcher's bytes and no
// message of the switcher's is arriving (first contact's switcherTalking: a
// pause of up to two switcher ticks inside one is the switcher talking):
// behind a backlog (read and not decoded, or not read) or a message the
// answer may still come, and dropping a link that is sending would throw
// away what it sent. A switcher
// that stays silent past the family's limit (never heard since the link was
// made, or declared lost by the watchdog) is told once per outage
// (SwitcherLink::switcherSilent).
//
// A runtime failure ends the tick with the error line "<location>: Error # n
// - ..." in the column "Timer Error"; PollPhase has already advanced, so the
// cycle goes on with the next tick. A console port that cannot be opened
// again is no such failure: it is told once per outage and the switcher is
// served all the same (server/console_listeners.h).
//
// Re-entry: the client information-request engine turns the event loop while
// it answers (see clients/info_request.h), so a timer tick may arrive while a
// tick is running. Such a tick is skipped whole (PollPhase does not advance).
// A client slot released or reused during that turn is not touched again by
// the running tick, which goes on with the next slot number.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtGlobal>
#include <functional>

struct ServerContext;

// Tick period of tmrPoll.
inline constexpr int kPollIntervalMs = 250;
// Idle seconds after which a client with the time-out on is disconnected.
inline constexpr int kClientIdleTimeoutSeconds = 2400;
// Reload value of ReconnectCountdown: a new TCP connection attempt (headless,
// a new attempt to open the serial port) every 41st tick while the switcher
// link is down.
inline constexpr int kReconnectCountdownTicks = 40;

class PollCycle : public QObject {
    Q_OBJECT
public:
    // The timer is created stopped; start-up starts it (start), disabling the
    // server stops it and enabling starts it again. Whoever builds the server
    // puts it in ctx.pollCycle (ServerModule).
    explicit PollCycle(ServerContext& ctx, QObject* parent = nullptr);
    ~PollCycle() override;

    void start();
    void stop();
    bool isActive() const { return tmrPoll.isActive(); }
    const QTimer& timer() const { return tmrPoll; }

    // The tick handler; the timer calls it, tests call it directly.
    void tmrPoll_Timer();

    // Position in the cycle: advanced at the start of every tick; the tick
    // that reaches 4 sets it back to 0. Runs freely from 0 at start; stopping
    // the timer freezes it.
    qint16 PollPhase = 0;

    // True while a tick is running (a nested tick is skipped).
    bool tickRunning() const { return ticking_; }

private:
    // The parts of a tick; each keeps location at the failure location text
    // of what it is doing.
    void reconnectStep(QString& location);
    void clientPhase(QString& location);
    void switcherPhase(QString& location);
    // Serves the pending words of a client in RestoreMode; false when the
    // slot no longer holds the same connection afterwards (or the cycle
    // itself is gone).
    bool serveRestoringClient(int slot, bool* cycleGone);

    ServerContext& ctx_;
    QTimer tmrPoll;
    bool ticking_ = false;
};
