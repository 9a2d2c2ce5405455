#pragma once
// Takes and salvos: the routing commands that clients, panels and consoles
// send the switcher. Requested in the same terms whatever switcher is
// attached; a family without such a message sends nothing (the defaults).
// None traps for its caller: each handles its own failures.
#include <QtGlobal>

struct Model;
struct Ports;

class SwitcherCommands {
public:
    virtual ~SwitcherCommands() = default;

    // Take, sum, relay or opto command (16-bit values; a gain where the
    // family carries one).
    virtual void Take(Model&, Ports&, int /*input*/, int /*output*/, int /*command*/, int /*gain*/) {}
    // Whether Take can carry these values; a take that does not fit its
    // message would be refused by the family's builder (nothing sent).
    virtual bool TakeFits(int /*input*/, int /*output*/, int /*command*/, int /*gain*/) const { return true; }
    // True when a soft-panel take request naming the input one past the last
    // turns the output off.
    virtual bool TurnsOffAtInputCount() const { return false; }
    virtual void SalvoExecute(Model&, Ports&, int /*salvo*/) {}
};
