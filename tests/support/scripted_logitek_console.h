#pragma once
// A scripted Logitek console for tests: a plain loopback socket to the
// server's Logitek port that sends the console's frames (built here from
// their bytes, not from the server's builders) and cuts what it receives
// into frames by the frame rule (five bytes, then as many as the length
// byte says), with its own cutter so that it does not share the server's
// faults. A console may also never read (a small receive buffer and no
// reads), to stand for one that stopped.
#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

#include "support/loopback_peer.h"

class ScriptedLogitekConsole {
public:
    explicit ScriptedLogitekConsole(quint16 port, int receiveBuffer = 0)
        : peer_(std::make_unique<LoopbackPeer>(port, receiveBuffer)) {}

    // ---- Frames a console sends -------------------------------------------
    static QByteArray login(const QByteArray& field1 = QByteArray(16, 'A'),
                            const QByteArray& field2 = QByteArray(16, 'B')) {
        return QByteArray::fromHex("BC03000221F9") + field1.leftJustified(16, ' ', true) +
               field2.leftJustified(16, ' ', true);
    }
    static QByteArray logout() { return QByteArray::fromHex("BC03000201F7"); }
    static QByteArray statusPoll() { return QByteArray::fromHex("0103000203F00106"); }
    // Engine frame: 01 03 00 02, the length, command and data bytes.
    static QByteArray engine(int command, std::initializer_list<int> data) {
        QByteArray f = QByteArray::fromHex("01030002");
        f.append(static_cast<char>(data.size() + 1));
        f.append(static_cast<char>(command));
        for (int v : data) f.append(static_cast<char>(v));
        return f;
    }
    // Channels 1..10 and buses 25, 26, 27, 33 as their numbers; the byte
    // on the wire is the number plus 10.
    static QByteArray inputAssign(int channel, int number) {
        return engine(0xB4, {channel + 10, number >> 8, number & 0xFF});
    }
    static QByteArray channelOn(int channel, int kind = 0) { return engine(0xB2, {channel + 10, kind}); }
    static QByteArray channelOff(int channel, int kind = 0) { return engine(0xB3, {channel + 10, kind}); }
    static QByteArray fader(int channel, int level) { return engine(0xAD, {channel + 10, level}); }
    static QByteArray trim(int channel, int value, int kind = 6) { return engine(0xAC, {channel + 10, kind, value}); }
    static QByteArray channelState(int channel, int state) { return engine(0xB5, {channel + 10, state}); }

    // ---- Frames the server sends ------------------------------------------
    static QByteArray greeting() { return QByteArray::fromHex("BC00000202F901"); }
    static QByteArray loginReply() { return QByteArray::fromHex("BC03F00202F000"); }
    static QByteArray ready(bool yes) { return QByteArray::fromHex(yes ? "0103000202F701" : "0103000202F700"); }

    // ---- Acting --------------------------------------------------------------
    void send(const QByteArray& bytes) { peer_->send(bytes); }
    // Sends the login and waits for its reply.
    bool logIn() {
        const qsizetype from = mark();
        send(login());
        return waitFor(loginReply(), from);
    }
    void close() { peer_->close(); }
    LoopbackPeer& peer() { return *peer_; }

    // ---- Looking -------------------------------------------------------------
    // Where the frames received next will start (a count of frames).
    qsizetype mark() {
        peer_->readAvailable();
        return frames().size();
    }
    // Every whole frame received so far, in order; a tail not yet whole is
    // left out.
    QList<QByteArray> frames() const {
        QList<QByteArray> out;
        const QByteArray& data = peer_->received();
        qsizetype i = 0;
        while (i + 5 <= data.size()) {
            const qsizetype size = static_cast<quint8>(data[i + 4]) + 5;
            if (i + size > data.size()) break;
            out << data.mid(i, size);
            i += size;
        }
        return out;
    }
    QList<QByteArray> framesSince(qsizetype from) const { return frames().mid(from); }
    // Turns the loop until a frame from `from` on equals frame.
    bool waitFor(const QByteArray& frame, qsizetype from = 0, int timeoutMs = 10000) {
        return PumpUntil(
            [&] {
                peer_->readAvailable();
                return framesSince(from).contains(frame);
            },
            timeoutMs);
    }
    bool waitUntil(const std::function<bool(const QList<QByteArray>&)>& done, qsizetype from = 0,
                   int timeoutMs = 10000) {
        return PumpUntil(
            [&] {
                peer_->readAvailable();
                return done(framesSince(from));
            },
            timeoutMs);
    }

private:
    std::unique_ptr<LoopbackPeer> peer_;
};
