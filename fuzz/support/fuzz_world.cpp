#include "support/fuzz_world.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "clients/client_cdata.h"
#include "clients/client_panel_tables.h"
#include "clients/client_relays_optos.h"
#include "clients/info_request.h"
#include "demo/demo_mode.h"
#include "model/state_picture.h"
#include "server/startup.h"
#include "storage/quorrel.h"

namespace {

constexpr int kTypes[8] = {swTolvex, swMereth, swBrenfo, swSaldin, swPassThru, swTolvex, swTolvex, swMereth};
constexpr quint32 kEveryRequest = 0x0FFFFFFF;  // bits 0 to 27 of a request word

std::unique_ptr<QTemporaryDir>& ScratchDir() {
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

}  // namespace

WorldSetup WorldSetup::FromByte(uint8_t b) {
    WorldSetup s;
    s.switcherType = kTypes[b & 7];
    s.demoMode = (b & 0x08) != 0;
    s.stateComplete = (b & 0x10) != 0;
    s.clients = (b & 0x20) != 0;
    s.logDetails = (b & 0x40) != 0;
    s.flag = (b & 0x80) != 0;
    return s;
}

void FuzzClientOut::PanelButtonTemplates(const QByteArray& message, int client) {
    RecordingClientOut::PanelButtonTemplates(message, client);
    DecodePanelButtonTemplates(model, io, message, client);
}

void FuzzClientOut::SendCData() {
    RecordingClientOut::SendCData();
    SendClientCData(model, io);
}

void FuzzClientOut::PanelDisplayLists(const QByteArray& message, int client) {
    RecordingClientOut::PanelDisplayLists(message, client);
    DecodePanelDisplayLists(model, io, message, client);
}

void FuzzClientOut::PanelGroupData(const QByteArray& message, int client) {
    RecordingClientOut::PanelGroupData(message, client);
    DecodePanelGroupData(model, io, message, client);
}

void FuzzClientOut::RelayOptoTally(int kind, int number) {
    RecordingClientOut::RelayOptoTally(kind, number);
    SendClientRelayOptoTally(model, io, kind, number);
}

void FuzzClientOut::ServeRestoringClients(int code) {
    RecordingClientOut::ServeRestoringClients(code);
    ::ServeRestoringClients(model, io, code);
}

// The start-up of the server (server/startup.cpp) without its window,
// settings file and sockets.
FuzzWorld::FuzzWorld(const WorldSetup& s)
    : setup(s),
      clients(model, calls, io),
      io{log,
         clients,
         switcher,
         events,
         pacer,
         consoles,
         clock,
         &families.FamilyFor(s.switcherType),
         &families.SimulatorFamily()} {
    Settings& set = model.settings;
    SetStartValues(model, log);
    model.AppFolder = ScratchFolder();
    set.SwitcherType = static_cast<qint16>(s.switcherType);
    set.DemoMode = s.demoMode;
    set.SaveMsgFragments = s.logDetails;
    set.LogXpointChanges = s.logDetails;
    set.LogXpointDetails = s.logDetails;
    set.SoftPanelSupport = s.logDetails;
    io.family().SetupState(model);
    if (s.demoMode) StartDemoMode(model, io);
    LoadQuorrelData(model, log);
    if (s.stateComplete) {
        model.SwitcherLinkFlags[0] = 1;
        model.SwitcherTcpConnected = true;
        model.SwitcherDataReady = true;
        model.AwaitingSwitcherData = false;
    }
    if (s.clients) {
        const int kvt = AddClient(ctKVT, true);
        ClientInfo& c = model.ClientTable[static_cast<size_t>(kvt)];
        c.PendingMask1 = c.PendingMask2 = c.PendingMask3 = c.PendingMask4 = c.PendingMask5 = kEveryRequest;
        AddClient(ctSoftPanel, true);
        AddClient(ctQuorrelEx, true);
    }
}

int FuzzWorld::AddClient(int clientType, bool admitted) {
    const int slot = static_cast<int>(model.ClientTable.size());
    ClientInfo c;
    c.InUse = true;
    c.Admitted = admitted;
    c.ClientType = clientType;
    c.PeerAddress = QStringLiteral("10.0.0.%1").arg(slot);
    c.ConnectionSerial = 1;
    model.ClientTable.push_back(c);
    model.ClientSlotCount = slot;
    ++model.ClientsConnected;
    ++model.TotalConnections;
    return slot;
}

void FuzzWorld::DrainSwitcherBuffer() {
    for (int k = 0; k < kDrainCallLimit; ++k) {
        const qsizetype before = model.SwitcherRxBuffer.size();
        if (before == 0) return;
        io.family().DecodeSwitcherMessage(model, io, model.SwitcherRxBuffer);
        if (model.SwitcherRxBuffer.size() == before) return;
    }
}

void FuzzWorld::RunPaced(int rounds) {
    for (int k = 0; k < rounds && !pacer.pending.empty(); ++k) {
        clock.advance(pacer.pending.front().ms);
        pacer.run();
    }
}

const QString& ScratchFolder() {
    static const QString path = [] {
        auto& dir = ScratchDir();
        dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/cvn-fuzz-XXXXXX"));
        if (!dir->isValid()) std::abort();
        std::atexit([] { ScratchDir().reset(); });
        return dir->path() + QLatin1Char('/');
    }();
    return path;
}

void ClearScratchFolder() {
    QDir dir(ScratchFolder());
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        if (e.isDir() && !e.isSymLink())
            QDir(e.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(e.absoluteFilePath());
    }
}

void WriteScratchFile(const QString& name, std::span<const uint8_t> bytes) {
    const QString path = ScratchFolder() + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    if (f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
        static_cast<qint64>(bytes.size()))
        std::abort();
}

namespace {
void QuietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}
}  // namespace

void InitFuzzProcess(int* argc, char*** argv) {
    qInstallMessageHandler(QuietMessages);
    static QCoreApplication app(*argc, *argv);
    ScratchFolder();
}
