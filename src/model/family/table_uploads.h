#pragma once
// The tables a client uploads, sent on to a switcher that keeps its own
// copy (a switcher that speaks the client protocol gets the client's frames
// relayed instead). A family without such a message sends nothing (the
// defaults). None traps for its caller: each handles its own failures.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <vector>

struct Model;
struct Ports;

class TableUploads {
public:
    virtual ~TableUploads() = default;

    // tableType 10 sources, 20 destinations, 50 salvos.
    virtual void AlphaTable(Model&, Ports&, const std::vector<QString>& /*labels*/, int /*tableType*/) {}
    virtual void SortTable(Model&, Ports&, const std::vector<qint16>& /*order*/, int /*tableType*/) {}
    // One inhibit string per output ('0' / '1' per input).
    virtual void InhibitMap(Model&, Ports&, const std::vector<QByteArray>& /*maps*/) {}
    // linkType 10 sources, 20 destinations.
    virtual void Links(Model&, Ports&, const std::vector<qint16>& /*values*/, int /*linkType*/) {}
    virtual void Buttons(Model&, Ports&) {}
    // True when a client's button templates, uploaded in several messages,
    // go to the switcher only with the message that reaches the last
    // template (otherwise after every message).
    virtual bool SendsButtonsAtLastTemplate() const { return false; }
    // Port map, frame and port activity.
    virtual void SwitcherState(Model&, Ports&) {}
    virtual void SalvoCount(Model&, Ports&) {}
    virtual void SalvoEvents(Model&, Ports&) {}
};
