#pragma once
// The two decode timers. Socket and serial events only append to the
// receive buffers; these timers take the messages apart:
//
//  - tmrDecodeTcp serves the client and console buffers, at most one
//    message per connection per tick, so one client's burst cannot hold up
//    the others: the client protocol's and each console protocol's decoder
//    (ClientProtocol::DecodeNext, ConsoleProtocol::DecodeNext), each taking
//    at most one message off the front of the buffer it serves;
//  - tmrSerialDecode serves SwitcherRxBuffer, one message per tick, through
//    the decoder of the configured switcher family.
//
// Both run every 1 ms (Qt::PreciseTimer) from the event that fills one of
// their buffers until a tick finds all their buffers empty. A shared idle
// count (ServerContext::DecodeIdleTicks) empties buffers stuck with an
// incomplete message: every client buffer after more than 200 idle ticks,
// the switcher buffer after more than 500. The count advances with
// ctx.clock time, one tick per 15.625 ms (the rate a 1 ms window timer
// really ticks at on the system this server replaces), so the limits mean
// about 3.1 s and 7.8 s however fast the timers run; reads of client or
// serial data and every send reset it to 0.
#include <QObject>
#include <QTimer>
#include <functional>

struct ServerContext;

inline constexpr int kClientIdleTickLimit = 200;
inline constexpr int kSwitcherIdleTickLimit = 500;
// Length of one idle tick, in microseconds of clock time.
inline constexpr qint64 kIdleTickMicroseconds = 15625;

class DecodeTimers : public QObject {
    Q_OBJECT
public:
    // Registers itself as ctx.decodeTimers (and unregisters when destroyed).
    // Both timers start stopped.
    explicit DecodeTimers(ServerContext& ctx, QObject* parent = nullptr);
    ~DecodeTimers() override;

    // Started by the client, QLT and Logitek read events.
    void startTcpDecode();
    // Started by the switcher link's receive events.
    void startSwitcherDecode();
    void stopAll();

    // One tick of each timer (public so that they can be driven directly).
    void tmrDecodeTcp_Timer();
    void tmrSerialDecode_Timer();

    const QTimer& tmrDecodeTcp() const { return tmrDecodeTcp_; }
    const QTimer& tmrSerialDecode() const { return tmrSerialDecode_; }
    // Ticks run so far by each timer.
    quint64 tcpTickCount() const { return tcpTicks_; }
    quint64 switcherTickCount() const { return switcherTicks_; }

private:
    void start(QTimer& timer);
    // Advances DecodeIdleTicks by the clock time since the last sample.
    void advanceIdle();

    ServerContext& ctx_;
    QTimer tmrDecodeTcp_;
    QTimer tmrSerialDecode_;
    qint64 lastSampleMs_ = 0;
    qint64 carryMicroseconds_ = 0;
    quint64 tcpTicks_ = 0;
    quint64 switcherTicks_ = 0;
    // A decoder may turn the event loop (the request engine does); a tick
    // that is still running is not entered again meanwhile.
    bool inTcpTick_ = false;
    bool inSwitcherTick_ = false;
};
