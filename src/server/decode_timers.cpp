#include "server/decode_timers.h"

#include <QPointer>

#include <algorithm>
#include <limits>

#include "model/family/switcher_decoding.h"
#include "platform/ready_set.h"
#include "platform/tcp_socket.h"
#include "server/connections.h"
#include "server/first_contact.h"
#include "server/server_context.h"
#include "server/server_slice.h"
#include "server/socket_reads.h"
#include "server/switcher_link_writer.h"

namespace {

constexpr qint64 kClientStaleMs = StaleAfterMs(kClientIdleTickLimit);
constexpr qint64 kSwitcherStaleMs = StaleAfterMs(kSwitcherIdleTickLimit);

}  // namespace

DecodeTimers::DecodeTimers(ServerContext& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {
    tmrDecode_.setInterval(0);
    tmrStale_.setSingleShot(true);
    tmrStale_.setTimerType(Qt::PreciseTimer);
    connect(&tmrDecode_, &QTimer::timeout, this, &DecodeTimers::decodeTurn);
    connect(&tmrStale_, &QTimer::timeout, this, &DecodeTimers::flushStaleBuffers);
}

DecodeTimers::~DecodeTimers() = default;

DecodeTimers::Feed& DecodeTimers::feedOf(const Source& s) {
    if (s.kind == Kind::Switcher) return switcher_;
    std::vector<Feed>* feeds = &clients_;
    if (s.kind == Kind::Console) {
        const auto port = static_cast<size_t>(s.port);
        if (consoles_.size() <= port) consoles_.resize(port + 1);
        feeds = &consoles_[port];
    }
    const auto slot = static_cast<size_t>(std::max(s.slot, 0));
    if (feeds->size() <= slot) feeds->resize(slot + 1);
    return (*feeds)[slot];
}

QByteArray* DecodeTimers::bufferOf(const Source& s) {
    Model& model = ctx_.model;
    switch (s.kind) {
    case Kind::Switcher: return &model.SwitcherRxBuffer;
    case Kind::Client:
        if (s.slot < 1 || s.slot > model.ClientSlotCount || s.slot >= static_cast<int>(model.ClientTable.size()))
            return nullptr;
        return &model.ClientTable[static_cast<size_t>(s.slot)].RxBuffer;
    case Kind::Console: {
        const ConsolePortInfo& info = *ctx_.consoleProtocols.entry(s.port).info;
        std::vector<ConsoleConnection>& table = model.*info.table;
        if (s.slot < 1 || s.slot > model.*info.slotCount || s.slot >= static_cast<int>(table.size())) return nullptr;
        return &table[static_cast<size_t>(s.slot)].RxBuffer;
    }
    }
    return nullptr;
}

void DecodeTimers::markPending(Feed& f) {
    if (f.pending) return;
    f.pending = true;
    ++pendingCount_;
}

void DecodeTimers::clearPending(Feed& f) {
    if (!f.pending) return;
    f.pending = false;
    --pendingCount_;
}

void DecodeTimers::arrived(const Source& s) {
    noteArrival(s);
    if (!tmrDecode_.isActive()) tmrDecode_.start();
}

void DecodeTimers::noteArrival(const Source& s) {
    Feed& f = feedOf(s);
    f.lastByteMs = ctx_.clock->nowMs();
    ++f.arrivals;
    // A waiting buffer's deadline moves (or goes, once its message is whole).
    if (f.waiting) staleChanged_ = true;
    f.waiting = false;
    f.behind = true;
    // Bytes came, so the source is read: a pause noted for a socket that has
    // since been closed (and replaced) is over, and old and new bytes can no
    // longer be told apart.
    f.readPaused = false;
    f.earlierConnection = false;
    markPending(f);
    // Read no more than the turns decode: the next turn tells whether the
    // buffer holds whole messages or waits for the end of a long one.
    if (const QByteArray* buffer = bufferOf(s); buffer && buffer->size() >= kReadHighWaterBytes) pauseReading(s, f);
}

TcpSocket* DecodeTimers::socketOf(const Source& s) const {
    switch (s.kind) {
    case Kind::Client: return ctx_.connections ? ctx_.connections->clientSocket(s.slot) : nullptr;
    case Kind::Console:
        return ctx_.connections ? ctx_.connections->socket(Connections::ConsolePort(s.port), s.slot) : nullptr;
    case Kind::Switcher:
        // The serial line cannot be held back (and is decoded as fast as
        // it arrives).
        if (ctx_.model.settings.SwitcherLinkIsIP != 1 || !ctx_.switcherLinkWriter) return nullptr;
        return ctx_.switcherLinkWriter->switcherSocket();
    }
    return nullptr;
}

void DecodeTimers::pauseReading(const Source& s, Feed& f) {
    TcpSocket* socket = socketOf(s);
    if (!socket) return;
    socket->setReadingPaused(true);
    if (!f.readPaused) f.pausedAtMs = ctx_.clock->nowMs();
    f.readPaused = true;
}

void DecodeTimers::resumeReading(const Source& s, Feed& f) {
    if (!f.readPaused) return;
    f.readPaused = false;
    // The peer cannot have been heard while it was not read: the time of
    // the pause does not count toward its buffer going stale.
    f.lastByteMs += ctx_.clock->nowMs() - f.pausedAtMs;
    if (TcpSocket* socket = socketOf(s)) socket->setReadingPaused(false);
}

void DecodeTimers::clientBytesArrived(int slot) { arrived({Kind::Client, 0, slot}); }

void DecodeTimers::consoleBytesArrived(int row, int slot) { arrived({Kind::Console, row, slot}); }

void DecodeTimers::switcherBytesArrived() { arrived({Kind::Switcher, 0, 0}); }

void DecodeTimers::switcherBytesRead() {
    const Source s{Kind::Switcher, 0, 0};
    // Waiting for a turn already: the bytes join the backlog, worked off in
    // the switcher's order among the connections.
    if (switcher_.pending || inTurn_) {
        arrived(s);
        return;
    }
    noteArrival(s);
    if (readTurnDue_) return;
    // The turn runs once the connections found ready with it have been
    // read: a client's take read in the same event-loop turn is served
    // before the switcher's bytes, as in any turn, and not after them.
    readTurnDue_ = true;
    ReadySet::afterServing([self = QPointer<DecodeTimers>(this)] {
        if (!self) return;
        self->readTurnDue_ = false;
        // A turn running (a decoder turned the loop): its end starts the
        // turns that serve the bytes.
        if (!self->inTurn_) self->decodeTurn();
    });
}

void DecodeTimers::clientClosed(int slot) { closed({Kind::Client, 0, slot}); }

void DecodeTimers::consoleClosed(int row, int slot) { closed({Kind::Console, row, slot}); }

void DecodeTimers::closed(const Source& s) {
    Feed& f = feedOf(s);
    // Whatever it waited for will not come: its turn looks once more at what
    // it holds, and ends it.
    if (f.waiting) staleChanged_ = true;
    f.waiting = false;
    markPending(f);
    if (!tmrDecode_.isActive()) tmrDecode_.start();
}

void DecodeTimers::endIfDrained(const Source& s) {
    if (feedOf(s).pending || !ctx_.connections) return;
    if (s.kind == Kind::Client)
        ctx_.connections->clientDrained(s.slot);
    else if (s.kind == Kind::Console)
        ctx_.connections->consoleDrained(s.port, s.slot);
}

void DecodeTimers::switcherConnected() {
    if (ctx_.model.SwitcherRxBuffer.isEmpty()) return;
    const Source s{Kind::Switcher, 0, 0};
    Feed& f = switcher_;
    // Its turns work the old bytes off (a half message among them is
    // looked at once more) and then drop what is left (afterServe).
    f.earlierConnection = true;
    if (f.waiting) staleChanged_ = true;
    f.waiting = false;
    markPending(f);
    pauseReading(s, f);
    if (!tmrDecode_.isActive()) tmrDecode_.start();
}

bool DecodeTimers::switcherBehind() const {
    if (switcher_.behind || switcher_.readPaused) return true;
    const TcpSocket* socket = socketOf({Kind::Switcher, 0, 0});
    return socket && socket->bytesAvailable() > 0;
}

void DecodeTimers::retryWaitingBuffers() {
    bool any = false;
    const auto retry = [&](Feed& f) {
        if (!f.waiting) return;
        f.waiting = false;
        markPending(f);
        any = true;
    };
    for (Feed& f : clients_) retry(f);
    for (std::vector<Feed>& port : consoles_)
        for (Feed& f : port) retry(f);
    retry(switcher_);
    if (any && !tmrDecode_.isActive()) tmrDecode_.start();
}

void DecodeTimers::stopAll() {
    tmrDecode_.stop();
    tmrStale_.stop();
    const auto stop = [this](const Source& s, Feed& f) {
        f.pending = f.waiting = f.behind = f.earlierConnection = false;
        resumeReading(s, f);
    };
    for (size_t slot = 0; slot < clients_.size(); ++slot)
        stop({Kind::Client, 0, static_cast<int>(slot)}, clients_[slot]);
    for (size_t port = 0; port < consoles_.size(); ++port)
        for (size_t slot = 0; slot < consoles_[port].size(); ++slot)
            stop({Kind::Console, static_cast<int>(port), static_cast<int>(slot)}, consoles_[port][slot]);
    stop({Kind::Switcher, 0, 0}, switcher_);
    pendingCount_ = 0;
}

void DecodeTimers::decodeOnce(const Source& s) {
    switch (s.kind) {
    case Kind::Client: ctx_.clientProtocol->DecodeNext(ctx_.model, ctx_.io, s.slot); break;
    case Kind::Console: ctx_.consoleProtocols.entry(s.port).protocol->DecodeNext(ctx_.model, ctx_.io, s.slot); break;
    case Kind::Switcher:
        // First contact is told what the family's reader took.
        ctx_.firstContact.decoded(
            ctx_.io.family().decoding().DecodeSwitcherMessage(ctx_.model, ctx_.io, ctx_.model.SwitcherRxBuffer));
        break;
    }
}

void DecodeTimers::serve(const Source& s) {
    // What the decoder reports in the slice is this connection's (repeats of
    // it are counted, not written again and again); what the slice sends to
    // the clients goes out when it ends, one write per client, and then its
    // log lines are written together.
    const ServerSlice slice(
        ctx_,
        s.kind == Kind::Client    ? ServerEventLog::ClientSource(s.slot)
        : s.kind == Kind::Console ? ServerEventLog::ConsoleSource(s.port, s.slot)
                                  : ServerEventLog::kSwitcherSource,
        sliceNs, ServerSlice::Counting::WorkAlone,
        s.kind == Kind::Switcher ? ServerSlice::SwitcherSends::Held : ServerSlice::SwitcherSends::Written);
    for (;;) {
        const QByteArray* buffer = bufferOf(s);
        if (!buffer || buffer->isEmpty()) {
            Feed& f = feedOf(s);
            clearPending(f);
            f.waiting = f.behind = false;
            break;
        }
        const qsizetype sizeBefore = buffer->size();
        const quint64 arrivalsBefore = feedOf(s).arrivals;
        decodeOnce(s);
        // The decoder may have released the slot or turned the loop (the
        // tables and feeds may have grown meanwhile): both are looked up
        // again.
        buffer = bufferOf(s);
        Feed& f = feedOf(s);
        if (!buffer || buffer->isEmpty()) {
            clearPending(f);
            f.waiting = f.behind = false;
            break;
        }
        if (f.arrivals == arrivalsBefore && buffer->size() == sizeBefore) {
            // Nothing taken and nothing new: the start of a message waits.
            clearPending(f);
            f.waiting = true;
            f.behind = false;
            staleChanged_ = true;
            break;
        }
        // Slice spent: the connection stays pending for the next turn.
        if (slice.spent()) break;
    }
    afterServe(s);
}

void DecodeTimers::afterServe(const Source& s) {
    Feed& f = feedOf(s);
    if (f.earlierConnection) {
        if (f.pending) return;  // whole messages of the old connection are left
        // Worked off: what is left is the start of a message the old
        // connection never finished.
        f.earlierConnection = false;
        if (QByteArray* buffer = bufferOf(s)) *buffer = QByteArray();
        if (f.waiting) staleChanged_ = true;
        f.waiting = false;
    }
    // Drained, or waiting for the end of a message: read it again.
    if (f.readPaused) {
        const QByteArray* buffer = bufferOf(s);
        if (!buffer || f.waiting || buffer->size() < kReadLowWaterBytes) resumeReading(s, f);
    }
}

void DecodeTimers::decodeTurn() {
    if (inTurn_) return;
    inTurn_ = true;
    ++turns_;
    // Each connection is visited once, in slot order, and gets one decoder
    // call when it is pending at that moment.
    // A connection whose peer closed ends once its turn has worked off its
    // buffer: after the slice, so that what the slice gathered for the
    // clients and its log lines go out first.
    for (int slot = 1; slot < static_cast<int>(clients_.size()); ++slot) {
        if (!clients_[static_cast<size_t>(slot)].pending) continue;
        const Source s{Kind::Client, 0, slot};
        serve(s);
        endIfDrained(s);
    }
    for (int row = 0; row < ctx_.consoleProtocols.size(); ++row) {
        const auto port = static_cast<size_t>(row);
        for (int slot = 1; port < consoles_.size() && slot < static_cast<int>(consoles_[port].size()); ++slot) {
            if (!consoles_[port][static_cast<size_t>(slot)].pending) continue;
            const Source s{Kind::Console, row, slot};
            serve(s);
            endIfDrained(s);
        }
    }
    if (switcher_.pending) serve({Kind::Switcher, 0, 0});
    inTurn_ = false;
    endTurn();
}

void DecodeTimers::endTurn() {
    if (pendingCount_ == 0)
        tmrDecode_.stop();
    else if (!tmrDecode_.isActive())
        tmrDecode_.start();
    if (staleChanged_) armStaleTimer();
}

void DecodeTimers::armStaleTimer() {
    staleChanged_ = false;
    qint64 next = std::numeric_limits<qint64>::max();
    const auto consider = [&](const Source& s, qint64 staleMs) {
        const Feed& f = feedOf(s);
        if (!f.waiting) return;
        const QByteArray* buffer = bufferOf(s);
        if (buffer && !buffer->isEmpty()) next = std::min(next, f.lastByteMs + staleMs);
    };
    for (int slot = 1; slot < static_cast<int>(clients_.size()); ++slot)
        consider({Kind::Client, 0, slot}, kClientStaleMs);
    consider({Kind::Switcher, 0, 0}, kSwitcherStaleMs);
    if (next == std::numeric_limits<qint64>::max()) {
        tmrStale_.stop();
        return;
    }
    // The timer already stands at this deadline: a turn that found another
    // half message does not move it.
    if (tmrStale_.isActive() && next == staleDeadlineMs_) return;
    staleDeadlineMs_ = next;
    const qint64 wait = std::clamp<qint64>(next - ctx_.clock->nowMs(), 0, kSwitcherStaleMs);
    tmrStale_.start(static_cast<int>(wait));
}

void DecodeTimers::flushStaleBuffers() {
    const qint64 now = ctx_.clock->nowMs();
    const auto flush = [&](const Source& s, qint64 staleMs) {
        Feed& f = feedOf(s);
        if (!f.waiting || f.readPaused || now - f.lastByteMs < staleMs) return;
        // Bytes of its peer wait unread (the loop was held elsewhere): the
        // peer was not silent, and the next read event brings them.
        if (const TcpSocket* socket = socketOf(s); socket && socket->bytesAvailable() > 0) {
            f.lastByteMs = now;
            return;
        }
        if (QByteArray* buffer = bufferOf(s)) *buffer = QByteArray();
        f.waiting = false;
    };
    for (int slot = 1; slot < static_cast<int>(clients_.size()); ++slot) flush({Kind::Client, 0, slot}, kClientStaleMs);
    flush({Kind::Switcher, 0, 0}, kSwitcherStaleMs);
    armStaleTimer();
}
