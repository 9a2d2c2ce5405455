/*
 * Serializes one tree of frames, cards, ports and addresses into six messages, each walking the
 * tree in the same order but writing different fields. Counts go ahead of the children they
 * describe, so an empty list is a zero with nothing after it. The messages share no state beyond
 * the inventory they read, and ScriptInventory() assigns them to request codes, putting the two
 * that describe sizes first where a request needs them.
 */
#include "support/fake_tolvex_inventory.h"

#include "support/fake_switcher_peer.h"
#include "support/fake_tolvex_switcher.h"

namespace {

using Inv = FakeInventory;

// The length goes ahead of the bytes, so a reader knows where the next field starts. An empty text
// is a length of 0.
void AppendText(FakeFrame& f, const QByteArray& text) { f.byte(static_cast<int>(text.size())).text(text); }

}  // namespace

// The one message that carries types, texts and each card's version list. Its third header byte is
// the local frame, where status() and state() write 0.
QByteArray FakeInventory::version() const {
    FakeFrame f(0xE5);
    f.byte(0).byte(static_cast<int>(frames.size())).byte(localFrame);
    for (const Inv::Frame& fr : frames) {
        f.pair(fr.frameType).byte(static_cast<int>(fr.cards.size())).byte(0);
        for (const Inv::Card& c : fr.cards) {
            f.pair(c.cardType);
            AppendText(f, c.text);
            f.byte(static_cast<int>(c.versions.size())).byte(0);
            for (const Inv::Version& v : c.versions) {
                f.pair(v.word);
                AppendText(f, v.text);
            }
            f.byte(static_cast<int>(c.ports.size())).byte(0);
            for (const Inv::Port& p : c.ports) {
                f.pair(p.portType).byte(static_cast<int>(p.addresses.size())).byte(0);
                for (const Inv::Address& a : p.addresses) {
                    f.pair(a.deviceType);
                    AppendText(f, a.text);
                }
            }
        }
    }
    return f.closeRawSum();
}

QByteArray FakeInventory::status() const {
    FakeFrame f(0xF0);
    f.byte(0).byte(static_cast<int>(frames.size())).byte(0);
    for (const Inv::Frame& fr : frames) {
        f.byte(fr.status).byte(static_cast<int>(fr.cards.size())).byte(0);
        for (const Inv::Card& c : fr.cards) {
            // A card has a status word besides its status byte; frames, ports and addresses have
            // the byte alone.
            f.byte(c.status).pair(c.statusWord).byte(static_cast<int>(c.ports.size())).byte(0);
            for (const Inv::Port& p : c.ports) {
                f.byte(p.status).byte(static_cast<int>(p.addresses.size())).byte(0);
                for (const Inv::Address& a : p.addresses) f.byte(a.status);
            }
        }
    }
    return f.closeRawSum();
}

// Follows the same walk as status() without the card's extra word, so a level added to one is
// needed in the other.
QByteArray FakeInventory::state() const {
    FakeFrame f(0xE1);
    f.byte(0).byte(static_cast<int>(frames.size())).byte(0);
    for (const Inv::Frame& fr : frames) {
        f.byte(fr.state).byte(static_cast<int>(fr.cards.size())).byte(0);
        for (const Inv::Card& c : fr.cards) {
            f.byte(c.state).byte(static_cast<int>(c.ports.size())).byte(0);
            for (const Inv::Port& p : c.ports) {
                f.byte(p.state).byte(static_cast<int>(p.addresses.size())).byte(0);
                for (const Inv::Address& a : p.addresses) f.byte(a.state);
            }
        }
    }
    return f.closeRawSum();
}

// Counts alone, without the zero that follows them in the other messages. One frame with one card
// and no ports gives 0, 1, 1, 0 after the message code.
QByteArray FakeInventory::geometry() const {
    FakeFrame f(0xE4);
    f.byte(0).byte(static_cast<int>(frames.size()));
    for (const Inv::Frame& fr : frames) {
        f.byte(static_cast<int>(fr.cards.size()));
        for (const Inv::Card& c : fr.cards) {
            f.byte(static_cast<int>(c.ports.size()));
            for (const Inv::Port& p : c.ports) f.byte(static_cast<int>(p.addresses.size()));
        }
    }
    return f.closeRawSum();
}

QByteArray FakeInventory::channelRanges() const {
    FakeFrame f(0xE4);
    // Shares its message code with geometry(); the leading 1 instead of 0 tells them apart. Here a
    // zero also stands before the frame count.
    f.byte(1).byte(0).byte(static_cast<int>(frames.size()));
    for (const Inv::Frame& fr : frames) f.pair(fr.channelFirst).pair(fr.channelLast);
    return f.closeRawSum();
}

QByteArray FakeInventory::configuration() const {
    FakeFrame f(0xE2);
    f.byte(0).byte(static_cast<int>(frames.size())).byte(0);
    for (const Inv::Frame& fr : frames) {
        f.byte(static_cast<int>(fr.cards.size())).byte(0);
        for (const Inv::Card& c : fr.cards) {
            // The card's first numbers use the same order as each address below: input, output,
            // opto, relay. Fields left at 0x3FFF are written like any other.
            f.pair(c.firstInput).pair(c.firstOutput).pair(c.firstOpto).pair(c.firstRelay);
            f.byte(static_cast<int>(c.ports.size())).byte(0);
            for (const Inv::Port& p : c.ports) {
                f.byte(static_cast<int>(p.addresses.size()));
                for (const Inv::Address& a : p.addresses) f.pair(a.input).pair(a.output).pair(a.opto).pair(a.relay);
            }
        }
    }
    return f.closeRawSum();
}

// The messages are built during this call, so a later change to the inventory reaches the fake
// only after another call.
void ScriptInventory(FakeTolvexSwitcher& fake, const FakeInventory& inventory) {
    // Channel ranges before the geometry: each re-sizes, and only the
    // geometry writes the real counts.
    const QList<QByteArray> description = {inventory.channelRanges(), inventory.geometry()};
    // The version request gets three messages, in this order: channel ranges, geometry, version
    // report.
    fake.setTable(2, description + QList<QByteArray>{inventory.version()});
    fake.setTable(3, {inventory.status()});
    fake.setTable(4, {inventory.state()});
    fake.setTable(5, description);
    fake.setTable(6, {inventory.configuration()});
}
