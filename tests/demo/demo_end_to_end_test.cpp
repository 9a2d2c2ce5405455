// Demonstration mode end to end: a server started from a program folder in
// demonstration mode with a Tolvex switcher, and router-control clients on
// real loopback sockets that log in, load the tables of the simulated system
// and take. Also the three ways the simulated system is built at start-up:
// built in, from DemoSetup.ini, and from a DemoConfig.sav saved through the
// menu on an earlier run; and a take in a Brenfo and a Saldin demonstration.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "support/loopback_peer.h"
#include "clients/client_login.h"
#include "base/bytes.h"
#include "server/connections.h"
#include "server/main_window_logic.h"
#include "server/server_context.h"
#include "server/server_view.h"
#include "server/startup.h"
#include "storage/demo_config_file.h"
#include "storage/demo_setup_file.h"
#include "platform/headless_message_boxes.h"
#include "storage/settings.h"
#include "support/recording_history.h"
#include "support/test_support.h"
#include "support/write_file.h"

namespace {

constexpr int kRouterControl = 120;  // the client type of a router-control program
constexpr int kInputAlphas = 8;      // request codes of word 1
constexpr int kOutputAlphas = 9;
constexpr int kCrosspointMap = 7;

int U14(const QByteArray& f, int pos) {
    return (static_cast<uint8_t>(f.at(pos)) & 0x7F) + 128 * (static_cast<uint8_t>(f.at(pos + 1)) & 0x7F);
}

struct DemoMenuView : ServerView {
    int demoMenuVisible = -1;  // -1: never set
    void setCaption(const QString&) override {}
    void setStatusPanel(int, const QString&) override {}
    void lightLamp(Lamp) override {}
    void setDemoMenuVisible(bool visible) override { demoMenuVisible = visible ? 1 : 0; }
};

// One alpha table as a client receives it, possibly in several frames.
struct AlphaTable {
    std::map<int, QString> labels;  // entry number -> label (trailing blanks removed)
};

// A client on the server's client port that collects what it receives as
// frames. Only framed messages are expected here (no polls are sent, so no
// one-byte answers arrive).
class DemoClient {
public:
    explicit DemoClient(quint16 port) : peer_(port) {}

    // Turns the loop until a frame not yet taken satisfies pred; returns it.
    std::optional<QByteArray> waitFor(const std::function<bool(const QByteArray&)>& pred, int timeoutMs = 5000) {
        std::optional<QByteArray> found;
        PumpUntil(
            [&] {
                collect();
                for (size_t i = 0; i < frames_.size(); ++i) {
                    if (taken_[i] || !pred(frames_[i])) continue;
                    taken_[i] = true;
                    found = frames_[i];
                    return true;
                }
                return false;
            },
            timeoutMs);
        return found;
    }
    std::optional<QByteArray> waitForCommand(uint8_t command) {
        return waitFor([=](const QByteArray& f) { return static_cast<uint8_t>(f.at(0)) == command; });
    }
    // Every frame received so far with this command byte, taken or not.
    std::vector<QByteArray> receivedWith(uint8_t command) {
        collect();
        std::vector<QByteArray> out;
        for (const QByteArray& f : frames_)
            if (static_cast<uint8_t>(f.at(0)) == command) out.push_back(f);
        return out;
    }

    // The greeting frames, in order.
    std::vector<QByteArray> greeting() {
        std::vector<QByteArray> out;
        for (int i = 0; i < 3; ++i) {
            auto f = waitFor([](const QByteArray&) { return true; });
            if (!f) break;
            out.push_back(*f);
        }
        return out;
    }

    void logInAs(int type) { peer_.send(FrameBuilder(msgConnectionType).u14(type).finish()); }
    void send(const QByteArray& bytes) { peer_.send(bytes); }

    // The short request form: word 1, the low 14 bits of word 2, two parameters.
    void request(std::initializer_list<int> codes) {
        quint32 word1 = 0;
        for (int c : codes) word1 |= 1u << c;
        peer_.send(FrameBuilder(0xF2).mask28(word1).u14(0).u14(kReserved14).u14(0).finish());
    }

    void take(int input, int output) { peer_.send(FrameBuilder(0xFE).u14(4).u14(input).u14(output).finish()); }

    // Every entry of one alpha table type, gathered from its frames until
    // `entries` of them have come.
    AlphaTable alphaTable(int type, int entries) {
        AlphaTable t;
        while (static_cast<int>(t.labels.size()) < entries) {
            auto f = waitFor([=](const QByteArray& f) {
                return static_cast<uint8_t>(f.at(0)) == 0xFC && f.size() > 7 && f.at(1) == type;
            });
            if (!f) break;
            const int length = f->at(2);
            const int count = U14(*f, 3);
            const int first = U14(*f, 5);
            if (f->size() != count * (length + 2) + 9) {
                ADD_FAILURE() << "alpha frame of wrong length: " << hex(*f).toStdString();
                break;
            }
            for (int i = 0; i < count; ++i) {
                const QByteArray label = f->mid(7 + i * (length + 2), length);
                t.labels[first + i] = QString::fromLatin1(label).trimmed();
            }
        }
        return t;
    }

private:
    void collect() {
        peer_.readAvailable();
        const QByteArray& all = peer_.received();
        while (true) {
            const qsizetype end = all.indexOf(static_cast<char>(kEndOfMessage), consumed_);
            if (end < 0) break;
            frames_.push_back(all.mid(consumed_, end - consumed_ + 1));
            taken_.push_back(false);
            consumed_ = end + 1;
        }
    }

    LoopbackPeer peer_;
    qsizetype consumed_ = 0;
    std::vector<QByteArray> frames_;
    std::vector<bool> taken_;
};

// One output of a 0xF6 map as clients read it.
struct MapOutput {
    int entryCount = -1;
    std::vector<int> sources;
    std::vector<int> thirdValues;
};
struct ClientMap {
    int count = -1;
    int first = -1;
    std::vector<MapOutput> outputs;
};
ClientMap ParseMap(const QByteArray& f) {
    ClientMap m;
    if (f.size() < 8 || static_cast<uint8_t>(f.at(0)) != 0xF6 || f.at(1) != 0x4A) return m;
    m.count = U14(f, 2);
    m.first = U14(f, 4);
    int pos = 6;
    for (int o = 0; o < m.count && pos + 3 <= f.size() - 2; ++o) {
        MapOutput out;
        out.entryCount = U14(f, pos);
        pos += 3;  // entry count, priority level
        for (int e = 0; e < out.entryCount && pos + 7 <= f.size() - 2; ++e) {
            out.sources.push_back(U14(f, pos + 1));  // kind byte, source, gain, third value
            out.thirdValues.push_back(U14(f, pos + 5));
            pos += 7;
        }
        m.outputs.push_back(out);
    }
    return m;
}

// A server in demonstration mode with a Tolvex switcher (or the family named
// by switcherType, as the settings file names it), in a program folder of its
// own (or in `folder`, for a restart), on a free client port.
struct DemoServer {
    explicit DemoServer(const QString& folder = QString()) {
        if (!folder.isEmpty()) ctx.model.AppFolder = folder;
        ctx.view = &view;
        ctx.history = &history;
        boxOutput.open(QIODevice::WriteOnly);
    }
    void writeSettings() {
        QByteArray text = "[CONFIGURATION]\r\n";
        const std::map<QString, QString> values = {
            {QStringLiteral("Switcher Type"), switcherType},
            {QStringLiteral("Demo Mode"), QStringLiteral("Yes")},
            {QStringLiteral("TCP/IP Port"), QString::number(port)},
            {QStringLiteral("Server Mode"), QStringLiteral("Serial Mode")},
            {QStringLiteral("Serial Port"), QStringLiteral("1")},
            {QStringLiteral("Console IP Port"), QStringLiteral("0")},
            {QStringLiteral("Logitek IP Port"), QStringLiteral("0")},
            {QStringLiteral("KVT Password"), QString()},
            {QStringLiteral("Panel Password"), QString()},
            {QStringLiteral("Stay On Top"), QStringLiteral("No")},
        };
        for (const auto& [key, value] : values) text += (key + QLatin1Char('=') + value).toLatin1() + "\r\n";
        QFile f(ctx.model.AppFolder + QString::fromLatin1(kSettingsFileName));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // Starts the server and waits until the simulated state counts as
    // complete (the poll timer's first switcher tick).
    StartupResult start() {
        writeSettings();
        server = std::make_unique<ServerModule>(ctx);
        server->setMessageBoxes(std::make_unique<HeadlessMessageBoxes>(&boxOutput));
        const StartupResult r = server->start();
        PumpUntil([&] { return ctx.model.SwitcherDataReady; });
        return r;
    }
    // A client that has connected, read its greeting and logged in.
    std::unique_ptr<DemoClient> routerControlClient(int type = kRouterControl) {
        auto c = std::make_unique<DemoClient>(port);
        const int before = admittedClients();
        c->greeting();
        c->logInAs(type);
        EXPECT_TRUE(PumpUntil([&] { return admittedClients() == before + 1; }));
        return c;
    }
    int admittedClients() const {
        int n = 0;
        for (const ClientInfo& c : ctx.model.ClientTable) n += c.InUse && c.Admitted ? 1 : 0;
        return n;
    }
    QString file(const char* name) const { return ctx.model.AppFolder + QString::fromLatin1(name); }
    void writeFile(const char* name, const QByteArray& data) const {
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    TestContext t;
    ServerContext& ctx = t.ctx;
    DemoMenuView view;
    RecordingHistory history;
    QBuffer boxOutput;
    quint16 port = FreePort();
    QString switcherType = QStringLiteral("Tolvex");
    std::unique_ptr<ServerModule> server;
};

TEST(DemoEndToEnd, ClientsLogInLoadTheSimulatedSystemAndSeeATake) {
    DemoServer s;
    ASSERT_EQ(s.start(), StartupResult::Complete);
    ASSERT_TRUE(s.ctx.model.SwitcherDataReady) << "the simulated state counts as complete";
    EXPECT_EQ(s.view.demoMenuVisible, 1);

    // The greeting: the type request, the switcher type, then the notice
    // that the server runs in demonstration mode.
    DemoClient a(s.port);
    const std::vector<QByteArray> greeting = a.greeting();
    ASSERT_EQ(greeting.size(), 3u);
    EXPECT_EQ(hex(greeting[0]), hex(bytes({0x81, 0x64, 0x00, 0x64, 0xFF})));
    EXPECT_EQ(hex(greeting[1]), hex(BuildClientSwitcherType(1301)));
    ASSERT_EQ(static_cast<uint8_t>(greeting[2].at(0)), 0xA4);
    EXPECT_EQ(U14(greeting[2], 1), 150);

    // No password is set: the router-control client is admitted at once.
    a.logInAs(kRouterControl);
    ASSERT_TRUE(PumpUntil([&] { return s.admittedClients() == 1; }));

    // The tables of the simulated system: 320 labelled inputs and outputs,
    // nothing routed yet.
    a.request({kCrosspointMap, kInputAlphas, kOutputAlphas});
    const auto fullMap = a.waitForCommand(0xF6);
    ASSERT_TRUE(fullMap);
    ClientMap m = ParseMap(*fullMap);
    EXPECT_EQ(m.count, 320);
    EXPECT_EQ(m.first, 0);
    ASSERT_EQ(m.outputs.size(), 320u);
    EXPECT_EQ(m.outputs[11].entryCount, 0);

    const AlphaTable inputs = a.alphaTable(10, 320);
    ASSERT_EQ(inputs.labels.size(), 320u);
    EXPECT_EQ(inputs.labels.at(0), QStringLiteral("Inpt0001"));
    EXPECT_EQ(inputs.labels.at(319), QStringLiteral("Inpt0320"));
    const AlphaTable outputs = a.alphaTable(20, 320);
    ASSERT_EQ(outputs.labels.size(), 320u);
    EXPECT_EQ(outputs.labels.at(11), QStringLiteral("Out0012"));

    // A second client watches.
    std::unique_ptr<DemoClient> b = s.routerControlClient();

    // Input 5 to output 12 (0-based 4 and 11): the simulated switcher takes
    // it, and every client gets the one-output map of output 12.
    a.take(4, 11);
    for (DemoClient* c : {&a, b.get()}) {
        const auto one = c->waitFor([](const QByteArray& f) { return ParseMap(f).count == 1; });
        ASSERT_TRUE(one);
        const ClientMap change = ParseMap(*one);
        EXPECT_EQ(change.first, 11);
        ASSERT_EQ(change.outputs.size(), 1u);
        EXPECT_EQ(change.outputs[0].sources, std::vector<int>{4});
    }
    EXPECT_EQ(s.ctx.model.state.CrosspointMap[11].SumCount, 1);
    EXPECT_EQ(s.ctx.model.state.CrosspointMap[11].Source[0], 4);

    // A map loaded afterwards shows the take.
    b->request({kCrosspointMap});
    const auto later = b->waitFor([](const QByteArray& f) { return ParseMap(f).count == 320; });
    ASSERT_TRUE(later);
    m = ParseMap(*later);
    ASSERT_EQ(m.outputs.size(), 320u);
    EXPECT_EQ(m.outputs[11].sources, std::vector<int>{4});
    EXPECT_EQ(m.outputs[10].entryCount, 0);

    // A take to an output the simulated system does not have changes
    // nothing and sends nothing; the next take is served as before.
    a.take(4, 5000);
    a.take(2, 319);
    const auto last = a.waitFor([](const QByteArray& f) { return ParseMap(f).count == 1; });
    ASSERT_TRUE(last);
    EXPECT_EQ(ParseMap(*last).first, 319) << "no map for the output that does not exist";
    EXPECT_EQ(ParseMap(*last).outputs.at(0).sources, std::vector<int>{2});
    EXPECT_EQ(s.ctx.model.state.CrosspointMap.size(), 320u);
}

// A gain from a client reaches the simulated switcher, which passes it on
// before testing its checksum. A multi-panel gets a sound frame with its
// byte 3 set to 1 (the checksum moved with it); a damaged frame is passed on
// as it came, never made into a damaged frame of the server's own.
TEST(DemoEndToEnd, MultiPanelGetsGainsWithByte3SetOnlyWhenTheirChecksumIsRight) {
    constexpr int kMultiPanel = 140;
    const auto damaged = [](QByteArray f) {
        f[f.size() - 2] = static_cast<char>((f[f.size() - 2] + 5) & 0x7F);
        return f;
    };
    // Stage 0, count 2 from input 0 (byte 3 is the count's low byte).
    const QByteArray plain = FrameBuilder(0xE3).u7(4).u7(0).u14(2).u14(0).u14(1000).u14(1010).finish();
    // The wrapped form, sub-code 200, mode 4 at byte 3, count 1 from input 2.
    const QByteArray wrapped = FrameBuilder(0x82).u14(200).u7(4).u7(0).u14(1).u14(2).u14(1020).finish();
    QByteArray plainAsOne = plain, wrappedAsOne = wrapped;
    plainAsOne[3] = 1;
    plainAsOne[plainAsOne.size() - 2] = static_cast<char>(MessageChecksum(plainAsOne, 2));
    wrappedAsOne[3] = 1;
    wrappedAsOne[wrappedAsOne.size() - 2] = static_cast<char>(MessageChecksum(wrappedAsOne, 2));

    const struct Case {
        const char* name;
        QByteArray sent, received;
    } cases[] = {
        {"sound gain", plain, plainAsOne},
        {"damaged gain", damaged(plain), damaged(plain)},
        {"sound wrapped gain", wrapped, wrappedAsOne},
        {"damaged wrapped gain", damaged(wrapped), damaged(wrapped)},
    };

    DemoServer s;
    ASSERT_EQ(s.start(), StartupResult::Complete);
    std::unique_ptr<DemoClient> panel = s.routerControlClient(kMultiPanel);
    std::unique_ptr<DemoClient> sender = s.routerControlClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cmd = static_cast<uint8_t>(c.sent.at(0));
        sender->send(c.sent);
        const auto got = panel->waitForCommand(cmd);
        ASSERT_TRUE(got);
        EXPECT_EQ(hex(*got), hex(c.received));
    }
    // The sound ones were decoded as they were passed on.
    EXPECT_EQ(s.ctx.model.state.InputGainTable[0].FirstStageGain, 1000);
    EXPECT_EQ(s.ctx.model.state.InputGainTable[2].FirstStageGain, 1020);
}

TEST(DemoEndToEnd, AClientsLabelOverrideIsTakenByTheSimulatedSwitcherWithoutAnErrorLine) {
    DemoServer s;
    ASSERT_EQ(s.start(), StartupResult::Complete);
    std::unique_ptr<DemoClient> client = s.routerControlClient();
    // Origin, 0, 1, type 0, channel 1, console 0, 8, the label.
    client->send(FrameBuilder(0xD5).u7(127).u7(0).u7(1).u7(0).u14(1).u14(0).u7(8).raw("Mic Gst1").finish());
    client->take(3, 4);
    const auto one = client->waitFor([](const QByteArray& f) { return ParseMap(f).count == 1; });
    ASSERT_TRUE(one) << "the take after it is served";
    EXPECT_EQ(ParseMap(*one).first, 4);
    const QByteArray errors = readFile(s.file("Errorlog.txt"));
    EXPECT_FALSE(errors.contains("Unknown Command")) << errors.toStdString();
}

// A DemoSetup.ini of 64 inputs, 48 outputs and one card.
const QByteArray kSetupFile = "[SYSTEM]\r\nInputs=64\r\nOutputs=48\r\n[SLOT 1-1]\r\nType=Corbix\r\n";

TEST(DemoEndToEnd, TheSimulatedSystemComesFromTheProgramFolder) {
    struct Case {
        const char* name;
        bool setupFile;
        int channels;       // what the clients see
        int firstCardType;  // slot 1 of frame 1
    } cases[] = {
        {"built-in system", false, 320, 6010},
        {"DemoSetup.ini", true, 64, 2020},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DemoServer s;
        if (c.setupFile) s.writeFile(kDemoSetupFileName, kSetupFile);
        ASSERT_EQ(s.start(), StartupResult::Complete);
        EXPECT_EQ(s.ctx.model.state.FrameTable[0].Slot[0].CardType, c.firstCardType);

        std::unique_ptr<DemoClient> client = s.routerControlClient();
        client->request({kInputAlphas});
        const AlphaTable inputs = client->alphaTable(10, c.channels);
        EXPECT_EQ(inputs.labels.size(), static_cast<size_t>(c.channels));
        EXPECT_EQ(inputs.labels.count(c.channels), 0u);
        client->take(1, 2);
        const auto one = client->waitFor([](const QByteArray& f) { return ParseMap(f).count == 1; });
        ASSERT_TRUE(one);
        EXPECT_EQ(ParseMap(*one).outputs.at(0).sources, std::vector<int>{1});
    }
}

// Whatever the family, the simulated switcher answers a client's take as a
// Tolvex switcher does: every client gets the one-output map (entry: the
// input, third value 0x3FFF), never the family's own take message.
TEST(DemoEndToEnd, ABrenfoOrSaldinDemonstrationAnswersATakeWithTheOneOutputMap) {
    struct Case {
        const char* family;
        int type;
        int channels;
    } cases[] = {
        {"Brenfo", 1201, 256},
        {"Saldin", 1001, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        DemoServer s;
        s.switcherType = QString::fromLatin1(c.family);
        ASSERT_EQ(s.start(), StartupResult::Complete);
        ASSERT_EQ(s.ctx.model.settings.SwitcherType, c.type);
        EXPECT_EQ(s.ctx.model.state.OutputCount, c.channels);

        DemoClient a(s.port);
        const std::vector<QByteArray> greeting = a.greeting();
        ASSERT_EQ(greeting.size(), 3u);
        EXPECT_EQ(hex(greeting[1]), hex(BuildClientSwitcherType(c.type)));
        EXPECT_EQ(U14(greeting[2], 1), 150) << "the demonstration notice";
        a.logInAs(kRouterControl);
        ASSERT_TRUE(PumpUntil([&] { return s.admittedClients() == 1; }));
        std::unique_ptr<DemoClient> b = s.routerControlClient();

        // The demonstration starts with every output fed from input 1.
        ASSERT_EQ(s.ctx.model.state.CrosspointMap[11].Source[0], 0);
        a.take(4, 11);
        for (DemoClient* client : {&a, b.get()}) {
            const auto one = client->waitFor([](const QByteArray& f) { return ParseMap(f).count == 1; });
            ASSERT_TRUE(one) << "no one-output map";
            const ClientMap change = ParseMap(*one);
            EXPECT_EQ(change.first, 11);
            ASSERT_EQ(change.outputs.size(), 1u);
            EXPECT_EQ(change.outputs[0].sources, std::vector<int>{4});
            EXPECT_EQ(change.outputs[0].thirdValues, std::vector<int>{kReserved14});
            // The map is sent in the pass that took the command: a take
            // message would have come with it.
            for (const QByteArray& f : client->receivedWith(0xFE))
                ADD_FAILURE() << "take message: " << hex(f).toStdString();
        }
        EXPECT_EQ(s.ctx.model.state.CrosspointMap[11].Source[0], 4);
    }
}

TEST(DemoEndToEnd, TheInhibitMapIsServedForEveryOutputOfTheSimulatedSystem) {
    constexpr int kInhibits = 12;
    struct Case {
        const char* name;
        bool setupFile;
        int inputs, outputs;
    } cases[] = {
        {"built-in system", false, 320, 320},
        {"DemoSetup.ini", true, 64, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DemoServer s;
        if (c.setupFile) s.writeFile(kDemoSetupFileName, kSetupFile);
        ASSERT_EQ(s.start(), StartupResult::Complete);
        std::unique_ptr<DemoClient> client = s.routerControlClient();
        client->request({kInhibits});

        // Pages of 32 rows from output 0; every row one run of free inputs.
        std::map<int, std::pair<int, int>> rows;  // output -> run count, first run's length
        int pages = 0;
        while (static_cast<int>(rows.size()) < c.outputs) {
            const auto page = client->waitForCommand(0xF8);
            ASSERT_TRUE(page) << rows.size() << " rows came";
            ++pages;
            EXPECT_EQ(page->at(1), 1);
            const int count = U14(*page, 2);
            const int first = U14(*page, 4);
            EXPECT_EQ(first, 32 * (pages - 1));
            int pos = 6;
            for (int k = 0; k < count && pos + 4 <= page->size(); ++k) {
                const int runs = U14(*page, pos);
                const int length = (page->at(pos + 2) & 0x7F) + 128 * (page->at(pos + 3) & 0x3F);
                EXPECT_EQ(page->at(pos + 3) & 0x40, 0) << "free";
                rows[first + k] = {runs, length};
                pos += 2 + 2 * runs;
            }
            EXPECT_EQ(pos + 2, page->size());
        }
        EXPECT_EQ(pages, (c.outputs + 31) / 32);
        ASSERT_EQ(rows.size(), static_cast<size_t>(c.outputs));
        EXPECT_EQ(rows.rbegin()->first, c.outputs - 1);
        for (const auto& [output, row] : rows) EXPECT_EQ(row, std::make_pair(1, c.inputs)) << output;
        // The request is answered: nothing of it stays pending.
        for (const ClientInfo& r : s.ctx.model.ClientTable) EXPECT_EQ(r.PendingMask.word(1) & (1u << kInhibits), 0u);
    }
}

TEST(DemoEndToEnd, ASystemSavedThroughTheMenuIsUsedOnTheNextStart) {
    QString folder;
    QTemporaryDir keep;  // outlives both runs
    ASSERT_TRUE(keep.isValid());
    folder = keep.path() + QLatin1Char('/');
    {
        // First run: built from DemoSetup.ini, then saved by the operator.
        DemoServer first(folder);
        QFile f(first.file(kDemoSetupFileName));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kSetupFile);
        f.close();
        ASSERT_EQ(first.start(), StartupResult::Complete);
        ASSERT_EQ(first.ctx.model.state.FrameTable[0].Slot[0].CardType, 2020);

        first.server->actions().saveDemoConfig();
        EXPECT_TRUE(QFileInfo(first.file(kDemoConfigFileName)).size() > 0);
        first.server->shutdown();
    }
    ASSERT_TRUE(QFile::remove(folder + QString::fromLatin1(kDemoSetupFileName)));

    // Second run: the saved inventory, with the demonstration start's own
    // counts and labels.
    DemoServer second(folder);
    ASSERT_EQ(second.start(), StartupResult::Complete);
    EXPECT_EQ(second.ctx.model.state.FrameTable[0].Slot[0].CardType, 2020);
    EXPECT_EQ(second.ctx.model.state.FrameTable[0].Slot[1].CardType, 0x3FFF);
    EXPECT_EQ(second.ctx.model.state.InputCount, 320);

    std::unique_ptr<DemoClient> client = second.routerControlClient();
    client->request({kOutputAlphas});
    EXPECT_EQ(client->alphaTable(20, 320).labels.size(), 320u);
    client->take(0, 319);
    const auto one = client->waitFor([](const QByteArray& f) { return ParseMap(f).count == 1; });
    ASSERT_TRUE(one);
    EXPECT_EQ(ParseMap(*one).first, 319);
}

}  // namespace
