#include "server/startup.h"

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/resource.h>

#include "model/family/switcher_decoding.h"
#include "server/connections.h"
#include "server/console_listeners.h"
#include "server/console_registry.h"
#include "server/decode_timers.h"
#include "server/poll_cycle.h"
#include "base/program_version.h"
#include "base/runtime_error.h"
#include "demo/demo_mode.h"
#include "storage/demo_config_file.h"
#include "server/server_context.h"
#include "server/server_view.h"
#include "server/shutdown.h"
#include "server/switcher_link.h"
#include "base/waits.h"
#include "server/help.h"
#include "server/notices.h"
#include "platform/headless_message_boxes.h"
#include "platform/message_boxes.h"
#include "platform/serial_port.h"
#include "platform/standard_error.h"
#include "storage/atomic_file.h"
#include "storage/file_write_watch.h"
#include "storage/quorrel.h"
#include "storage/settings.h"
#include "storage/show_files.h"
#include "storage/soft_panel_files.h"
#include "model/request_masks.h"  // DispatchInfoRequest
#include "model/state_picture.h"

namespace {

QString ThreeLines(const QString& a, const QString& b, const QString& c) {
    return a + QLatin1Char('\r') + b + QLatin1Char('\r') + c;
}

// Runs one stage of start-up; false when anything in it failed (with the
// runtime error's number in *failure, when one ended it). The stages that
// report with a box write no error-log line, so nothing is logged here.
template <class F>
bool RunStage(F&& body, int* failure = nullptr) {
    try {
        body();
        return true;
    } catch (const RuntimeError& e) {
        if (failure) *failure = e.number();
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

// A listener's port as the socket layer takes it: 16 bits. A value that
// does not fit fails the stage as an overflow, as a 16-bit port property
// would, instead of opening some other port.
quint16 ListenerPort(qint64 port) {
    if (port < 0 || port > 65535) RaiseRuntimeError(kErrOverflow);
    return static_cast<quint16>(port);
}

void ShowStartupBox(ServerContext& ctx, const QString& text, const QString& title) {
    NoteUnreadBox(ctx, text, title);
    if (ctx.boxes) ctx.boxes->show(text, title, MessageBoxes::OkOnly, MessageBoxes::Critical, MessageBoxes::Ok);
}

}  // namespace

QString OpenIPPortErrorText(qint64 port, int systemError) {
    const QString head = QStringLiteral("Error opening IP Port.  Port ") + QString::number(port);
    return ThreeLines(
        systemError == 0 || systemError == EADDRINUSE
            ? head + QStringLiteral(" may already be in use.")
            : head + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(systemError)) + QLatin1Char('.'),
        QStringLiteral("Please verify this IP Port is available and restart the Server Module"),
        QStringLiteral("or select another IP Port from the setup screen."));
}

QString OpenSerialPortErrorText(int serialPortNumber, const QString& reason) {
    const QString head = QStringLiteral("Error opening Serial Port.  Com ") + QString::number(serialPortNumber);
    return ThreeLines(reason.isEmpty() ? head + QStringLiteral(" may not exist or is already in use.")
                                       : head + QStringLiteral(": ") + reason + QLatin1Char('.'),
                      QStringLiteral("Please verify this port is available and restart the Server Module"),
                      QStringLiteral("or select another port from the setup screen."));
}

bool LoadSettingsAndShow(ServerContext& ctx) {
    const LoadedSettings loaded = LoadSettings(ctx.model, ctx.io.log, ctx.settingsFile, &ctx.settingsBaseline);
    ctx.BindFamily();
    const Settings& s = ctx.model.settings;
    if (ctx.view) {
        ctx.view->setStatusPanel(3, s.SoftPanelSupport ? QStringLiteral("Soft Panel Support: ON ")
                                                       : QStringLiteral("Soft Panel Support: OFF "));
        ctx.view->setStatusPanel(2, s.DemoMode         ? QStringLiteral("DEMO MODE")
                                    : s.LogFileEnabled ? QStringLiteral("Log File: ON")
                                                       : QStringLiteral("Log File: OFF"));
    }
    LabelMainWindow(ctx, loaded.typeRead);
    // A settings file that is not there, or that this user may not read,
    // leaves the server on the defaults (a port, a serial device nobody
    // chose): standard error says so once, naming the file (the error log
    // has its own line for a file that cannot be read).
    const QString path = ctx.model.AppFolder + QString::fromLatin1(kSettingsFileName);
    if (!loaded.fileFound)
        WriteStandardErrorLine(ctx.standardError, path + QStringLiteral(" not found: the server runs on the default "
                                                                        "settings and writes the file when it stops"));
    else if (!loaded.unreadableReason.isEmpty())
        WriteStandardErrorLine(ctx.standardError, QStringLiteral("cannot read ") + path + QStringLiteral(": ") +
                                                      loaded.unreadableReason +
                                                      QStringLiteral(": the server runs on the default settings and "
                                                                     "leaves the file as it is"));
    for (const QString& note : loaded.valueNotes + loaded.nulValues)
        WriteNoticeLine(ctx, QString::fromLatin1(kSettingsFileName), note);
    if (loaded.typeReplaced) {
        const QString text = QStringLiteral("This product does not support the selected switcher at this time.");
        const QString title = QStringLiteral("Swithcer Type Error");
        NoteUnreadBox(ctx, text, title);
        if (ctx.boxes) ctx.boxes->show(text, title, MessageBoxes::OkOnly);
    }
    return loaded.complete;
}

namespace {

// "Title", "Title and Bind Address", "Title, TCP/IP Port and Bind Address".
QString KeyList(const QStringList& keys) {
    QString text;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (i > 0) text += i + 1 == keys.size() ? QStringLiteral(" and ") : QStringLiteral(", ");
        text += keys[i];
    }
    return text;
}

}  // namespace

bool SaveSettingsAndTell(ServerContext& ctx) {
    SettingsSaved saved;
    const bool written =
        SaveSettings(ctx.model, ctx.io.log, ctx.settingsFile, &ctx.fileWrites, &ctx.settingsBaseline, &saved);
    const QString file = QString::fromLatin1(kSettingsFileName);
    if (!saved.accessNote.isEmpty()) WriteNoticeLine(ctx, file, saved.accessNote);
    const SettingsFileBaseline& baseline = ctx.settingsBaseline;
    if (!baseline.kept.isEmpty())
        WriteNoticeLine(ctx, file,
                        QStringLiteral("changed in the file while the server ran, kept as the file has them: ") +
                            KeyList(baseline.kept));
    if (!baseline.writtenBack.isEmpty())
        WriteNoticeLine(ctx, file,
                        QStringLiteral("removed from the file while the server ran, written back as the server has "
                                       "them: ") +
                            KeyList(baseline.writtenBack));
    if (baseline.writtenAnew)
        WriteNoticeLine(ctx, file,
                        QStringLiteral("removed while the server ran: written anew with the server's settings"));
    return written;
}

StartupHooks DefaultStartupHooks() {
    StartupHooks hooks;
    hooks.startDemoMode = [](ServerContext& ctx) { StartDemoMode(ctx.model, ctx.io); };
    hooks.saveDemoConfig = [](ServerContext& ctx) { SaveDemoConfig(ctx.model, ctx.io.log); };
    return hooks;
}

void RemoveLeftoversOfInterruptedWrites(const Model& model) {
    // Every file the server replaces whole: the settings, the multi-panel
    // profile, the demonstration configuration and the show files.
    RemoveAtomicWriteLeftovers(model.AppFolder, [](const QString& name) {
        return name == QLatin1String(kSettingsFileName) || name == QLatin1String(kQuorrelFileName) ||
               name == QLatin1String(kDemoConfigFileName);
    });
    RemoveAtomicWriteLeftovers(ShowFolder(model.AppFolder), IsShowFileName);
}

void SetStartValues(Model& model, ErrorSink& log) {
    Settings& s = model.settings;
    StatePicture& st = model.state;
    model.BetaBuild = kProgramVersionText.contains(QLatin1Char('a'));
    model.SwitcherDataReady = false;
    s.MaxListSize = 25;
    s.WindowZOrder = -1;
    model.SwitcherLinkFlags = {0, 0, 0};
    model.requests.RequestCountdown = 0;
    model.AwaitingSwitcherData = true;
    model.SoftPanelChangeCounter = 0;
    s.PacketSize = 16383;
    st.SalvoEventTable.assign(1, SalvoEvent{});
    st.SalvoLabels.assign(1, QString());
    st.SalvoSortOrder.assign(1, 0);
    st.SalvoEventUpload.assign(2, SalvoEvent{});
    SizeFrameTable(model, log, 1);
}

void InitServer(ServerContext& ctx, const StartupHooks& hooks) {
    Settings& s = ctx.model.settings;

    SetStartValues(ctx.model, ctx.io.log);
    for (ConsolePortEntry& row : ctx.consoleProtocols.entries()) row.protocol->SetStartValues(ctx.model);
    if (ctx.view) {
        ctx.view->showLamp(ServerView::SwitcherSendLamp, false);
        ctx.view->showLamp(ServerView::SwitcherReceiveLamp, false);
    }
    ctx.model.ServerEnabled = true;
    if (ctx.model.AppFolder.isEmpty()) ctx.model.AppFolder = QCoreApplication::applicationDirPath();
    if (!ctx.model.AppFolder.endsWith(QLatin1Char('/'))) ctx.model.AppFolder += QLatin1Char('/');

    RemoveLeftoversOfInterruptedWrites(ctx.model);

    // The switcher's state is not ready; a missing file is not created.
    ResetSoftPanelStatus(ctx.model, false);

    LoadSettingsAndShow(ctx);

    // Pass-through keeps no state picture.
    ctx.io.family().decoding().SetupState(ctx.model);

    if (s.DemoMode && hooks.startDemoMode) hooks.startDemoMode(ctx);
    if (ctx.view) ctx.view->setDemoMenuVisible(s.DemoMode);

    if (ctx.view) {
        ctx.view->setLabel(ServerView::CommandHistoryLabel, CommandHistoryLabelText(s.MaxListSize));
        ctx.view->setLabel(ServerView::SwitcherLinkLabel, SwitcherLinkLabelText(s));
        ctx.view->setLabelToolTip(ServerView::SwitcherLinkLabel, QStringLiteral("Not Connected"));
        ctx.view->setLabel(ServerView::ClientPortLabel, ClientPortLabelText(s.ClientPort));
        ctx.view->setLabelToolTip(ServerView::ClientPortLabel, ClientPortToolTip(s.ClientPort));
        ctx.view->setWindowZOrder(s.WindowZOrder);
    }

    s.ClientPort = ClientPortInUse(s.ClientPort);

    LoadQuorrelData(ctx.model, ctx.io.log);
}

void RaiseOpenFileLimit(ServerContext& ctx, const Connections& connections) {
    const qint64 needed = qint64{connections.maxClientSlots} +
                          qint64{connections.maxConsoleSlots} * ctx.consoleProtocols.size() +
                          kDescriptorsBesideConnections;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= static_cast<rlim_t>(needed)) return;
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(needed)
                                                      : std::min(limit.rlim_max, static_cast<rlim_t>(needed));
    ::setrlimit(RLIMIT_NOFILE, &raised);
}

namespace {

// The descriptors in use below the limit: a connection the server accepts
// takes a free number below it.
qint64 DescriptorsInUse(rlim_t limit) {
    qint64 used = 0;
    for (rlim_t fd = 0; fd < limit; ++fd)
        if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++used;
    return used;
}

// What a listener holds: its socket and its spare descriptor.
constexpr int kListenerDescriptors = 2;
// A serial link holds its device and the device's lock file; a TCP link
// its socket.
constexpr int kSerialLinkDescriptors = 2;
constexpr int kTcpLinkDescriptors = 1;
// The file being written while the server runs (the settings, a soft-panel
// file, a show): one at a time.
constexpr int kFilesBeingWritten = 1;

}  // namespace

int TellClientsServed(ServerContext& ctx, const Connections& connections) {
    const int clientSlots = connections.maxClientSlots;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return clientSlots;
    const Settings& s = ctx.model.settings;
    // What the server opens later beside its client connections.
    qint64 later = kFilesBeingWritten + ctx.logFiles.ClosedFiles();
    for (int row = 0; row < ctx.consoleProtocols.size(); ++row) {
        if (!(s.*ctx.consoleProtocols.entry(row).info->enabled)) continue;
        later += connections.maxConsoleSlots;
        if (!connections.isListening(Connections::ConsolePort(row))) later += kListenerDescriptors;
    }
    if (!s.DemoMode) later += s.SwitcherLinkIsIP == 1 ? kTcpLinkDescriptors : kSerialLinkDescriptors;
    const qint64 available = static_cast<qint64>(limit.rlim_cur) - DescriptorsInUse(limit.rlim_cur) - later;
    const int served = static_cast<int>(std::clamp<qint64>(available, 0, clientSlots));
    if (served < clientSlots) {
        const QString location = QStringLiteral("Open File Limit");
        const QString text = QString::number(limit.rlim_cur) + QStringLiteral(" descriptors: ") +
                             QString::number(served) + QStringLiteral(" of ") + QString::number(clientSlots) +
                             QStringLiteral(" clients can be served");
        ctx.io.log.WriteErrorLog(text, 0, location);
        WriteStandardErrorLine(ctx.standardError, location + QStringLiteral(": ") + text);
    }
    return served;
}

int HeadlessExitStatus(StartupResult result) {
    return result == StartupResult::ClientPortFailed ? kExitClientPortUnavailable : 0;
}

StartupResult Form_Load(ServerContext& ctx, Connections& connections, SwitcherLink& switcherLink, PollCycle& pollCycle,
                        const StartupHooks& hooks) {
    // The window's timers run from its loading on: the poll timer and the
    // lamp timers (running since they were made); decode turns run when data
    // arrives.
    pollCycle.start();

    // Stage 1.
    if (!trap(ctx.io.log, QStringLiteral("Form Load Error"), QStringLiteral("Serial/IP Error"),
              [&] { InitServer(ctx, hooks); }))
        return StartupResult::ServerStateFailed;
    RaiseOpenFileLimit(ctx, connections);

    Settings& s = ctx.model.settings;

    // Stage 2: the client port.
    if (!RunStage([&] {
            connections.listen(Connections::ClientPort, ListenerPort(s.ClientPort));
            ctx.model.ClientSlotCount = 0;
            ctx.model.ClientsConnected = 0;
        })) {
        ShowStartupBox(ctx, OpenIPPortErrorText(s.ClientPort, connections.listenError(Connections::ClientPort)),
                       kIPErrorTitle);
        return StartupResult::ClientPortFailed;
    }

    // Stage 3: the console ports and the serial buffers. Every enabled port
    // is tried, so that each one another program holds is told and tried
    // again (server/console_listeners.h); the box names the first that could
    // not be opened.
    int failedRow = -1;
    const bool consolesOpened = RunStage([&] {
        for (int row = 0; row < ctx.consoleProtocols.size(); ++row) {
            const ConsolePortInfo& info = *ctx.consoleProtocols.entry(row).info;
            const Connections::Port port = Connections::ConsolePort(row);
            ctx.model.*info.slotCount = 0;
            ctx.model.*info.connected = 0;
            if (!(s.*info.enabled)) {
                connections.closeListener(port);
                continue;
            }
            try {
                ListenConsolePort(ctx, row, ListenerPort(s.*info.portNumber));
            } catch (const RuntimeError&) {
                if (failedRow < 0) failedRow = row;
            }
        }
        // The settings text ("<baud>,n,8,1") is given to the port when it
        // opens (stage 4), so a bad baud rate fails there, as a serial
        // error, and only on a serial link.
        switcherLink.MSComm1().setBufferSizes(kSwitcherSerialBufferBytes, kSwitcherSerialBufferBytes);
    });
    TellClientsServed(ctx, connections);
    if (!consolesOpened || failedRow >= 0) {
        const int row = failedRow >= 0 ? failedRow : 0;
        // Headless, the port's outage line (server/console_listeners.h)
        // already said it, with the system's reason: the box would say it
        // twice.
        if (failedRow >= 0 && ctx.headless) return StartupResult::ConsolePortsFailed;
        ShowStartupBox(ctx,
                       OpenIPPortErrorText(s.*ctx.consoleProtocols.entry(row).info->portNumber,
                                           failedRow >= 0 ? connections.listenError(Connections::ConsolePort(row)) : 0),
                       kIPErrorTitle);
        return StartupResult::ConsolePortsFailed;
    }

    // Stage 4: the switcher link; demonstration mode has none. The switcher
    // socket takes its bind address when the connection is started.
    if (!s.DemoMode) {
        int failure = 0;
        if (!RunStage(
                [&] {
                    if (s.SwitcherLinkIsIP == 0 && !SwitcherSerialPortOpen(ctx)) OpenSwitcherSerialPort(ctx);
                    if (s.SwitcherLinkIsIP == 1) ConnectSwitcher(ctx);
                },
                &failure)) {
            // The box's sentence covers a device that is missing or taken;
            // any other reason the system gave is named.
            const bool covered = failure == kErrFileNotFound || failure == kErrFileAlreadyOpen;
            ShowStartupBox(ctx,
                           OpenSerialPortErrorText(s.SerialPortNumber,
                                                   covered ? QString() : switcherLink.MSComm1().openErrorText()),
                           kSerialErrorTitle);
            return StartupResult::SwitcherLinkFailed;
        }
    }

    if (s.StartInTaskBar && ctx.view) ctx.view->minimizeToTray();
    return StartupResult::Complete;
}

// ---------------------------------------------------------------------------

ServerModule::ServerModule(ServerContext& ctx, StartupHooks hooks, QObject* parent)
    : QObject(parent), ctx_(ctx), hooks_(std::move(hooks)) {
    auto headless = std::make_unique<HeadlessMessageBoxes>(nullptr, ctx_.clock);
    headless_ = headless.get();
    boxes_ = std::move(headless);
    ctx_.boxes = boxes_.get();

    lamps_ = std::make_unique<ActivityLamps>(ctx_);
    lamps_->setDeferredRequestSender([this](quint32 mask1) {
        DispatchInfoRequest(ctx_.model, ctx_.io, RequestWords(mask1, 0, 0, 0, 0), 0x3FFF, 0);
    });
    ctx_.lamps = lamps_.get();

    connections_ = std::make_unique<Connections>(ctx_);
    decodeTimers_ = std::make_unique<DecodeTimers>(ctx_);
    switcherLink_ = std::make_unique<SwitcherLink>(ctx_);
    pollCycle_ = std::make_unique<PollCycle>(ctx_);
    ctx_.connections = connections_.get();
    ctx_.decodeTimers = decodeTimers_.get();
    ctx_.switcherLinkWriter = switcherLink_.get();
    ctx_.switcherLink = switcherLink_.get();
    ctx_.pollCycle = pollCycle_.get();
}

ServerModule::~ServerModule() {
    // Out of the context first: a part being destroyed (its sockets closing)
    // reaches none of the others.
    ctx_.pollCycle = nullptr;
    ctx_.switcherLinkWriter = nullptr;
    ctx_.switcherLink = nullptr;
    ctx_.decodeTimers = nullptr;
    ctx_.connections = nullptr;
    if (ctx_.lamps == lamps_.get()) ctx_.lamps = nullptr;
    if (ctx_.boxes == boxes_.get()) ctx_.boxes = nullptr;
    pollCycle_.reset();
    switcherLink_.reset();
    decodeTimers_.reset();
    connections_.reset();
    lamps_.reset();
}

void ServerModule::setMessageBoxes(std::unique_ptr<MessageBoxes> boxes) {
    if (ctx_.boxes == boxes_.get()) ctx_.boxes = nullptr;
    boxes_ = std::move(boxes);
    headless_ = nullptr;
    ctx_.boxes = boxes_.get();
}

MainWindowActions ServerModule::actions() {
    MainWindowActions a;
    a.enable = [this] { Enable(ctx_); };
    a.disconnectAllClients = [this] { connections_->mnuDisconnectAllClients_Click(); };
    a.closeLockedSockets = [this] { connections_->mnuCloseLockedSockets_Click(); };
    a.saveDemoConfig = [this] {
        if (hooks_.saveDemoConfig) hooks_.saveDemoConfig(ctx_);
    };
    a.helpContents = [this] { OpenHelpTopic(ctx_, kHelpContentsTopic); };
    a.shutdown = [this] { shutdown(); };
    // listClients, setup, infoRequest, changePassword and about open the
    // operator dialogs, whose widgets the program adds
    // (ui/operator_dialogs.h).
    return a;
}

StartupResult ServerModule::start() { return Form_Load(ctx_, *connections_, *switcherLink_, *pollCycle_, hooks_); }

void ServerModule::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    Form_Unload(ctx_);
    // The window's timers end with it: nothing is polled, decoded or
    // requested after "Server Module Exit".
    pollCycle_->stop();
    decodeTimers_->stopAll();
    lamps_->setDeferredRequestSender({});
    emit finished();
}
