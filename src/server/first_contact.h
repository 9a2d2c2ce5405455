#pragma once
// First contact with the switcher: from a link made (or lost, or dropped) to
// a state picture that is whole, in one place for every family.
//
// It is fed by the decode turn (server/decode_timers.h), which tells it what
// each call of the family's frame reader took off the switcher buffer: a
// whole switcher message or not (by the framing every family shares: a
// command byte, data bytes and the end byte, or the poll answer or negative
// acknowledge alone; the server's own requests and polls coming back are no
// answer), and which request bits it answered (the bits of the outstanding
// request words the call cleared). A family's frame reader does nothing of
// its own for it.
//
// The model's view of it: AwaitingSwitcherData (nothing whole heard since
// the link was made, lost or dropped), SwitcherDataReady (the state picture
// is whole: judged at the switcher tick of the poll cycle, or by a decoder
// that stored the last table awaited) and SwitcherReconnected (a request for
// everything is owed to a link made again). Their transitions are here.
//
// The rules:
//  - every link made (a TCP connection, a serial port opened) is asked for
//    everything: at once for a family that asks on connect
//    (RequestRules::AsksOnConnect), else at the next switcher tick, whatever
//    was decoded of the link before it (the rest of a cut answer worked off
//    after the close does not pay what the new link is owed);
//  - until the switcher has been heard, full requests and polls alternate at
//    the switcher ticks, full request first; the first whole message ends
//    the wait ("Switcher Connection");
//  - while the state picture is not whole, a switcher that speaks again
//    after a silence of its link (no byte for two switcher ticks: it stopped
//    in the middle of its answer, restarted, was switched on late) by a
//    message that answers no request (its poll answer, a report of its own)
//    is asked for everything again at once;
//  - while the state picture is not whole and nothing at all has answered
//    the last request for everything, a switcher heard for
//    kUnansweredTicks switcher ticks since is asked again (bytes that are no
//    switcher message came meanwhile: line noise before the switcher; a
//    poll answer in the noise is no answer to the request); without such
//    bytes the wait doubles at each new request (a slow switcher is not
//    asked again and again), up to the family's poll limit.
//  - the start of a message the switcher abandoned (no end byte, and its
//    poll answer came after it: line noise) is dropped by the decode turn,
//    so that the reader does not wait behind it for an end byte.
// Nothing is asked on connect or on hearing the switcher in demonstration,
// emergency or pass-through mode, nor while a module upgrade holds the
// switcher phase, nor while no link is made; a link made that has not had
// its request for everything gets it at the next switcher tick.
#include <QByteArray>
#include <QtGlobal>

#include "model/request_words.h"

struct ServerContext;

class FirstContact {
public:
    // Switcher ticks without a byte from the link after which its next
    // message counts as after a silence.
    static constexpr int kSilentTicks = 2;
    // Switcher ticks a request for everything may go wholly unanswered while
    // the switcher is heard, before it is asked again.
    static constexpr int kUnansweredTicks = 3;

    explicit FirstContact(ServerContext& ctx) : ctx_(ctx) {}
    FirstContact(const FirstContact&) = delete;
    FirstContact& operator=(const FirstContact&) = delete;

    // The first whole switcher message at the front of a switcher buffer:
    // where it starts (after bytes that are none) and ends; end 0 when there
    // is none yet.
    struct Front {
        qsizetype start = 0;
        qsizetype end = 0;
    };
    static Front FrontOf(const QByteArray& rx);
    // The start of a message that can never be completed at the front of a
    // switcher buffer: no end byte has come, and a byte that travels alone
    // (the switcher's poll answer, say) came after its command byte, which
    // no message holds. The length of it; 0 when there is none. Line noise
    // leaves such a start, and the reader would wait behind it for an end
    // byte while the switcher speaks whole messages.
    static qsizetype AbandonedStart(const QByteArray& rx);

    // The decode turn: one call of the family's frame reader took `taken`
    // bytes off a buffer whose front was `front`, and cleared `answered`.
    void decoded(const Front& front, qsizetype taken, const RequestWords& answered);
    // The state picture is whole and the switcher heard: what a decoded
    // message is changes nothing here until the link closes or the state is
    // incomplete again, so the decode turn need not tell it.
    bool settled() const;

    // The link: bytes read from it (not in pass-through mode).
    void bytesArrived() { bytesSinceTick_ = true; }
    // A TCP connection made or the serial port opened: the wait starts
    // again and everything is asked for on it (see above).
    void linkMade();
    // The switcher dropped the connection, the link was declared lost or is
    // known gone: the state counts as incomplete and the switcher as not
    // heard (nothing in demonstration mode); the next link is owed a request
    // for everything.
    void linkClosed();

    // The poll cycle's switcher tick.
    // Judges the state picture: true when it is whole (SwitcherDataReady is
    // set; in emergency mode always set).
    bool judgeState();
    // First contact's part of the tick, outside demonstration mode: true
    // when it used the tick (sent a request for everything or the poll of
    // the alternation), and the poll cycle polls no more.
    bool switcherTick();

    // The alternation of first contact: a poll is next (else a request for
    // everything). Starts False.
    bool FirstContactToggle = false;

private:
    bool heldBack() const;
    bool linkIsMade() const;
    // A request for everything, now.
    void askEverything();
    // A whole switcher message was taken.
    void heard(bool answersRequest);

    ServerContext& ctx_;
    // A link was made that has not had its request for everything.
    bool owed_ = false;
    // Silence watch: a byte came since the last switcher tick; ticks in a
    // row without one.
    bool bytesSinceTick_ = false;
    int silentTicks_ = 0;
    // The last request for everything: switcher ticks since, whether
    // anything answered it, the ticks it may stay unanswered, and whether
    // bytes that are no switcher message came since.
    int ticksSinceAsked_ = 0;
    bool answerSeen_ = false;
    int unansweredLimit_ = kUnansweredTicks;
    bool garbageSeen_ = false;
};
