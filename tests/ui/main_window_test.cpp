// The main window: its list, labels, lamps, menus, notification-area
// behaviour and the exit confirmation; and the widget-free logic beside it.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTreeWidget>
#include <functional>
#include <vector>

#include "server/console_registry.h"
#include "server/main_window_logic.h"
#include "ui/main_window_ui.h"
#include "platform/message_boxes.h"
#include "support/protocol_doubles.h"
#include "support/test_support.h"

namespace {

// The tests work in two layers: exit text, connection counts, label texts and lamp timers run on a
// bare TestContext, while MainWindowTest builds a real MainWindow with recording actions and
// message boxes. ServerContext is the shared state: view, lamp timers, history and boxes hang
// there as pointers, and helpers such as LightLamp reach them through it. A pointer to a test's
// local object has to be taken out before that object dies. Ticks are called directly where just
// their effect matters; waitFor turns the event loop where real time counts.
const QChar kCR(13);

// Ends each part, the last one included, with a bare carriage return and no line feed. An empty
// part gives a blank line, so {"", "A"} becomes CR, A, CR.
QString lines(std::initializer_list<const char*> parts) {
    QString s;
    for (const char* p : parts) s += QString::fromLatin1(p) + kCR;
    return s;
}

// Records what the lamp timers tell the view.
struct LampRecorder : ServerView {
    // Calls in order with their on or off state, so a test can count how many lamps one tick
    // touched.
    std::vector<std::pair<Lamp, bool>> shown;
    // Filled through lightLamp, the path LightLamp takes when the context has a view but no lamp
    // timers.
    std::vector<Lamp> lit;
    void setCaption(const QString&) override {}
    void setStatusPanel(int, const QString&) override {}
    void lightLamp(Lamp lamp) override { lit.push_back(lamp); }
    void showLamp(Lamp lamp, bool on) override { shown.push_back({lamp, on}); }
    void setLabel(Label, const QString&) override {}
    void setLabelToolTip(Label, const QString&) override {}
    void setServerEnabled(bool) override {}
    void setDemoMenuVisible(bool) override {}
    void setEmergencyIcon(bool) override {}
    void setWindowZOrder(int) override {}
    void minimizeToTray() override {}
};

// Grows the table until slot is a valid index and raises the slot count to at least slot. The
// tests number slots from 1, so slot 3 needs four records with index 0 left unused. The count is
// not lowered here; a test that wants it smaller sets it afterwards.
void addClient(ServerContext& ctx, int slot, int type, bool inUse = true) {
    if (static_cast<int>(ctx.model.ClientTable.size()) <= slot)
        ctx.model.ClientTable.resize(static_cast<size_t>(slot) + 1);
    ctx.model.ClientTable[static_cast<size_t>(slot)].InUse = inUse;
    ctx.model.ClientTable[static_cast<size_t>(slot)].ClientType = type;
    ctx.model.ClientSlotCount = std::max(ctx.model.ClientSlotCount, slot);
}

// Every kind at n, with a console line for each port of the registry.
ConnectionCounts everyKind(int n) {
    // The counts keep pointers to the port info of the entries. A static registry keeps what it
    // owns alive after the return.
    static const ConsoleRegistry registry;
    // Filled by position: the third member is the console list, empty here and given one line per
    // registered port below.
    ConnectionCounts counts{n, n, {}, n, n, n};
    for (const ConsolePortEntry& e : registry.entries()) counts.consoles.push_back({e.info, n});
    return counts;
}

// The count on a console port's line; -1 when it has none.
int consoleCount(const ConnectionCounts& n, const ConsoleKind& kind) {
    // Ports are matched by the address of their kind, not by its contents, so the caller has to
    // pass the very object the port info refers to.
    for (const ConsoleConnectionCount& c : n.consoles)
        if (&c.port->kind == &kind) return c.count;
    return -1;
}

// Turns the loop until done() or the bound runs out.
bool waitFor(const std::function<bool()>& done, int boundMs = 3000) {
    // processEvents handles what is pending and returns without sleeping, so the condition is
    // polled in short turns. It is asked once more after the loop, so a change made by the last
    // turn still counts when the bound has run out.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < boundMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

}  // namespace

// --- exit confirmation -----------------------------------------------------

TEST(ConfirmExit, TextListsEachKindInOrderWithItsSingularOrPlural) {
    struct Case {
        const char* name;
        ConnectionCounts counts;
        QString expected;
    };
    // Shared by the non-empty texts. The note on scheduled events follows its last line break
    // directly, and just in the cases with an automation engine.
    const QString tail = lines({"", "Do You Wish To Exit?", "", "All connections to the switcher will be closed."});
    ConnectionCounts oneRouter;
    oneRouter.routerControlClients = 1;
    ConnectionCounts routerAndPanels;
    routerAndPanels.routerControlClients = 1;
    routerAndPanels.softPanels = 2;
    ConnectionCounts oneEngine;
    oneEngine.automationEngines = 1;
    // Seven connections, one per line: the lines stay singular while the heading already says
    // "are".
    const ConnectionCounts everyKindOnce = everyKind(1);
    const ConnectionCounts everyKindTwice = everyKind(2);
    // The trailing spaces are part of the expected text. The Windows Kavinder line has none and
    // reads the same for one and for two.
    const Case cases[] = {
        {"nothing connected", {}, QString()},
        {"one router-control client", oneRouter,
         lines({"Logged In, there is currently:", "1 Windows Kavinder"}) + tail},
        {"router and two panels", routerAndPanels,
         lines({"Logged In, there are currently:", "1 Windows Kavinder", "2 Soft Panels "}) + tail},
        {"one automation engine", oneEngine,
         lines({"Logged In, there is currently:", "1 Automation Engine "}) + tail + "Scheduled Events Will Not Run!"},
        {"every kind once", everyKindOnce,
         lines({"Logged In, there are currently:", "1 Windows Kavinder", "1 Soft Panel ", "1 QLT/Console ",
                "1 Logitek Console ", "1 Automation Engine ", "1 UDP Server Connection ", "1 Unknown Connection "}) +
             tail + "Scheduled Events Will Not Run!"},
        {"every kind twice", everyKindTwice,
         lines({"Logged In, there are currently:", "2 Windows Kavinder", "2 Soft Panels ", "2 QLT/Consoles ",
                "2 Logitek Consoles ", "2 Automation Engines ", "2 UDP Server Connections ",
                "2 Unknown Connections "}) +
             tail + "Scheduled Events Will Not Run!"},
    };
    for (const Case& c : cases) EXPECT_EQ(ConfirmExitText(c.counts), c.expected) << c.name;
}

TEST(ConfirmExit, CountsLiveClientsByTypeAndTheConsolePorts) {
    TestContext t;
    ServerContext& ctx = t.ctx;
    // Eleven live clients: 2 router-control, 1 UDP server, 1 engine, 3 panels, 1 console and 3
    // unknown. The port counters below add 2 QLT and 1 Logitek connection, which makes the total
    // of 14.
    const int types[] = {120, 120, 115, 125, 130, 138, 149, 150, 160, 170, ctUnknown};
    int slot = 1;
    for (int type : types) addClient(ctx, slot++, type);
    // It takes slot 12 and raises the count to 12, so it lies inside the scanned range and its
    // InUse flag alone keeps it out.
    addClient(ctx, slot++, 120, /*inUse=*/false);  // a released slot does not count
    ctx.model.QLTConnected = 2;
    ctx.model.LogitekConnected = 1;

    const ConnectionCounts n = CountConnections(ctx);
    EXPECT_EQ(n.routerControlClients, 2);
    EXPECT_EQ(n.udpServers, 1);
    EXPECT_EQ(n.automationEngines, 1);
    EXPECT_EQ(n.softPanels, 3);
    EXPECT_EQ(consoleCount(n, kQltConsoles), 1 + 2);  // a console on the client port and the QLT connections
    EXPECT_EQ(consoleCount(n, kLogitekConsoles), 1);
    EXPECT_EQ(n.unknown, 3);
    EXPECT_EQ(n.total(), 14);
}

TEST(ConfirmExit, AnAddedConsolePortHasItsOwnLineAfterTheShippedOnes) {
    TestContext t;
    ServerContext& ctx = t.ctx;
    MadeUpConsoleProtocol madeUp;
    // The port has to be registered before CountConnections runs, because the console lines come
    // from the registry.
    ctx.consoleProtocols.entries().push_back({&madeUp.info(), &madeUp});
    const QString tail = lines({"", "Do You Wish To Exit?", "", "All connections to the switcher will be closed."});

    // Its own client type counts on its line, not as unknown; the shipped
    // lines keep theirs.
    addClient(ctx, 1, ctMemoryRecall);
    // ctConsole lands on the QLT line and ctOutputStatus on the unknown one. The Logitek line
    // comes from its connection count alone.
    addClient(ctx, 2, ctConsole);
    addClient(ctx, 3, ctOutputStatus);
    ctx.model.LogitekConnected = 1;
    EXPECT_EQ(ConfirmExitText(CountConnections(ctx)),
              lines({"Logged In, there are currently:", "1 QLT/Console ", "1 Logitek Console ", "1 Made-up Console ",
                     "1 Unknown Connection "}) +
                  tail);

    // Its connections and its clients add up; it sits before the engines.
    ctx.model.ModuleUpgradeSlot = 2;  // the made-up port's connection count
    addClient(ctx, 4, ctMemoryRecall);
    addClient(ctx, 5, ctAutomation);
    // Two clients of type ctMemoryRecall and two port connections make 4. With one QLT console,
    // one Logitek connection, one engine and one unknown client the total is 8.
    const ConnectionCounts n = CountConnections(ctx);
    EXPECT_EQ(consoleCount(n, kMadeUpConsoles), 2 + 2);
    EXPECT_EQ(n.total(), 8);
    EXPECT_EQ(ConfirmExitText(n), lines({"Logged In, there are currently:", "1 QLT/Console ", "1 Logitek Console ",
                                         "4 Made-up Consoles ", "1 Automation Engine ", "1 Unknown Connection "}) +
                                      tail + "Scheduled Events Will Not Run!");
}

// The scan is bounded by the slot count and by the table, whichever ends first. A count of 1 hides
// the live slot 2, and a count of 500 must not lead to an index past the end of the table.
TEST(ConfirmExit, SlotsBeyondTheSlotCountOrTheTableAreNotRead) {
    TestContext t;
    ServerContext& ctx = t.ctx;
    addClient(ctx, 1, 120);
    addClient(ctx, 2, 120);
    ctx.model.ClientSlotCount = 1;  // slot 2 is past the count
    EXPECT_EQ(CountConnections(ctx).total(), 1);
    ctx.model.ClientSlotCount = 500;  // past the table: only the records there count
    EXPECT_EQ(CountConnections(ctx).total(), 2);
}

// --- label texts -------------------------------------------------------------

TEST(MainWindowLabels, TextsFollowTheSettings) {
    // SwitcherLinkIsIP picks the form of the link label: 1 shows the address, 0 the COM port and
    // its speed.
    Settings ip;
    ip.SwitcherLinkIsIP = 1;
    ip.SwitcherIPAddress = QStringLiteral("10.0.0.7");
    Settings serial;
    serial.SwitcherLinkIsIP = 0;
    serial.SerialPortNumber = 3;
    serial.BaudRate = QStringLiteral("38400");
    EXPECT_EQ(SwitcherLinkLabelText(ip), QStringLiteral("Router IP Activity [IP 10.0.0.7]"));
    EXPECT_EQ(SwitcherLinkLabelText(serial), QStringLiteral("Router Serial Activity [COM 3 - 38400 Baud]"));
    EXPECT_EQ(CommandHistoryLabelText(25), QStringLiteral("Command History - [25 Items]"));
    // The text does no range check: 70000 is above the highest TCP port, 65535, and is still
    // printed in full.
    EXPECT_EQ(ClientPortLabelText(70000), QStringLiteral("Processing TCP/IP Message [Port 70000]"));
    EXPECT_EQ(ClientPortToolTip(1250), QStringLiteral("Listening for message on Port 1250"));
}

// --- lamp timers -------------------------------------------------------------

TEST(ActivityLamps, EachTickTurnsOffOnlyItsOwnPairAndStopsItsTimer) {
    TestContext t;
    LampRecorder view;
    t.ctx.view = &view;
    ActivityLamps lamps(t.ctx);
    EXPECT_TRUE(lamps.clientTimer().isActive());  // running as loaded
    EXPECT_TRUE(lamps.switcherTimer().isActive());

    // Both pairs are lit, so a tick that cleared the wrong pair would show.
    for (auto l : {ServerView::ClientSendLamp, ServerView::ClientReceiveLamp, ServerView::SwitcherSendLamp,
                   ServerView::SwitcherReceiveLamp})
        lamps.light(l);
    EXPECT_TRUE(lamps.isLit(ServerView::ClientSendLamp));
    EXPECT_TRUE(lamps.isLit(ServerView::SwitcherReceiveLamp));

    // Drops what was recorded while the lamps were lit, so the two entries counted below come from
    // this tick alone.
    view.shown.clear();
    lamps.tmrLed_Timer();
    EXPECT_FALSE(lamps.isLit(ServerView::ClientSendLamp));
    EXPECT_FALSE(lamps.isLit(ServerView::ClientReceiveLamp));
    EXPECT_TRUE(lamps.isLit(ServerView::SwitcherSendLamp));
    EXPECT_TRUE(lamps.isLit(ServerView::SwitcherReceiveLamp));
    EXPECT_FALSE(lamps.clientTimer().isActive());
    EXPECT_TRUE(lamps.switcherTimer().isActive());
    // An ASSERT, because the next line indexes the vector.
    ASSERT_EQ(view.shown.size(), 2u);
    EXPECT_FALSE(view.shown[0].second);

    lamps.tmrLed2_Timer();
    EXPECT_FALSE(lamps.isLit(ServerView::SwitcherSendLamp));
    EXPECT_FALSE(lamps.isLit(ServerView::SwitcherReceiveLamp));
    EXPECT_FALSE(lamps.switcherTimer().isActive());

    // A new activity starts the timer again.
    lamps.light(ServerView::ClientReceiveLamp);
    EXPECT_TRUE(lamps.clientTimer().isActive());
    // The recorder is destroyed before the context, so the context must stop pointing at it first.
    t.ctx.view = nullptr;
}

TEST(ActivityLamps, SwitcherTickSendsTheDeferredRequestOnce) {
    TestContext t;
    ActivityLamps lamps(t.ctx);  // no view: runs headless
    std::vector<quint32> sent;
    // The sender keeps a reference to sent, so sent has to live as long as ticks can happen.
    lamps.setDeferredRequestSender([&](quint32 mask) { sent.push_back(mask); });

    lamps.tmrLed2_Timer();  // nothing deferred
    lamps.tmrLed_Timer();
    EXPECT_TRUE(sent.empty());

    // A non-zero mask is a waiting request. It stays in the model until a switcher tick takes it,
    // so the client tick below must leave it alone.
    t.ctx.model.DeferredRequestMask = 0x10000;
    lamps.tmrLed_Timer();  // the client timer never sends it
    EXPECT_TRUE(sent.empty());
    RestartSwitcherLampTimer(t.ctx);  // no-op without ctx.lamps
    t.ctx.lamps = &lamps;
    // With the lamps registered, the same call now reaches the timer. The request waits for the
    // next switcher tick and no lamp has to be lit for it.
    RestartSwitcherLampTimer(t.ctx);
    EXPECT_TRUE(lamps.switcherTimer().isActive());
    EXPECT_FALSE(lamps.isLit(ServerView::SwitcherSendLamp));  // restarting lights nothing
    // Two ticks but one send: the first passes the mask on and clears it, so the second finds
    // zero.
    lamps.tmrLed2_Timer();
    lamps.tmrLed2_Timer();
    EXPECT_EQ(sent, std::vector<quint32>{0x10000});
    EXPECT_EQ(t.ctx.model.DeferredRequestMask, 0u);

    // Unwired, the mask is still cleared rather than left to fire forever.
    lamps.setDeferredRequestSender({});
    t.ctx.model.DeferredRequestMask = 0x10000;
    lamps.tmrLed2_Timer();
    EXPECT_EQ(t.ctx.model.DeferredRequestMask, 0u);
    // lamps is a local and dies before the context, so its pointer is taken out here.
    t.ctx.lamps = nullptr;
}

TEST(ActivityLamps, RealTimersTurnTheLampsOffAndSendTheRequest) {
    TestContext t;
    // With 5 ms both timers run out well inside the 3000 ms that waitFor allows.
    ActivityLamps lamps(t.ctx, /*offTimeMs=*/5);
    t.ctx.lamps = &lamps;
    std::vector<quint32> sent;
    lamps.setDeferredRequestSender([&](quint32 mask) { sent.push_back(mask); });
    // Set before the lamps are lit, so the mask is already waiting when the switcher timer fires.
    t.ctx.model.DeferredRequestMask = 0x10000;
    // ctx.lamps is set, so LightLamp goes to the timers, and this works without a view.
    LightLamp(t.ctx, ServerView::ClientReceiveLamp);
    LightLamp(t.ctx, ServerView::SwitcherReceiveLamp);
    EXPECT_TRUE(lamps.isLit(ServerView::ClientReceiveLamp));
    EXPECT_TRUE(waitFor(
        [&] { return !lamps.isLit(ServerView::ClientReceiveLamp) && !lamps.isLit(ServerView::SwitcherReceiveLamp); }));
    // The tick that turned the switcher lamp off has also sent the mask, and it was sent once.
    EXPECT_EQ(sent, std::vector<quint32>{0x10000});
    t.ctx.lamps = nullptr;
}

// Lighting a lit lamp has to restart the timer. If it kept running from the first activity, a
// client in steady traffic would see its lamp drop out in between.
TEST(ActivityLamps, AClientLampLitAgainStaysLitAFullOffTimeAfterTheLatestActivity) {
    TestContext t;
    constexpr int kOffMs = 200;
    ActivityLamps lamps(t.ctx, kOffMs);
    QElapsedTimer first;
    lamps.light(ServerView::ClientSendLamp);
    first.start();
    // With an off-time of 200 ms the lamp is lit again at 150 ms and looked at from 250 ms on. By
    // then the first off-time is over, but about 100 ms of the second have passed.
    waitFor([&] { return first.elapsed() >= kOffMs * 3 / 4; });
    lamps.light(ServerView::ClientSendLamp);
    QElapsedTimer latest;
    latest.start();
    // Past the off-time of the first activity, within that of the latest
    // (when the loop came back in time to look).
    waitFor([&] { return first.elapsed() >= kOffMs * 5 / 4; });
    // On a busy machine the loop may return late, when the lamp is rightly off. The check is
    // therefore made just while less than 180 ms have passed since the latest activity.
    if (latest.elapsed() < kOffMs * 9 / 10) {
        EXPECT_TRUE(lamps.isLit(ServerView::ClientSendLamp));
    }
    EXPECT_TRUE(waitFor([&] { return !lamps.isLit(ServerView::ClientSendLamp); }));
    // Qt's default coarse timers may fire up to 5 percent early, so the lower bound is 180 ms and
    // not the full 200.
    EXPECT_GE(latest.elapsed(), kOffMs * 9 / 10);
    EXPECT_FALSE(lamps.clientTimer().isActive());
}

TEST(ActivityLamps, LightLampFallsBackToTheViewOrDoesNothing) {
    TestContext t;
    LightLamp(t.ctx, ServerView::ClientSendLamp);  // neither timers nor view: nothing happens
    LampRecorder view;
    t.ctx.view = &view;
    // With a view but no timers the lamp goes to the view's lightLamp, once.
    LightLamp(t.ctx, ServerView::SwitcherSendLamp);
    EXPECT_EQ(view.lit, std::vector<ServerView::Lamp>{ServerView::SwitcherSendLamp});
    t.ctx.view = nullptr;
}

// --- the window ----------------------------------------------------------------

struct AnsweringBoxes : MessageBoxes {
    struct Call {
        QString text, title;
        Buttons buttons;
        Icon icon;
    };
    std::vector<Call> calls;
    int answer = Ok;
    std::function<void()> whileOpen;  // runs inside the box, as its own loop would
    int show(const QString& text, const QString& title, Buttons buttons, Icon icon, Answer) override {
        calls.push_back({text, title, buttons, icon});
        // Runs after the call was recorded, so a box opened from inside it would show up as a
        // further entry in calls.
        if (whileOpen) whileOpen();
        // Read after whileOpen, so the hook can still change the answer.
        return answer;
    }
};

class MainWindowTest : public ::testing::Test {
protected:
    // The boxes and settings are in place before the window is built. View and history can be set
    // just afterwards, since the window itself serves as both.
    MainWindowTest() {
        ctx().boxes = &boxes;
        // Under -2 the window carries no stay-on-top flag; -1 gives it one, which the modal dialog
        // test relies on.
        ctx().model.settings.WindowZOrder = -2;
        window = std::make_unique<MainWindow>(ctx(), actions());
        ctx().view = window.get();
        ctx().history = window.get();
    }
    // The window goes first, while the context and the boxes are still there. As it goes it takes
    // its own pointers for view, history and lamps out of the context, so just the boxes are left
    // to clear.
    ~MainWindowTest() override {
        window.reset();
        ctx().boxes = nullptr;
    }

    ServerContext& ctx() { return t.ctx; }
    template <class T>
    T* find(const char* name) {
        T* w = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QAction* action(const char* name) { return find<QAction>(name); }
    // Panels count from 1, as in setStatusPanel.
    QString panel(int n) { return find<QLabel>(qPrintable(QStringLiteral("StatusBar1Panel%1").arg(n)))->text(); }
    // A lit lamp reads 0x00FF00, an unlit one 0xE0E0E0.
    quint32 lampColor(const char* name) { return find<LampWidget>(name)->color(); }

    MainWindowActions actions() {
        MainWindowActions a;
        // The inner lambda copies what, because the argument of rec is gone by the time a menu
        // item is triggered.
        auto rec = [this](const char* what) { return [this, what] { called.push_back(QString::fromLatin1(what)); }; };
        a.enable = rec("enable");
        a.disconnectAllClients = rec("disconnectAllClients");
        a.listClients = rec("listClients");
        a.closeLockedSockets = rec("closeLockedSockets");
        a.saveDemoConfig = rec("saveDemoConfig");
        a.setup = rec("setup");
        a.infoRequest = rec("infoRequest");
        // Both password items share this action and differ in the tag, Panel or KVT, so the tag is
        // recorded with it.
        a.changePassword = [this](const QString& tag) { called.push_back(QStringLiteral("password ") + tag); };
        a.helpContents = rec("helpContents");
        a.about = rec("about");
        // Counted apart from called, because the exit tests check how often it ran.
        a.shutdown = [this] { ++shutdowns; };
        return a;
    }

    TestContext t;
    AnsweringBoxes boxes;
    std::vector<QString> called;
    int shutdowns = 0;
    // Declared after what its actions refer to, so even without the reset in the destructor it
    // would go before them.
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, ShowsItsPartsUnderTheirNamesWithTheStartTexts) {
    EXPECT_EQ(window->objectName(), QStringLiteral("frmMain"));
    auto* list = find<QTreeWidget>("lstCmdHistory");
    // An ASSERT, because the next line dereferences the list.
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->columnCount(), 2);
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Client Address"));
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Message Description"));

    auto* clear = find<QPushButton>("cmdClearList");
    EXPECT_EQ(clear->text(), QStringLiteral("&Clear"));
    EXPECT_EQ(clear->toolTip(), QStringLiteral("Clear Command History"));
    // The name has to belong to the window's own status bar and not to a second one.
    EXPECT_EQ(find<QStatusBar>("StatusBar1"), window->statusBar());
    EXPECT_EQ(find<QLabel>("lblStatus0")->text(), QStringLiteral("[Tx/Rx]"));
    EXPECT_EQ(find<QLabel>("lblCmdHistory")->text(), QStringLiteral("Command History - [25 Items]"));
    EXPECT_EQ(find<QLabel>("lblSerialStatus")->toolTip(), QStringLiteral("Not Connected"));
    EXPECT_EQ(find<QLabel>("lblRcvMsg")->text(), QStringLiteral("Processing TCP/IP Message [Port 1250]"));
    // Nothing has been lit yet, so the four lamps start in the off grey.
    for (const char* lamp : {"shpIPMsg0", "shpIPMsg1", "shpSerialStatus0", "shpSerialStatus1"})
        EXPECT_EQ(lampColor(lamp), 0xE0E0E0u) << lamp;
}

TEST_F(MainWindowTest, MenusHoldTheirItemsInOrderWithTheirCaptions) {
    // Turns a menu into one string per entry, a dash for a separator and name=caption otherwise,
    // so a single comparison covers order, names and captions.
    auto texts = [](QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->objectName() + "=" + a->text());
        return out;
    };
    auto* file = find<QMenu>("mnuFile");
    auto* help = find<QMenu>("mnuHelp");
    auto* tray = find<QMenu>("mnuSysTray");
    ASSERT_TRUE(file && help && tray);
    EXPECT_EQ(file->title(), QStringLiteral("&File"));
    // The demo item is listed although it is hidden at this point: actions() returns invisible
    // entries too.
    EXPECT_EQ(texts(file), (QStringList{"mnuEnable=&Disable", "mnuDisconnectAllClients=Disconnect All &Clients",
                                        "mnuList=&List Clients", "mnuCloseLockedSockets=Close Locked Sockets", "-",
                                        "mnuSaveDemo=Save Demo Configuration", "-", "mnuSetup=&Setup", "-",
                                        "mnuInfoRequest=Stat&us", "-", "mnuPanelPassword=Set &SoftPanel Password",
                                        "mnuChangePassword=Set &KVT Password", "-", "mnuExit=E&xit"}));
    EXPECT_EQ(help->title(), QStringLiteral("&Help"));
    EXPECT_EQ(texts(help), (QStringList{"mnuContents=Contents", "-", "mnuAbout=&About"}));
    EXPECT_EQ(tray->title(), QStringLiteral("&SysTray"));
    EXPECT_EQ(texts(tray),
              (QStringList{"mnuDisable=&Disable", "-", "mnuPopRestore=&Restore", "-", "mnuPopExit=E&xit"}));
    // The notification menu is a pop-up only.
    for (QAction* a : window->menuBar()->actions()) EXPECT_NE(a->menu(), tray);
    // The File and Help menus. A third entry would mean that the notification menu or another one
    // had been added to the bar.
    EXPECT_EQ(window->menuBar()->actions().size(), 2);
}

TEST_F(MainWindowTest, MenuItemsCallTheirActionsAndUnwiredOnesDoNothing) {
    // mnuEnable and mnuDisable are two entries to one action: the File menu and the notification
    // menu both switch the server over.
    const std::pair<const char*, const char*> items[] = {
        {"mnuEnable", "enable"},
        {"mnuDisable", "enable"},
        {"mnuDisconnectAllClients", "disconnectAllClients"},
        {"mnuList", "listClients"},
        {"mnuCloseLockedSockets", "closeLockedSockets"},
        {"mnuSaveDemo", "saveDemoConfig"},
        {"mnuSetup", "setup"},
        {"mnuInfoRequest", "infoRequest"},
        {"mnuPanelPassword", "password Panel"},
        {"mnuChangePassword", "password KVT"},
        {"mnuContents", "helpContents"},
        {"mnuAbout", "about"},
    };
    for (const auto& [item, expected] : items) {
        // Emptied before each item, so the comparison also catches an item that runs a second
        // action.
        called.clear();
        action(item)->trigger();
        EXPECT_EQ(called, std::vector<QString>{QString::fromLatin1(expected)}) << item;
    }
    // Replaces the whole set with empty actions. The items have to test an action before calling
    // it, since calling an empty std::function throws.
    window->setActions({});
    called.clear();
    for (const auto& [item, expected] : items) action(item)->trigger();
    EXPECT_TRUE(called.empty());
}

TEST_F(MainWindowTest, ModalDialogsOpenWithTheWindowOffTheTopLayer) {
    // The setting says where the window belongs after a dialog, and setWindowZOrder puts it there
    // now. Both are needed for the flag to come back.
    ctx().model.settings.WindowZOrder = -1;
    window->setWindowZOrder(-1);
    window->show();
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    std::vector<bool> onTopDuring;
    MainWindowActions a = actions();
    // Runs inside the action, at the moment a dialog would be open, and notes whether the window
    // would still cover it.
    auto probe = [&] { onTopDuring.push_back(bool(window->windowFlags() & Qt::WindowStaysOnTopHint)); };
    a.setup = probe;
    a.about = probe;
    a.changePassword = [&](const QString&) { probe(); };
    window->setActions(a);
    for (const char* item : {"mnuSetup", "mnuAbout", "mnuPanelPassword"}) {
        action(item)->trigger();
        EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint) << item;
        // Changing window flags hides a shown widget in Qt, so the window has to be shown again
        // after the layer is restored.
        EXPECT_TRUE(window->isVisible()) << item;
    }
    EXPECT_EQ(onTopDuring, (std::vector<bool>{false, false, false}));

    // A dialog that changes the setting leaves the window where it now says.
    a.setup = [&] { ctx().model.settings.WindowZOrder = -2; };
    window->setActions(a);
    action("mnuSetup")->trigger();
    EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
}

// Goes through the view interface one call at a time and reads the result from the named widget,
// as the operator would see it.
TEST_F(MainWindowTest, ViewCallsReachTheirWidgets) {
    window->setCaption(QStringLiteral("CVN Server Module - Tolvex Switcher"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("CVN Server Module - Tolvex Switcher"));

    window->setStatusPanel(1, QStringLiteral("Client Connections: 0003"));
    window->setStatusPanel(2, QStringLiteral("DEMO MODE"));
    window->setStatusPanel(3, QStringLiteral("Soft Panel Support: ON "));
    window->setStatusPanel(0, QStringLiteral("x"));  // panels are numbered from 1
    window->setStatusPanel(5, QStringLiteral("x"));
    EXPECT_EQ(panel(1), QStringLiteral("Client Connections: 0003"));
    EXPECT_EQ(panel(2), QStringLiteral("DEMO MODE"));
    EXPECT_EQ(panel(3), QStringLiteral("Soft Panel Support: ON "));
    // Panel 4 was not written. Its empty text shows that the writes to 0 and 5 did not end up in
    // it.
    EXPECT_EQ(panel(4), QString());

    window->setLabel(ServerView::SwitcherLinkLabel, QStringLiteral("Router IP Activity [IP 10.1.1.1]"));
    window->setLabelToolTip(ServerView::SwitcherLinkLabel, QStringLiteral("Connected"));
    window->setLabel(ServerView::CommandHistoryLabel, QStringLiteral("Command History - [40 Items]"));
    EXPECT_EQ(find<QLabel>("lblSerialStatus")->text(), QStringLiteral("Router IP Activity [IP 10.1.1.1]"));
    EXPECT_EQ(find<QLabel>("lblSerialStatus")->toolTip(), QStringLiteral("Connected"));
    EXPECT_EQ(find<QLabel>("lblCmdHistory")->text(), QStringLiteral("Command History - [40 Items]"));

    // The caption names what a click will do, so a disabled server offers &Enable. Both items have
    // to change together.
    window->setServerEnabled(false);
    EXPECT_EQ(action("mnuEnable")->text(), QStringLiteral("&Enable"));
    EXPECT_EQ(action("mnuDisable")->text(), QStringLiteral("&Enable"));
    window->setServerEnabled(true);
    EXPECT_EQ(action("mnuDisable")->text(), QStringLiteral("&Disable"));

    // The separator mnuSep8 follows the save item. If it stayed visible alone, two separators
    // would stand next to each other in the File menu.
    EXPECT_FALSE(action("mnuSaveDemo")->isVisible());
    EXPECT_FALSE(action("mnuSep8")->isVisible());
    window->setDemoMenuVisible(true);
    EXPECT_TRUE(action("mnuSaveDemo")->isVisible());
    EXPECT_TRUE(action("mnuSep8")->isVisible());

    // QIcon has no equality operator, so the cache keys are compared. Icon 1 is the normal one and
    // 2 the emergency one; the last check makes sure that they differ, or the two before it would
    // prove nothing.
    EXPECT_EQ(window->windowIcon().cacheKey(), window->imlIcons(1).cacheKey());
    window->setEmergencyIcon(true);
    EXPECT_EQ(window->windowIcon().cacheKey(), window->imlIcons(2).cacheKey());
    EXPECT_NE(window->imlIcons(1).cacheKey(), window->imlIcons(2).cacheKey());
}

TEST_F(MainWindowTest, DemoModeShowsTheSaveItemFromTheStart) {
    ctx().model.settings.DemoMode = true;
    // A window of its own, because the one in the fixture was built before DemoMode was set. It
    // gets no actions, as no item is triggered.
    MainWindow demo(ctx());
    EXPECT_TRUE(demo.findChild<QAction*>(QStringLiteral("mnuSaveDemo"))->isVisible());
}

TEST_F(MainWindowTest, LampsLightGreenAndGoGreyOnTheirTimersTick) {
    ASSERT_NE(ctx().lamps, nullptr);  // the window made the timers
    const std::pair<ServerView::Lamp, const char*> lamps[] = {
        {ServerView::ClientSendLamp, "shpIPMsg0"},
        {ServerView::ClientReceiveLamp, "shpIPMsg1"},
        {ServerView::SwitcherSendLamp, "shpSerialStatus0"},
        {ServerView::SwitcherReceiveLamp, "shpSerialStatus1"},
    };
    for (const auto& [lamp, name] : lamps) {
        // The lamp takes the full route: LightLamp finds the timers in the context, and they reach
        // the window through ctx.view.
        LightLamp(ctx(), lamp);
        EXPECT_EQ(lampColor(name), 0x00FF00u) << name;
    }
    // This tick belongs to the client pair, so the switcher lamp stays green until its own timer
    // runs out further down.
    ctx().lamps->tmrLed_Timer();
    EXPECT_EQ(lampColor("shpIPMsg0"), 0xE0E0E0u);
    EXPECT_EQ(lampColor("shpIPMsg1"), 0xE0E0E0u);
    EXPECT_EQ(lampColor("shpSerialStatus0"), 0x00FF00u);
    // Through the view too, and off again on the real timer.
    window->lightLamp(ServerView::ClientReceiveLamp);
    EXPECT_EQ(lampColor("shpIPMsg1"), 0x00FF00u);
    // Both lamps are waited for: the client lamp was lit a moment ago, the switcher lamp before
    // the direct tick.
    EXPECT_TRUE(
        waitFor([&] { return lampColor("shpIPMsg1") == 0xE0E0E0u && lampColor("shpSerialStatus0") == 0xE0E0E0u; }));
}

TEST_F(MainWindowTest, WindowUsesTimersThatStartUpMadeAndLeavesThemBehind) {
    window.reset();
    EXPECT_EQ(ctx().lamps, nullptr);  // the window's own timers went with it
    EXPECT_EQ(ctx().view, nullptr);
    EXPECT_EQ(ctx().history, nullptr);
    // Timers that exist before the window must be used as they are. The window may neither replace
    // them with its own nor take them out of the context when it goes.
    ActivityLamps lamps(ctx());
    ctx().lamps = &lamps;
    window = std::make_unique<MainWindow>(ctx(), actions());
    lamps.light(ServerView::SwitcherReceiveLamp);  // no view registered yet: nothing shown
    EXPECT_EQ(lampColor("shpSerialStatus1"), 0xE0E0E0u);
    // Constructing the window does not register it as the view; whoever creates it has to do so
    // before lamps can show.
    ctx().view = window.get();
    lamps.light(ServerView::SwitcherReceiveLamp);
    EXPECT_EQ(lampColor("shpSerialStatus1"), 0x00FF00u);
    window.reset();
    // The pointer has to survive the window, because the window did not make these timers. The
    // test then clears it, as lamps is a local.
    EXPECT_EQ(ctx().lamps, &lamps);
    ctx().lamps = nullptr;
}

TEST_F(MainWindowTest, HistoryKeepsTheNewestRowsInOrderAndClearEmptiesIt) {
    // The event-line writers' cap: one row out per row in once full.
    CommandHistory& history = *ctx().history;
    const int maxListSize = 25;
    for (int i = 1; i <= 30; ++i) {
        // Removing before appending keeps the list at 25 rows or fewer. Of 30 messages the first
        // five are pushed out, which leaves 6 to 30.
        if (history.rowCount() > maxListSize - 1) history.removeFirstRow();
        history.appendRow(QStringLiteral("127.0.0.1"), QStringLiteral("Message %1").arg(i));
    }
    auto* list = find<QTreeWidget>("lstCmdHistory");
    ASSERT_EQ(list->topLevelItemCount(), 25);
    EXPECT_EQ(history.rowCount(), 25);
    EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("Message 6"));
    EXPECT_EQ(list->topLevelItem(24)->text(0), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(list->topLevelItem(24)->text(1), QStringLiteral("Message 30"));

    // The cap is the writer's business: appended without a removal, this row becomes the 26th, at
    // index 25.
    history.appendRow(QString(), QStringLiteral("no address"));  // empty first column
    EXPECT_EQ(list->topLevelItem(25)->text(0), QString());

    window->show();
    // The button works on the same rows that history counts, so rowCount drops to 0 with it.
    find<QPushButton>("cmdClearList")->click();
    EXPECT_EQ(history.rowCount(), 0);
    history.removeFirstRow();  // nothing to remove: no harm
    EXPECT_EQ(history.rowCount(), 0);
}

TEST_F(MainWindowTest, ClosingWithNothingConnectedShutsDownWithoutAsking) {
    window->show();
    // ConfirmExitText is empty when nothing is connected, and then there is nothing to ask.
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(boxes.calls.empty());
    EXPECT_EQ(shutdowns, 1);
    window->close();  // a second close after the shutdown does not run it again
    EXPECT_EQ(shutdowns, 1);
}

TEST_F(MainWindowTest, EveryExitPathAsksWhileConnectedAndCancelKeepsRunning) {
    // One router-control client and two panels, types 130 and 131, which gives the "1" and "2"
    // lines checked below.
    addClient(ctx(), 1, 120);
    addClient(ctx(), 2, 130);
    addClient(ctx(), 3, 131);
    window->show();
    // Closing the window, the File menu and the notification menu have to end in the same
    // question; a path that skipped it would leave fewer than three calls.
    std::vector<std::function<void()>> paths = {
        [&] { window->close(); },
        [&] { action("mnuExit")->trigger(); },
        [&] { action("mnuPopExit")->trigger(); },
    };
    boxes.answer = MessageBoxes::Cancel;
    for (auto& exit : paths) exit();
    ASSERT_EQ(boxes.calls.size(), 3u);
    for (const auto& call : boxes.calls) {
        EXPECT_EQ(call.title, QStringLiteral(" Confirm Exit"));
        EXPECT_EQ(call.buttons, MessageBoxes::OkCancel);
        EXPECT_EQ(call.icon, MessageBoxes::Information);
        EXPECT_TRUE(call.text.startsWith(QStringLiteral("Logged In, there are currently:") + kCR +
                                         "1 Windows Kavinder" + kCR + "2 Soft Panels " + kCR));
    }
    EXPECT_EQ(shutdowns, 0);
    // Cancel has to stop the window from closing as well as the shutdown, or the server would run
    // on without its window.
    EXPECT_TRUE(window->isVisible());

    // The cancelled attempts must leave nothing behind that blocks a later exit.
    boxes.answer = MessageBoxes::Ok;
    action("mnuExit")->trigger();
    EXPECT_EQ(shutdowns, 1);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, ASecondExitWhileTheBoxIsOpenIsIgnored) {
    // Type 125 is an automation engine, so the text must end with the note on scheduled events.
    addClient(ctx(), 1, 125);
    window->show();
    // Exits again from inside the box, as its own event loop would allow. Without a guard the
    // second exit would open a box whose hook exits once more, and so on without end.
    boxes.whileOpen = [&] { action("mnuPopExit")->trigger(); };
    boxes.answer = MessageBoxes::Ok;
    action("mnuExit")->trigger();
    EXPECT_EQ(boxes.calls.size(), 1u);
    EXPECT_TRUE(boxes.calls[0].text.endsWith(QStringLiteral("Scheduled Events Will Not Run!")));
    // The outer exit still goes through with its Ok, and the ignored one adds no second shutdown.
    EXPECT_EQ(shutdowns, 1);
}

TEST_F(MainWindowTest, TerminationClosesWithoutTheBoxEvenWhileItIsOpen) {
    addClient(ctx(), 1, 120);
    window->show();
    // A client is connected, so an ordinary close would ask here.
    window->closeWithoutConfirmation();
    EXPECT_TRUE(boxes.calls.empty());
    EXPECT_EQ(shutdowns, 1);
    EXPECT_FALSE(window->isVisible());

    // A signal arriving while the operator looks at the box: the shutdown runs
    // then, once, whatever the box answers later.
    MainWindow second(ctx(), actions());
    // A second window is needed because the first has already shut down. Both count into
    // shutdowns, so the expected value goes from 1 to 2.
    second.show();
    // Cancel is the answer that would normally keep the server running, so it shows that the
    // shutdown already under way wins.
    boxes.answer = MessageBoxes::Cancel;
    boxes.whileOpen = [&] { second.closeWithoutConfirmation(); };
    second.close();
    EXPECT_EQ(shutdowns, 2);
    EXPECT_FALSE(second.isVisible());
}

TEST_F(MainWindowTest, MinimiseHidesTheWindowAndRestoreBringsItBackNormal) {
    window->setCaption(QStringLiteral("CVN Server Module - Tolvex Switcher"));
    window->show();
    window->showMinimized();
    // The window hides in answer to its change of state, which may need a turn of the event loop,
    // so this waits and does not look at once.
    EXPECT_TRUE(waitFor([&] { return !window->isVisible(); }));
    EXPECT_TRUE(window->inTray());
    if (QSystemTrayIcon* icon = window->trayIcon()) {  // where the desktop has a notification area
        EXPECT_TRUE(icon->isVisible());
        EXPECT_EQ(icon->toolTip(), window->windowTitle());
        // The icon offers the very menu object whose items the tests trigger, not a copy of it.
        EXPECT_EQ(icon->contextMenu(), window->sysTrayMenu());
    }

    // The menu item takes the same way back as restoreFromTray below.
    action("mnuPopRestore")->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(window->inTray());
    // The icon exists just while the window is in the tray; restoring removes it.
    EXPECT_EQ(window->trayIcon(), nullptr);

    // Started minimised: hidden at once, restored the same way.
    window->minimizeToTray();
    // No waiting here: minimizeToTray hides the window directly, without a change of state from
    // the desktop.
    EXPECT_FALSE(window->isVisible());
    window->restoreFromTray();
    EXPECT_TRUE(window->isVisible());
    // Going to the tray and back is not an exit, so the shutdown action has not run.
    EXPECT_EQ(shutdowns, 0);
}
