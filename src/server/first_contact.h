#pragma once
#include <QString>

#include "model/family/switcher_decoding.h"
#include "model/picture_changes.h"

struct Model;
struct Ports;

// The switcher link as first contact sees it. The switcher link
// (server/switcher_link.h) implements it and attaches itself while it
// lives; without one, a serial link counts as not made and nothing is told.
class FirstContactLink {
public:
    // Whether the serial port is open.
    virtual bool serialPortOpen() const = 0;
    // A whole message of the switcher's own came: the link counts as up and
    // no poll as missed. The one place where the switcher is declared there.
    virtual void switcherHeard() = 0;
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
//    SwitcherReconnected are written here only (and at start-up); a whole
//    message of the switcher's own declares the link up (through the link),
//    and bytes of a message arriving clear the missed polls;
//  - every link made, and a switcher heard after a silence, is asked for
//    everything; what an answer left missing is asked again once the answer
//    stopped; a state still incomplete after that is one notice line until
//    it is whole;
//  - bytes of a message still arriving, with pauses of up to kPauseTicks
//    switcher ticks, are the switcher talking: nothing is asked and no poll
//    is counted as missed meanwhile;
//  - a re-read of a picture clients were served reaches them once it is
//    whole (what changed is sent, or they are told "not ready" once so that
//    they load again); a re-read that brings no byte of its answer for the
//    family's poll limit turns them "not ready" until the picture is whole;
//  - nothing is asked in demonstration, emergency or pass-through mode,
//    during a module upgrade, or while no link is made.
// Needs the model and the ports in most members; the link through
// FirstContactLink.
class FirstContact {
public:
    // Switcher ticks without a byte from the link after which its next
    // message counts as after a silence.
    static constexpr int kSilentTicks = 2;
    // Switcher ticks that may pass without a byte inside a message that is
    // arriving, the switcher still talking (neither a silence nor a missed
    // poll): a pause of up to two seconds spans at most two of them, and
    // three once the time its bytes take to reach the server is added.
    static constexpr int kPauseTicks = 3;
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
    void bytesArrived() { silence_.byteSinceTick = true; }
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
    // The request countdown sent again what is outstanding: its answer is
    // watched from now (one request at a time, not a re-ask beside it).
    void requestsResent() { watchAnswer(); }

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
    // The switcher is talking: a message grew in the tick period just
    // ended, or one is arriving and has paused for no more than kPauseTicks
    // ticks. An unanswered poll is then no silence.
    bool switcherTalking() const { return arriving_.talking; }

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
        return answer_.started || answer_.ticksSinceAsked >= (answer_.foreign ? kStoppedTicks : kUnansweredTicks);
    }
    // The answer to the requests out stopped with the state incomplete.
    void answerStopped();
    // Takes the poll answer just heard off the count: true when it answers
    // a poll sent after the last byte of the answer.
    bool answersPollAfterAnswer();
    // A re-read's answer brought no byte for the family's poll limit:
    // clients are told "not ready" until the picture is whole.
    void rereadSilent();
    // The re-read is whole: what changed reaches the clients.
    void rereadWhole();
    // What of the state is missing, for its notice lines.
    QString missingParts() const;

    Model& model_;
    Ports& io_;
    FirstContactLink* link_ = nullptr;
    // A link was made that has not had its request for everything.
    bool owed_ = false;

    // The silence watch: a switcher heard after a silence may have
    // restarted, and is asked for everything.
    struct Silence {
        bool byteSinceTick = false;  // a byte came since the last switcher tick
        int ticks = 0;               // switcher ticks in a row without one
        bool inMessage = false;      // it began inside a message that is still arriving: a pause
        // Heard now, after a silence (a pause of up to kPauseTicks inside a
        // message is none).
        bool over() const { return ticks >= kSilentTicks && !(inMessage && ticks <= kPauseTicks); }
    } silence_;

    // The message arriving at the front of the switcher's buffer.
    struct Arriving {
        qsizetype bytes = 0;         // its size at the reader's last call (0: none)
        bool grewSinceTick = false;  // it grew since the last switcher tick
        int quietTicks = 0;          // switcher ticks since it last grew
        bool talking = false;        // judged at the last switcher tick (switcherTalking)
    } arriving_;

    // What came since the last switcher tick (rolled over at each tick).
    struct SinceTick {
        bool answer = false;  // bytes of an answer: a whole answer, a message growing, a part completed
        bool heard = false;   // a whole message of the switcher's
    } sinceTick_;

    // The answer to the requests out, watched from when they went.
    struct AnswerWatch {
        RequestWords outstanding;  // the codes outstanding as last looked at
        int ticksSinceAsked = 0;
        bool started = false;       // a byte of an answer came
        int ticksWithout = 0;       // switcher ticks in a row without one
        bool heardWithout = false;  // the switcher was heard in them
        bool foreign = false;       // bytes of no switcher message came
        // Polls sent and not yet answered, and how many of them went before
        // the last byte of an answer came: the switcher answers those first,
        // between two messages of its answer (a long message holds them
        // back), and such a poll answer says nothing of where the answer
        // ends. Polls lost on the way are counted as out until the next
        // request: a later poll answer counts for an earlier poll, which
        // only delays the judgement.
        int pollsOut = 0;
        int pollsBeforeAnswer = 0;
        // A poll sent after the last byte of the answer was answered, and no
        // byte of the answer came since: unless one comes before the next
        // switcher tick, the answer stopped.
        bool pollAnsweredAfter = false;
    } answer_;
    static constexpr int kMostPollsCounted = 64;

    // The re-asks since the last request for everything: how many, and
    // how many in a row no byte answered (each of those waits twice as long
    // as the one before).
    struct ReAsks {
        int made = 0;
        int unanswered = 0;
    } reasks_;
    // The state was told incomplete (after it was asked again, or a
    // re-read stayed silent): its end is told once it is whole.
    bool incompleteTold_ = false;

    // A re-read of a picture clients were served (the switcher asked for
    // everything while they were told "ready").
    struct Reread {
        bool on = false;
        int ticksWithoutBytes = 0;     // switcher ticks in a row without a byte of its answer
        bool clientsNotReady = false;  // it stayed silent: clients told "not ready"
        PictureBefore before;          // the picture clients hold
    } reread_;
};
