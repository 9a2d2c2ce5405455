#pragma once
// The common half of the fake Tolvex, Brenfo and Saldin switchers: a peer that the
// server under test (or a plain socket in a test) talks to, either on a
// loopback TCP port chosen by the system or on one end of a pseudo-terminal
// pair (attachSerial).
//
// It cuts what it receives into units with its own cutter (not the server's,
// so it does not share the server's faults):
//   - a lone byte 0xF1 to 0xF5 is a unit of its own (a family may name
//     fewer: isLoneByte);
//   - a command byte starts a frame that ends at the first 0xFF; a byte with
//     bit 7 set before that 0xFF ends the unit early: the bytes before it are
//     a damaged unit and the byte starts the next one;
//   - data bytes outside a frame and a stray 0xFF are damaged units.
// Every unit is recorded in received(); damaged ones also in damaged(). Each
// unit is then handled in this order:
//   0. while the switcher is deaf (setDeaf), anything but a poll is dropped;
//   1. the front of the expect-and-answer queue, when the unit matches it:
//      the expectation is consumed; when it carries an answer, the answer is
//      sent instead of the switcher's usual handling, else the usual handling
//      follows (unless the family keeps matched units to the queue:
//      matchedUnitsHandled_);
//   2. a poll (0xF5): answered with 0xF4 while poll answers are on;
//   3. a full-state request (0xF2): answered by the family with its whole
//      state; a request that directly follows another one (nothing received
//      between them) is taken as a repeat of it and not answered again;
//   4. a frame: the family checks it (length, check byte) and acts as the
//      switcher would (takes, relay commands, information requests, table
//      uploads); what a switcher never receives is recorded as unexpected.
// verify() is the final check: every expectation met, no answer left held,
// nothing unexpected, nothing damaged. Everything runs on the test's thread;
// waitFor() turns the event loop until a condition holds or a limit passes
// (the limit only guards against a hang; no test measures time with it).
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QElapsedTimer>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;
class QTimer;

// One salvo event as both families carry it in their salvo event messages.
struct FakeSalvoEvent {
    int salvo = 0;   // salvo number, from 0
    int key = 0;     // salvo key (0 to 255)
    int value1 = 0;  // the three event values
    int value2 = 0;
    int value3 = 0;
    int bytes = 0;  // bits 0-3 the first event byte, bits 4-7 the second
    bool operator==(const FakeSalvoEvent&) const = default;
};

// Builds one switcher message: code, data bytes, check byte, 0xFF. It keeps
// two running 7-bit sums: the value sum (each pair's value, each counted
// byte) and the raw sum (every data byte). Values are not range-checked, so
// a test can build an unusual frame: a pair above 16383 gives a high byte
// with bit 7 set.
class FakeFrame {
public:
    explicit FakeFrame(int code);
    FakeFrame& pair(int value);                     // low 7 bits, then value >> 7
    FakeFrame& byte(int value);                     // one data byte, counted in both sums
    FakeFrame& uncounted(int value);                // one data byte left out of the value sum
    FakeFrame& text(const QByteArray& characters);  // bytes as they are, counted in both
    QByteArray closeValueSum() const;
    QByteArray closeRawSum() const;
    QByteArray closeWith(int checkByte) const;

private:
    QByteArray bytes_;
    int valueSum_ = 0;
    int rawSum_ = 0;
};

// The 14-bit value of the pair at offset i of a unit (no range check: the
// caller has checked the length).
int FakePairAt(const QByteArray& unit, qsizetype i);
// Running 7-bit sum of the low bytes of count pairs from offset i: the value
// sum of those pairs.
int FakeValueSum(const QByteArray& unit, qsizetype i, int count);
// Running 7-bit sum of the bytes from offset first to last, both included.
int FakeRawSum(const QByteArray& unit, qsizetype first, qsizetype last);
// Whether the check byte of a message built as FakeFrames builds them fails
// when bits 0 to 6 of byte i flip: every byte of a raw-sum message (names
// 0xFC, 0xFB, 0xEC; 0xE4), the low byte of each pair of a value-sum
// message; the command, check and end bytes always.
bool FakeValueSumSees(const QByteArray& frame, qsizetype i);
// An 8-byte name from text: cut or padded with spaces on the right.
QByteArray FakeName8(const QByteArray& text);

// The tables both families keep in the same form, sized by the family.
struct FakeRouterState {
    FakeRouterState(int channels, int templates, int rows);  // the defaults: see the .cpp

    std::vector<int> crosspoints;             // per output: the input feeding it
    QList<QByteArray> sourceNames;            // per input: a name of 8 bytes
    QList<QByteArray> destinationNames;       // per output: a name of 8 bytes
    std::vector<bool> sourceLinks;            // per channel pair: pair m is channels 2m, 2m + 1
    std::vector<bool> destinationLinks;       // per channel pair
    std::vector<std::vector<bool>> inhibits;  // [output][input]
    std::vector<int> templateNumbers;         // per output: its button template
    std::vector<int> buttons;                 // the input of template t row r at rows x t + r
    QList<QByteArray> salvoNames;             // one 8-byte name per salvo; their number is the salvo count
    QList<FakeSalvoEvent> salvoEvents;        // their number is the salvo event count

    // Kept from the server's uploads; no message carries them back.
    std::vector<int> inputSortOrder;   // 0xEF
    std::vector<int> outputSortOrder;  // 0xEE
    std::vector<int> salvoSortOrder;   // 0xED
    std::vector<int> salvoKeys;        // 0xE8
};

// Builders of the messages whose form both families share. Values are not
// range-checked, so a test can build an unusual message; to damage one,
// change a byte of the result.
namespace FakeFrames {
// Pairs closed with the value sum: the crosspoint map 0xF6 (one input per
// output), the buttons 0xFD (template numbers, then the rows template by
// template), links, activity and port maps, the Saldin inhibit map 0xF7.
QByteArray values(int code, const std::vector<int>& values);
// Bytes closed with the raw sum: names 0xFC, 0xFB, 0xEC, one after the other.
QByteArray texts(int code, const QList<QByteArray>& texts);
QByteArray salvoCount(int events, int salvos);                          // 0xE9
QByteArray salvoEvents(int code, const QList<FakeSalvoEvent>& events);  // 0xEB or 0xEA
// The salvo download of a state: the count, then, when there are any, the
// names and the events (the count sizes both, so neither follows a 0).
QList<QByteArray> salvos(const FakeRouterState& state);
// The crosspoint map, names and buttons of a state.
QByteArray crosspointMap(const FakeRouterState& state);
QByteArray buttons(const FakeRouterState& state);
// Link words: bit j of word k is channel pair 8k + j.
std::vector<int> linkWords(const std::vector<bool>& pairs);
// Inhibit values of one output: bit j of value k is input 8k + j.
std::vector<int> inhibitValues(const std::vector<bool>& row);
}  // namespace FakeFrames

class FakeSwitcherPeer {
public:
    virtual ~FakeSwitcherPeer();
    FakeSwitcherPeer(const FakeSwitcherPeer&) = delete;
    FakeSwitcherPeer& operator=(const FakeSwitcherPeer&) = delete;

    // --- Link ---
    // The loopback port it listens on (0 when it could not listen, or once
    // it is attached to a serial line).
    quint16 port() const;
    // Talks on fd (a pseudo-terminal end opened non-blocking; not owned, the
    // caller closes it after this peer is gone) instead of listening.
    bool attachSerial(int fd);
    bool connected() const;
    // TCP: closes the connection (the server may connect again). Serial: the
    // line goes dead, nothing more is read or written.
    void dropConnection();

    // --- Script ---
    void setAnswerPolls(bool on) { answerPolls_ = on; }  // on by default
    // Whether a poll is answered as soon as it is read: switched on,
    // answering polls, holding nothing back, on a line without a pace.
    bool answersPollsAtOnce() const { return switchedOn_ && answerPolls_ && !holding_ && !echo_ && lineRate_ == 0; }
    // A switcher that is off (a converter or a line in front of it still
    // takes the bytes): what arrives meanwhile is read and lost, unrecorded
    // and unanswered. On by default.
    void setSwitchedOn(bool on) { switchedOn_ = on; }
    // Takes, relay commands and table uploads change the scripted state (on
    // by default); off, they are only recorded.
    void setApplyCommands(bool on) { applyCommands_ = on; }
    // An applied take or relay command is reported back in the family's
    // report form (on by default).
    void setReportTakes(bool on) { reportTakes_ = on; }
    // Queues the expectation of a unit equal to unit / carrying this command
    // byte, after those queued before it. Units that do not match the front
    // of the queue are handled as usual; one never met fails verify().
    void expect(const QByteArray& unit, const QByteArray& answer = {});
    void expectCommand(quint8 code, const QByteArray& answer = {});
    // A busy switcher: while on, every answer to a received unit except the
    // poll answer is held back in order; releaseAnswers sends the first
    // count of them (all for a negative count).
    void holdAnswers(bool on) { holding_ = on; }
    int heldAnswers() const { return static_cast<int>(held_.size()); }
    void releaseAnswers(int count = -1);
    // A switcher that restarts while busy: what it held back is never sent.
    void discardHeldAnswers() { held_.clear(); }
    // On the TCP link, sends at most this many bytes a second, in order, as
    // a line of that speed would (0, the default: everything at once). A
    // poll answer goes between two messages, never inside one: after the
    // message under way, before those not yet begun.
    void setLineRate(qint64 bytesPerSecond);
    // Answers lost on the way (a line that drops a byte, a switcher that
    // restarts in the middle of its answer, one whose answer always stops at
    // the same place). In the answer to the next request (to each request,
    // with everyRequest), the first frame that `at` picks loses one byte in
    // its middle (Loss::OneByte), or its second half and everything after it
    // in that answer (Loss::Rest). Poll answers are never lost. A null `at`
    // loses nothing.
    enum class Loss { OneByte, Rest };
    void loseInAnswer(std::function<bool(const QByteArray&)> at, Loss loss, bool everyRequest = false);
    // A peer at the switcher's address that sends back every byte it is
    // sent and does nothing else (a loopback plug, a crossed cable).
    void setEcho(bool on) { echo_ = on; }
    // Bytes sent to every TCP connection as it is accepted (a terminal
    // server's banner, say).
    void setGreeting(const QByteArray& bytes) { greeting_ = bytes; }
    // On a paced line: each request (any unit but a poll) drops what is
    // still queued of the answers before it: a switcher that starts its
    // answer again on every request.
    void setRestartOnRequest(bool on) { restartOnRequest_ = on; }
    // On a paced line: the units other than polls that came while a message
    // of its was under way.
    int requestsInsideMessages() const { return requestsInsideMessages_; }

    // --- A line on the test's clock ---
    // A line of bytesPerSecond (TCP or serial) whose clock only advanceLine
    // moves: a test that runs the poll cycle tick by tick keeps the line's
    // time in the same simulated seconds (a second of the poll cycle is
    // 1000 ms of the line). Messages queue and go as on the paced line (a
    // poll answer between two messages, never inside one). An idle line
    // saves no time: a byte written to it goes at once, the next one a
    // byte's time later.
    void setTickedLine(qint64 bytesPerSecond);
    void advanceLine(qint64 ms);
    // Bytes on their way through its end of the link: received and not yet
    // read, or written and not yet handed to the system. 0 when the link is
    // quiet at this end (a test waits on it instead of on time).
    qint64 bytesInTransit() const;
    // Pauses inside messages, on the ticked line. After byte afterByte of
    // the first message that `at` picks (one frame of an answer), the line
    // sends nothing for ms of its clock; once.
    void pauseInMessage(std::function<bool(const QByteArray&)> at, qsizetype afterByte, qint64 ms);
    // Every gap between two bytes of a message pauses with a chance of 1 in
    // oneInGaps, for one of lengthsMs (picked evenly), drawn from a
    // generator seeded with seed (runs repeat); 0 turns pauses off.
    void setRandomPauses(quint32 seed, int oneInGaps, const QList<qint64>& lengthsMs);
    // Pauses made so far, and their line time in all.
    int pausesMade() const { return pausesMade_; }
    qint64 pausedMs() const { return pausedNs_ / 1000000; }

    // --- Faults of the switcher ---
    // A switcher deaf after its restart: it answers polls and hears nothing
    // else. Every other unit is recorded in received() and counted in
    // unheard(), and otherwise dropped (no request code noted, no answer).
    void setDeaf(bool on) { deaf_ = on; }
    int unheard() const { return unheard_; }
    // Line noise on what it sends: each byte of an answer (not a poll
    // answer, not what send() sends) is damaged with a chance of 1 in
    // oneInBytes, drawn from a generator seeded with seed (runs repeat); 0
    // turns the noise off. A damaged byte has one bit flipped: any of its
    // eight where the family's check byte covers it (checkSees), else bit 7
    // (the framing sees that). A flip no check can see would make a wrong
    // table that no server could refuse.
    void setDamage(int oneInBytes, quint32 seed);
    int bytesDamaged() const { return bytesDamaged_; }

    // --- Acting as the switcher ---
    // Bytes as they are, at once (never held).
    void send(const QByteArray& bytes);
    // The negative acknowledge 0xF3.
    void sendNack();

    // --- Waiting and looking ---
    bool waitForConnection(int limitMs = 5000);
    bool waitFor(const std::function<bool()>& condition, int limitMs = 5000);
    // Every unit received, in order; damaged ones also in damaged().
    const QList<QByteArray>& received() const { return received_; }
    const QList<QByteArray>& damaged() const { return damaged_; }
    // Request codes asked for, in order; 0 for a request for everything.
    const QList<int>& requestedCodes() const { return requestedCodes_; }
    int pollsAnswered() const { return pollsAnswered_; }
    // Bytes read off the link so far, while switched on or off.
    qint64 bytesRead() const { return bytesRead_; }
    int pendingExpectations() const { return static_cast<int>(expectations_.size()); }

    // Final check; why gets the problems found, one after the other.
    bool verify(QString* why = nullptr) const;

protected:
    FakeSwitcherPeer();

    // A whole frame (command byte to 0xFF) for the family to handle.
    virtual void handleFrame(const QByteArray& unit) = 0;
    // A full-state request to answer.
    virtual void answerFullState() = 0;
    // A byte that is a unit of its own (0xF1 to 0xF5 unless the family
    // starts frames with some of them).
    virtual bool isLoneByte(quint8 code) const;
    // Whether a flip of bits 0 to 6 of byte i of a frame it sends fails the
    // frame's check (every byte by default).
    virtual bool checkSees(const QByteArray& frame, qsizetype i) const;

    // Sends an answer, or holds it while the switcher is busy.
    void answer(const QByteArray& bytes);
    void answerAll(const QList<QByteArray>& frames);
    void noteRequest(int code) { requestedCodes_.append(code); }
    void noteProblem(const QString& text) { problems_ << text; }
    void noteDamaged(const QByteArray& unit, const QString& why);
    void noteUnexpected(const QByteArray& unit);
    // True when unit has length n; else the unit is noted as damaged.
    bool lengthIs(const QByteArray& unit, qsizetype n);
    // True when the check byte (before the 0xFF) equals check; else noted as damaged.
    bool checkIs(const QByteArray& unit, int check);

    // The uploads both families take in the same form: names 0xFC and 0xFB
    // (one 8-byte name per channel), salvo names 0xEC (one per salvo of the
    // last salvo count received), display orders 0xEF and 0xEE (one pair
    // per channel) and 0xED, salvo keys 0xE8, buttons 0xFD, salvo count 0xE9
    // and salvo events 0xEB (as many as the last salvo count, up to
    // maxEventsPerMessage). Display orders close with the raw sum when
    // sortTablesRawSum, else with the value sum. Applied to state while
    // commands are applied. False for any other code.
    bool handleCommonUpload(const QByteArray& unit, FakeRouterState& state, bool sortTablesRawSum,
                            int maxEventsPerMessage);

    bool applyCommands_ = true;
    bool reportTakes_ = true;
    // A unit that meets an expectation without an answer goes on to the
    // usual handling (true); false: the expectation takes it whole.
    bool matchedUnitsHandled_ = true;

private:
    struct Expectation {
        QByteArray unit;  // empty: match by command byte
        quint8 code = 0;
        QByteArray answer;
    };

    void accept();
    void readTcp();
    void readSerial();
    void writeSerial();
    void cut();
    void handle(const QByteArray& unit);
    void write(const QByteArray& bytes);
    void writePaced();
    void writeTicked();
    // The bytes out on the link as they are (no pacing).
    void writeRaw(const QByteArray& bytes);
    void clearOutbox();
    // The pauses of the message at the front of the outbox, as it begins.
    void planPauses();

    std::unique_ptr<QTcpServer> server_;
    QTcpSocket* socket_ = nullptr;  // owned by server_
    int fd_ = -1;                   // serial line, not owned
    bool lineDead_ = false;         // the serial line was dropped or its far end went
    std::unique_ptr<QSocketNotifier> readNotifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
    QByteArray serialOut_;  // serial bytes the line has not taken yet
    QByteArray pending_;    // received bytes not yet cut
    bool answerPolls_ = true;
    bool switchedOn_ = true;
    bool holding_ = false;
    bool lastWasFullStateRequest_ = false;
    QList<QByteArray> held_;
    QList<Expectation> expectations_;
    QList<QByteArray> received_;
    QList<QByteArray> damaged_;
    QList<int> requestedCodes_;
    QStringList problems_;
    int pollsAnswered_ = 0;
    qint64 bytesRead_ = 0;
    int uploadedSalvoCount_ = -1;  // from the last 0xE9 received; -1 before one came
    int uploadedEventCount_ = -1;
    // Pacing: the messages waiting for the line (the first may be under
    // way: what is left of it), and the line's budget.
    qint64 lineRate_ = 0;
    QList<QByteArray> outbox_;
    bool outboxFrontBegun_ = false;
    int requestsInsideMessages_ = 0;
    // Answer bytes lost (loseInAnswer): where, how, for how many requests
    // (-1: every one), and in the answer under way.
    std::function<bool(const QByteArray&)> loseAt_;
    Loss loss_ = Loss::OneByte;
    int loseRequests_ = 0;
    bool loseArmed_ = false;
    bool restLost_ = false;
    bool echo_ = false;
    QByteArray greeting_;
    bool restartOnRequest_ = false;
    std::unique_ptr<QTimer> lineTimer_;
    QElapsedTimer lineClock_;
    qint64 lineSent_ = 0;
    // The ticked line: its clock and when it may send its next byte (ns),
    // the bytes of the front message sent, and where in it the line pauses
    // (its byte offset; the pause in ns), in order.
    bool tickedLine_ = false;
    qint64 lineNowNs_ = 0;
    qint64 lineFreeAtNs_ = 0;
    qsizetype frontSent_ = 0;
    QList<std::pair<qsizetype, qint64>> frontPauses_;
    std::function<bool(const QByteArray&)> pauseAt_;
    qsizetype pauseAfter_ = 0;
    qint64 pauseNs_ = 0;
    int pauseOneIn_ = 0;
    QList<qint64> pauseLengthsNs_;
    std::mt19937 pauseRandom_;
    int pausesMade_ = 0;
    qint64 pausedNs_ = 0;
    bool deaf_ = false;
    int unheard_ = 0;
    int damageOneIn_ = 0;
    std::mt19937 damageRandom_;
    int bytesDamaged_ = 0;
};
