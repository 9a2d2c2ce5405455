#pragma once
// A fake Saldin switcher (a router of 32 inputs and 32 outputs with one
// 16-port controller card) for tests. The link, the cutter, the
// expect-and-answer queue and the final check are those of
// FakeSwitcherPeer; this class speaks the Saldin messages as the switcher
// does.
//
// What it answers, from state():
//   - 0xF5 poll: 0xF4;
//   - 0xF2 full-state request (the family's only request; the server sends
//     it twice in a row, and the repeat is not answered again): port map
//     0xF0, crosspoint map 0xF6, source names 0xFC, destination names 0xFB,
//     links 0xFA, buttons 0xFD, salvo count 0xE9 with, when there are any,
//     the salvo names 0xEC and events 0xEB, and last the inhibit map 0xF7
//     (the end of a download).
// What it does with the server's commands (while commands are applied):
//   - 0xFE take: the output is fed from the input; reported back as a take;
//   - table uploads (names, display orders, inhibit map, links, buttons,
//     port map, salvo count, keys, events, names) replace that part of the
//     state, without an answer: the server asks for everything again;
//   - 0xE7 salvo execute: recorded in executedSalvos() only. Its check byte
//     is the low 7 bits of the salvo number, as every check byte is a data
//     byte: one with bit 7 set would end the frame early (0xFF) or start
//     another, and the execute is taken as damaged.
// Every received message is checked for its exact length and its check byte
// as the family defines them; a failing one is recorded as damaged and not
// acted on. Busy periods: holdAnswers() keeps the state download back, so a
// test can see the server hold its commands while requests are outstanding.
#include <QByteArray>
#include <QList>
#include <vector>

#include "support/fake_switcher_peer.h"

// The switcher's state, as its messages carry it: the shared tables sized
// 32 channels, 32 templates of 32 rows, and the controller card's ports.
struct SaldinState : FakeRouterState {
    SaldinState();  // a freshly set-up system (see the .cpp for the values)

    std::vector<int> portFirst;    // 16 ports: the first address word
    std::vector<int> portSecond;   // 16 ports: the second address word
    std::vector<bool> portXY;      // 16 ports: type bit (1 an X-Y controller port)
    std::vector<bool> portActive;  // 16 ports: active bit
};

// Builders of the messages only a Saldin switcher sends in this form (the
// others: FakeFrames). Values are not range-checked, so a test can build an
// unusual message; to damage one, change a byte of the result.
namespace SaldinFrames {
// 0xFE: output / 16, output % 16, the input as a pair, check byte the low 7
// bits of the input.
QByteArray take(int output, int input);
// Value frames (FakeFrames::values): 0xF6 crosspoint map (32 inputs), 0xF0
// port map (16 first words, 16 second words, type words 0 and 1, active
// words 0 and 1), 0xFA links (destination words 0 and 1, source words 0 and
// 1), 0xF7 inhibit map (4 values per output), 0xFD buttons (32 template
// numbers, 1024 rows).
}  // namespace SaldinFrames

class FakeSaldinSwitcher : public FakeSwitcherPeer {
public:
    FakeSaldinSwitcher() = default;

    SaldinState& state() { return state_; }
    const SaldinState& state() const { return state_; }

    // The messages of a full-state download, built from state() now.
    QList<QByteArray> stateFrames() const;

    // A take made at the switcher itself: applied to state() and reported at
    // once (never held).
    void switchTake(int output, int input);

    // Salvo numbers of the salvo executes received, in order.
    const QList<int>& executedSalvos() const { return executedSalvos_; }

protected:
    void handleFrame(const QByteArray& unit) override;
    void answerFullState() override;
    bool checkSees(const QByteArray& frame, qsizetype i) const override;

private:
    SaldinState state_;
    QList<int> executedSalvos_;
};
