#pragma once
// A fake Brenfo switcher (a fixed router of 256 sources and 256
// destinations, up to 16 frames and one controller) for tests. The link,
// the cutter, the expect-and-answer queue and the final check are those of
// FakeSwitcherPeer; this class speaks the Brenfo messages as the switcher
// does.
//
// What it answers, from state():
//   - 0xF5 poll: 0xF4;
//   - 0xF2 full-state request, or the information request 0xDF with the
//     word 1: everything, in the order of kBrenfoAnswerOrder;
//   - 0xDF with other bits: the messages of each request code asked for,
//     in that same order (a code the family does not answer is noted as a
//     problem).
// What it does with the server's commands (while commands are applied):
//   - 0xFE take (mode 0): the output is fed from the input; reported back as
//     a take (mode 0, state 1);
//   - 0xFE relay command (mode 3; state 1 latch, 0 release, 2 momentary):
//     the relay is set, cleared, or closed and opened again; reported back
//     as relay changes (mode 2, state 1 on, 0 off);
//   - table uploads (names, sort tables, links, inhibit rows, buttons, frame
//     activity, salvo count, events, keys, names) replace that part of the
//     state, without an answer: the server asks for the table back itself;
//   - 0xE7 salvo execute: recorded in executedSalvos() only.
// Every received message is checked for its exact length and its check
// byte as the family defines them; a failing one is recorded as damaged and
// not acted on.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <utility>
#include <vector>

#include "support/fake_switcher_peer.h"

// Request codes a Brenfo switcher answers, in the order it sends them for a
// request for everything: the inhibit rows come last, because the row of
// output 255 ends a download.
inline constexpr int kBrenfoAnswerOrder[] = {2, 3, 4, 7, 8, 9, 10, 11, 13, 14, 16, 17, 12};

// The switcher's state, as its messages carry it: the shared tables sized
// 256 channels, 64 templates of 64 rows, and the Brenfo-only parts.
struct BrenfoState : FakeRouterState {
    BrenfoState();  // a freshly set-up system (see the .cpp for the values)

    std::map<int, int> relayStates;           // relay number -> state byte, as listed in 0xE4 type 40
    std::map<int, int> optoStates;            // opto number -> state byte, as listed in 0xE4 type 30
    bool answersRelayOptoStates = true;       // off: request codes 16 and 17 are left unanswered
    QStringList frameNames;                   // 16 names, up to 20 characters
    QString versionText;                      // up to 20 characters
    std::vector<bool> framesActive;           // 16
    std::vector<bool> controllerPortsActive;  // 6
    std::vector<bool> devicesActive;          // 16 frames x 8 ports x 2 devices: (8 frame + port) x 2 + device
    std::vector<int> controllerPortStatus;    // 6 status values (0 to 235)
};

// Builders of the messages only a Brenfo switcher sends in this form (the
// others: FakeFrames). Values are not range-checked, so a test can build an
// unusual message; to damage one, change a byte of the result.
namespace BrenfoFrames {
// 0xFE: mode 0 take, 1 opto change, 2 relay change (3 is the server's
// relay command); output 0 to 255; state 0 to 7; number the input, opto or
// relay; check byte the low 7 bits of the number.
QByteArray change(int mode, int output, int state, int number);
QByteArray take(int output, int input);  // change(0, output, 1, input)
QByteArray relay(int relay, bool on);    // change(2, 0, on, relay)
QByteArray opto(int opto, bool on);      // change(1, 0, on, opto)
// 0xF8: output / 16 and output % 16 (outside the check), 32 values.
QByteArray inhibitRow(int output, const std::vector<int>& values);
// 0xE5: 16 frame names and the version text, 20 characters each (cut or
// padded with spaces), every character a pair.
QByteArray versionInfo(const QStringList& frameNames, const QString& version);
// 0xE4: table type (30 optos, 40 relays), count, then number pairs and
// state bytes; raw-sum check byte.
QByteArray relayOptoState(int tableType, const std::vector<std::pair<int, int>>& entries);
// Value frames (FakeFrames::values): 0xF6 crosspoint map (256 inputs), 0xFA
// and 0xF9 links (16 words), 0xFD buttons (256 template numbers, 4096
// rows), 0xF0 active devices (3 words), 0xE0 activity (40 words).
}  // namespace BrenfoFrames

class FakeBrenfoSwitcher : public FakeSwitcherPeer {
public:
    FakeBrenfoSwitcher() = default;

    BrenfoState& state() { return state_; }
    const BrenfoState& state() const { return state_; }

    // The messages this switcher sends for a request code (0: everything),
    // built from state() now.
    QList<QByteArray> stateFrames(int requestCode = 0) const;

    // Changes made at the switcher itself: applied to state() and reported
    // at once (never held).
    void switchTake(int output, int input);
    void switchRelay(int relay, bool on);
    void switchOpto(int opto, bool on);

    // Salvo numbers of the salvo executes received, in order.
    const QList<int>& executedSalvos() const { return executedSalvos_; }

protected:
    void handleFrame(const QByteArray& unit) override;
    void answerFullState() override;
    bool checkSees(const QByteArray& frame, qsizetype i) const override;

private:
    void handleChange(const QByteArray& unit);
    void handleRequest(const QByteArray& unit);
    void answerCodes(const QList<int>& codes);

    BrenfoState state_;
    QList<int> executedSalvos_;
};
