#include "support/fake_tolvex_switcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include "base/bytes.h"

namespace {

QString hexText(const QByteArray& b) { return QString::fromLatin1(b.toHex(' ').toUpper()); }

bool isLoneByte(quint8 b) { return b == 0xF1 || b == 0xF4 || b == 0xF5; }

// 7-bit running sum of the data bytes, compared with the checksum byte.
bool checksumOk(const QByteArray& f) {
    if (f.size() < 3) return false;
    int s = 0;
    for (qsizetype i = 1; i < f.size() - 2; ++i) s = (s + static_cast<quint8>(f[i])) & 0x7F;
    return s == static_cast<quint8>(f[f.size() - 2]);
}

int u7(const QByteArray& f, qsizetype i) { return static_cast<quint8>(f[i]) & 0x7F; }
int u14(const QByteArray& f, qsizetype i) { return u7(f, i) | (u7(f, i + 1) << 7); }

// First request code of words 1 to 3 of an information request.
constexpr int kWordFirstCode[3] = {0, 28, 56};

}  // namespace

FakeTolvexSwitcher::FakeTolvexSwitcher() : server_(std::make_unique<QTcpServer>()) {
    QObject::connect(server_.get(), &QTcpServer::newConnection, [this] {
        QTcpSocket* s = server_->nextPendingConnection();
        if (s == nullptr) return;
        if (socket_ != nullptr) {  // one switcher link at a time
            problems_ << QStringLiteral("second connection refused");
            s->abort();
            return;
        }
        socket_ = s;
        QObject::connect(s, &QTcpSocket::readyRead, [this] { onReadyRead(); });
        QObject::connect(s, &QTcpSocket::disconnected, [this, s] {
            if (socket_ == s) socket_ = nullptr;
            s->deleteLater();
        });
    });
    server_->listen(QHostAddress::LocalHost, 0);
}

FakeTolvexSwitcher::~FakeTolvexSwitcher() {
    if (socket_ != nullptr) socket_->abort();
}

quint16 FakeTolvexSwitcher::port() const { return server_->isListening() ? server_->serverPort() : 0; }

bool FakeTolvexSwitcher::connected() const {
    return socket_ != nullptr && socket_->state() == QAbstractSocket::ConnectedState;
}

void FakeTolvexSwitcher::setTable(int requestCode, const QList<QByteArray>& frames) { tables_[requestCode] = frames; }

void FakeTolvexSwitcher::expect(const QByteArray& frame, const QByteArray& answer) {
    expectations_.append(Expectation{frame, frame.isEmpty() ? quint8{0} : static_cast<quint8>(frame[0]), answer});
}

void FakeTolvexSwitcher::expectCommand(quint8 code, const QByteArray& answer) {
    expectations_.append(Expectation{QByteArray(), code, answer});
}

void FakeTolvexSwitcher::send(const QByteArray& bytes) {
    if (!connected()) {
        problems_ << QStringLiteral("send without a connection: ") + hexText(bytes);
        return;
    }
    if (lineRate_ > 0) {
        if (outbox_.isEmpty() && !lineTimer_->isActive()) {
            lineClock_.start();
            lineSent_ = 0;
            lineTimer_->start();
        }
        outbox_ += bytes;
        writePaced();
        return;
    }
    socket_->write(bytes);
    socket_->flush();
}

void FakeTolvexSwitcher::setLineRate(qint64 bytesPerSecond) {
    lineRate_ = bytesPerSecond;
    if (!lineTimer_) {
        lineTimer_ = std::make_unique<QTimer>();
        lineTimer_->setTimerType(Qt::PreciseTimer);
        lineTimer_->setInterval(1);
        QObject::connect(lineTimer_.get(), &QTimer::timeout, [this] { writePaced(); });
    }
}

void FakeTolvexSwitcher::writePaced() {
    if (!connected()) {
        outbox_.clear();
        lineTimer_->stop();
        return;
    }
    // A short message goes out at once; a long answer at the line's speed.
    constexpr qint64 kBurstBytes = 1024;
    const qint64 budget = kBurstBytes + lineRate_ * lineClock_.nsecsElapsed() / 1000000000 - lineSent_;
    const qint64 n = std::min<qint64>(budget, outbox_.size());
    if (n > 0) {
        socket_->write(outbox_.constData(), n);
        socket_->flush();
        outbox_.remove(0, n);
        lineSent_ += n;
    }
    if (outbox_.isEmpty()) lineTimer_->stop();
}

void FakeTolvexSwitcher::dropConnection() {
    if (socket_ != nullptr) socket_->disconnectFromHost();
}

bool FakeTolvexSwitcher::waitForConnection(int limitMs) {
    return waitFor([this] { return connected(); }, limitMs);
}

bool FakeTolvexSwitcher::waitFor(const std::function<bool()>& condition, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void FakeTolvexSwitcher::onReadyRead() {
    pending_ += socket_->readAll();
    while (!pending_.isEmpty()) {
        const quint8 first = static_cast<quint8>(pending_[0]);
        if (first < 0x80) {
            qsizetype n = 1;
            while (n < pending_.size() && static_cast<quint8>(pending_[n]) < 0x80) ++n;
            problems_ << QStringLiteral("data bytes outside a frame: ") + hexText(pending_.left(n));
            pending_.remove(0, n);
            continue;
        }
        if (first == 0xFF) {
            problems_ << QStringLiteral("stray end byte");
            pending_.remove(0, 1);
            continue;
        }
        if (isLoneByte(first)) {
            const QByteArray unit = pending_.left(1);
            pending_.remove(0, 1);
            handle(unit);
            continue;
        }
        const qsizetype end = pending_.indexOf(static_cast<char>(0xFF));
        if (end < 0) return;  // the rest of the frame is still on its way
        const QByteArray unit = pending_.left(end + 1);
        pending_.remove(0, end + 1);
        handle(unit);
    }
}

void FakeTolvexSwitcher::handle(const QByteArray& unit) {
    received_.append(unit);
    const quint8 code = static_cast<quint8>(unit[0]);
    if (!expectations_.isEmpty()) {
        const Expectation& e = expectations_.front();
        const bool match = e.frame.isEmpty() ? e.code == code : e.frame == unit;
        if (match) {
            const QByteArray answer = e.answer;
            expectations_.removeFirst();
            if (!answer.isEmpty()) send(answer);
            return;
        }
    }
    if (unit.size() == 1 && code == 0xF5 && answerPolls_) {
        ++pollsAnswered_;
        send(QByteArray(1, static_cast<char>(0xF4)));
        return;
    }
    if ((code == 0xF2 || code == 0xCD) && answerRequest(unit)) return;
    problems_ << QStringLiteral("unexpected: ") + hexText(unit);
}

bool FakeTolvexSwitcher::answerRequest(const QByteArray& unit) {
    if (!checksumOk(unit)) {
        problems_ << QStringLiteral("damaged request: ") + hexText(unit);
        return true;
    }
    const quint8 code = static_cast<quint8>(unit[0]);
    if (code == 0xF2) {
        if (unit.size() != 17) return false;
        quint32 words[3] = {0, 0, 0};
        for (int w = 0; w < 2; ++w)
            for (int i = 0; i < 4; ++i) words[w] |= static_cast<quint32>(u7(unit, 1 + 4 * w + i)) << (7 * i);
        words[2] = static_cast<quint32>(u14(unit, 9));
        if (words[0] == 1) {  // everything the first three words can name
            requestedCodes_.append(0);
            for (const auto& [c, frames] : tables_)
                if (c < 84) answerCode(c);
            return true;
        }
        for (int w = 0; w < 3; ++w)
            for (int bit = 0; bit < 28; ++bit)
                if (words[w] & (quint32{1} << bit)) {
                    requestedCodes_.append(kWordFirstCode[w] + bit);
                    answerCode(kWordFirstCode[w] + bit);
                }
        return true;
    }
    // Advanced request: 127, 0, count, then per entry the code (0x2000: two
    // parameters follow).
    if (unit.size() < 7) return false;
    const int n = u14(unit, 3);
    qsizetype pos = 5;
    QList<int> codes;
    for (int i = 0; i < n; ++i) {
        if (pos + 2 > unit.size() - 2) return false;
        const int word = u14(unit, pos);
        pos += (word & 0x2000) ? 6 : 2;
        codes.append(word & 0x1FFF);
    }
    if (pos != unit.size() - 2) return false;
    for (int c : codes) {
        requestedCodes_.append(c);
        answerCode(c);
    }
    return true;
}

void FakeTolvexSwitcher::answerCode(int code) {
    const auto it = tables_.find(code);
    if (it == tables_.end()) return;
    for (const QByteArray& f : it->second) send(f);
}

bool FakeTolvexSwitcher::verify(QString* why) const {
    QStringList all = problems_;
    for (const Expectation& e : expectations_)
        all << QStringLiteral("expected, never received: ") +
                   (e.frame.isEmpty() ? QStringLiteral("command ") + QString::number(e.code, 16).toUpper()
                                      : hexText(e.frame));
    if (why != nullptr) *why = all.join(QStringLiteral("; "));
    return all.isEmpty();
}

QByteArray FakeTolvexNames(int type, const char* prefix, int channels) {
    FrameBuilder b(0xFC);
    b.u7(type).u7(8).u14(channels).u14(0);
    for (int k = 0; k < channels; ++k)
        b.raw((QByteArray(prefix) + QByteArray::number(k + 1)).leftJustified(8, ' ')).u14(k);
    return b.finish();
}
