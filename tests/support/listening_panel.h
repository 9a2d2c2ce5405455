#pragma once
// A panel on the client port that loads the routing once and then only
// listens, as a hardware panel does: it logs in as a panel (no password is
// set in the fixtures), asks once for the crosspoint map, the source and
// destination names and the inhibits, and from then on keeps its own
// picture from whatever it is sent (maps, takes, name tables, inhibit
// rows). It polls when the test calls poll() (a panel polls twice a
// second), and when a poll is answered "ready" (0xF4) after "not ready"
// (0xF1) it loads again. Everything runs on the test's thread.
#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include "support/loopback_peer.h"
#include "support/routing_picture.h"

class ListeningPanel {
public:
    // The client type a panel announces.
    static constexpr int kPanelType = 130;

    explicit ListeningPanel(quint16 port) : peer_(port) {}

    // The type announcement (the fixture's client() sends it).
    void logInAs(int type);
    // One poll: sends 0xF5 and turns the loop until its answer came (at
    // most limitMs of real time); loads when the answer is "ready" and the
    // panel never loaded, or the answer before was "not ready". Returns the
    // answer, 0 when none came.
    char poll(int limitMs = 5000);
    // Asks for the crosspoint map, the names and the inhibits.
    void load();
    // Takes in what came.
    void listen();

    // Its picture, from what it was sent (call listen() first for the
    // latest).
    const RoutingPicture& picture() const { return picture_; }
    // Poll answers, in order ('\xF4' or '\xF1'), and how many of each.
    const QList<char>& pollAnswers() const { return answers_; }
    int readyAnswers() const { return static_cast<int>(answers_.count('\xF4')); }
    int notReadyAnswers() const { return static_cast<int>(answers_.count('\xF1')); }
    int loads() const { return loads_; }
    // The messages it was sent, in order (polls and poll answers left out),
    // and those it could not take (a frame cut short, a table too short for
    // what it declares).
    const QList<QByteArray>& messages() const { return messages_; }
    const QList<QByteArray>& unreadable() const { return unreadable_; }
    // Routing messages (maps, takes, source and destination names, inhibit
    // rows) among the messages from index `from` on.
    QList<QByteArray> routingSince(qsizetype from) const;

private:
    void cut();

    LoopbackPeer peer_;
    qsizetype taken_ = 0;  // bytes of peer_.received() cut into units
    RoutingPicture picture_;
    QList<char> answers_;
    QList<QByteArray> messages_;
    QList<QByteArray> unreadable_;
    int loads_ = 0;
};
