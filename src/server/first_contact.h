#pragma once
#include <QString>

#include "model/family/switcher_decoding.h"

struct Model;
struct Ports;

// The switcher link as first contact sees it. The switcher link
// (server/switcher_link.h) implements it and attaches itself while it
// lives; without one, a serial link counts as not made and nothing is told.
class FirstContactLink {
public:
    // Whether the serial port is open.
    virtual bool serialPortOpen() const = 0;
    // The switcher was heard for the first time since the link was made,
    // lost or gone: an outage told ends.
    virtual void switcherAnswers() = 0;
    // One notice line about the switcher, naming it: text follows its name.
    virtual void tellAboutSwitcher(const QString& text) = 0;

protected:
    ~FirstContactLink() = default;
};

// First contact with the switcher: from a link made (or lost, or dropped)
// to a state picture that is whole, and the state kept whole while the link
// lasts, for every family alike. Its reasons are in docs/first-contact.md.
//
// Contract:
//  - fed by the decode turn with what each call of the family's reader took
//    (SwitcherRead) and by the link with the bytes it read; it frames
//    nothing itself;
//  - the model's AwaitingSwitcherData, SwitcherDataReady and
//    SwitcherReconnected are written here only (and at start-up);
//  - every link made, and a switcher heard after two silent switcher ticks,
//    is asked for everything; what an answer left missing is asked again
//    once the answer stopped; a state still incomplete after that is one
//    notice line until it is whole;
//  - bytes of a message still arriving are the switcher talking: nothing is
//    asked and no poll is counted as missed meanwhile;
//  - nothing is asked in demonstration, emergency or pass-through mode,
//    during a module upgrade, or while no link is made.
// Needs the model and the ports in most members; the link through
// FirstContactLink.
class FirstContact {
public:
    // Switcher ticks without a byte from the link after which its next
    // message counts as after a silence.
    static constexpr int kSilentTicks = 2;
    // Switcher ticks without a byte of an answer, the switcher heard
    // meanwhile, after which the answer counts as stopped.
    static constexpr int kStoppedTicks = 2;
    // Switcher ticks a request may go wholly unanswered, the switcher heard,
    // before it counts as lost (a busy switcher may start late).
    static constexpr int kUnansweredTicks = 5;

    FirstContact(Model& model, Ports& io) : model_(model), io_(io) {}
    FirstContact(const FirstContact&) = delete;
    FirstContact& operator=(const FirstContact&) = delete;

    // The link attaches itself while it lives (null: none).
    void attach(FirstContactLink* link) { link_ = link; }
    const FirstContactLink* attached() const { return link_; }

    // --- The link ---
    // Bytes read from it (not in pass-through mode).
    void bytesArrived() { bytesSinceTick_ = true; }
    // A TCP connection made or the serial port opened: the wait starts
    // again and everything is asked for on it (at once for a family that
    // asks on connect, RequestRules::AsksOnConnect; else at the next
    // switcher tick).
    void linkMade();
    // The switcher dropped the connection, the link was declared lost or is
    // known gone, or the server was disabled: the state counts as
    // incomplete and the switcher as not heard (nothing in demonstration
    // mode); the next link is owed a request for everything.
    void linkClosed();

    // --- The poll cycle ---
    // The poll went to the switcher (the poll cycle's, or first contact's
    // own).
    void pollSent();

    // --- The decode turn ---
    // One call of the family's reader took this.
    void decoded(const SwitcherRead& read);

    // --- The poll cycle's switcher tick ---
    // Judges the state picture: true when it is whole (SwitcherDataReady is
    // set; in emergency mode always set).
    bool judgeState();
    // First contact's part of the tick, outside demonstration mode: true
    // when it used the tick (sent a request for everything or the poll of
    // the alternation, or a message is arriving while nothing was heard),
    // and the poll cycle polls no more.
    bool switcherTick();
    // Bytes of a message arrived in the switcher tick period just ended:
    // the switcher is talking, so an unanswered poll is no silence.
    bool switcherTalking() const { return talkedLastTick_; }

    // The alternation of first contact: a poll is next (else a request for
    // everything). Starts False.
    bool FirstContactToggle = false;

private:
    bool heldBack() const;
    bool linkIsMade() const;
    bool stateIncomplete() const;
    // A request for everything, now.
    void askEverything();
    // Requests went out (first contact's, or anyone's that made codes
    // outstanding): their answer is watched from now.
    void watchAnswer();
    // Codes became outstanding since last looked (a request of a client's
    // passed on, say): watched from now.
    void noteNewRequests();
    // A whole message of the switcher's was taken.
    void heard(SwitcherRead::Message message);
    // Whether the answer to the requests out, if it has stopped, stopped
    // short: it began, or nothing of it came for kUnansweredTicks (for
    // kStoppedTicks when bytes of no switcher message came: line noise may
    // have taken it).
    bool answerDue() const {
        return answerStarted_ || ticksSinceAsked_ >= (foreignSinceAsked_ ? kStoppedTicks : kUnansweredTicks);
    }
    // The answer to the requests out stopped with the state incomplete.
    void answerStopped();
    // What of the state is missing, for its notice line.
    QString missingParts() const;

    Model& model_;
    Ports& io_;
    FirstContactLink* link_ = nullptr;
    // A link was made that has not had its request for everything.
    bool owed_ = false;
    // Silence watch: a byte came since the last switcher tick; ticks in a
    // row without one.
    bool bytesSinceTick_ = false;
    int silentTicks_ = 0;
    // Since the last switcher tick: bytes of an answer came (a whole answer
    // or a message growing), a whole message of the switcher's came, a
    // message grew (and in the tick period before). The size of the message
    // arriving at the last call.
    bool answerSinceTick_ = false;
    bool heardSinceTick_ = false;
    bool talkedSinceTick_ = false;
    bool talkedLastTick_ = false;
    qsizetype arriving_ = 0;
    // The requests out: switcher ticks since they went, whether any byte of
    // an answer came since, ticks in a row without one and whether the
    // switcher was heard in them, re-asks made since a request for
    // everything, and whether bytes of no switcher message came since.
    int ticksSinceAsked_ = 0;
    bool answerStarted_ = false;
    int ticksWithoutAnswer_ = 0;
    bool heardWithoutAnswer_ = false;
    int reasks_ = 0;
    bool foreignSinceAsked_ = false;
    RequestWords outstanding_;
    // The state was found incomplete after it was asked again (told once,
    // until it is whole).
    bool incompleteTold_ = false;
    // Polls sent and not yet answered (as counted since the requests out
    // went), and how many of them went before the last byte of an answer
    // came: the switcher answers those first, between two messages of its
    // answer (a long message holds them back), and such a poll answer says
    // nothing of where the answer ends. Polls lost on the way are counted
    // as out until the next request: a later poll answer counts for an
    // earlier poll, which only delays the judgement.
    static constexpr int kMostPollsCounted = 64;
    int pollsOut_ = 0;
    int pollsBeforeAnswer_ = 0;
    // Takes the poll answer just heard off the count: true when it answers
    // a poll sent after the last byte of the answer.
    bool answersPollAfterAnswer();
    // A poll sent after the last byte of the answer was answered, and no
    // byte of the answer came since: unless one comes before the next
    // switcher tick, the answer stopped (the rest would have come first, or
    // right after it).
    bool pollAnsweredAfterAnswer_ = false;
};
