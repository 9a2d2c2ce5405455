#include "server/decode_timers.h"

#include <algorithm>

#include "server/server_context.h"

DecodeTimers::DecodeTimers(ServerContext& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {
    for (QTimer* t : {&tmrDecodeTcp_, &tmrSerialDecode_}) {
        t->setTimerType(Qt::PreciseTimer);
        t->setInterval(1);
    }
    connect(&tmrDecodeTcp_, &QTimer::timeout, this, &DecodeTimers::tmrDecodeTcp_Timer);
    connect(&tmrSerialDecode_, &QTimer::timeout, this, &DecodeTimers::tmrSerialDecode_Timer);
    lastSampleMs_ = ctx_.clock->nowMs();
    ctx_.decodeTimers = this;
}

DecodeTimers::~DecodeTimers() {
    if (ctx_.decodeTimers == this) ctx_.decodeTimers = nullptr;
}

void DecodeTimers::start(QTimer& timer) {
    if (timer.isActive()) return;
    // Time while both timers stood still is no idle time.
    if (!tmrDecodeTcp_.isActive() && !tmrSerialDecode_.isActive()) {
        lastSampleMs_ = ctx_.clock->nowMs();
        carryMicroseconds_ = 0;
    }
    timer.start();
}

void DecodeTimers::startTcpDecode() { start(tmrDecodeTcp_); }
void DecodeTimers::startSwitcherDecode() { start(tmrSerialDecode_); }

void DecodeTimers::stopAll() {
    tmrDecodeTcp_.stop();
    tmrSerialDecode_.stop();
}

void DecodeTimers::advanceIdle() {
    const qint64 now = ctx_.clock->nowMs();
    if (now > lastSampleMs_) carryMicroseconds_ += (now - lastSampleMs_) * 1000;
    lastSampleMs_ = now;
    const qint64 ticks = carryMicroseconds_ / kIdleTickMicroseconds;
    carryMicroseconds_ %= kIdleTickMicroseconds;
    // Both limits are far below this cap; it only keeps the count in range.
    ctx_.model.DecodeIdleTicks = static_cast<int>(std::min<qint64>(ctx_.model.DecodeIdleTicks + ticks, 30000));
}

void DecodeTimers::tmrDecodeTcp_Timer() {
    if (inTcpTick_) return;
    inTcpTick_ = true;
    ++tcpTicks_;
    advanceIdle();
    bool busy = false;
    // Indexes are re-checked on every step: a decoder may release a slot or
    // turn the loop, during which connections come and go.
    for (int slot = 1; slot <= ctx_.model.ClientSlotCount && slot < static_cast<int>(ctx_.model.ClientTable.size()); ++slot) {
        if (ctx_.model.ClientTable[static_cast<size_t>(slot)].RxBuffer.isEmpty()) continue;
        busy = true;
        ctx_.clientProtocol->DecodeNext(ctx_.model, ctx_.io, slot);
    }
    for (ConsolePortEntry& e : ctx_.consoleProtocols.entries()) {
        const std::vector<ConsoleConnection>& table = ctx_.model.*e.table;
        for (int i = 1; i <= ctx_.model.*e.slotCount && i < static_cast<int>(table.size()); ++i) {
            if (table[static_cast<size_t>(i)].RxBuffer.isEmpty()) continue;
            busy = true;
            e.protocol->DecodeNext(ctx_.model, ctx_.io, i);
        }
    }
    if (ctx_.model.DecodeIdleTicks > kClientIdleTickLimit) {
        // Stale fragments: every client buffer goes (console buffers stay).
        ctx_.model.DecodeIdleTicks = 0;
        for (int slot = 1; slot <= ctx_.model.ClientSlotCount && slot < static_cast<int>(ctx_.model.ClientTable.size()); ++slot)
            ctx_.model.ClientTable[static_cast<size_t>(slot)].RxBuffer = QByteArray();
    }
    // Busy is decided before decoding, so the tick that empties the last
    // buffer keeps the timer for one more tick.
    if (!busy) tmrDecodeTcp_.stop();
    inTcpTick_ = false;
}

void DecodeTimers::tmrSerialDecode_Timer() {
    if (inSwitcherTick_) return;
    inSwitcherTick_ = true;
    ++switcherTicks_;
    advanceIdle();
    if (!ctx_.model.SwitcherRxBuffer.isEmpty())
        ctx_.io.family.DecodeSwitcherMessage(ctx_.model, ctx_.io);
    else
        tmrSerialDecode_.stop();
    if (ctx_.model.DecodeIdleTicks > kSwitcherIdleTickLimit) {
        ctx_.model.DecodeIdleTicks = 0;
        ctx_.model.SwitcherRxBuffer = QByteArray();
    }
    inSwitcherTick_ = false;
}
