#pragma once
// The hardware inventory of the fake Tolvex switcher: frames of cards, cards
// of ports, ports of addressed devices, with the switcher's own messages
// that describe it (version, status, state, description, configuration).
//
// ScriptInventory scripts a FakeTolvexSwitcher to answer the requests for
// those kinds from the inventory. A description re-sizes the server's
// inventory, so the fake describes its geometry before anything else: the
// channel ranges and the geometry also go ahead of the version report, the
// first kind a request for everything names. Every list is sent from its
// first unit (first numbers 0), the local frame as given.
#include <QByteArray>
#include <QList>

class FakeTolvexSwitcher;

struct FakeInventory {
    struct Address {
        int deviceType = 0;
        QByteArray text;
        int state = 1;
        int status = 21;
        int input = 0x3FFF;
        int output = 0x3FFF;
        int opto = 0x3FFF;
        int relay = 0x3FFF;
    };
    struct Port {
        int portType = 0;
        int state = 1;
        int status = 21;
        QList<Address> addresses;
    };
    struct Version {
        int word = 0;
        QByteArray text;
    };
    struct Card {
        int cardType = 0;
        QByteArray text;
        QList<Version> versions;
        int state = 1;
        int status = 21;
        int statusWord = 0;
        int firstInput = 0x3FFF;
        int firstOutput = 0x3FFF;
        int firstOpto = 0x3FFF;
        int firstRelay = 0x3FFF;
        QList<Port> ports;
    };
    struct Frame {
        int frameType = 0;
        int state = 1;
        int status = 21;
        int channelFirst = 0;
        int channelLast = 0;
        QList<Card> cards;
    };
    QList<Frame> frames;
    int localFrame = 0;

    // The switcher's messages, as it sends them.
    QByteArray version() const;        // 0xE5 sub-type 0
    QByteArray status() const;         // 0xF0 sub-type 0
    QByteArray state() const;          // 0xE1
    QByteArray geometry() const;       // 0xE4 sub-type 0
    QByteArray channelRanges() const;  // 0xE4 sub-type 1
    QByteArray configuration() const;  // 0xE2
};

// Answers the version (2), status (3), state (4), description (5) and
// configuration (6) requests from the inventory.
void ScriptInventory(FakeTolvexSwitcher& fake, const FakeInventory& inventory);
