#pragma once
// The Saldin switcher's outbox: commands held until the switcher is quiet.
//
// A Saldin switcher takes a command only while it has nothing outstanding
// to report: every encoder hands its message here, and it goes on the link
// once no Saldin request is outstanding (word 1 of InfoRequestMask is 0; in
// demonstration mode the simulated switcher is always quiet). Held
// commands leave strictly in the order they were handed over, each only
// when every command before it has gone; a command handed over while
// nothing is held and the switcher is quiet goes at once, before Hand
// returns. A command that does not wait for quiet (the salvo events inside a
// salvo upload) still keeps its place in the line.
//
// Waiting never nests and never blocks: while anything is held, a check
// runs every kSaldinQuietCheckMs on the Pacer, and the family runs one
// after each switcher message it decodes (the decoders are what clear the
// request bits). The outbox is bounded: a command held longer than
// kSaldinHeldCommandTimeoutMs is given up with the error-log line "Held
// Command Timed Out - " and its name (location "Switcher"), and a command
// handed over while kSaldinHeldCommandLimit are held is refused with "Held
// Commands Full - " and its name. Once the configured switcher is no longer
// a Saldin switcher, held commands are dropped: they never reach another
// family's link.
//
// A command's send may block (the pauses after a table upload) and may ask
// the switcher for everything again, which makes the commands after it wait
// for the whole state; it may also hand over further commands (the
// demonstration loop-back), which join the end of the line.
#include <QString>
#include <QtGlobal>
#include <deque>
#include <functional>
#include <memory>

struct Model;
struct Ports;

inline constexpr int kSaldinQuietCheckMs = 100;
inline constexpr qint64 kSaldinHeldCommandTimeoutMs = 60000;
inline constexpr int kSaldinHeldCommandLimit = 256;

// One command for the switcher.
struct SaldinCommand {
    // Named in the line written when it is given up ("Take").
    QString name;
    // Held while a Saldin request is outstanding.
    bool waitsForQuiet = true;
    // Puts the message on the link and does what follows it (a pause, a
    // request, the link shown up). Its failures are its own.
    std::function<void(Model&, Ports&)> send;
};

class SaldinOutbox {
public:
    SaldinOutbox() = default;
    SaldinOutbox(const SaldinOutbox&) = delete;
    SaldinOutbox& operator=(const SaldinOutbox&) = delete;

    // Puts command at the end of the line and sends what may go now.
    void Hand(Model& model, Ports& io, SaldinCommand command);
    // Gives up what has waited too long, then sends, in order, the commands
    // at the front that may go now; schedules the next check while anything
    // is left. Does nothing when called from inside one of its sends.
    void Pump(Model& model, Ports& io);
    // Commands held now.
    int held() const { return static_cast<int>(line_.size()); }

private:
    struct Held {
        SaldinCommand command;
        qint64 handedAtMs;
    };
    void giveUpExpired(Ports& io);
    void scheduleCheck(Model& model, Ports& io);

    std::deque<Held> line_;
    bool pumping_ = false;
    bool checkScheduled_ = false;
    // A check on the Pacer may fire after this outbox is gone: it holds only
    // a weak reference to this token.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
