#pragma once
// The controls of the console command port that go to the switcher as the
// switcher's own commands: links, crosspoint transitions, staged gains,
// console channel commands and label overrides.
#include <QString>
#include <QtGlobal>
#include <vector>

struct Model;
struct Ports;

class ConsoleControls {
public:
    virtual ~ConsoleControls() = default;

    // True when the switcher takes the console port's own controls: these,
    // and the sums and the turning off of an output that go as takes.
    virtual bool TakesConsoleControls() const { return false; }
    // Links from channel first (linkType 10 sources, 20 destinations), in
    // the client protocol's own form.
    virtual void LinksFrom(Model&, Ports&, int /*first*/, int /*linkType*/, const std::vector<qint16>& /*values*/) {}
    // These return whether the command went to the switcher: false when the
    // family has no such command or its builder refused the values (with its
    // error-log line). 0x3FFF stands for an absent second channel or fade.
    virtual bool Gain(Model&, Ports&, int /*stage*/, int /*gain*/, int /*channel*/, int /*second*/, int /*fade*/) {
        return false;
    }
    virtual bool TransitionControl(Model&, Ports&, int /*type*/, int /*fadeIn*/, int /*fadeOut*/, int /*output*/) {
        return false;
    }
    virtual bool ChannelOnOff(Model&, Ports&, int /*channel*/, int /*action*/, int /*origin*/, int /*console*/) {
        return false;
    }
    virtual bool LabelOverride(Model&, Ports&, int /*kind*/, int /*channel*/, int /*origin*/, int /*console*/,
                               const QString& /*label*/) {
        return false;
    }
};
