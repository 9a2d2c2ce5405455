/*
 * Plays the switcher's end of a link over a local TCP socket or a serial descriptor. Received
 * bytes gather in pending_, cut() splits them into units, and handle() tries each against the
 * scripted expectations before the built-in replies and the derived class. Replies pass through
 * answer(), which may lose, damage or hold them, then write(), which sends at once or queues in
 * outbox_ for a timed line. writePaced() empties that queue by real time, writeTicked() by a clock
 * that advanceLine() moves. Sockets, notifiers and timers need a running event loop; faults
 * collect in problems_ for verify().
 */
#include "support/fake_switcher_peer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <cerrno>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "support/test_support.h"

namespace {

constexpr quint8 kPoll = 0xF5;
constexpr quint8 kPollAnswer = 0xF4;
constexpr quint8 kNack = 0xF3;
constexpr quint8 kFullStateRequest = 0xF2;
constexpr quint8 kEnd = 0xFF;

// char may be signed, so without the cast a command byte such as 0xF5 could compare as negative
// and count as below 0x80.
quint8 at(const QByteArray& b, qsizetype i) { return static_cast<quint8>(b[i]); }

}  // namespace

// --- Frame building and reading ---

FakeFrame::FakeFrame(int code) { bytes_.append(static_cast<char>(code)); }

// 300 goes out as 44 and 2 (2 * 128 + 44). The value sum takes the low byte only, the raw sum
// both. A value above 16383 gives a second byte of 0x80 or more, which no longer reads as a data
// byte.
FakeFrame& FakeFrame::pair(int value) {
    const int low = value & 0x7F;
    bytes_.append(static_cast<char>(low));
    bytes_.append(static_cast<char>((value >> 7) & 0xFF));
    valueSum_ = (valueSum_ + low) & 0x7F;
    rawSum_ = (rawSum_ + low + ((value >> 7) & 0xFF)) & 0x7F;
    return *this;
}

// Counts in both sums. Only the sums are masked; the byte itself goes into the frame as given.
FakeFrame& FakeFrame::byte(int value) {
    bytes_.append(static_cast<char>(value));
    valueSum_ = (valueSum_ + value) & 0x7F;
    rawSum_ = (rawSum_ + value) & 0x7F;
    return *this;
}

// Left out of the value sum but not of the raw sum, so closeRawSum() still covers it.
FakeFrame& FakeFrame::uncounted(int value) {
    bytes_.append(static_cast<char>(value));
    rawSum_ = (rawSum_ + value) & 0x7F;
    return *this;
}

FakeFrame& FakeFrame::text(const QByteArray& characters) {
    for (char c : characters) byte(static_cast<quint8>(c));
    return *this;
}

QByteArray FakeFrame::closeValueSum() const { return closeWith(valueSum_); }
QByteArray FakeFrame::closeRawSum() const { return closeWith(rawSum_); }

// Works on a copy, so one FakeFrame can be closed several times, for instance with a right and a
// wrong check byte. The check byte is not masked.
QByteArray FakeFrame::closeWith(int checkByte) const {
    QByteArray out = bytes_;
    out.append(static_cast<char>(checkByte));
    out.append(static_cast<char>(kEnd));
    return out;
}

// Reverses FakeFrame::pair() for 0 to 16383: the bytes 44 and 2 give 300. Byte i + 1 must exist.
int FakePairAt(const QByteArray& unit, qsizetype i) { return (at(unit, i) & 0x7F) | ((at(unit, i + 1) & 0x7F) << 7); }

// Steps over the high byte of each pair, so a change there does not show in this sum;
// FakeValueSumSees() accounts for that.
int FakeValueSum(const QByteArray& unit, qsizetype i, int count) {
    int s = 0;
    for (int k = 0; k < count; ++k) s = (s + (at(unit, i + 2 * k) & 0x7F)) & 0x7F;
    return s;
}

// Both ends are included. Callers pass size - 3 as last, the byte before the check byte and the
// end byte.
int FakeRawSum(const QByteArray& unit, qsizetype first, qsizetype last) {
    int s = 0;
    for (qsizetype i = first; i <= last; ++i) s = (s + at(unit, i)) & 0x7F;
    return s;
}

// texts() writes no lengths or separators, so a name must be exactly 8 bytes for the reader to
// find the next one.
QByteArray FakeName8(const QByteArray& text) { return text.left(8).leftJustified(8, ' '); }

// A link flag stands for two neighbouring channels, hence channels / 2. The button table is flat:
// row r of template t is at rows * t + r.
FakeRouterState::FakeRouterState(int channels, int templates, int rows)
    : crosspoints(static_cast<size_t>(channels), 0),
      sourceLinks(static_cast<size_t>(channels / 2), false),
      destinationLinks(static_cast<size_t>(channels / 2), false),
      inhibits(static_cast<size_t>(channels), std::vector<bool>(static_cast<size_t>(channels), false)),
      templateNumbers(static_cast<size_t>(channels), 0),
      buttons(static_cast<size_t>(templates * rows), 0) {
    // Every output fed from input 1, default names of the "Inpt0001" and
    // "Out0001" forms, every output on template 0 and row r of every
    // template selecting input r; no links, inhibits or salvos.
    for (int n = 1; n <= channels; ++n) {
        // For n = 7 this gives "Inpt0007" and, in the next line, "Out0007" with one space of
        // padding.
        sourceNames.append(FakeName8("Inpt" + QByteArray::number(n).rightJustified(4, '0')));
        destinationNames.append(FakeName8("Out" + QByteArray::number(n).rightJustified(4, '0')));
    }
    for (int t = 0; t < templates; ++t)
        for (int r = 0; r < rows; ++r) buttons[static_cast<size_t>(rows * t + r)] = r;
}

namespace FakeFrames {

QByteArray values(int code, const std::vector<int>& values) {
    FakeFrame f(code);
    for (int v : values) f.pair(v);
    return f.closeValueSum();
}

// The texts run together without separators and are not cut or padded here, so their lengths are
// the caller's duty.
QByteArray texts(int code, const QList<QByteArray>& texts) {
    FakeFrame f(code);
    for (const QByteArray& t : texts) f.text(t);
    return f.closeRawSum();
}

// The event count is split by 256, not by 128 as inside a pair: 500 events become the values 1 and
// 244, and 244 then travels as the bytes 116 and 1.
QByteArray salvoCount(int events, int salvos) { return values(0xE9, {events / 256, events % 256, salvos}); }

// Six values for each event, so 12 bytes, the step handleCommonUpload() reads them with.
QByteArray salvoEvents(int code, const QList<FakeSalvoEvent>& events) {
    std::vector<int> v;
    for (const FakeSalvoEvent& e : events) v.insert(v.end(), {e.salvo, e.key, e.value1, e.value2, e.value3, e.bytes});
    return values(code, v);
}

// The count goes first and even when it is zero; an empty list sends no message of its own.
QList<QByteArray> salvos(const FakeRouterState& state) {
    QList<QByteArray> out{
        salvoCount(static_cast<int>(state.salvoEvents.size()), static_cast<int>(state.salvoNames.size()))};
    if (!state.salvoNames.isEmpty()) out << texts(0xEC, state.salvoNames);
    if (!state.salvoEvents.isEmpty()) out << salvoEvents(0xEB, state.salvoEvents);
    return out;
}

QByteArray crosspointMap(const FakeRouterState& state) { return values(0xF6, state.crosspoints); }

QByteArray buttons(const FakeRouterState& state) {
    // Template numbers first, then the rows of all templates, the same split handleCommonUpload()
    // makes for 0xFD.
    std::vector<int> v = state.templateNumbers;
    v.insert(v.end(), state.buttons.begin(), state.buttons.end());
    return values(0xFD, v);
}

namespace {
// Flag 8k + j becomes bit j of value k. Only whole groups of eight are packed; flags left over at
// the end are dropped.
std::vector<int> bytesOfBits(const std::vector<bool>& bits) {
    std::vector<int> out;
    for (size_t k = 0; k < bits.size() / 8; ++k) {
        int b = 0;
        for (int j = 0; j < 8; ++j)
            if (bits[8 * k + static_cast<size_t>(j)]) b |= 1 << j;
        out.push_back(b);
    }
    return out;
}
}  // namespace

std::vector<int> linkWords(const std::vector<bool>& pairs) { return bytesOfBits(pairs); }
std::vector<int> inhibitValues(const std::vector<bool>& row) { return bytesOfBits(row); }

}  // namespace FakeFrames

// --- The peer ---

FakeSwitcherPeer::FakeSwitcherPeer() : server_(std::make_unique<QTcpServer>()) {
    QObject::connect(server_.get(), &QTcpServer::newConnection, [this] { accept(); });
    // Port 0 lets the system pick a free port, so tests can run side by side; port() tells which
    // one it is.
    server_->listen(QHostAddress::LocalHost, 0);
}

FakeSwitcherPeer::~FakeSwitcherPeer() {
    // Done in the destructor body, while the members that the disconnected handler uses still
    // exist.
    if (socket_ != nullptr) socket_->abort();
}

quint16 FakeSwitcherPeer::port() const { return server_->isListening() ? server_->serverPort() : 0; }

// Changes the peer over to a serial line for good: the TCP server is closed, and a second call or
// a negative descriptor is refused. The descriptor must be non-blocking, because readSerial()
// reads until it is told that nothing is left.
bool FakeSwitcherPeer::attachSerial(int fd) {
    if (fd < 0 || fd_ >= 0) return false;
    server_->close();
    fd_ = fd;
    pending_.clear();
    readNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, [this] { readSerial(); });
    writeNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    // A line with room is writable nearly all the time, so an enabled notifier would fire without
    // end. writeSerial() enables it only while bytes are left over.
    writeNotifier_->setEnabled(false);
    QObject::connect(writeNotifier_.get(), &QSocketNotifier::activated, [this] { writeSerial(); });
    return true;
}

bool FakeSwitcherPeer::connected() const {
    // A serial line has no connection state of its own: it counts as connected until it fails or
    // dropConnection() marks it dead.
    if (fd_ >= 0) return !lineDead_;
    return socket_ != nullptr && socket_->state() == QAbstractSocket::ConnectedState;
}

// The serial side discards its unsent bytes and stays dead; the TCP side closes in an orderly way
// and may still deliver bytes already written to the socket.
void FakeSwitcherPeer::dropConnection() {
    if (fd_ >= 0) {
        lineDead_ = true;
        readNotifier_->setEnabled(false);
        writeNotifier_->setEnabled(false);
        serialOut_.clear();
        return;
    }
    if (socket_ != nullptr) socket_->disconnectFromHost();
}

void FakeSwitcherPeer::accept() {
    QTcpSocket* s = server_->nextPendingConnection();
    if (s == nullptr) return;
    if (connected()) {  // one switcher link at a time
        problems_ << QStringLiteral("second connection refused");
        s->abort();
        return;
    }
    if (socket_ != nullptr) socket_->abort();  // an old link still closing
    // Set after the abort above, because the old socket's disconnected handler clears socket_ when
    // it still points to that socket.
    socket_ = s;
    // What it writes goes out at once, as a line's bytes do: no small write
    // waits behind the acknowledgement of the one before.
    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Half a frame from the old link must not join the first bytes of the new one, nor may a
    // request there make the first one here a repeat.
    pending_.clear();
    lastWasFullStateRequest_ = false;
    QObject::connect(s, &QTcpSocket::readyRead, [this] { readTcp(); });
    QObject::connect(s, &QTcpSocket::disconnected, [this, s] {
        // By now a newer link may have taken over socket_, so it is cleared only if it is still
        // this one. deleteLater() is needed because the socket is in the middle of emitting this
        // signal.
        if (socket_ == s) socket_ = nullptr;
        s->deleteLater();
    });
    if (!greeting_.isEmpty()) {
        // Written straight to the socket: the greeting is not paced, held or damaged.
        s->write(greeting_);
        s->flush();
    }
}

// Matches on the whole unit. An empty unit is stored with code 0, which equals no command byte, so
// it would stay unmet until verify().
void FakeSwitcherPeer::expect(const QByteArray& unit, const QByteArray& answer) {
    expectations_.append(Expectation{unit, unit.isEmpty() ? quint8{0} : at(unit, 0), answer});
}

// The empty unit tells handle() to compare the command byte only, whatever the rest of the message
// holds.
void FakeSwitcherPeer::expectCommand(quint8 code, const QByteArray& answer) {
    expectations_.append(Expectation{QByteArray(), code, answer});
}

// Oldest first; a negative count releases all. Loss and damage were applied before holding, so the
// bytes go straight to write(). Holding itself stays on, and later answers are held again.
void FakeSwitcherPeer::releaseAnswers(int count) {
    const qsizetype n = count < 0 ? held_.size() : qMin<qsizetype>(count, held_.size());
    for (qsizetype i = 0; i < n; ++i) write(held_.takeFirst());
}

// Enters below answer(), so scripted loss, damage and holding leave these bytes alone; a timed
// line still queues them.
void FakeSwitcherPeer::send(const QByteArray& bytes) { write(bytes); }

// The timer is made once and is not started here: write() starts it when something is queued, and
// writePaced() stops it when the queue is empty.
void FakeSwitcherPeer::setLineRate(qint64 bytesPerSecond) {
    lineRate_ = bytesPerSecond;
    if (!lineTimer_) {
        lineTimer_ = std::make_unique<QTimer>();
        lineTimer_->setTimerType(Qt::PreciseTimer);
        lineTimer_->setInterval(1);
        QObject::connect(lineTimer_.get(), &QTimer::timeout, [this] { writePaced(); });
    }
}

// A rate of 0 turns the timed line off. The line is free from the current tick time on, so the
// first byte can go without waiting.
void FakeSwitcherPeer::setTickedLine(qint64 bytesPerSecond) {
    lineRate_ = bytesPerSecond;
    tickedLine_ = bytesPerSecond > 0;
    lineFreeAtNs_ = lineNowNs_;
}

// The only step that moves the ticked clock on, which makes the timing of a test independent of
// the machine's speed.
void FakeSwitcherPeer::advanceLine(qint64 ms) {
    lineNowNs_ += ms * 1000000;
    writeTicked();
}

// Counts waiting bytes in both directions, so a test can tell when the link is quiet. Messages
// still queued in outbox_ are not included, and a query that fails counts as 0.
qint64 FakeSwitcherPeer::bytesInTransit() const {
    int unread = 0;
    if (fd_ >= 0) {
        if (!lineDead_ && ::ioctl(fd_, FIONREAD, &unread) != 0) unread = 0;
        return unread + serialOut_.size();
    }
    if (socket_ == nullptr) return 0;
    const int fd = static_cast<int>(socket_->socketDescriptor());
    if (::ioctl(fd, FIONREAD, &unread) != 0) unread = 0;
    // Bytes written that the kernel has not sent yet count too: they have
    // not reached the server.
    int unsent = 0;
    if (::ioctl(fd, SIOCOUTQNSD, &unsent) != 0) unsent = 0;
    return unread + unsent + socket_->bytesAvailable() + socket_->bytesToWrite();
}

// Takes effect once, in the first message that satisfies the test and is longer than afterByte,
// and only on a ticked line, as planPauses() is called from writeTicked().
void FakeSwitcherPeer::pauseInMessage(std::function<bool(const QByteArray&)> at, qsizetype afterByte, qint64 ms) {
    pauseAt_ = std::move(at);
    pauseAfter_ = afterByte;
    pauseNs_ = ms * 1000000;
}

// The same seed gives the same pauses. An empty list of lengths turns them off, since planPauses()
// must have at least one to pick from.
void FakeSwitcherPeer::setRandomPauses(quint32 seed, int oneInGaps, const QList<qint64>& lengthsMs) {
    pauseRandom_.seed(seed);
    pauseOneIn_ = lengthsMs.isEmpty() ? 0 : oneInGaps;
    pauseLengthsNs_.clear();
    for (qint64 ms : lengthsMs) pauseLengthsNs_ << ms * 1000000;
}

// On average one answer byte in oneInBytes is changed, 0 for none; the seed makes a failing run
// repeatable.
void FakeSwitcherPeer::setDamage(int oneInBytes, quint32 seed) {
    damageOneIn_ = oneInBytes;
    damageRandom_.seed(seed);
}

void FakeSwitcherPeer::sendNack() { write(QByteArray(1, static_cast<char>(kNack))); }

void FakeSwitcherPeer::loseInAnswer(std::function<bool(const QByteArray&)> at, Loss loss, bool everyRequest) {
    loseAt_ = std::move(at);
    loss_ = loss;
    // 0 is off, 1 is the next request only, -1 is each request. handle() counts the 1 down and
    // leaves -1 as it is.
    loseRequests_ = !loseAt_ ? 0 : everyRequest ? -1 : 1;
}

// The order matters: loss first, then damage to what is left, then holding, so a held answer is
// already in its final form. After a cut with restLost_ set, further answers vanish until handle()
// sees the next request.
void FakeSwitcherPeer::answer(const QByteArray& bytes) {
    if (restLost_) return;
    QByteArray out = bytes;
    if (loseArmed_ && loseAt_(bytes)) {
        // Disarmed at the first match, so one request loses something in one message at most.
        loseArmed_ = false;
        if (loss_ == Loss::OneByte) {
            // Takes out the middle byte: of 9 bytes, the one at index 4.
            out.remove(out.size() / 2, 1);
        } else {
            out.truncate(out.size() / 2);
            restLost_ = true;
        }
    }
    // A one-byte message loses everything in either case above.
    if (out.isEmpty()) return;
    if (damageOneIn_ > 0) {
        // The bounds are inclusive: 0 to N - 1 gives a chance of one in N, and N = 1 damages each
        // byte.
        std::uniform_int_distribution<int> chance(0, damageOneIn_ - 1);
        std::uniform_int_distribution<int> bit(0, 7);
        for (qsizetype i = 0; i < out.size(); ++i) {
            if (chance(damageRandom_) != 0) continue;
            const int b = bit(damageRandom_);
            // Where the check byte would miss a change, bit 7 is flipped instead: a high byte 0x02
            // becomes 0x82, which breaks the frame like a new command byte. Otherwise any bit will
            // do. Once a byte was lost, i no longer matches the original message and the frame is
            // damaged anyway.
            const bool seen = out.size() != bytes.size() || checkSees(bytes, i);
            out[i] = static_cast<char>(static_cast<quint8>(out[i]) ^ (seen ? 1 << b : 0x80));
            ++bytesDamaged_;
        }
    }
    if (holding_)
        held_.append(out);
    else
        write(out);
}

void FakeSwitcherPeer::answerAll(const QList<QByteArray>& frames) {
    // One call for each message, so the loss test and the hold queue work on whole messages.
    for (const QByteArray& f : frames) answer(f);
}

void FakeSwitcherPeer::write(const QByteArray& bytes) {
    // Noted rather than dropped in silence, so that a test sending too early fails in verify().
    if (!connected()) {
        problems_ << QStringLiteral("send without a connection: ") + hex(bytes.left(16));
        return;
    }
    // Real-time pacing is for TCP alone; the ticked line paces serial links as well.
    if (lineRate_ > 0 && (fd_ < 0 || tickedLine_)) {
        if (tickedLine_ && outbox_.isEmpty()) {
            lineFreeAtNs_ = std::max(lineFreeAtNs_, lineNowNs_);  // an idle line saves no time
        } else if (!tickedLine_ && outbox_.isEmpty() && !lineTimer_->isActive()) {
            // Clock and count restart together, since writePaced() sets one against the other.
            // Otherwise idle time would pile up as budget and the next long answer would go out in
            // one piece.
            lineClock_.start();
            lineSent_ = 0;
            lineTimer_->start();
        }
        // A poll answer overtakes the whole messages that wait, but may not split one already
        // begun. With A partly sent and B waiting it goes between them, and a second poll answer
        // goes behind the first.
        if (bytes.size() == 1 && at(bytes, 0) == kPollAnswer) {
            // After the message under way and the poll answers already due.
            qsizetype i = outboxFrontBegun_ ? 1 : 0;
            while (i < outbox_.size() && outbox_[i] == bytes) ++i;
            outbox_.insert(i, bytes);
        } else {
            outbox_.append(bytes);
        }
        if (tickedLine_)
            writeTicked();
        else
            writePaced();
        return;
    }
    writeRaw(bytes);
}

void FakeSwitcherPeer::writeRaw(const QByteArray& bytes) {
    if (fd_ < 0) {
        socket_->write(bytes);
        // Hands the bytes to the system now instead of at the next turn of the event loop.
        socket_->flush();
        return;
    }
    // Appended even when the line is free, so new bytes cannot overtake those left from an earlier
    // partial write.
    serialOut_ += bytes;
    writeSerial();
}

// The begun flag, the sent count and the pauses describe the front message, so they must go with
// it. A message under way is cut off where it stands.
void FakeSwitcherPeer::clearOutbox() {
    outbox_.clear();
    outboxFrontBegun_ = false;
    frontSent_ = 0;
    frontPauses_.clear();
}

// Works out all pauses of the front message before its first byte goes, as positions counted from
// the start of the message. They end up sorted, because writeTicked() looks at the first one only.
void FakeSwitcherPeer::planPauses() {
    frontPauses_.clear();
    const QByteArray& m = outbox_.front();
    // The strict limits keep the pause inside the message: after at least one byte and before the
    // last.
    if (pauseAt_ && pauseAfter_ > 0 && pauseAfter_ < m.size() && pauseAt_(m)) {
        frontPauses_.append({pauseAfter_, pauseNs_});
        pauseAt_ = nullptr;
    }
    if (pauseOneIn_ > 0) {
        // The gap after byte k (1 to size - 1) pauses with a chance of 1 in
        // pauseOneIn_: the distance to the next such gap is geometric.
        std::geometric_distribution<qsizetype> next(1.0 / pauseOneIn_);
        std::uniform_int_distribution<qsizetype> length(0, pauseLengthsNs_.size() - 1);
        // The step is at least 1, so the random pauses do not share a gap. The fixed pause above
        // may fall on one of them; writeTicked() then takes the second with no bytes in between.
        for (qsizetype k = 1 + next(pauseRandom_); k < m.size(); k += 1 + next(pauseRandom_))
            frontPauses_.append({k, pauseLengthsNs_[length(pauseRandom_)]});
        std::sort(frontPauses_.begin(), frontPauses_.end());
    }
}

// What the line's clock lets go now: a byte each 1/rate s, the pauses of
// the message under way in between.
void FakeSwitcherPeer::writeTicked() {
    if (!connected()) {
        clearOutbox();
        return;
    }
    // At 9600 bytes per second a byte takes 104166 ns. The lower limit of 1 keeps very high rates
    // from giving 0, which is a divisor below.
    const qint64 byteNs = std::max<qint64>(1, 1000000000 / lineRate_);
    QByteArray out;
    while (!outbox_.isEmpty() && lineFreeAtNs_ <= lineNowNs_) {
        // No byte of the front message has gone yet, so its pauses are planned exactly once.
        if (frontSent_ == 0) planPauses();
        QByteArray& front = outbox_.front();
        // The 1 is the byte that may start now. At 1000 bytes per second, with the line free at 0
        // and the clock at 3 ms, four bytes go and the line is free again at 4 ms.
        qsizetype n = std::min<qsizetype>(front.size(), 1 + (lineNowNs_ - lineFreeAtNs_) / byteNs);
        const bool pauseDue = !frontPauses_.isEmpty() && frontPauses_.front().first <= frontSent_ + n;
        // Stops exactly at the pause: with 10 bytes sent, 20 allowed and a pause after byte 15,
        // only 5 go.
        if (pauseDue) n = frontPauses_.front().first - frontSent_;
        out += front.left(n);
        lineFreeAtNs_ += n * byteNs;
        frontSent_ += n;
        if (pauseDue) {
            const qint64 pause = frontPauses_.takeFirst().second;
            // Moves the line's free time on, so the loop ends here unless the clock has already
            // passed the pause.
            lineFreeAtNs_ += pause;
            pausedNs_ += pause;
            ++pausesMade_;
        }
        // front holds only what is still to be sent, so n is compared with the remainder, while
        // frontSent_ keeps the position in the whole message.
        if (n == front.size()) {
            outbox_.removeFirst();
            outboxFrontBegun_ = false;
            frontSent_ = 0;
        } else {
            front.remove(0, n);
            outboxFrontBegun_ = true;
        }
    }
    if (!out.isEmpty()) writeRaw(out);
}

// A short message goes out at once; a long answer at the line's speed.
void FakeSwitcherPeer::writePaced() {
    if (!connected()) {
        outbox_.clear();
        outboxFrontBegun_ = false;
        lineTimer_->stop();
        return;
    }
    constexpr qint64 kBurstBytes = 1024;
    // What may have gone since the clock started, less what has: at 10000 bytes per second and
    // after 50 ms that is 1024 + 500 = 1524 bytes in all.
    qint64 budget = kBurstBytes + lineRate_ * lineClock_.nsecsElapsed() / 1000000000 - lineSent_;
    QByteArray out;
    while (budget > 0 && !outbox_.isEmpty()) {
        QByteArray& front = outbox_.front();
        const qint64 n = std::min<qint64>(budget, front.size());
        out += front.left(n);
        budget -= n;
        if (n == front.size()) {
            outbox_.removeFirst();
            outboxFrontBegun_ = false;
        } else {
            front.remove(0, n);
            // Tells write() to place a poll answer behind this message and not inside it.
            outboxFrontBegun_ = true;
        }
    }
    if (!out.isEmpty()) {
        writeRaw(out);
        lineSent_ += out.size();
    }
    // With the timer stopped, the next write() starts a fresh burst.
    if (outbox_.isEmpty()) lineTimer_->stop();
}

// Writes what the line takes now; the write notifier brings the rest.
void FakeSwitcherPeer::writeSerial() {
    if (lineDead_) return;
    while (!serialOut_.isEmpty()) {
        // The line may take only part of the bytes, so what it took is removed and the rest is
        // tried again. The leading :: picks the system call over the member write().
        const ssize_t n = ::write(fd_, serialOut_.constData(), static_cast<size_t>(serialOut_.size()));
        if (n > 0) {
            serialOut_.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full line keeps its bytes for the notifier; on a real error they are dropped, or each
        // wake-up would try them again.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            problems_ << QStringLiteral("serial write failed");
            serialOut_.clear();
        }
        break;
    }
    writeNotifier_->setEnabled(!serialOut_.isEmpty());
}

void FakeSwitcherPeer::readTcp() {
    if (socket_ == nullptr) return;
    const QByteArray got = socket_->readAll();
    bytesRead_ += got.size();
    // An echoing peer returns the raw bytes and never cuts them, so they do not appear in
    // received_.
    if (echo_) {
        write(got);
        return;
    }
    // A switcher that is off still has its bytes read and counted, then thrown away.
    if (!switchedOn_) return;
    pending_ += got;
    cut();
}

void FakeSwitcherPeer::readSerial() {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            bytesRead_ += n;
            if (echo_)
                write(QByteArray(buf, n));
            else if (switchedOn_)
                pending_.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // The far end is gone (the pseudo-terminal reports EIO): stop
            // listening rather than spin on a line that stays readable.
            lineDead_ = true;
            readNotifier_->setEnabled(false);
            writeNotifier_->setEnabled(false);
        }
        break;
    }
    // Runs after the read loop even if the line has just died, so complete frames that came before
    // the end are still handled.
    cut();
}

// Command and end bytes are 0x80 or more, data bytes below, and that alone sets the borders. F2 FE
// 00 03 05 00 05 FF gives the lone byte F2 and one frame of seven bytes. Each pass removes at
// least one byte or returns to wait for more, so the loop ends.
void FakeSwitcherPeer::cut() {
    while (!pending_.isEmpty()) {
        const quint8 first = at(pending_, 0);
        if (first < 0x80) {
            // A run of stray data bytes is taken as one unit, so it is noted once and not byte by
            // byte.
            qsizetype n = 1;
            while (n < pending_.size() && at(pending_, n) < 0x80) ++n;
            const QByteArray unit = pending_.left(n);
            pending_.remove(0, n);
            received_.append(unit);
            noteDamaged(unit, QStringLiteral("data bytes outside a frame"));
            continue;
        }
        if (first == kEnd || isLoneByte(first)) {
            const QByteArray unit = pending_.left(1);
            pending_.remove(0, 1);
            if (first == kEnd) {
                received_.append(unit);
                noteDamaged(unit, QStringLiteral("stray end byte"));
            } else {
                handle(unit);
            }
            continue;
        }
        qsizetype i = 1;
        while (i < pending_.size() && at(pending_, i) < 0x80) ++i;
        if (i == pending_.size()) return;  // the rest of the frame is still on its way
        if (at(pending_, i) == kEnd) {
            const QByteArray unit = pending_.left(i + 1);
            pending_.remove(0, i + 1);
            handle(unit);
            continue;
        }
        const QByteArray unit = pending_.left(i);  // a new command byte cut it short
        // The new command byte stays in pending_ and starts the next unit.
        pending_.remove(0, i);
        received_.append(unit);
        noteDamaged(unit, QStringLiteral("unfinished frame"));
    }
}

// The order decides who answers: a deaf peer first, then the script, then frames, polls and the
// full-state request. The unit is recorded before any of this, so received_ also lists what went
// unheard.
void FakeSwitcherPeer::handle(const QByteArray& unit) {
    received_.append(unit);
    const quint8 code = at(unit, 0);
    // Polls are still answered, so the link looks alive while requests get nothing.
    if (deaf_ && code != kPoll) {
        ++unheard_;
        lastWasFullStateRequest_ = false;
        return;
    }
    if (code != kPoll) {
        // A request (or a command): the answer to it begins here.
        loseArmed_ = loseRequests_ != 0;
        restLost_ = false;
        if (loseRequests_ > 0) --loseRequests_;
        // A repeat of a request for everything is not answered: nor does it
        // start the answer again.
        const bool repeat = code == kFullStateRequest && lastWasFullStateRequest_;
        if (outboxFrontBegun_) ++requestsInsideMessages_;
        if (restartOnRequest_ && !repeat) clearOutbox();
    }
    // Read before the flag is cleared, so only a request straight after another counts as a
    // repeat. With a poll between them, the second is answered in full.
    const bool repeat = lastWasFullStateRequest_;
    lastWasFullStateRequest_ = false;
    // Only the front expectation is tried, which enforces the order. A unit that does not match
    // leaves it in place and gets the usual treatment.
    if (!expectations_.isEmpty()) {
        const Expectation& e = expectations_.front();
        if (e.unit.isEmpty() ? e.code == code : e.unit == unit) {
            // Copied first, because e refers into the list and removeFirst() ends its life.
            const QByteArray scripted = e.answer;
            expectations_.removeFirst();
            if (!scripted.isEmpty()) {
                answer(scripted);
                return;
            }
            // An expectation with no answer either swallows the unit or, with matchedUnitsHandled_
            // set, lets it through to the usual treatment.
            if (!matchedUnitsHandled_) return;
        }
    }
    // Lone bytes are cut as one-byte units, so anything longer is a frame for the derived class.
    if (unit.size() > 1) {
        handleFrame(unit);
        return;
    }
    // Sent with write(), so holding and damage do not touch poll answers. With answerPolls_ off, a
    // poll falls through and is noted as unexpected.
    if (code == kPoll && answerPolls_) {
        ++pollsAnswered_;
        write(QByteArray(1, static_cast<char>(kPollAnswer)));
        return;
    }
    if (code == kFullStateRequest) {
        lastWasFullStateRequest_ = true;
        // The repeat is noted as well, though it gets no answer.
        noteRequest(0);
        if (!repeat) answerFullState();
        return;
    }
    noteUnexpected(unit);
}

// These codes are complete messages without an end byte; cut() would otherwise wait for one.
bool FakeSwitcherPeer::isLoneByte(quint8 code) const { return code >= 0xF1 && code <= 0xF5; }

// Assumes that the check byte covers each byte. A family with value sums overrides this, or damage
// to a high byte could pass unnoticed.
bool FakeSwitcherPeer::checkSees(const QByteArray&, qsizetype) const { return true; }

bool FakeValueSumSees(const QByteArray& frame, qsizetype i) {
    if (i == 0 || i >= frame.size() - 2) return true;  // the command byte, the check byte, the end byte
    switch (at(frame, 0)) {
    case 0xFC:
    case 0xFB:
    case 0xEC:
    case 0xE4: return true;  // raw sums
    // Pairs start at index 1, so their low bytes, the ones a value sum covers, are at odd indexes.
    default: return i % 2 == 1;
    }
}

// Also adds to problems_, so a damaged message makes verify() fail even if the test never looks at
// damaged_.
void FakeSwitcherPeer::noteDamaged(const QByteArray& unit, const QString& why) {
    damaged_.append(unit);
    problems_ << QStringLiteral("damaged (") + why + QStringLiteral("): ") + hex(unit.left(16)) +
                     (unit.size() > 16 ? QStringLiteral(" ...") : QString());
}

void FakeSwitcherPeer::noteUnexpected(const QByteArray& unit) {
    problems_ << QStringLiteral("unexpected: ") + hex(unit.left(16)) +
                     (unit.size() > 16 ? QStringLiteral(" ...") : QString());
}

bool FakeSwitcherPeer::lengthIs(const QByteArray& unit, qsizetype n) {
    if (unit.size() == n) return true;
    noteDamaged(unit, QStringLiteral("length %1, not %2").arg(unit.size()).arg(n));
    return false;
}

bool FakeSwitcherPeer::checkIs(const QByteArray& unit, int check) {
    // The check byte stands just before the end byte. It is compared as it is, so the caller must
    // reduce its sum to 7 bits and test the length first.
    const int got = at(unit, unit.size() - 2);
    if (got == check) return true;
    noteDamaged(
        unit,
        QStringLiteral("check byte %1, not %2").arg(got, 2, 16, QLatin1Char('0')).arg(check, 2, 16, QLatin1Char('0')));
    return false;
}

// Returns false only for a code it does not know. True also covers uploads that were damaged or
// not applied, so the caller must stop there. Length and check byte are tested even while
// applyCommands_ is off, so damage is still noted.
bool FakeSwitcherPeer::handleCommonUpload(const QByteArray& unit, FakeRouterState& s, bool sortTablesRawSum,
                                          int maxEventsPerMessage) {
    constexpr int kNameLength = 8;
    const int code = at(unit, 0);
    const qsizetype n = unit.size();
    const int channels = static_cast<int>(s.crosspoints.size());
    auto pairs = [&](qsizetype first, int count) {
        std::vector<int> out;
        for (int i = 0; i < count; ++i) out.push_back(FakePairAt(unit, first + 2 * i));
        return out;
    };
    auto names = [&](int count) {
        QList<QByteArray> out;
        for (int i = 0; i < count; ++i) out.append(unit.mid(1 + kNameLength * i, kNameLength));
        return out;
    };
    switch (code) {
    case 0xFC:
    case 0xFB:
    case 0xEC: {
        // A salvo name upload does not say how many names it has: the count comes from the last
        // 0xE9, or from the present state if there was none. The 0xE9 therefore has to arrive
        // first.
        const int count = code != 0xEC               ? channels
                          : uploadedSalvoCount_ >= 0 ? uploadedSalvoCount_
                                                     : static_cast<int>(s.salvoNames.size());
        if (!lengthIs(unit, 3 + count * kNameLength) || !checkIs(unit, FakeRawSum(unit, 1, n - 3)) || !applyCommands_)
            return true;
        (code == 0xFC ? s.sourceNames : code == 0xFB ? s.destinationNames : s.salvoNames) = names(count);
        return true;
    }
    case 0xEF:
    case 0xEE:
    case 0xED:
    case 0xE8: {
        // The input and output orders have one entry for each channel; the salvo order and the
        // keys may have any number.
        if ((code == 0xEF || code == 0xEE) && !lengthIs(unit, 3 + 2 * channels)) return true;
        if ((n - 3) % 2 != 0) {
            noteDamaged(unit, QStringLiteral("not a whole number of pairs"));
            return true;
        }
        const int count = static_cast<int>((n - 3) / 2);
        // The family chooses the sum for the three sort tables, but the keys always use the value
        // sum.
        const bool raw = sortTablesRawSum && code != 0xE8;
        if (!checkIs(unit, raw ? FakeRawSum(unit, 1, n - 3) : FakeValueSum(unit, 1, count)) || !applyCommands_)
            return true;
        (code == 0xEF   ? s.inputSortOrder
         : code == 0xEE ? s.outputSortOrder
         : code == 0xED ? s.salvoSortOrder
                        : s.salvoKeys) = pairs(1, count);
        return true;
    }
    case 0xFD: {
        // The size comes from the table in place, so an upload can change its contents but not its
        // dimensions.
        const int values = channels + static_cast<int>(s.buttons.size());
        if (!lengthIs(unit, 3 + 2 * values) || !checkIs(unit, FakeValueSum(unit, 1, values)) || !applyCommands_)
            return true;
        s.templateNumbers = pairs(1, channels);
        s.buttons = pairs(1 + 2 * channels, static_cast<int>(s.buttons.size()));
        return true;
    }
    case 0xE9: {
        if (!lengthIs(unit, 9) || !checkIs(unit, FakeValueSum(unit, 1, 3))) return true;
        // The values 1 and 244 give 500. Both counts are kept outside the state, even while
        // commands are not applied, because they set the expected length of the names and events
        // that follow.
        uploadedEventCount_ = FakePairAt(unit, 1) * 256 + FakePairAt(unit, 3);
        uploadedSalvoCount_ = FakePairAt(unit, 5);
        return true;
    }
    case 0xEB: {
        const int known = uploadedEventCount_ >= 0 ? uploadedEventCount_ : static_cast<int>(s.salvoEvents.size());
        // A longer list is cut to what one message holds: with a limit of 500, a count of 600
        // calls for 500 events and 3 + 12 * 500 = 6003 bytes.
        const int events = qMin(known, maxEventsPerMessage);
        if (!lengthIs(unit, 3 + 12 * events) || !checkIs(unit, FakeValueSum(unit, 1, 6 * events)) || !applyCommands_)
            return true;
        QList<FakeSalvoEvent> list;
        for (int e = 0; e < events; ++e) {
            const std::vector<int> v = pairs(1 + 12 * e, 6);
            list.append(FakeSalvoEvent{v[0], v[1], v[2], v[3], v[4], v[5]});
        }
        // The new list replaces the old one whole; events beyond the message do not survive from
        // before.
        s.salvoEvents = list;
        return true;
    }
    default: return false;
    }
}

bool FakeSwitcherPeer::waitForConnection(int limitMs) {
    return waitFor([this] { return connected(); }, limitMs);
}

// The condition is tested before the time, so one already met succeeds even with a limit of 0.
// Events are processed in between, because the peer's sockets and timers do nothing without them.
bool FakeSwitcherPeer::waitFor(const std::function<bool()>& condition, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Expectations never met and answers never released fail a test just as noted problems do. Nothing
// is cleared, so a second call reports the same, and why is left empty on success.
bool FakeSwitcherPeer::verify(QString* why) const {
    QStringList all = problems_;
    for (const Expectation& e : expectations_)
        all << QStringLiteral("expected, never received: ") +
                   (e.unit.isEmpty() ? QStringLiteral("command ") + QString::number(e.code, 16).toUpper()
                                     : hex(e.unit.left(16)));
    if (!held_.isEmpty()) all << QStringLiteral("%1 answers still held").arg(held_.size());
    if (why != nullptr) *why = all.join(QStringLiteral("; "));
    return all.isEmpty();
}
