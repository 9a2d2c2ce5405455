// The information-request engine: decoding, recording, the gate, the order
// of the kinds and the loop turns, the request for everything, the requests
// passed on to the switcher, and a client that goes (or whose slot is taken
// by a new connection) while the engine gives the loop a turn.
#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "support/server_fixture.h"
#include "client_fixture.h"
#include "clients/client_alphas.h"
#include "clients/client_inventory.h"
#include "clients/client_login.h"
#include "clients/client_maps.h"
#include "clients/client_senders.h"
#include "clients/client_channel_config.h"
#include "clients/client_clock_ip.h"
#include "clients/info_request.h"
#include "clients/info_request_kinds.h"  // InfoRequestKinds
#include "base/bytes.h"
#include "model/messages/forward_rules.h"
#include "switchers/tolvex/builders.h"
#include "model/request_masks.h"

namespace {

using Words = std::array<quint32, 5>;

// The frames of a byte string, each up to and with its 0xFF.
std::vector<QByteArray> Frames(const QByteArray& bytes) {
    std::vector<QByteArray> out;
    QByteArray cur;
    for (char b : bytes) {
        cur += b;
        if (static_cast<uint8_t>(b) == 0xFF) {
            out.push_back(cur);
            cur.clear();
        }
    }
    return out;
}

// 0xF2 as a client sends it: the 17-byte form (words 1 to 3) or the
// 13-byte form (word 1 and the low 14 bits of word 2).
QByteArray LongRequest(quint32 w1, quint32 w2 = 0, quint32 w3 = 0) {
    return FrameBuilder(0xF2)
        .mask28(w1)
        .mask28(w2)
        .u7(static_cast<int>(w3 & 0x7F))
        .u7(static_cast<int>((w3 >> 7) & 0x7F))
        .u14(0x3FFF)
        .u14(0)
        .finish();
}
QByteArray ShortRequest(quint32 w1, quint32 w2 = 0) {
    return FrameBuilder(0xF2).mask28(w1).u14(static_cast<int>(w2 & 0x3FFF)).u14(0x1234).u14(0x0F0F).finish();
}

// The words that hold the listed codes.
Words WordsFor(std::initializer_list<int> codes) {
    Words w{};
    for (int code : codes) {
        const RequestCodeBit b = RequestBitOf(code);
        if (b.valid()) w[static_cast<size_t>(b.word - 1)] |= b.mask();
    }
    return w;
}
Words PendingOf(const ClientInfo& c) {
    return {c.PendingMask1, c.PendingMask2, c.PendingMask3, c.PendingMask4, c.PendingMask5};
}

// The kinds in the engine's order, and those after which the loop turns.
const std::vector<int> kOrder = {5,  2,  4,  3,  49, 6,   8,   9,   24,  25,  27,  28,  45,  46,  47,  48, 10,
                                 11, 7,  26, 15, 18, 22,  20,  21,  16,  17,  23,  19,  34,  29,  30,  43, 31,
                                 32, 35, 41, 39, 50, 52,  54,  56,  37,  38,  101, 102, 104, 105, 106, 103, 90,
                                 91, 200, 202, 205, 210, 12, 13, 40, 14, 60, 61, 62, 63, 58, 59, 36, 33};
const std::vector<int> kYields = {7,  26,  15,  20,  21,  23,  19,  29,  30,  31,  32,  35, 41, 39, 50, 52, 54, 56,
                                  37, 38, 101, 102, 104, 105, 106, 103, 90, 91, 200, 202, 205, 210, 12, 13, 40};

struct InfoRequest : ClientFixture {
    std::vector<int> answered;  // codes whose answer ran, in order
    std::vector<int> turns;     // the code answered before each loop turn
    int lastAnswered = -1;
    std::function<void()> onTurn;  // what happens during the next turn (once)
    std::vector<InfoRequestKind> kinds;
    // The switcher answers the mix-minus request during the turn after it:
    // its answer is no longer awaited.
    bool mixMinusAnswered = false;

    InfoRequest() {
        model.SwitcherDataReady = true;
        model.AwaitingSwitcherData = false;
        LoadTolvexRequestWords(model.requests);
        model.requests.InfoRequestMask1 = model.requests.InfoRequestMask2 = model.requests.InfoRequestMask3 = 0;
        model.requests.InfoRequestMask4 = model.requests.InfoRequestMask5 = 0;
        model.state.PollRetryLimit = kTolvexPollRetryLimit;
        rec.pacer.onTurn = [this] {
            turns.push_back(lastAnswered);
            if (mixMinusAnswered && lastAnswered == reqMixMinusInfo) ClearRequest(model.requests, reqMixMinusInfo);
            if (onTurn) std::exchange(onTurn, nullptr)();
        };
        // The engine's own kinds, each answer recorded before it runs.
        kinds = InfoRequestKinds();
        for (InfoRequestKind& k : kinds) {
            k.run = [this, real = k.run, code = k.code](Model& c, Ports& io, InfoRequestRun& run) {
                answered.push_back(code);
                lastAnswered = code;
                real(c, io, run);
            };
        }
    }

    // One 0xF2 message through the engine, as the reader hands it over.
    void request(int slot, const QByteArray& message) {
        Words w{};
        InfoRequestRun run(slot, {&w[0], &w[1], &w[2], &w[3], &w[4]});
        RunInfoRequest(model, io, message, run, {&kinds, true});
    }
    // Words built by a caller (empty message).
    void requestWords(int slot, Words w) {
        InfoRequestRun run(slot, {&w[0], &w[1], &w[2], &w[3], &w[4]});
        RunInfoRequest(model, io, QByteArray(), run, {&kinds, true});
    }
    // The poll timer's restore run on the client's own words.
    void restoreRun(int slot) {
        InfoRequestRun run(slot);
        RunInfoRequest(model, io, QByteArray(), run, {&kinds, true});
    }

    std::vector<QByteArray> toSwitcher() const { return Frames(switcherBytes()); }
    bool errorLogHas(const QString& text) const { return errorLog().contains(text.toLatin1()); }
    // A new connection taken into a released slot, as the accept does it.
    void acceptInto(int slot, const QString& address) {
        ClientInfo& c = client(slot);
        c.InUse = true;
        c.Admitted = true;
        c.ClientType = ctKVT;
        c.PeerAddress = address;
        ++c.ConnectionSerial;
        ++model.ClientsConnected;
    }
};

// ---- Decoding --------------------------------------------------------------

TEST_F(InfoRequest, MessageFormsAreDecodedIntoThePendingWords) {
    model.SwitcherDataReady = false;  // record only
    struct Case {
        const char* name;
        QByteArray message;
        Words pending;  // expected afterwards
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
        {"17 bytes", LongRequest(0x0A00300, 0x0820041, 0x1F04), {0x0A00300, 0x0820041, 0x1F04, 0, 0}, false, false, false},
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
        EXPECT_EQ(PendingOf(client(slot)), c.pending);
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
            EXPECT_EQ(client(slot).PendingMask1, 0u);
        } else {
            EXPECT_TRUE(answered.empty());
            EXPECT_TRUE(events.empty());
            EXPECT_TRUE(sentTo(slot).isEmpty());
            EXPECT_EQ(client(slot).PendingMask1, 0x300u);  // waiting
        }
    }
}

TEST_F(InfoRequest, EveryKindIsAnsweredOnceInOrderWithTurnsOnlyWhereMarked) {
    mixMinusAnswered = true;
    const int slot = addClient(ctKVT, true);
    Words all{};
    for (int code : kOrder) {
        const RequestCodeBit b = RequestBitOf(code);
        all[static_cast<size_t>(b.word - 1)] |= b.mask();
    }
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
            model.requests.InfoRequestMask1 = loading ? 1u << c.code : 0;
            const int slot = addClient(ctKVT, true);
            requestWords(slot, WordsFor({c.code, reqRelayStates}));
            const std::vector<int> expected = loading ? std::vector<int>{16} : c.whenLoaded;
            EXPECT_EQ(answered, expected) << loading;
            // A kind that waits keeps its bit for the switcher's table.
            if (loading) {
                EXPECT_TRUE(client(slot).PendingMask1 & (1u << c.code));
            }
        }
    }
}

// ---- Everything ----------------------------------------------------------------

TEST_F(InfoRequest, RequestForEverythingAsksTheSwitcherAndAnswersNothing) {
    const int slot = addClient(ctKVT, true);
    client(slot).PendingMask4 = 1u << 1;  // an earlier request stays
    model.requests.RequestCountdown = 5;
    request(slot, LongRequest(0x301, 0x20));  // everything, alphas and CData

    const RequestMasks& m = model.requests;
    EXPECT_EQ(toSwitcher().front(), BuildTolvexInfoRequest(1, 0, 0, 0x3FFF, 0));
    EXPECT_EQ(m.InfoRequestMask1, m.AllRequestMask1);
    EXPECT_TRUE(model.FullStateRequested);
    EXPECT_TRUE(model.ClientRefreshRequested);
    // The re-send countdown is a count of poll cycles, reloaded by the send.
    EXPECT_EQ(m.RequestCountdown, kTolvexPollRetryLimit);
    EXPECT_EQ(eventTexts(), std::vector<QString>{"System Info Request"});
    EXPECT_EQ(PendingOf(client(slot)), (Words{m.AllRequestMask1, m.AllRequestMask2, m.AllRequestMask3,
                                              m.AllRequestMask4 | (1u << 1), m.AllRequestMask5}));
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
        const RequestCodeBit b = RequestBitOf(code);
        const quint32 all = AllRequestWord(model.requests, b.word);
        if ((all & b.mask()) && code != reqMixMinusInfo && code != reqIPAddrConfigSlot &&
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
    request(slot, LongRequest(RequestWordFor(1, {reqLVDSMap}), RequestWordFor(2, {reqLocationMutes, reqAutomationEvents})));
    EXPECT_EQ(eventTexts(), (std::vector<QString>{"LVDS Map Request", "Location Mutes Request",
                                                  "System Automation Event Request"}));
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
            EXPECT_EQ(PendingOf(client(slot)), Words{});
        } else {
            EXPECT_TRUE(toSwitcher().empty());
            EXPECT_EQ(client(slot).PendingMask1, c.word1);
        }
        EXPECT_EQ(eventTexts().size(), c.eventLine ? 1u : 0u);
        if (c.eventLine) {
            EXPECT_EQ(events[0].text, "KVT Info Request");
        }
    }
}

TEST_F(InfoRequest, ReloadWithWordsFourOrFiveAlsoSendsTheAdvancedList) {
    const int slot = addClient(ctKVT, true);
    requestWords(slot, {kReloadRequestWord, 0, 0, WordsFor({reqPluginAllocations})[3], 0});
    AdvancedRequestEntry e;
    e.RequestCode = reqPluginAllocations;
    EXPECT_EQ(toSwitcher(), (std::vector<QByteArray>{BuildTolvexInfoRequest(kReloadRequestWord, 0, 0, 0x3FFF, 0),
                                                     BuildTolvexAdvancedInfoRequest({e}, 1)}));
}

TEST_F(InfoRequest, RestoringClientsOwnRequestIsAlsoAskedAfresh) {
    const int slot = addClient(ctKVT, true);
    client(slot).RestoreMode = true;
    client(slot).PendingMask1 = 1u << 7;
    request(slot, LongRequest(0x300, 1u << 17));  // codes 8, 9 and 45
    EXPECT_EQ(toSwitcher(), std::vector<QByteArray>{BuildTolvexInfoRequest(0x300, 1u << 17, 0, 0x3FFF, 0)});
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].text, "KVT restore Request:768, 131072");
    EXPECT_EQ(answered, (std::vector<int>{8, 9, 45}));
    EXPECT_EQ(client(slot).PendingMask1, 0x80u);  // the alphas are served, the map still waits

    // A run on its own words, or the pass-on after a table arrived, never
    // asks again, though the words differ from the client's.
    rec.switcher.written.clear();
    restoreRun(slot);
    ServeRestoringClients(model, io, reqConfiguration);
    EXPECT_TRUE(toSwitcher().empty());
    // The pass-on run serves the configuration from the state picture.
    EXPECT_FALSE(client(slot).PendingMask1 & (1u << reqConfiguration));
    EXPECT_TRUE(sentTo(slot).endsWith(BuildClientSwitcherConfig(model)));
}

TEST_F(InfoRequest, KindsAnsweredByTheSwitcherOrTheAdvancedList) {
    struct Case {
        const char* name;
        Words words;
        bool demo;
        bool deviceIdPending;
        std::vector<QByteArray> toSwitcher;
        std::vector<QString> events;
    };
    AdvancedRequestEntry e50, e54;
    e50.RequestCode = 50;
    e54.RequestCode = 54;
    const Case cases[] = {
        {"mix-minus", WordsFor({39}), false, false, {BuildTolvexInfoRequest(0, 0x800, 0, 0x3FFF, 0)},
         {"Mix Minus Info Request"}},
        {"network status alone", WordsFor({49}), false, false, {BuildTolvexInfoRequest(0, 0x200000, 0, 0, 0)},
         {"Network Status Request"}},
        {"network status, demonstration", WordsFor({49}), true, false, {}, {"Network Status Request"}},
        {"network status with more", WordsFor({49, 45}), false, false, {},
         {"Network Status Request", "Template Alphas Request"}},
        {"advanced list at the end", WordsFor({54, 50, 8}), false, false,
         {BuildTolvexAdvancedInfoRequest({e50, e54}, 2)},
         {"Source Alphas Request", "IP Slot Configuration Info Request", "MAC Address Info Request"}},
        {"device IDs with the output configuration", WordsFor({31, 36}), false, true,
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
            if (c.words[1] & RequestBitOf(code).mask()) {
                EXPECT_TRUE(HasPendingRequest(client(slot), code)) << code;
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
        Words words;
        int toSwitcher;  // frames for the two askers
        bool deviceIdPending = false;
        bool restoring = false;
    } cases[] = {
        {"CData, once for each asker", WordsFor({reqCData}), 2},
        {"CData with other codes", WordsFor({reqCData, reqInputAlphas, reqTemplateAlphas}), 2},
        {"mix-minus, not again while its answer is awaited", WordsFor({reqMixMinusInfo}), 1},
        {"network status alone", WordsFor({reqNetworkStatus}), 2},
        {"slot configuration, each asker's advanced list", WordsFor({reqIPAddrConfigSlot, reqMACAddressSlot}), 2},
        {"output configuration with device IDs", WordsFor({reqOutputChannelConfig, reqDeviceIDInfo}), 2, true},
        {"reload words", {kReloadRequestWord, 0, 0, 0, 0}, 2},
        {"everything", WordsFor({reqAll}), 4},  // the full request and the advanced list, for each
        {"a restoring client's request", WordsFor({reqInputAlphas, reqTemplateAlphas}), 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<bool, std::vector<QByteArray>> got;
        for (bool together : {true, false}) {
            RequestMasks& m = model.requests;
            m.InfoRequestMask1 = m.InfoRequestMask2 = m.InfoRequestMask3 = m.InfoRequestMask4 = m.InfoRequestMask5 = 0;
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
    EXPECT_EQ(client(a).PendingMask2, 0x20u);

    // CData with other codes: both are served.
    events.clear();
    const int b = addClient(ctKVT, true);
    request(b, LongRequest(0x100, 0x20 | (1u << 17)));
    EXPECT_EQ(eventTexts(), (std::vector<QString>{"Source Alphas Request", "Template Alphas Request", "CData Request"}));
    EXPECT_FALSE(sentTo(b).isEmpty());  // the alpha tables went out
    EXPECT_EQ(client(b).PendingMask1, 0u);
    // CData waits for the switcher, and the rest of its word with it: the
    // template alphas are owed again.
    EXPECT_EQ(client(b).PendingMask2, 0x20u | (1u << 17));

    // Asked while the gate is closed: nothing is asked yet, nor waits for
    // the switcher; the request is answered once the state picture is whole,
    // before a repeat of it, which then finds the bit pending.
    model.SwitcherDataReady = false;
    events.clear();
    const int c = addClient(ctKVT, true);
    request(c, LongRequest(0, 0x20));
    EXPECT_EQ(client(c).PendingMask2, 0u);
    EXPECT_TRUE(events.empty());
    model.SwitcherDataReady = true;
    request(c, LongRequest(0, 0x20));
    EXPECT_EQ(eventTexts(), std::vector<QString>{"CData Request"});
    EXPECT_EQ(client(c).PendingMask2, 0x20u);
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
        client(slot).PendingMask2 = 1u << 14;
        request(slot, LongRequest(0, (1u << 14) | (1u << 16)));  // code 44: nothing answers it either
        EXPECT_EQ(client(slot).PendingMask2, 1u << 16) << ready;
    }
}

// ---- Runs for restoring clients ---------------------------------------------------

TEST_F(InfoRequest, RestoreRunServesTheClientsOwnWordsAsTheyNowStand) {
    const int slot = addClient(ctKVT, true);
    client(slot).RestoreMode = true;
    client(slot).PendingMask1 = (1u << 7) | (1u << 15) | (1u << 16);
    client(slot).PendingMask5 = WordsFor({reqLocalZORConfig})[4];
    // During the first turn a nested run serves the gains, and the client
    // table grows (its records move).
    onTurn = [&] {
        client(slot).PendingMask1 &= ~(1u << 15);
        for (int i = 0; i < 200; ++i) addClient(ctKVT, true);
    };
    restoreRun(slot);
    EXPECT_EQ(answered, (std::vector<int>{7, 16, 200}));
    EXPECT_EQ(client(slot).PendingMask5, 0u);  // the local ZOR configuration went out
}

TEST_F(InfoRequest, ClientsOwnWordsByReferenceAreReadThroughTheSlot) {
    const int slot = addClient(ctKVT, true);
    client(slot).RestoreMode = true;
    client(slot).PendingMask1 = (1u << 7) | (1u << 15);
    rec.pacer.onTurn = [&] {
        if (turns.empty()) {
            turns.push_back(0);
            client(slot).PendingMask1 &= ~(1u << 15);
            for (int i = 0; i < 200; ++i) addClient(ctKVT, true);  // the records move
        }
    };
    ClientInfo& c = client(slot);
    ProcessClientInfoRequest(model, io, QByteArray(), slot, c.PendingMask1, c.PendingMask2, c.PendingMask3,
                             c.PendingMask4, c.PendingMask5);
    EXPECT_EQ(eventTexts(), std::vector<QString>{"Crosspoint Map Request"});
}

TEST_F(InfoRequest, TableArrivalServesEveryRestoringClientWithoutAskingAgain) {
    const int restoring1 = addClient(ctKVT, true);
    const int plain = addClient(ctKVT, true);
    const int restoring2 = addClient(ctSoftPanel, true);
    for (int s : {restoring1, restoring2}) {
        client(s).RestoreMode = true;
        client(s).PendingMask2 = 1u << 17;  // makes a client's own request go to the switcher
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
    EXPECT_FALSE(client(restoring1).PendingMask2 & (1u << 1));
    EXPECT_TRUE(client(restoring2).PendingMask2 & (1u << 1));
    EXPECT_EQ(client(plain).PendingMask2, 0u);
}

// ---- Passes: requests that come together, and requests during a pass ----------------

// The messages each slot received, cut at their end bytes.
std::vector<QByteArray> Units(const QByteArray& bytes) {
    std::vector<QByteArray> out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (static_cast<quint8>(bytes[i]) == 0xFF) {
            out.push_back(bytes.mid(start, i + 1 - start));
            start = i + 1;
        }
    return out;
}

struct RequestsTogether : InfoRequest {
    RequestsTogether() {
        StatePicture& sp = model.state;
        sp.InputCount = 2;
        sp.SourceLabels = {QStringLiteral("Mic 1"), QStringLiteral("Mic 2")};
        sp.SourceSortOrder = {0, 1};
        sp.OutputCount = 1;
        sp.DestinationLabels = {QStringLiteral("Studio")};
        sp.DestinationSortOrder = {0};
        sp.CrosspointMap.resize(1);
    }
    std::vector<std::pair<QString, QString>> eventLines() const {
        std::vector<std::pair<QString, QString>> out;
        for (const Event& e : events) out.push_back({e.address, e.text});
        return out;
    }
    QString at(int slot) { return client(slot).PeerAddress; }
};

TEST_F(RequestsTogether, RequestsThatComeTogetherAreAnsweredInOnePassEachInTheKindsOrder) {
    const int a = addClient(ctKVT, true);
    const int b = addClient(ctKVT, true);
    const int panel = addClient(ctSoftPanel, true);
    const int onlooker = addClient(ctKVT, true);
    rec.pacer.deferring = true;
    request(a, LongRequest((1u << reqCrosspointMap) | (1u << reqInputAlphas) | (1u << reqStatus)));
    request(b, LongRequest((1u << reqCrosspointMap) | (1u << reqInputAlphas)));
    request(panel, LongRequest((1u << reqCrosspointMap) | (1u << reqStatus)));
    EXPECT_TRUE(answered.empty()) << "the pass starts once the handler has returned";
    EXPECT_EQ(client(b).PendingMask1, 0u) << "and records the requests then";
    rec.pacer.run();

    // Each kind once, in the kinds' order; an event line for each asker.
    EXPECT_EQ(answered, (std::vector<int>{reqStatus, reqInputAlphas, reqCrosspointMap}));
    const std::vector<std::pair<QString, QString>> lines = {
        {at(a), "System Status Request"},  {at(panel), "System Status Request"}, {at(a), "Source Alphas Request"},
        {at(b), "Source Alphas Request"},  {at(a), "Crosspoint Map Request"},  {at(b), "Crosspoint Map Request"},
        {at(panel), "Crosspoint Map Request"}};
    EXPECT_EQ(eventLines(), lines);

    // The status goes once to every router-control client; the panel keeps
    // its bit. The alpha table is one message for both askers, and the map
    // is built once and sent to each asker of it.
    const QByteArray status = BuildClientSwitcherStatus(model);
    const QByteArray sources = BuildClientAlphaTable(model, io, model.state.SourceLabels, 10, 0);
    const std::vector<QByteArray> maps = Units(sentTo(panel));
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(Units(sentTo(a)), (std::vector<QByteArray>{status, sources, maps[0]}));
    EXPECT_EQ(Units(sentTo(b)), (std::vector<QByteArray>{status, sources, maps[0]}));
    EXPECT_EQ(Units(sentTo(onlooker)), std::vector<QByteArray>{status});
    EXPECT_EQ(PendingOf(client(panel))[0], 1u << reqStatus);
    for (int s : {a, b}) EXPECT_EQ(PendingOf(client(s)), Words{}) << s;
}

TEST_F(RequestsTogether, AClientsNextRequestAndARequestDuringAPassWaitForTheNextPass) {
    const int a = addClient(ctKVT, true);
    const int b = addClient(ctKVT, true);
    const int late = addClient(ctKVT, true);
    const int restoring = addClient(ctKVT, true);
    client(restoring).RestoreMode = true;
    client(restoring).PendingMask1 = 1u << reqOutputAlphas;
    rec.pacer.deferring = true;
    request(a, LongRequest((1u << reqInputAlphas) | (1u << reqCrosspointMap) | (1u << reqClockInfo)));
    request(a, LongRequest(1u << reqOutputAlphas));
    request(b, LongRequest(1u << reqOutputAlphas));
    ProcessClientRestore(model, io, restoring);
    ProcessClientRestore(model, io, restoring);  // one restore run waits already
    // During the turn after the map, another client asks for kinds on both
    // sides of where the pass stands.
    onTurn = [&] { request(late, LongRequest((1u << reqInputAlphas) | (1u << reqClockInfo))); };
    rec.pacer.deferring = false;
    rec.pacer.run();

    // First pass: a's first request, b and the restoring client. Next pass:
    // a's second request and the late one, which the first pass did not
    // serve the clock to before its alphas.
    EXPECT_EQ(answered, (std::vector<int>{reqInputAlphas, reqOutputAlphas, reqCrosspointMap, reqClockInfo,
                                          reqInputAlphas, reqOutputAlphas, reqClockInfo}));
    const QByteArray sources = BuildClientAlphaTable(model, io, model.state.SourceLabels, 10, 0);
    const QByteArray destinations = BuildClientAlphaTable(model, io, model.state.DestinationLabels, 20, 0);
    const std::vector<QByteArray> toA = Units(sentTo(a));
    ASSERT_EQ(toA.size(), 5u) << "alphas, map, clock (two messages), alphas";
    EXPECT_EQ(toA[0], sources);
    EXPECT_EQ(toA[4], destinations) << "the second request after the whole first answer";
    EXPECT_EQ(Units(sentTo(b)), std::vector<QByteArray>{destinations});
    EXPECT_EQ(Units(sentTo(restoring)), std::vector<QByteArray>{destinations});
    const std::vector<QByteArray> toLate = Units(sentTo(late));
    EXPECT_EQ(toLate, (std::vector<QByteArray>{sources, toA[2], toA[3]})) << "its alphas first, then the clock";
}

TEST_F(RequestsTogether, SpentSlicesTurnTheLoopBetweenKindsAndPagesAndSendTheSame) {
    Words all{};
    for (int code : kOrder) {
        const RequestCodeBit b = RequestBitOf(code);
        all[static_cast<size_t>(b.word - 1)] |= b.mask();
    }
    // Tables of several pages, and two askers of the tables each gets alone.
    mixMinusAnswered = true;
    model.state.SourceDisplayLists.assign(128, DisplayList{});
    model.state.DestinationDisplayLists.assign(128, DisplayList{});
    std::map<bool, std::vector<QByteArray>> got;
    std::map<bool, std::vector<QString>> lines;
    for (bool spent : {false, true}) {
        answered.clear();
        turns.clear();
        events.clear();
        rec.pacer.sliceSpent = spent;
        rec.pacer.deferring = true;
        const int a = addClient(ctKVT, true);
        const int b = addClient(ctKVT, true);
        requestWords(a, all);
        requestWords(b, WordsFor({reqCrosspointMap, reqInputDisplayLists}));
        rec.pacer.run();
        got[spent] = {sentTo(a), sentTo(b)};
        lines[spent] = eventTexts();
        std::vector<int> kindsAnswered = answered;
        kindsAnswered.erase(std::unique(kindsAnswered.begin(), kindsAnswered.end()), kindsAnswered.end());
        EXPECT_EQ(kindsAnswered, kOrder) << spent;
        if (spent) {
            EXPECT_EQ(turns, answered) << "a turn after every step";
            EXPECT_GT(std::count(answered.begin(), answered.end(), reqInputDisplayLists), 3) << "page by page";
            EXPECT_EQ(std::count(answered.begin(), answered.end(), reqCrosspointMap), 2) << "asker by asker";
        }
    }
    EXPECT_EQ(got[true], got[false]);
    EXPECT_EQ(lines[true], lines[false]) << "one event line for each asker and kind";
}

TEST_F(RequestsTogether, ASlotReusedMidTableGetsNoneOfItsRestAndTheOtherAskerGetsItWhole) {
    model.state.SourceDisplayLists.assign(128, DisplayList{});
    const quint32 lists = 1u << reqInputDisplayLists;
    // The table as a client asking alone gets it, in one step.
    const int alone = addClient(ctKVT, true);
    request(alone, LongRequest(lists));
    const QByteArray whole = sentTo(alone);
    ASSERT_GT(Units(whole).size(), 2u) << "a table of several pages";

    const int a = addClient(ctKVT, true);
    const int b = addClient(ctKVT, true);
    rec.pacer.sliceSpent = true;  // one page a step
    rec.pacer.deferring = true;
    request(a, LongRequest(lists));
    request(b, LongRequest(lists));
    // After the first page a's connection goes and a new one, which wants
    // the same table, takes its slot.
    qsizetype toOldA = -1;
    onTurn = [&] {
        toOldA = sentTo(a).size();
        rec.clients.Disconnect(a);
        acceptInto(a, QStringLiteral("10.9.9.9"));
        client(a).PendingMask1 = lists;
    };
    rec.pacer.run();

    ASSERT_GT(toOldA, 0);
    EXPECT_LT(toOldA, whole.size());
    EXPECT_EQ(sentTo(a).size(), toOldA) << "the new connection gets no tail of another's table";
    EXPECT_EQ(client(a).PendingMask1, lists) << "and its own request stays pending";
    EXPECT_EQ(sentTo(b), whole);
    EXPECT_EQ(client(b).PendingMask1, 0u);
}

TEST_F(RequestsTogether, ATakeReportedBetweenTwoKindsReachesTheAskerBeforeTheMapThatHoldsIt) {
    const int slot = addClient(ctKVT, true);
    CrosspointRecord& routing = model.state.CrosspointMap[0];
    routing.SumCount = 0;
    routing.Source[0] = 0;
    // After the alphas the switcher reports input 2 on output 1: the record
    // is stored and its one-output map goes to every client, as the take
    // decoder does it.
    rec.pacer.sliceSpent = true;
    QByteArray takeMap;
    onTurn = [&] {
        model.state.CrosspointMap[0].Source[0] = 1;
        takeMap = BuildClientCrosspointMap(model, io.log, 0, 1);
        io.clients.SendToAllClients(takeMap);
    };
    request(slot, LongRequest((1u << reqInputAlphas) | (1u << reqCrosspointMap)));
    ASSERT_FALSE(takeMap.isEmpty());
    const QByteArray wholeMap = BuildClientCrosspointMap(model, io.log, 0, 1);
    const std::vector<QByteArray> toClient = Units(sentTo(slot));
    ASSERT_EQ(toClient.size(), 2u);
    EXPECT_EQ(toClient[1], wholeMap) << "built as the state stands when it is sent, after the take";
    ASSERT_EQ(sentToAll.size(), 1u);
    EXPECT_EQ(sentToAll[0], takeMap);
}

TEST_F(RequestsTogether, AKindThatFailsEndsTheRunsItWasAnsweredFor) {
    for (InfoRequestKind& k : kinds)
        if (k.code == reqInputAlphas) k.run = [](Model&, Ports&, InfoRequestRun&) { RaiseRuntimeError(kErrSubscript); };
    const int a = addClient(ctKVT, true);
    const int b = addClient(ctKVT, true);
    rec.pacer.deferring = true;
    request(a, LongRequest((1u << reqInputAlphas) | (1u << reqCrosspointMap)));
    request(b, LongRequest(1u << reqCrosspointMap));
    rec.pacer.run();
    EXPECT_TRUE(errorLogged("KVT Message Error", "Error Processing Info Request"));
    EXPECT_EQ(answered, (std::vector<int>{reqCrosspointMap})) << "for b alone";
    EXPECT_TRUE(sentTo(a).isEmpty()) << "nothing more for the run it failed in";
    EXPECT_EQ(sentTo(b), BuildClientCrosspointMap(model, io.log, 0, 1));
    EXPECT_EQ(client(a).PendingMask1, (1u << reqInputAlphas) | (1u << reqCrosspointMap)) << "its bits stay recorded";
}

// ---- What a pass owes its askers -------------------------------------------------

// A request of several kinds: router-control ones (status, supplemental
// configuration), tables by pending bit (alphas, inhibits), the map each
// asker gets alone, and mix-minus information, which the switcher answers.
Words OwedRequest() {
    return WordsFor({reqStatus, reqInputAlphas, reqOutputAlphas, reqCrosspointMap, reqSupplementalConfig,
                     reqMixMinusInfo, reqInhibits});
}

struct AnswersOwed : RequestsTogether {
    AnswersOwed() {
        ResizeTolvexTables(model);
        model.state.FrameTable[0].ChannelLast = 1;  // the inhibit rows of the local frame
        mixMinus = FrameBuilder(0xCF).u7(0).u7(1).u7(0).u14(0).finish();
    }
    QByteArray mixMinus;  // the switcher's answer to the mix-minus request
    // After the turn that follows kind `after`, run `what` (at every pass).
    void during(int after, std::function<void()> what) { injections.push_back({after, std::move(what)}); }
    std::vector<std::pair<int, std::function<void()>>> injections;
    // Arms the injections for the turns to come.
    void arm() {
        onTurn = [this] {
            for (auto& [after, what] : injections)
                if (after == lastAnswered) what();
            arm();
        };
    }
    // The switcher answers the mix-minus request during the turn after it,
    // as its decoder does: passed on by its rule, no longer awaited.
    void answerMixMinus() {
        during(reqMixMinusInfo, [this] {
            io.clients.PassOn(mixMinus, fwd::kMixMinusControl);
            ClearRequest(model.requests, reqMixMinusInfo);
        });
    }
    // What a client asking alone receives.
    std::vector<QByteArray> alone() {
        const int slot = addClient(ctKVT, true);
        requestWords(slot, OwedRequest());
        return Units(sentTo(slot));
    }
};

TEST_F(AnswersOwed, ASwitcherTableThatMeetsThePassWaitsForItsPlaceInEachAskersAnswer) {
    answerMixMinus();
    arm();
    const std::vector<QByteArray> answer = alone();
    ASSERT_EQ(std::count(answer.begin(), answer.end(), mixMinus), 1);
    EXPECT_FALSE(errorLogged("KVT Message Error", "Error Sending Inhibit Map"));

    // Several askers in one pass, and clients that did not ask. During the
    // turn after the map the switcher reports its supplemental configuration
    // and an inhibit row, kinds the pass has not reached yet.
    const QByteArray supplemental = FrameBuilder(0xD0).u14(0).u7(1).u7(0).u14(1).u7(0).u7(0).finish();
    const QByteArray inhibitRow = FrameBuilder(0xF8).u7(1).u14(1).u14(0).u14(1).u14(0).finish();
    during(reqCrosspointMap, [&] {
        io.clients.PassOn(supplemental, fwd::kSupplementalConfig);
        io.clients.PassOn(inhibitRow, fwd::kInhibitMap, true);
    });
    arm();
    const std::vector<int> askers = {addClient(ctKVT, true), addClient(ctKVT, true), addClient(ctKVT, true)};
    const int onlooker = addClient(ctKVT, true);
    const int panel = addClient(ctSoftPanel, true);
    rec.switcher.written.clear();
    rec.pacer.deferring = true;
    for (int a : askers) requestWords(a, OwedRequest());
    rec.pacer.run();

    for (int a : askers) {
        EXPECT_EQ(Units(sentTo(a)), answer) << a;
        EXPECT_EQ(PendingOf(client(a)), Words{}) << a;
        EXPECT_EQ(client(a).AnswersDue, Words{}) << "nothing is owed once the answer is out";
    }
    EXPECT_EQ(toSwitcher(), std::vector<QByteArray>{BuildTolvexInfoRequest(0, 0x800, 0, 0x3FFF, 0)})
        << "the switcher is asked for mix-minus once: its answer reaches every router-control client";
    // The others get what the switcher reported as they always do.
    const std::vector<QByteArray> toOnlooker = Units(sentTo(onlooker));
    EXPECT_NE(std::find(toOnlooker.begin(), toOnlooker.end(), supplemental), toOnlooker.end());
    EXPECT_EQ(std::count(toOnlooker.begin(), toOnlooker.end(), mixMinus), 1);
    const std::vector<QByteArray> toPanel = Units(sentTo(panel));
    EXPECT_NE(std::find(toPanel.begin(), toPanel.end(), inhibitRow), toPanel.end());
}

TEST_F(AnswersOwed, ARouterControlKindOfOnePassWaitsForTheAskersOfTheNext) {
    answerMixMinus();
    arm();
    const std::vector<QByteArray> answer = alone();
    // While a's pass is under way b asks: b waits for the next pass, and a's
    // pass reaches the supplemental configuration (to every router-control
    // client) and mix-minus before b's does.
    const int a = addClient(ctKVT, true);
    const int b = addClient(ctKVT, true);
    qsizetype bAsked = -1;
    during(reqCrosspointMap, [&] {
        if (bAsked >= 0) return;
        bAsked = sentTo(b).size();
        requestWords(b, OwedRequest());
    });
    arm();
    requestWords(a, OwedRequest());
    ASSERT_GT(bAsked, 0) << "b had a's status before it asked";

    EXPECT_EQ(Units(sentTo(b).mid(bAsked)), answer) << "nothing of a's pass before b's own answer, nothing twice";
    const std::vector<QByteArray> toA = Units(sentTo(a));
    ASSERT_GE(toA.size(), answer.size());
    EXPECT_EQ(std::vector<QByteArray>(toA.begin(), toA.begin() + static_cast<qsizetype>(answer.size())), answer);
}

TEST_F(AnswersOwed, RequestsBeforeTheStatePictureIsWholeAreAnsweredWholeOnceItIs) {
    answerMixMinus();
    arm();
    const std::vector<QByteArray> answer = alone();
    const QByteArray sources = BuildClientAlphaTable(model, io, model.state.SourceLabels, 10, 0);
    struct Case {
        const char* name;
        bool ready;
        int link;
        bool fromTheStart;  // else the gate closes during the turn after the map
    } cases[] = {
        {"state still arriving", false, 1, true},
        {"link down", false, 0, true},
        {"link down, state complete", true, 0, true},
        {"link lost during the answer", false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool closed = false;
        const auto closeGate = [&] {
            if (closed) return;
            closed = true;
            model.SwitcherDataReady = c.ready;
            model.SwitcherLinkFlags[0] = c.link;
        };
        injections.clear();
        answerMixMinus();
        if (!c.fromTheStart) during(reqCrosspointMap, closeGate);
        arm();
        model.SwitcherDataReady = true;
        model.SwitcherLinkFlags[0] = 1;
        if (c.fromTheStart) closeGate();
        const std::vector<int> askers = {addClient(ctKVT, true), addClient(ctKVT, true)};
        const int panel = addClient(ctSoftPanel, true);
        std::map<int, qsizetype> from;  // what each had before it asked
        for (int a : askers) {
            from[a] = sentTo(a).size();
            requestWords(a, OwedRequest());
        }
        requestWords(askers[1], OwedRequest());  // asked again while it waits: answered once
        const auto got = [&](int a) { return Units(sentTo(a).mid(from[a])); };
        ASSERT_TRUE(closed);
        const size_t before = got(askers[0]).size();
        EXPECT_EQ(before, c.fromTheStart ? 0u : 4u) << "the kinds before the map";
        for (int a : askers) {
            EXPECT_NE(PendingOf(client(a)), Words{}) << "the request is recorded";
        }

        // Meanwhile the switcher's tables come while its link is up: the
        // askers wait for theirs; the poll timer finds the picture not whole.
        if (c.link == 1) {
            io.clients.PassOn(sources, fwd::AlphaTable(reqInputAlphas));
            EXPECT_EQ(Units(sentTo(panel)), std::vector<QByteArray>{sources});
        }
        ServeRequestsWaitingForState(model, io);
        EXPECT_EQ(got(askers[0]).size(), before);

        model.SwitcherDataReady = true;
        model.SwitcherLinkFlags[0] = 1;
        ServeRequestsWaitingForState(model, io);
        EXPECT_EQ(got(askers[1]), answer);
        EXPECT_EQ(PendingOf(client(askers[1])), Words{});
        // The one answered in part before gets the rest; a router-control
        // kind the other asker's answer sends reaches it too.
        std::vector<QByteArray> first = got(askers[0]);
        if (!c.fromTheStart) first.erase(first.begin() + static_cast<qsizetype>(before));  // the other's status
        EXPECT_EQ(first, answer);
        EXPECT_EQ(PendingOf(client(askers[0])), Words{});
    }
}

// The switcher's mix-minus answer, when it comes after the pass has gone on,
// reaches each router-control asker in its place: the rest of its answer
// waits for it, and so does the asker's next request. A switcher that never
// answers holds them kSwitcherAnswerWaitMs, no longer; its late answer then
// comes after them.
TEST_F(AnswersOwed, TheRestOfAnAnswerWaitsForTheSwitchersMixMinusAnswerInItsPlace) {
    answerMixMinus();
    arm();
    const std::vector<QByteArray> answer = alone();
    const auto place = std::find(answer.begin(), answer.end(), mixMinus);
    ASSERT_NE(place, answer.end());
    ASSERT_NE(place + 1, answer.end()) << "kinds after it";
    std::vector<QByteArray> withoutIt = answer;
    withoutIt.erase(withoutIt.begin() + (place - answer.begin()));
    injections.clear();  // the switcher answers when the test says
    const std::vector<QByteArray> clock = Units(BuildClientClockInfo(model));
    const auto switcherAnswers = [&] {
        io.clients.PassOn(mixMinus, fwd::kMixMinusControl);
        ClearRequest(model.requests, reqMixMinusInfo);
    };
    for (bool answers : {true, false}) {
        SCOPED_TRACE(answers);
        const std::vector<int> askers = {addClient(ctKVT, true), addClient(ctKVT, true)};
        rec.pacer.deferring = true;
        for (int a : askers) requestWords(a, OwedRequest());
        requestWords(askers[0], WordsFor({reqClockInfo}));  // its next request
        rec.pacer.run();  // the pass, up to the mix-minus request
        rec.pacer.run();  // a look again: still waiting
        for (int a : askers)
            EXPECT_EQ(Units(sentTo(a)), std::vector<QByteArray>(answer.begin(), place)) << "up to its place";
        if (answers)
            switcherAnswers();
        else
            base.clock.advance(kSwitcherAnswerWaitMs);
        while (!rec.pacer.pending.empty()) rec.pacer.run();
        std::vector<QByteArray> expected = answers ? answer : withoutIt;
        EXPECT_EQ(Units(sentTo(askers[1])), expected);
        expected.insert(expected.end(), clock.begin(), clock.end());  // the next request's answer
        EXPECT_EQ(Units(sentTo(askers[0])), expected);
        EXPECT_EQ(client(askers[0]).AnswersDue, Words{});
        if (!answers) {
            switcherAnswers();  // late
            EXPECT_EQ(Units(sentTo(askers[0])).back(), mixMinus);
        }
    }
}

TEST_F(AnswersOwed, AWaitingRequestGoesWithItsClient) {
    model.SwitcherDataReady = false;
    const int slot = addClient(ctKVT, true);
    requestWords(slot, OwedRequest());
    EXPECT_TRUE(IsAnswerDue(client(slot), reqInputAlphas));
    // The client goes and a new connection takes its slot: it is owed
    // nothing, and gets nothing of the old request once the picture is whole.
    rec.clients.Disconnect(slot);
    acceptInto(slot, QStringLiteral("10.9.9.9"));
    EXPECT_FALSE(IsAnswerDue(client(slot), reqInputAlphas));
    model.SwitcherDataReady = true;
    ServeRequestsWaitingForState(model, io);
    EXPECT_TRUE(sentTo(slot).isEmpty());
    EXPECT_TRUE(events.empty());
}

// ---- A queue of requests ---------------------------------------------------------

// One client's requests in one go, while another client asks too: each is
// answered in a pass of its own, in the order they came; a kind that a later
// request of the same client asks again is owed to it until then, and
// reaches it once, in that request's answer. The engine looks at the runs
// in its queue a bounded number of times per request, however long the
// queue: what the queue costs grows with its length.
TEST_F(RequestsTogether, AQueueOfRequestsCostsWhatItsLengthDoesAndIsAnsweredInOrder) {
    const QByteArray status = BuildClientSwitcherStatus(model);
    const QByteArray sources = BuildClientAlphaTable(model, io, model.state.SourceLabels, 10, 0);
    const QByteArray destinations = BuildClientAlphaTable(model, io, model.state.DestinationLabels, 20, 0);
    const std::vector<QByteArray> clock = Units(BuildClientClockInfo(model));  // two messages
    for (int n : {300, 1500}) {
        SCOPED_TRACE(n);
        const int flooder = addClient(ctKVT, true);
        const int other = addClient(ctSoftPanel, true);
        const quint64 looksBefore = InfoRequestQueueLooks(model);
        rec.pacer.deferring = true;
        for (int i = 0; i < n; ++i) {
            // The clock first and the destination names halfway, once each;
            // else the status, the source names, or both, in turn.
            quint32 w1 = i % 3 == 0 ? 1u << reqStatus
                         : i % 3 == 1 ? 1u << reqInputAlphas
                                      : (1u << reqStatus) | (1u << reqInputAlphas);
            if (i == 0) w1 |= 1u << reqClockInfo;
            if (i == n / 2) w1 = 1u << reqOutputAlphas;
            request(flooder, LongRequest(w1));
            if (i == n / 2) request(other, LongRequest(1u << reqOutputAlphas));
        }
        while (!rec.pacer.pending.empty()) rec.pacer.run();
        const quint64 looks = InfoRequestQueueLooks(model) - looksBefore;

        const std::vector<QByteArray> got = Units(sentTo(flooder));
        ASSERT_EQ(got.size(), 5u);
        EXPECT_EQ((std::vector<QByteArray>(got.begin(), got.begin() + 2)), clock) << "the first request's own kind first";
        EXPECT_EQ(got[2], destinations) << "then the one of the request halfway";
        EXPECT_EQ((std::vector<QByteArray>(got.begin() + 3, got.end())), (std::vector<QByteArray>{status, sources}))
            << "the last request's kinds, asked by so many before it, last";
        EXPECT_EQ(Units(sentTo(other)), std::vector<QByteArray>{destinations});
        EXPECT_EQ(client(flooder).AnswersDue, Words{});
        EXPECT_EQ(PendingOf(client(flooder)), Words{});
        EXPECT_LE(looks, 4u * static_cast<quint64>(n)) << "looks at the queue per request";
    }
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
                client(slot).PendingMask2 = (1u << 14) | (1u << 3);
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
            EXPECT_EQ(client(slot).PendingMask2, (1u << 22) | 0x20u);
        } else {
            EXPECT_TRUE(toSwitcher().empty());
            // The new connection's words are its own.
            EXPECT_EQ(client(slot).PendingMask2, c.during == During::NewClient ? (1u << 14) | (1u << 3) : 0u);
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
