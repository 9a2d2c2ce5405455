// Consoles and shows on the client port: a client's console configuration
// and show control reach the switcher as sent (or not at all, by family and
// sub-type), a restore request sends the saved show, and the console table
// and show names go to the clients that asked in the server's fixed shapes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <vector>

#include "client_tables_fixture.h"
#include "clients/client_consoles.h"
#include "model/request_masks.h"
#include "storage/show_files.h"
#include "switchers/tolvex/builders.h"

namespace {

QByteArray ShowMessage(int subType, int console, int show, const QByteArray& data = {}) {
    return framed(bytes({0xD7, 127, subType, 0}) + pair14(console) + pair14(show) + data);
}

}  // namespace

struct ClientConsoles : TablesFixture {
    void decodeShow(const QByteArray& m, int slot = 0) {
        DecodeClientConsoleShowControl(model, io, m, slot ? slot : kvt);
    }
    QByteArray switcherGot() {
        QByteArray all = switcherBytes();
        rec.switcher.written.clear();
        return all;
    }
    void saveShow(int show, const QByteArray& message) { SaveShowFile(model.AppFolder, show, message); }
};

// ---- Console configuration ---------------------------------------------------------

TEST_F(ClientConsoles, AConsoleConfigurationIsRelayedAsSentToATolvexFamilySwitcherOnly) {
    // Any length: no field is read.
    const QByteArray m = framed(bytes({0xDA, 0, 1, 0, 0, 0, 2, 0, 5, 0, 6, 0}));
    for (int type : {1301, 1351, 1201, 1001}) {
        SCOPED_TRACE(type);
        useSwitcher(type);
        events.clear();
        DecodeClientConsoleConfig(model, io, m, kvt);
        const bool relayed = type == 1301 || type == 1351;
        EXPECT_EQ(hex(switcherGot()), relayed ? hex(m) : QString());
        EXPECT_EQ(eventTexts(), relayed ? std::vector<QString>{"KVT Console Config"} : std::vector<QString>{});
        if (relayed) {
            EXPECT_EQ(events[0].address, client(kvt).PeerAddress);
        }
    }
    useSwitcher(1301);
    DecodeClientConsoleConfig(model, io, withBadChecksum(m), kvt);
    EXPECT_TRUE(switcherGot().isEmpty());
    EXPECT_TRUE(errorLogged("KVT Console Config", "KVT Check Sum Error"));
    EXPECT_TRUE(rec.calls.filter("request").isEmpty());  // the switcher's own answer updates the table
}

TEST_F(ClientConsoles, TheConsoleTableGoesAs256RecordsToTheClientsThatAsked) {
    ConsoleConfigRecord& first = model.state.ConsoleConfigTable[0];
    first.OperationOptions = 3;
    first.ConsoleWord = 4;
    first.CueBus = 5;
    first.CueSpeaker = 6;
    first.HPOut = 7;
    first.HPBus = 8;
    first.AuxByte4 = 255;
    model.state.ConsoleConfigTable[255].Meters[7] = 0x3FFF;
    model.state.ConsoleConfigTable[256].Mic = 99;  // never sent

    const int asking = addClient(ctKVT, true);
    const int panelAsking = addClient(ctSoftPanel, true);
    SetClientPending(client(asking), reqConsoleConfig);
    SetClientPending(client(panelAsking), reqConsoleConfig);
    SendClientConsoleConfig(model, io);

    const QByteArray m = sentTo(asking);
    ASSERT_EQ(m.size(), 10 + 256 * 70);
    EXPECT_EQ(hex(m.left(8)), hex(bytes({0xDA, 0, 0x00, 0x02, 0, 0, 30, 5})));
    // Record 0 in wire order: options, console word, location, mic, speakers,
    // talkback source and bus, cue source, cue bus, cue speaker, headphone
    // source, headphone out, headphone bus ...
    EXPECT_EQ(hex(m.mid(8, 26)), hex(pair14(3) + pair14(4) + QByteArray(12, 0) + pair14(5) + pair14(6) + pair14(0) +
                                     pair14(7) + pair14(8)));
    EXPECT_EQ(hex(m.mid(8 + 68, 2)), hex(pair14(255)));                // the last byte field, as a 14-bit value
    EXPECT_EQ(hex(m.mid(8 + 255 * 70 + 40, 2)), hex(pair14(0x3FFF)));  // record 255, meter 8
    EXPECT_TRUE(FrameReader(base.io.log, m).checksumOk());
    EXPECT_EQ(sentTo(panelAsking), m);  // the same bytes to everyone who asked
    EXPECT_TRUE(sentTo(kvt).isEmpty());
    EXPECT_FALSE(IsClientPending(client(asking), reqConsoleConfig));
    EXPECT_FALSE(IsClientPending(client(panelAsking), reqConsoleConfig));

    // Link down: nobody gets it and the bit waits.
    sent.clear();
    SetClientPending(client(asking), reqConsoleConfig);
    model.SwitcherLinkFlags[0] = 0;
    SendClientConsoleConfig(model, io);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(IsClientPending(client(asking), reqConsoleConfig));

    // A value that does not fit its field: nothing goes out.
    model.SwitcherLinkFlags[0] = 1;
    model.state.ConsoleConfigTable[9].Mic = -1;
    SendClientConsoleConfig(model, io);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(IsClientPending(client(asking), reqConsoleConfig));
    EXPECT_TRUE(errorLogged("Error Sending Console Configuration", "KVT Message Error"));
}

// ---- Shows ----------------------------------------------------------------------------

TEST_F(ClientConsoles, ARestoreRequestSendsTheSavedShowAfterTheRelayedRequest) {
    const QByteArray saved = ShowMessage(10, 3, 0, bytes({4, 5, 6}));
    saveShow(0, saved);
    const QByteArray request = ShowMessage(1, 0, 0);
    decodeShow(request);
    QByteArray restore = saved;
    restore[2] = 20;
    restore[restore.size() - 2] = static_cast<char>((static_cast<uint8_t>(saved[saved.size() - 2]) + 10) & 0x7F);
    EXPECT_EQ(hex(switcherGot()), hex(request + restore));
    EXPECT_EQ(eventTexts(), std::vector<QString>{"Console show restore request (Console 001, Show 001)"});

    // The file is read, not consumed, and a second form of save data comes
    // back as the second form of restore data.
    saveShow(14, ShowMessage(11, 0, 14, bytes({1})));
    events.clear();
    decodeShow(ShowMessage(1, 1, 14));
    const QByteArray restoreData = switcherGot().right(11);
    EXPECT_EQ(static_cast<int>(restoreData[2]), 21);
    EXPECT_TRUE(FrameReader(base.io.log, restoreData).checksumOk());
    EXPECT_EQ(eventTexts(), std::vector<QString>{"Console show restore request (Console 002, Show 015)"});
    EXPECT_EQ(readFile(ShowFilePath(model.AppFolder, 0)), saved);
}

TEST_F(ClientConsoles, ShowMessagesByFamilyAndSubType) {
    saveShow(2, ShowMessage(10, 0, 2, bytes({9})));
    struct Case {
        const char* what;
        int switcher;
        QByteArray message;
        bool relayed;
        const char* line;  // null: no line
        bool namesAskedBack = false;
    };
    const std::vector<Case> cases{
        {"a restore request for a show never saved", 1301, ShowMessage(1, 0, 41), true, nullptr},
        {"restore data from a client is never relayed", 1301, ShowMessage(20, 0, 2), false,
         "Console show restore data (Console 001, Show 003)"},
        {"the second form of restore data is", 1351, ShowMessage(21, 0, 2), true,
         "Unknown show data (Console 001, Show 003)"},
        {"a client's save data is relayed, not kept", 1301, ShowMessage(10, 4, 9, bytes({1, 2})), true,
         "Console show save data (Console 005, Show 010)"},
        {"the second form of save data", 1301, ShowMessage(11, 4, 9), true,
         "Unknown show data (Console 005, Show 010)"},
        {"save request", 1301, ShowMessage(0, 0, 2), true, "Console show save request (Console 001, Show 003)"},
        {"abort", 1301, ShowMessage(50, 0, 2), true, "Console show restore abort (Console 001, Show 003)"},
        {"show names are relayed and asked back", 1301, framed(bytes({0xD7, 127, 5, 0, 0, 0, 8})), true,
         "Console show alpha labels", true},
        {"a Brenfo switcher gets nothing, not even a saved show", 1201, ShowMessage(1, 0, 2), false,
         "Console show restore request (Console 001, Show 003)"},
        {"a Saldin switcher is not asked for names", 1001, framed(bytes({0xD7, 127, 5, 0, 0, 0, 8})), false,
         "Console show alpha labels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useSwitcher(c.switcher);
        events.clear();
        rec.switcher.written.clear();
        decodeShow(c.message);
        QByteArray expected = c.relayed ? c.message : QByteArray();
        if (c.namesAskedBack)
            expected += BuildTolvexInfoRequest(0, RequestWordFor(2, {reqSnapshotAlphas}), 0, 0x3FFF, 0);
        EXPECT_EQ(hex(switcherGot()), hex(expected));
        EXPECT_EQ(eventTexts(), c.line ? std::vector<QString>{c.line} : std::vector<QString>{});
    }
    EXPECT_FALSE(QFile::exists(ShowFilePath(model.AppFolder, 9)));
    EXPECT_TRUE(errorLogEmpty()) << errorLog().toStdString();
}

TEST_F(ClientConsoles, DamagedShowsAndMessagesSendNothingMore) {
    QDir().mkpath(model.AppFolder + "Shows");
    QFile f(ShowFilePath(model.AppFolder, 5));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes({0xD7, 0, 10}));  // three bytes: no whole message
    f.close();
    const QByteArray request = ShowMessage(1, 0, 5);
    decodeShow(request);
    EXPECT_EQ(hex(switcherGot()), hex(request));  // the relay only
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(errorLogged("Error Processing Console Show Control", "KVT Command Error"));

    // Too short for its console and show numbers: relayed, then the runtime error.
    const QByteArray shortOne = framed(bytes({0xD7, 127, 1, 0, 0}));
    decodeShow(shortOne);
    EXPECT_EQ(hex(switcherGot()), hex(shortOne));
    EXPECT_EQ(errorLines("Error Processing Console Show Control"), 2);

    decodeShow(withBadChecksum(request));
    EXPECT_TRUE(switcherGot().isEmpty());
    EXPECT_TRUE(errorLogged("Console Show Info", "KVT Check Sum Error"));
}

TEST_F(ClientConsoles, ShowNamesGoAs200EightCharacterLabels) {
    ShowAlphaRecord& r = model.state.ShowAlphaTable[1];
    r.ShowLabel = "News";
    r.ShowValue1 = 7;
    r.ShowValue2 = 8;
    r.ShowValue3 = 9;
    model.state.ShowAlphaTable[200].ShowLabel = "never sent, and too long";
    const QByteArray m = BuildClientSnapshotAlphas(model);
    ASSERT_EQ(m.size(), 9 + 200 * 16);
    EXPECT_EQ(hex(m.left(7)), hex(bytes({0xD7, 127, 5, 0, 0x48, 0x01, 8})));
    EXPECT_EQ(hex(m.mid(7 + 16, 16)), hex(pair14(7) + pair14(1) + pair14(8) + pair14(9) + QByteArray("News    ")));
    EXPECT_TRUE(FrameReader(base.io.log, m).checksumOk());

    SetClientPending(client(kvt), reqSnapshotAlphas);
    SendClientSnapshotAlphas(model, io);
    EXPECT_EQ(sentTo(kvt), m);
    EXPECT_FALSE(IsClientPending(client(kvt), reqSnapshotAlphas));

    // A label longer than eight characters: nothing goes out, the bit stays.
    sent.clear();
    SetClientPending(client(kvt), reqSnapshotAlphas);
    model.state.ShowAlphaTable[3].ShowLabel = "Afternoon";
    SendClientSnapshotAlphas(model, io);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(IsClientPending(client(kvt), reqSnapshotAlphas));
    EXPECT_TRUE(errorLogged("Error Sending Snapshot Alphas", "KVT Message Error"));
}
