#pragma once
// A fake Tolvex switcher for tests: a TCP peer on the loopback interface
// that the server (or a plain socket in a test) connects to.
//
// It cuts what it receives into lone bytes and frames (its own cutter, so it
// does not share the server's faults) and handles each in this order:
//   1. the front of the expect-and-answer queue, when the unit matches it:
//      the expectation is consumed and its answer sent;
//   2. a poll (0xF5), answered with 0xF4 while poll answers are on;
//   3. an information request (0xF2) or advanced information request
//      (0xCD): answered from the scripted state, the frames of each code
//      asked for (for a request for everything, every scripted code in
//      code order); codes without a script are left unanswered, as a
//      switcher may leave them;
//   4. anything else is recorded as unexpected.
// verify() is the final check: every expectation met, nothing unexpected,
// no damaged frame. Everything runs on the test's thread; waitFor() turns
// the event loop until a condition holds or a time limit passes (the limit
// only guards against a hang; no test measures time with it).
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <map>
#include <memory>

class QTcpServer;
class QTimer;
class QTcpSocket;

class FakeTolvexSwitcher {
public:
    FakeTolvexSwitcher();
    ~FakeTolvexSwitcher();
    FakeTolvexSwitcher(const FakeTolvexSwitcher&) = delete;
    FakeTolvexSwitcher& operator=(const FakeTolvexSwitcher&) = delete;

    // The loopback port it listens on (0 when it could not listen).
    quint16 port() const;
    bool connected() const;

    // --- Script ---
    // The frames that answer a request for code.
    void setTable(int requestCode, const QList<QByteArray>& frames);
    // Answer polls with 0xF4 (on by default).
    void setAnswerPolls(bool on) { answerPolls_ = on; }
    // Sends at most this many bytes a second, in order, as a line of that
    // speed would (0, the default: everything at once).
    void setLineRate(qint64 bytesPerSecond);
    // The next unit must equal frame exactly; answer is sent when it does.
    void expect(const QByteArray& frame, const QByteArray& answer = {});
    // The next unit must carry this command byte.
    void expectCommand(quint8 code, const QByteArray& answer = {});

    // --- Acting as the switcher ---
    void send(const QByteArray& bytes);
    void dropConnection();

    // --- Waiting and looking ---
    bool waitForConnection(int limitMs = 5000);
    bool waitFor(const std::function<bool()>& condition, int limitMs = 5000);
    // Every unit received, in order (frames whole, lone bytes alone).
    const QList<QByteArray>& received() const { return received_; }
    // Request codes asked for, in order (0 for a request for everything).
    const QList<int>& requestedCodes() const { return requestedCodes_; }
    int pollsAnswered() const { return pollsAnswered_; }
    // The scripted frames of each request code.
    const std::map<int, QList<QByteArray>>& tables() const { return tables_; }
    int pendingExpectations() const { return static_cast<int>(expectations_.size()); }

    // Final check; why gets the problems found.
    bool verify(QString* why = nullptr) const;

private:
    struct Expectation {
        QByteArray frame;  // empty: match by command byte
        quint8 code = 0;
        QByteArray answer;
    };

    void onReadyRead();
    void writePaced();
    void handle(const QByteArray& unit);
    bool answerRequest(const QByteArray& unit);
    void answerCode(int code);

    std::unique_ptr<QTcpServer> server_;
    QTcpSocket* socket_ = nullptr;  // owned by server_
    QByteArray pending_;
    bool answerPolls_ = true;
    QList<Expectation> expectations_;
    std::map<int, QList<QByteArray>> tables_;
    QList<QByteArray> received_;
    QList<int> requestedCodes_;
    QStringList problems_;
    int pollsAnswered_ = 0;
    // Pacing: bytes waiting for the line, and the line's budget.
    qint64 lineRate_ = 0;
    QByteArray outbox_;
    std::unique_ptr<QTimer> lineTimer_;
    QElapsedTimer lineClock_;
    qint64 lineSent_ = 0;
};

// The alpha-table answer (0xFC) of type `type` for `channels` channels from
// 0 on: names "<prefix><n>" (n from 1) padded with blanks to 8 bytes, each
// followed by its index.
QByteArray FakeTolvexNames(int type, const char* prefix, int channels);
