// Console channel control from clients: channel events reach the switcher,
// the console ports and the event log; source selections go to the switcher
// in its family's form and to the repeater clients; label overrides and
// mix-minus control are relayed and logged.
#include <gtest/gtest.h>

#include <vector>

#include "client_tables_fixture.h"
#include "clients/client_channels.h"
#include "model/request_masks.h"
#include "switchers/tolvex/builders.h"

namespace {

// Takes five bytes in the message: channel and console as two seven-bit bytes each, the state as
// one. Channel and console count from 0 here and from 1 in the event log.
struct Event {
    int channel;
    int console;
    int state;
};
// The event count in byte 3 tells the decoder how long the message should be. The extra zero bytes
// go in before the frame is closed, so the checksum is still right and only the length disagrees
// with the count.
QByteArray ChannelMessage(int origin, const std::vector<Event>& events, int extra = 0) {
    QByteArray data = bytes({0xD6, 127, origin, static_cast<int>(events.size())});
    for (const Event& e : events) data += pair14(e.channel) + pair14(e.console) + bytes({e.state});
    return framed(data + QByteArray(extra, 0));
}

// The kind stands in byte 4 and the value in bytes 5 and 6, so a frame needs at least seven bytes
// before both can be read. Kind 5 is logged as a source selection and kind 6 as a mode change.
QByteArray SourceSelect(int kind, int value) {
    return framed(bytes({0xD3, 1, 2, 3, kind}) + pair14(value) + bytes({9, 9}));
}

}  // namespace

// A fixture of its own for each case of a table.
struct ClientChannels : TablesFixture {
    // Empties the recorder after reading it, so each call returns only what was written since the
    // last one. Call it once per step and keep the result if it is needed twice.
    QByteArray switcherGot() {
        QByteArray all = switcherBytes();
        rec.switcher.written.clear();
        return all;
    }
    QStringList consoleEvents() const { return rec.calls.filter("channel"); }
};

// The three events cover the forms of the log line. Channel 11 on console 2 becomes \"Channel
// 0012, Console 003 On\"; console 0x3FFF leaves the console out; state 6 adds no On. The console
// ports are told the raw numbers, 16383 and 6 included.
TEST_F(ClientChannels, ChannelEventsAreRelayedToldAndLoggedInMessageOrder) {
    model.QLTConnected = 1;
    const QByteArray m = ChannelMessage(64, {{11, 2, 1}, {0, 0x3FFF, 1}, {4, 1, 6}});
    DecodeClientChannelOnOff(model, io, m, kvt);
    EXPECT_EQ(hex(switcherGot()), hex(m));
    EXPECT_EQ(eventTexts(),
              (std::vector<QString>{"Channel 0012, Console 003 On", "Channel 0001 On", "Channel 0005, Console 002"}));
    EXPECT_EQ(consoleEvents(), (QStringList{"channel 11 console 2 state 1", "channel 0 console 16383 state 1",
                                            "channel 4 console 1 state 6"}));
    EXPECT_TRUE(errorLogEmpty());
}

TEST_F(ClientChannels, ChannelMessagesByOriginFamilyAndLength) {
    struct Case {
        const char* what;
        int switcher;
        QByteArray message;
        bool relayed;
        int lines;
        bool lengthError;
    };
    const std::vector<Case> cases{
        {"a command (byte 2 not 64) is only relayed", 1301, ChannelMessage(0, {{1, 1, 1}}), true, 0, false},
        {"Mereth relays too", 1351, ChannelMessage(64, {{1, 1, 1}}), true, 1, false},
        {"a Brenfo switcher is sent nothing; the events still count", 1201, ChannelMessage(64, {{1, 1, 1}, {2, 1, 0}}),
         false, 2, false},
        {"one byte too long: processed, then reported", 1301, ChannelMessage(64, {{1, 1, 1}}, 1), true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own tables, so the switcher type, the log and the recorded calls of
        // one case cannot reach the next.
        FreshTables f;
        f.useSwitcher(c.switcher);
        f.model.QLTConnected = 1;
        DecodeClientChannelOnOff(f.model, f.io, c.message, f.kvt);
        EXPECT_EQ(hex(f.switcherBytes()), c.relayed ? hex(c.message) : QString());
        EXPECT_EQ(static_cast<int>(f.events.size()), c.lines);
        EXPECT_EQ(f.rec.calls.filter("channel").size(), c.lines);
        // The extra byte does not stop the message: its event is relayed, raised and logged, and
        // the error line is added to that.
        EXPECT_EQ(f.errorLogged("Channel On Off", "Message Length Error"), c.lengthError);
    }

    // Without console connections the events are raised all the same (the
    // console ports decide who hears of them) and logged.
    DecodeClientChannelOnOff(model, io, ChannelMessage(64, {{1, 1, 1}}), kvt);
    EXPECT_EQ(consoleEvents(), QStringList{"channel 1 console 1 state 1"});
    EXPECT_EQ(events.size(), 1u);

    // A bad checksum, unlike a wrong length, stops the message before its events are handled, so
    // the log stays at one line.
    DecodeClientChannelOnOff(model, io, withBadChecksum(ChannelMessage(64, {{1, 1, 1}})), kvt);
    EXPECT_TRUE(errorLogged("Channel On Off", "Tolvex Check Sum Error"));
    EXPECT_EQ(events.size(), 1u);
}

// The switcher's family decides what is written to it, while the copy to the repeaters depends
// only on the kind of selection, on who sent it and on who is logged in.
TEST_F(ClientChannels, SourceSelectionsGoToTheSwitcherInItsFamilysFormAndToOtherRepeaters) {
    const int repeater1 = addClient(ctRepeater, true);
    const int repeater2 = addClient(ctRepeater, true);
    const int notLoggedIn = addClient(ctRepeater, false);
    const QByteArray select = SourceSelect(5, 12);

    DecodeClientSourceSelect(model, io, select, repeater1);
    EXPECT_EQ(hex(switcherGot()), hex(select));
    EXPECT_TRUE(sentTo(repeater1).isEmpty());  // not back to its sender
    EXPECT_EQ(sentTo(repeater2), select);
    EXPECT_TRUE(sentTo(notLoggedIn).isEmpty());
    EXPECT_EQ(eventTexts(), std::vector<QString>{"Source Select:0012"});

    // A Mereth device takes it once, as transition control with the same checksum.
    useSwitcher(1351);
    const QByteArray mode = SourceSelect(6, 3);
    DecodeClientSourceSelect(model, io, mode, kvt);
    QByteArray transition = mode;
    // Only the type byte is changed. The checksum can stay because it adds up the bytes after the
    // first one.
    transition[0] = static_cast<char>(0xD2);
    EXPECT_EQ(hex(switcherGot()), hex(transition));
    EXPECT_EQ(eventTexts().back(), "Mode Change:0003");
    EXPECT_EQ(sentTo(repeater2), select);  // a mode change is not copied

    // Brenfo and Saldin switchers get nothing; the repeaters still do.
    useSwitcher(1001);
    DecodeClientSourceSelect(model, io, select, kvt);
    EXPECT_TRUE(switcherGot().isEmpty());
    // This time the sender is kvt, so the first repeater receives its first copy.
    EXPECT_EQ(sentTo(repeater1), select);
    // And whatever the switcher link.
    model.SwitcherLinkFlags[0] = 0;
    DecodeClientSourceSelect(model, io, select, kvt);
    EXPECT_EQ(sentTo(repeater1), select + select);
    model.SwitcherLinkFlags[0] = 1;

    // Shorter than seven bytes: the runtime-error line before anything is sent.
    useSwitcher(1301);
    DecodeClientSourceSelect(model, io, framed(bytes({0xD3, 1, 2, 5})), kvt);
    EXPECT_TRUE(switcherGot().isEmpty());
    EXPECT_TRUE(errorLogged("Error Processing Source Select Command", "KVT Command Error"));
}

// Byte 2 decides whether mix-minus control is asked back: with 1 a request for the mix-minus table
// follows the relayed frame, with 0 the frame goes alone. A label override is relayed without a
// request.
TEST_F(ClientChannels, MixMinusAndLabelOverridesAreRelayedAndLogged) {
    const QByteArray list = framed(bytes({0xCF, 0, 1, 0, 0, 0}));
    DecodeClientMixMinusControl(model, io, list, kvt);
    EXPECT_EQ(hex(switcherGot()),
              hex(list + BuildTolvexInfoRequest(0, RequestWordFor(2, {reqMixMinusInfo}), 0, 0x3FFF, 0)));
    const QByteArray event = framed(bytes({0xCF, 0, 0, 0, 0, 0}));
    DecodeClientMixMinusControl(model, io, event, kvt);
    EXPECT_EQ(hex(switcherGot()), hex(event));

    const QByteArray label = framed(bytes({0xD5, 0, 0, 1, 10, 1, 0, 1, 0, 8, 'A', 'B', 'C', 'D', ' ', ' ', ' ', ' '}));
    DecodeClientLabelOverride(model, io, label, kvt);
    EXPECT_EQ(hex(switcherGot()), hex(label));

    useSwitcher(1201);
    DecodeClientMixMinusControl(model, io, list, kvt);
    DecodeClientLabelOverride(model, io, label, kvt);
    // A Brenfo switcher is sent neither message, yet both are logged.
    EXPECT_TRUE(switcherGot().isEmpty());
    EXPECT_EQ(eventTexts(), (std::vector<QString>{"Mix Minus Control", "Mix Minus Control", "Label Override",
                                                  "Mix Minus Control", "Label Override"}));

    DecodeClientMixMinusControl(model, io, withBadChecksum(list), kvt);
    DecodeClientLabelOverride(model, io, withBadChecksum(label), kvt);
    EXPECT_TRUE(errorLogged("Mix Minus Control", "KVT Check Sum Error"));
    EXPECT_TRUE(errorLogged("Label Override", "KVT Check Sum Error"));
    // The two damaged frames add no event line to the five already there; they show up only in the
    // error log.
    EXPECT_EQ(events.size(), 5u);
}
