// The automation events on the client link.
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "client_fixture.h"
#include "clients/client_automation.h"
#include "model/request_masks.h"
#include "switchers/tolvex/builders.h"

// A message has seven fixed bytes (type, four header bytes, checksum, 0xFF), and an event adds 42:
// two for its number, 16 for its label and 24 for twelve two-byte words. Two events make 7 + 42 *
// 2 = 91.
TEST_F(ClientFixture, AutomationListIsSentWithLabelsOfSixteenCharacters) {
    AutomationEvents& a = model.automation;
    EXPECT_EQ(BuildClientAutomationEvents(model), bytes({0xD8, 0, 16, 0, 0, 16, 0xFF}));

    a.AutomationEventCount = 2;
    a.AutomationEventTable[0] = {5, QStringLiteral("Twenty characters!!!"), {}};
    a.AutomationEventTable[1] = {130, QStringLiteral("Abc"), {}};
    a.AutomationEventTable[1].EventWords[11] = 16383;
    const QByteArray m = BuildClientAutomationEvents(model);
    ASSERT_EQ(m.size(), 7 + 42 * 2);
    EXPECT_EQ(m.mid(5, 18), bytes({5, 0}) + QByteArray("Twenty character"));
    // The second event starts at 5 + 42 = 47. Its number 130 goes out low seven bits first, as 2
    // and then 1 (1 * 128 + 2), and the short label is filled up with spaces.
    EXPECT_EQ(m.mid(47, 18), bytes({2, 1}) + QByteArray("Abc             "));
    EXPECT_EQ(m.mid(87, 2), bytes({0x7F, 0x7F}));

    const int asking = addClient(ctKVT, true);
    const int other = addClient(ctQuorrelEx, true);
    SetClientPending(client(asking), reqAutomationEvents);
    SendClientAutomationEvents(model, io);
    EXPECT_EQ(sentTo(asking), m);
    EXPECT_TRUE(sentTo(other).isEmpty());
    EXPECT_FALSE(IsClientPending(client(asking), reqAutomationEvents));

    // More events than the table holds: nothing goes, the request waits.
    SetClientPending(client(asking), reqAutomationEvents);
    a.AutomationEventCount = kAutomationEventTableSize + 1;
    SendClientAutomationEvents(model, io);
    // sentTo joins what a client has received so far, so equality with the first message shows
    // that nothing was added.
    EXPECT_EQ(sentTo(asking), m);
    EXPECT_TRUE(errorLogged("KVT Message Error", "Error Sending Automation Events"));
    EXPECT_TRUE(IsClientPending(client(asking), reqAutomationEvents));
}

// The list holds no events, yet type 1301 gets it unchanged, followed by one information request.
// Type 1201 is written nothing, but the event line is logged for both.
TEST_F(ClientFixture, AClientsAutomationListGoesToATolvexSwitcherAndIsAskedBackOnce) {
    const int slot = addClient(ctKVT, true);
    const QByteArray list = FrameBuilder(0xD8).u7(0).u7(16).u14(0).finish();
    for (int type : {1301, 1201}) {
        SCOPED_TRACE(type);
        model.settings.SwitcherType = type;
        bindFamily();
        rec.switcher.written.clear();
        events.clear();
        DecodeClientAutomationEvents(model, io, list, slot);
        const std::vector<QByteArray> expected{list, BuildTolvexInfoRequest(0, 0x200, 0, kRequestParameterNone, 0)};
        EXPECT_EQ(rec.switcher.written, type == 1301 ? expected : std::vector<QByteArray>{});
        EXPECT_EQ(eventTexts(), std::vector<QString>{"System Automation Events"});
    }
}
