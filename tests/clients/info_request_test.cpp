// The information-request engine: decoding, recording, the gate, the order
// of the kinds and the loop turns, the request for everything, the requests
// passed on to the switcher, the runs for restoring clients, and a client
// that goes (or whose slot is taken by a new connection) while the engine
// gives the loop a turn. Requests answered together: info_request_passes_test;
// what the engine owes its askers: info_request_owed_test.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <vector>

#include "base/bytes.h"
#include "clients/client_alphas.h"
#include "clients/client_channel_config.h"
#include "clients/client_clock_ip.h"
#include "clients/client_inventory.h"
#include "clients/client_login.h"
#include "clients/client_maps.h"
#include "clients/info_request.h"
#include "info_request_fixture.h"
#include "model/messages/forward_rules.h"
#include "model/request_masks.h"
#include "model/request_words.h"
#include "support/server_fixture.h"
#include "switchers/tolvex/builders.h"

namespace {

// The kinds after which the loop turns.
const std::vector<int> kYields = {7,  26, 15,  20,  21,  23,  19,  29,  30, 31, 32,  35,  41,  39,  50, 52, 54, 56,
                                  37, 38, 101, 102, 104, 105, 106, 103, 90, 91, 200, 202, 205, 210, 12, 13, 40};

// ---- Decoding --------------------------------------------------------------

TEST_F(InfoRequest, MessageFormsAreDecodedIntoThePendingWords) {
    model.SwitcherDataReady = false;  // record only
    struct Case {
        const char* name;
        QByteArray message;
        RequestWords pending;  // expected afterwards
        bool lengthError;
        bool checksumError;
        bool runtimeError;
    };
    QByteArray badChecksum = LongRequest(0x300);
    badChecksum[15] = static_cast<char>((badChecksum[15] + 1) & 0x7F);
    QByteArray twelve = FrameBuilder(0xF2).mask28(0x300).u14(0x41).u14(0).u7(5).finish();
    ASSERT_EQ(twelve.size(), 12);
    const QByteArray four = FrameBuilder(0xF2).u7(0x10).finish();
    ASSERT_EQ(four.size(), 4);
    const Case cases[] = {
        // clang-format off
        {"17 bytes", LongRequest(0x0A00300, 0x0820041, 0x1F04), {0x0A00300, 0x0820041, 0x1F04, 0, 0}, false, false, false},
        // clang-format on
        {"13 bytes", ShortRequest(0x0A00300, 0x0820041), {0x0A00300, 0x0041, 0, 0, 0}, false, false, false},
        {"12 bytes", twelve, {0x300, 0x41, 0, 0, 0}, true, false, false},
        {"4 bytes", four, {0, 0, 0, 0, 0}, true, false, true},
        {"checksum", badChecksum, {0, 0, 0, 0, 0}, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec.log.errors.clear();
        const int slot = addClient(ctKVT, true);
        request(slot, c.message);
        EXPECT_EQ(client(slot).PendingMask, c.pending);
        EXPECT_EQ(errorLogged("Info Request", "KVT Length Error"), c.lengthError);
        EXPECT_EQ(errorLogged("Info Request", "KVT Check Sum Error"), c.checksumError);
        EXPECT_EQ(errorLogged("KVT Message Error", "Error Processing Info Request"), c.runtimeError);
        EXPECT_TRUE(events.empty());
    }
}

// ---- Gate, conditions and order ------------------------------------------------

TEST_F(InfoRequest, KindsAreAnsweredOnlyWhileTheStatePictureIsCompleteAndTheLinkUp) {
    struct Case {
        bool ready;
        int link;
        bool answered;
    } cases[] = {{true, 1, true}, {false, 1, false}, {true, 0, false}, {true, 2, false}};
    // A small state picture: two sources, one destination.
    StatePicture& sp = model.state;
    sp.InputCount = 2;
    sp.SourceLabels = {QStringLiteral("Mic 1"), QStringLiteral("Mic 2")};
    sp.SourceSortOrder = {1, 0};
    sp.OutputCount = 1;
    sp.DestinationLabels = {QStringLiteral("Studio")};
    sp.DestinationSortOrder = {0};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ready << " " << c.link);
        model.SwitcherDataReady = c.ready;
        model.SwitcherLinkFlags[0] = c.link;
        answered.clear();
        events.clear();
        const int slot = addClient(ctKVT, true);
        request(slot, LongRequest(0x300));  // codes 8 and 9
        if (c.answered) {
            EXPECT_EQ(answered, (std::vector<int>{8, 9}));
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events[0].text, "Source Alphas Request");
            EXPECT_EQ(events[1].text, "Destination Alphas Request");
            EXPECT_EQ(events[0].address, client(slot).PeerAddress);
            // The source table, then the destination table; both bits served.
            const QByteArray sources = BuildClientAlphaTable(model, io, sp.SourceLabels, 10, 0);
            EXPECT_TRUE(sources.startsWith(bytes({0xFC, 10})) && sources.contains("Mic 2"));
            EXPECT_EQ(hex(sentTo(slot)), hex(sources + BuildClientAlphaTable(model, io, sp.DestinationLabels, 20, 0)));
            EXPECT_EQ(client(slot).PendingMask.word(1), 0u);
        } else {
            EXPECT_TRUE(answered.empty());
            EXPECT_TRUE(events.empty());
            EXPECT_TRUE(sentTo(slot).isEmpty());
            EXPECT_EQ(client(slot).PendingMask.word(1), 0x300u);  // waiting
        }
    }
}

TEST_F(InfoRequest, EveryKindIsAnsweredOnceInOrderWithTurnsOnlyWhereMarked) {
    mixMinusAnswered = true;
    const int slot = addClient(ctKVT, true);
    RequestWords all;
    for (int code : kOrder) all.set(code);
    requestWords(slot, all);

    EXPECT_EQ(answered, kOrder);
    EXPECT_EQ(turns, kYields);
    std::vector<QString> texts;
    for (int code : kOrder) texts.push_back(RequestLogText(code));
    EXPECT_EQ(eventTexts(), texts);
    for (const InfoRequestKind& k : InfoRequestKinds()) EXPECT_FALSE(RequestLogText(k.code).isEmpty()) << k.code;
}

TEST_F(InfoRequest, KindsWaitWhileTheServerStillLoadsTheirTable) {
    struct Case {
        int code;
        std::vector<int> whenLoaded;  // with the relay states, in the engine's order
    } cases[] = {{20, {20, 16}}, {21, {21, 16}}, {12, {16, 12}}, {13, {16, 13}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        for (bool loading : {true, false}) {
            answered.clear();
            model.requests.InfoRequestMask.word(1) = loading ? 1u << c.code : 0;
            const int slot = addClient(ctKVT, true);
            requestWords(slot, RequestWords::Of({c.code, reqRelayStates}));
            const std::vector<int> expected = loading ? std::vector<int>{16} : c.whenLoaded;
            EXPECT_EQ(answered, expected) << loading;
            // A kind that waits keeps its bit for the switcher's table.
            if (loading) {
                EXPECT_TRUE(client(slot).PendingMask.word(1) & (1u << c.code));
            }
        }
    }
}

// ---- Everything ----------------------------------------------------------------

TEST_F(InfoRequest, RequestForEverythingAsksTheSwitcherAndAnswersNothing) {
    const int slot = addClient(ctKVT, true);
    client(slot).PendingMask.word(4) = 1u << 1;  // an earlier request stays
    model.requests.RequestCountdown = 5;
    request(slot, LongRequest(0x301, 0x20));  // everything, alphas and CData

    const RequestMasks& m = model.requests;
    EXPECT_EQ(toSwitcher().front(), BuildTolvexInfoRequest(1, 0, 0, 0x3FFF, 0));
    EXPECT_EQ(m.InfoRequestMask.word(1), m.AllRequestMask.word(1));
    EXPECT_TRUE(model.FullStateRequested);
    EXPECT_TRUE(model.ClientRefreshRequested);
    // The re-send countdown is a count of poll cycles, reloaded by the send.
    EXPECT_EQ(m.RequestCountdown, kTolvexPollRetryLimit);
    EXPECT_EQ(eventTexts(), std::vector<QString>{"System Info Request"});
    EXPECT_EQ(client(slot).PendingMask,
              RequestWords(m.AllRequestMask.word(1), m.AllRequestMask.word(2), m.AllRequestMask.word(3),
                           m.AllRequestMask.word(4) | (1u << 1), m.AllRequestMask.word(5)));
    EXPECT_TRUE(answered.empty());
    EXPECT_TRUE(turns.empty());
}

TEST_F(InfoRequest, InDemonstrationModeEverythingIsAnsweredFromTheStatePicture) {
    model.settings.DemoMode = true;
    const int slot = addClient(ctKVT, true);
    request(slot, LongRequest(1));

    // Nothing is asked of the switcher and nothing made outstanding.
    EXPECT_TRUE(toSwitcher().empty());
    const RequestMasks& m = model.requests;
    EXPECT_TRUE(NothingOutstanding(m));
    EXPECT_FALSE(model.FullStateRequested);
    EXPECT_EQ(eventTexts().front(), QStringLiteral("System Info Request"));
    // Every kind of the "All" words the state picture answers, in order,
    // and none the engine could only pass to the switcher.
    std::vector<int> expected;
    for (int code : kOrder) {
        if (model.requests.AllRequestMask.test(code) && code != reqMixMinusInfo && code != reqIPAddrConfigSlot &&
            code != reqIPServerConfigSlot && code != reqMACAddressSlot)
            expected.push_back(code);
    }
    EXPECT_EQ(answered, expected);
    EXPECT_TRUE(sentTo(slot).contains('\xF6'));  // the crosspoint map went out

    // The kinds that wait for the switcher's tables are not refused later.
    answered.clear();
    request(slot, LongRequest(RequestWordFor(1, {reqInhibits, reqButtons})));
    EXPECT_EQ(answered, (std::vector<int>{reqInhibits, reqButtons}));
}

TEST_F(InfoRequest, LvdsMapLocationMutesAndAutomationEventsAreSentFromTheStatePicture) {
    model.state.InputCount = 2;
    model.state.OutputCount = 2;
    ResizeTolvexTables(model);
    const int slot = addClient(ctKVT, true);
    request(slot,
            LongRequest(RequestWordFor(1, {reqLVDSMap}), RequestWordFor(2, {reqLocationMutes, reqAutomationEvents})));
    EXPECT_EQ(eventTexts(),
              (std::vector<QString>{"LVDS Map Request", "Location Mutes Request", "System Automation Event Request"}));
    EXPECT_EQ(sentTo(slot), FrameBuilder(0xE6).raw(bytes({127, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})).finish() +
                                FrameBuilder(0xDD).raw(bytes({0, 2, 0, 0, 0, 0, 0})).finish() +
                                FrameBuilder(0xD8).raw(bytes({0, 16, 0, 0})).finish());
    EXPECT_FALSE(HasPendingRequests(client(slot)));
}

// ---- Requests passed on to the switcher ----------------------------------------

TEST_F(InfoRequest, ReloadWordsArePassedOnWholeForTheirSwitchers) {
    struct Case {
        quint32 word1;
        int type;
        bool demo;
        bool passedOn;
        bool eventLine;
    } cases[] = {
        {kReloadRequestWord, swTolvex, false, true, true},
        {kReloadRequestWord, swMereth, false, true, true},
        {kReloadRequestWordNoLVDS, swTolvex, false, true, true},
        {kReloadRequestWordNoLVDS, swMereth, false, false, false},
        {kReloadRequestWord, swBrenfo, false, false, false},
        {kReloadRequestWord, swTolvex, true, false, true},
        {kReloadRequestWordNoLVDS, swTolvex, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word1 << std::dec << " " << c.type << " " << c.demo);
        model.settings.SwitcherType = c.type;
        bindFamily();
        model.settings.DemoMode = c.demo;
        model.SwitcherDataReady = false;  // nothing answered: only the pass-on shows
        rec.switcher.written.clear();
        events.clear();
        const int slot = addClient(ctKVT, true);
        request(slot, LongRequest(c.word1, 0x20000, 0x3));
        if (c.passedOn) {
            EXPECT_EQ(toSwitcher(), std::vector<QByteArray>{BuildTolvexInfoRequest(c.word1, 0x20000, 0x3, 0x3FFF, 0)});
            EXPECT_EQ(client(slot).PendingMask, RequestWords{});
        } else {
            EXPECT_TRUE(toSwitcher().empty());
            EXPECT_EQ(client(slot).PendingMask.word(1), c.word1);
        }
        EXPECT_EQ(eventTexts().size(), c.eventLine ? 1u : 0u);
        if (c.eventLine) {
            EXPECT_EQ(events[0].text, "KVT Info Request");
        }
    }
}

TEST_F(InfoRequest, ReloadWithWordsFourOrFiveAlsoSendsTheAdvancedList) {
    const int slot = addClient(ctKVT, true);
    requestWords(slot, {kReloadRequestWord, 0, 0, RequestWords::Of({reqPluginAllocations}).word(4), 0});
    AdvancedRequestEntry e;
    e.RequestCode = reqPluginAllocations;
    EXPECT_EQ(toSwitcher(), (std::vector<QByteArray>{BuildTolvexInfoRequest(kReloadRequestWord, 0, 0, 0x3FFF, 0),
                                                     BuildTolvexAdvancedInfoRequest({e}, 1)}));
}

TEST_F(InfoRequest, RestoringClientsOwnRequestIsAlsoAskedAfresh) {
    const int slot = addClient(ctKVT, true);
    client(slot).RestoreMode = true;
    client(slot).PendingMask.word(1) = 1u << 7;
    request(slot, LongRequest(0x300, 1u << 17));  // codes 8, 9 and 45
    EXPECT_EQ(toSwitcher(), std::vector<QByteArray>{BuildTolvexInfoRequest(0x300, 1u << 17, 0, 0x3FFF, 0)});
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].text, "KVT restore Request:768, 131072");
    EXPECT_EQ(answered, (std::vector<int>{8, 9, 45}));
    EXPECT_EQ(client(slot).PendingMask.word(1), 0x80u);  // the alphas are served, the map still waits

    // A run on its own words, or the pass-on after a table arrived, never
    // asks again, though the words differ from the client's.
    rec.switcher.written.clear();
    restoreRun(slot);
    ServeRestoringClients(model, io, reqConfiguration);
    EXPECT_TRUE(toSwitcher().empty());
    // The pass-on run serves the configuration from the state picture.
    EXPECT_FALSE(client(slot).PendingMask.word(1) & (1u << reqConfiguration));
    EXPECT_TRUE(sentTo(slot).endsWith(BuildClientSwitcherConfig(model)));
}

TEST_F(InfoRequest, KindsAnsweredByTheSwitcherOrTheAdvancedList) {
    struct Case {
        const char* name;
        RequestWords words;
        bool demo;
        bool deviceIdPending;
        std::vector<QByteArray> toSwitcher;
        std::vector<QString> events;
    };
    AdvancedRequestEntry e50, e54;
    e50.RequestCode = 50;
    e54.RequestCode = 54;
    const Case cases[] = {
        // clang-format off
        {"mix-minus", RequestWords::Of({39}), false, false, {BuildTolvexInfoRequest(0, 0x800, 0, 0x3FFF, 0)},
         {"Mix Minus Info Request"}},
        {"network status alone", RequestWords::Of({49}), false, false, {BuildTolvexInfoRequest(0, 0x200000, 0, 0, 0)},
         {"Network Status Request"}},
        {"network status, demonstration", RequestWords::Of({49}), true, false, {}, {"Network Status Request"}},
        {"network status with more", RequestWords::Of({49, 45}), false, false, {},
         {"Network Status Request", "Template Alphas Request"}},
        // clang-format on
        {"advanced list at the end",
         RequestWords::Of({54, 50, 8}),
         false,
         false,
         {BuildTolvexAdvancedInfoRequest({e50, e54}, 2)},
         {"Source Alphas Request", "IP Slot Configuration Info Request", "MAC Address Info Request"}},
        {"device IDs with the output configuration",
         RequestWords::Of({31, 36}),
         false,
         true,
         {BuildTolvexInfoRequest(0, (1u << 3) | (1u << 8), 0, 0x3FFF, 0x3FFF)},
         {"Output Channel Configuration Request", "Device ID Info Request", "Device ID Info Request"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.settings.DemoMode = c.demo;
        rec.switcher.written.clear();
        events.clear();
        const int slot = addClient(ctKVT, true);
        client(slot).DeviceIdRequestPending = c.deviceIdPending;
        requestWords(slot, c.words);
        EXPECT_EQ(toSwitcher(), c.toSwitcher);
        EXPECT_EQ(eventTexts(), c.events);
        EXPECT_FALSE(client(slot).DeviceIdRequestPending);
        // These bits wait for the switcher's answer.
        for (int code : {39, 50, 54}) {
            if (c.words.test(code)) {
                EXPECT_TRUE(IsClientPending(client(slot), code)) << code;
            }
        }
    }
}

// Two clients ask the same in one turn (one pass) or one after the other
// (two passes): the switcher receives the same, for every request the
// engine passes on.
TEST_F(InfoRequest, TwoAskersTogetherOrOneAfterTheOtherAskTheSwitcherAlike) {
    struct Case {
        const char* name;
        RequestWords words;
        int toSwitcher;  // frames for the two askers
        bool deviceIdPending = false;
        bool restoring = false;
    } cases[] = {
        {"CData, once for each asker", RequestWords::Of({reqCData}), 2},
        {"CData with other codes", RequestWords::Of({reqCData, reqInputAlphas, reqTemplateAlphas}), 2},
        {"mix-minus, not again while its answer is awaited", RequestWords::Of({reqMixMinusInfo}), 1},
        {"network status alone", RequestWords::Of({reqNetworkStatus}), 2},
        {"slot configuration, each asker's advanced list", RequestWords::Of({reqIPAddrConfigSlot, reqMACAddressSlot}),
         2},
        {"output configuration with device IDs", RequestWords::Of({reqOutputChannelConfig, reqDeviceIDInfo}), 2, true},
        {"reload words", {kReloadRequestWord, 0, 0, 0, 0}, 2},
        {"everything", RequestWords::Of({reqAll}), 4},  // the full request and the advanced list, for each
        {"a restoring client's request", RequestWords::Of({reqInputAlphas, reqTemplateAlphas}), 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<bool, std::vector<QByteArray>> got;
        for (bool together : {true, false}) {
            model.requests.InfoRequestMask = RequestWords();
            rec.switcher.written.clear();
            const int a = addClient(ctKVT, true);
            const int b = addClient(ctKVT, true);
            for (int s : {a, b}) {
                client(s).DeviceIdRequestPending = c.deviceIdPending;
                client(s).RestoreMode = c.restoring;
            }
            rec.pacer.deferring = together;
            requestWords(a, c.words);
            requestWords(b, c.words);
            rec.pacer.run();
            rec.pacer.deferring = false;
            got[together] = toSwitcher();
        }
        EXPECT_EQ(got[true].size(), static_cast<size_t>(c.toSwitcher));
        EXPECT_EQ(got[true], got[false]);
    }
}

TEST_F(InfoRequest, CDataIsAskedOncePerClientAndItsWordWaitsWithIt) {
    const int a = addClient(ctKVT, true);
    request(a, LongRequest(0, 0x20));
    request(a, LongRequest(0, 0x20));  // still waiting: not asked again
    EXPECT_EQ(eventTexts(), std::vector<QString>{"CData Request"});
    EXPECT_EQ(client(a).PendingMask.word(2), 0x20u);

    // CData with other codes: both are served.
    events.clear();
    const int b = addClient(ctKVT, true);
    request(b, LongRequest(0x100, 0x20 | (1u << 17)));
    EXPECT_EQ(eventTexts(),
              (std::vector<QString>{"Source Alphas Request", "Template Alphas Request", "CData Request"}));
    EXPECT_FALSE(sentTo(b).isEmpty());  // the alpha tables went out
    EXPECT_EQ(client(b).PendingMask.word(1), 0u);
    // CData waits for the switcher, and the rest of its word with it: the
    // template alphas are owed again.
    EXPECT_EQ(client(b).PendingMask.word(2), 0x20u | (1u << 17));

    // Asked while the gate is closed: nothing is asked yet, nor waits for
    // the switcher; the request is answered once the state picture is whole,
    // before a repeat of it, which then finds the bit pending.
    model.SwitcherDataReady = false;
    events.clear();
    const int c = addClient(ctKVT, true);
    request(c, LongRequest(0, 0x20));
    EXPECT_EQ(client(c).PendingMask.word(2), 0u);
    EXPECT_TRUE(events.empty());
    model.SwitcherDataReady = true;
    request(c, LongRequest(0, 0x20));
    EXPECT_EQ(eventTexts(), std::vector<QString>{"CData Request"});
    EXPECT_EQ(client(c).PendingMask.word(2), 0x20u);
}

TEST_F(InfoRequest, AdminPanelGetsTheProfileNameWhateverTheGate) {
    model.SwitcherDataReady = false;
    for (int type : {int(ctAdminPanel), int(ctKVT), int(ctQuorrelEx)}) {
        SCOPED_TRACE(type);
        const int slot = addClient(type, true);
        request(slot, ShortRequest(0x2));
        EXPECT_EQ(sentTo(slot), type == ctAdminPanel ? BuildClientProfileName(profileName) : QByteArray());
    }
}

TEST_F(InfoRequest, RemoteCrosspointMapIsNeverKept) {
    for (bool ready : {true, false}) {
        model.SwitcherDataReady = ready;
        const int slot = addClient(ctKVT, true);
        client(slot).PendingMask.word(2) = 1u << 14;
        request(slot, LongRequest(0, (1u << 14) | (1u << 16)));  // code 44: nothing answers it either
        EXPECT_EQ(client(slot).PendingMask.word(2), 1u << 16) << ready;
    }
}

// ---- Runs for restoring clients ---------------------------------------------------

TEST_F(InfoRequest, RestoreRunServesTheClientsOwnWordsAsTheyNowStand) {
    const int slot = addClient(ctKVT, true);
    client(slot).RestoreMode = true;
    client(slot).PendingMask.word(1) = (1u << 7) | (1u << 15) | (1u << 16);
    client(slot).PendingMask.word(5) = RequestWords::Of({reqLocalZORConfig}).word(5);
    // During the first turn a nested run serves the gains, and the client
    // table grows (its records move).
    onTurn = [&] {
        client(slot).PendingMask.word(1) &= ~(1u << 15);
        for (int i = 0; i < 200; ++i) addClient(ctKVT, true);
    };
    restoreRun(slot);
    EXPECT_EQ(answered, (std::vector<int>{7, 16, 200}));
    EXPECT_EQ(client(slot).PendingMask.word(5), 0u);  // the local ZOR configuration went out
}

TEST_F(InfoRequest, ThePollTimersEntryReadsTheClientsOwnWordsThroughTheSlot) {
    const int slot = addClient(ctKVT, true);
    client(slot).RestoreMode = true;
    client(slot).PendingMask.word(1) = (1u << 7) | (1u << 15);
    rec.pacer.onTurn = [&] {
        if (turns.empty()) {
            turns.push_back(0);
            client(slot).PendingMask.word(1) &= ~(1u << 15);
            for (int i = 0; i < 200; ++i) addClient(ctKVT, true);  // the records move
        }
    };
    // The engine's entry for the client's own words (the poll timer's).
    ProcessClientRestore(model, io, slot);
    EXPECT_EQ(eventTexts(), std::vector<QString>{"Crosspoint Map Request"});
}

TEST_F(InfoRequest, TableArrivalServesEveryRestoringClientWithoutAskingAgain) {
    const int restoring1 = addClient(ctKVT, true);
    const int plain = addClient(ctKVT, true);
    const int restoring2 = addClient(ctSoftPanel, true);
    for (int s : {restoring1, restoring2}) {
        client(s).RestoreMode = true;
        client(s).PendingMask.word(2) = 1u << 17;  // makes a client's own request go to the switcher
    }
    ServeRestoringClients(model, io, reqSupplementalConfig);
    EXPECT_TRUE(toSwitcher().empty());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text, "Supplemental Configuration Request");
    EXPECT_EQ(events[0].address, client(restoring1).PeerAddress);
    EXPECT_EQ(events[1].address, client(restoring2).PeerAddress);
    // The table goes to every router-control client, restoring or not, at
    // each run; a panel keeps its bit.
    const QByteArray table = BuildClientSupplementalConfig(model);
    EXPECT_EQ(sentTo(restoring1), table + table);
    EXPECT_EQ(sentTo(plain), table + table);
    EXPECT_TRUE(sentTo(restoring2).isEmpty());
    EXPECT_FALSE(client(restoring1).PendingMask.word(2) & (1u << 1));
    EXPECT_TRUE(client(restoring2).PendingMask.word(2) & (1u << 1));
    EXPECT_EQ(client(plain).PendingMask.word(2), 0u);
}

// ---- The client goes during a turn ------------------------------------------------

TEST_F(InfoRequest, ClientReleasedOrReplacedDuringATurnGetsNothingMore) {
    enum class During { Release, NewClient, TableGrows };
    struct Case {
        const char* name;
        During during;
        std::vector<int> answered;
    } cases[] = {
        {"released", During::Release, {7}},
        {"new client in the slot", During::NewClient, {7}},
        {"table grows", During::TableGrows, {7, 26, 15, 50, 33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answered.clear();
        turns.clear();
        events.clear();
        rec.switcher.written.clear();
        const int slot = addClient(ctKVT, true);
        onTurn = [&] {
            if (c.during == During::TableGrows) {
                for (int i = 0; i < 200; ++i) addClient(ctAutomation, true);
                return;
            }
            rec.clients.Disconnect(slot);
            if (c.during == During::NewClient) {
                acceptInto(slot, QStringLiteral("10.9.9.9"));
                client(slot).PendingMask.word(2) = (1u << 14) | (1u << 3);
            }
        };
        // Crosspoint map, transition control, gains, an advanced-list code,
        // code 42 and CData.
        request(slot, LongRequest((1u << 7) | (1u << 26) | (1u << 15), (1u << 22) | (1u << 14) | 0x20));
        EXPECT_EQ(answered, c.answered);
        for (const Event& e : events) EXPECT_NE(e.address, QStringLiteral("10.9.9.9")) << e.text.toStdString();
        if (c.during == During::TableGrows) {
            // The whole request, and its end: the CData request and the
            // advanced list go out, CData waits for its answer and code 42
            // is dropped.
            EXPECT_EQ(toSwitcher().size(), 2u);
            EXPECT_EQ(client(slot).PendingMask.word(2), (1u << 22) | 0x20u);
        } else {
            EXPECT_TRUE(toSwitcher().empty());
            // The new connection's words are its own.
            EXPECT_EQ(client(slot).PendingMask.word(2), c.during == During::NewClient ? (1u << 14) | (1u << 3) : 0u);
        }
    }
}

}  // namespace

// ---- Over a real connection -----------------------------------------------------

TEST(InfoRequestOverSocket, AdminPanelAsksForTheProfileNameOnTheClientPort) {
    Server s;
    s.ctx.model.panels.QuorrelProfileName = QStringLiteral("Morning");
    auto peer = s.connect();
    ASSERT_TRUE(peer->receiveAtLeast(BuildClientTypeRequest().size()));
    const int slot = s.ctx.model.ClientSlotCount;
    ClientInfo& c = s.ctx.model.ClientTable[static_cast<size_t>(slot)];
    c.Admitted = true;
    c.ClientType = ctAdminPanel;

    peer->send(ShortRequest(0x2));  // code 1, while the state picture is not complete
    const QByteArray expected = BuildClientProfileName(QStringLiteral("Morning"));
    EXPECT_TRUE(PumpUntil([&] {
        peer->readAvailable();
        return peer->received().endsWith(expected);
    })) << hex(peer->received()).toStdString();
}
