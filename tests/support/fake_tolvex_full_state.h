#pragma once
// A whole Tolvex system for the fake switcher: the frames that answer every
// code a request for everything makes outstanding (request words 1 and 2,
// and the codes of words 4 and 5 that go out as advanced requests), sized
// for a number of inputs and outputs. A server that asks the fake for
// everything gets every table it waits for and nothing outstanding remains.
//
// The contents are plain and regular (channel k named after k, switched to a
// source derived from k, ...) so that a test can check what was stored; the
// sizes grow with the channel count, so a benchmark can load a large system.
// Only FrameBuilder of the program is used to build them.
#include <QByteArray>
#include <QList>
#include <map>

class FakeTolvexSwitcher;

struct FakeTolvexSystem {
    int channels = 8;  // inputs and outputs
    int optos = 4;
    int relays = 4;
    // The version text of the frame controller: new enough that the codes of
    // words 4 and 5 are asked for.
    QByteArray version = "02.05.0001";
    // Outputs of a crosspoint map page (0: the whole map in one message) and
    // rows of an inhibit map page.
    int mapPage = 0;
    int inhibitPage = 32;

    // What sets one routing apart from another (a switcher restarted with
    // another state): the sources, names and inhibits below.
    int routing = 1;
    QByteArray sourceStem = "Src ";
    QByteArray destinationStem = "Dst ";

    // The source output o is switched to, and the one input it inhibits.
    int sourceOf(int output) const { return (output * 3 + routing) % channels; }
    int inhibitedOf(int output) const { return (output + routing - 1) % channels; }
    // The frames that answer each request code, in code order.
    std::map<int, QList<QByteArray>> tables() const;
};

// A system of the given channel count with an opto and a relay per four
// channels (at least one of each).
FakeTolvexSystem FakeTolvexSystemOf(int channels);

// Scripts the fake with every table of the system.
void ScriptFullState(FakeTolvexSwitcher& fake, const FakeTolvexSystem& system);

// The names the system's tables give: "<stem><n>" (n from 1) padded with
// blanks to eight bytes.
QByteArray FakeTolvexLabel(const char* stem, int index);

// Two automation events with labels of sixteen characters, in the shape the
// server also sends them in.
QByteArray FakeTolvexAutomationEvents();
