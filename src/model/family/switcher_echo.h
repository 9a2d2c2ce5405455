#pragma once
// The send of a family's encoder: to the switcher, or in demonstration mode
// to the simulated switcher, which answers as a real one of the family does.
#include <QByteArray>

struct Model;
struct Ports;

// What a switcher does with a message it is sent.
enum class Echo {
    Reported,  // stores it and reports it back in the same form
    Taken,     // only takes it
};

// Sends frame to the switcher and returns false. In demonstration mode
// nothing is sent: returns true when the simulated switcher reports the
// frame back (echo is Reported); the caller's family then decodes a copy of
// it as if it had come over the link, from a buffer of its own.
[[nodiscard]] bool SendToSwitcherOrEcho(Model& model, Ports& io, const QByteArray& frame, Echo echo);
