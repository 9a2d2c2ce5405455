#include "support/fuzz_world.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "demo/demo_mode.h"
#include "model/family/switcher_decoding.h"
#include "model/state_picture.h"
#include "server/startup.h"
#include "storage/quorrel.h"
#include "support/model_copy.h"

// The harnesses share the sanitizer build of the tests, whose vptr checks are
// built recoverable (CMakeLists.txt): every report stops the harness here,
// whatever the environment leaves out. UBSAN_OPTIONS still overrides single
// entries.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

constexpr quint32 kEveryRequest = 0x0FFFFFFF;  // bits 0 to 27 of a request word

std::unique_ptr<QTemporaryDir>& ScratchDir() {
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

}  // namespace

const std::vector<int>& FuzzedSwitcherTypes() {
    static const std::vector<int> types = [] {
        const FamilyRegistry registry;
        std::vector<int> out;
        for (const SwitcherTypeRow& row : registry.types().rows())
            if (row.readAs == row.code) out.push_back(row.code);
        return out;
    }();
    return types;
}

WorldSetup WorldSetup::FromByte(uint8_t b) {
    const std::vector<int>& types = FuzzedSwitcherTypes();
    WorldSetup s;
    s.switcherType = types[(b & 7u) % types.size()];
    s.demoMode = (b & 0x08) != 0;
    s.stateComplete = (b & 0x10) != 0;
    s.clients = (b & 0x20) != 0;
    s.logDetails = (b & 0x40) != 0;
    s.flag = (b & 0x80) != 0;
    return s;
}

uint8_t WorldSetup::ToByte() const {
    const std::vector<int>& types = FuzzedSwitcherTypes();
    const auto type = std::find(types.begin(), types.end(), switcherType);
    if (type == types.end()) {
        std::fprintf(stderr, "fuzz world: switcher type %d is not fuzzed\n", switcherType);
        std::abort();
    }
    return static_cast<uint8_t>((type - types.begin()) | (demoMode ? 0x08 : 0) | (stateComplete ? 0x10 : 0) |
                                (clients ? 0x20 : 0) | (logDetails ? 0x40 : 0) | (flag ? 0x80 : 0));
}

namespace {

// Admits a client in the next slot of the model's table and returns the slot.
int AdmitClient(Model& model, int clientType, bool admitted) {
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

// The start-up of the server (server/startup.cpp) without its window,
// settings file and sockets, in two parts: up to the reading of the program
// folder,
void StartUpBeforeFiles(Model& model, Ports& io, const WorldSetup& s) {
    Settings& set = model.settings;
    SetStartValues(model, io.log);
    model.AppFolder = ScratchFolder();
    set.SwitcherType = static_cast<qint16>(s.switcherType);
    set.DemoMode = s.demoMode;
    set.SaveMsgFragments = s.logDetails;
    set.LogXpointChanges = s.logDetails;
    set.LogXpointDetails = s.logDetails;
    set.SoftPanelSupport = s.logDetails;
    io.family().decoding().SetupState(model);
    // The demonstration start up to the files it reads: the same for every
    // input, so that one start serves them all.
    if (s.demoMode && !BeginDemoMode(model, io)) {
        std::fprintf(stderr, "fuzz world: the demonstration start failed before its files\n");
        std::abort();
    }
}

// and from there (demonstration mode from its files, the profile), with
// the state and the clients of the situation.
void StartUpFromFiles(Model& model, Ports& io, const WorldSetup& s) {
    if (s.demoMode) FinishDemoMode(model, io);
    LoadQuorrelData(model, io.log);
    if (s.stateComplete) {
        model.SwitcherLinkFlags[0] = 1;
        model.SwitcherTcpConnected = true;
        model.SwitcherDataReady = true;
        model.AwaitingSwitcherData = false;
    }
    if (s.clients) {
        const int kvt = AdmitClient(model, ctKVT, true);
        ClientInfo& c = model.ClientTable[static_cast<size_t>(kvt)];
        c.PendingMask = RequestWords(kEveryRequest, kEveryRequest, kEveryRequest, kEveryRequest, kEveryRequest);
        AdmitClient(model, ctSoftPanel, true);
        AdmitClient(model, ctQuorrelEx, true);
    }
}

}  // namespace

WorldPorts::WorldPorts(Model& model, int switcherType)
    : clients(model, calls, log),
      io{log,
         operatorOut,
         clients,
         clientSide,
         switcher,
         events,
         pacer,
         consoles,
         clock,
         &families.FamilyFor(switcherType),
         &families.SimulatorFamily()} {}

FuzzWorld::Input FuzzWorld::Start(const WorldSetup& setup) { return Begin(setup, Stage::Whole); }

FuzzWorld::Input FuzzWorld::StartBeforeFiles(const WorldSetup& setup) { return Begin(setup, Stage::BeforeFiles); }

void FuzzWorld::ReadProgramFolder() { StartUpFromFiles(model, io(), setup); }

FuzzWorld::Input FuzzWorld::Begin(const WorldSetup& setup, Stage stage) {
    // One world per situation (the flag left out: it is each harness's own)
    // and stage, so that a world's tables keep their shape from input to
    // input and its reset is one copy.
    static std::map<std::pair<WorldSetup, Stage>, std::unique_ptr<FuzzWorld>> worlds;
    WorldSetup key = setup;
    key.flag = false;
    std::unique_ptr<FuzzWorld>& world = worlds[{key, stage}];
    if (!world) world.reset(new FuzzWorld(key, stage));
    world->setup = setup;
    world->ports_.emplace(world->model, key.switcherType);
    return Input(*world);
}

// The start state is made by the real start-up, on a model and ports of its
// own, in the empty scratch folder (every input leaves it empty).
FuzzWorld::FuzzWorld(const WorldSetup& setup, Stage stage) {
    auto start = std::make_unique<Model>();
    {
        WorldPorts ports(*start, setup.switcherType);
        StartUpBeforeFiles(*start, ports.io, setup);
        if (stage == Stage::Whole) StartUpFromFiles(*start, ports.io, setup);
        // Nothing may wait at the start: a continuation or transfer would be
        // carried into the world bound to these ports.
        if (!ports.pacer.pending.empty() || start->transfers.Count() != 0) {
            std::fprintf(stderr, "fuzz world: start-up left work waiting\n");
            std::abort();
        }
    }
    // Nor may start-up leave files: they would have to be kept with the start.
    if (!QDir(ScratchFolder()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        std::fprintf(stderr, "fuzz world: start-up wrote to the program folder\n");
        std::abort();
    }
    start_ = std::move(start);
    CopyModel(model, *start_);
}

namespace {

// Whether each input's outcome is written (CVN_FUZZ_OUTCOMES set).
bool WritesOutcomes() {
    static const bool writes = qEnvironmentVariableIsSet("CVN_FUZZ_OUTCOMES");
    return writes;
}

// An input's outcome as one line on standard error, "outcome <digest>": a
// digest of what the ports recorded (when there are ports) and of what the
// scratch folder holds. The scratch folder's name, which differs from
// process to process, is left out. scripts/check-fuzz-replay.sh compares the
// outcomes of inputs run one after another with those of each run alone.
void RecordOutcome(const WorldPorts* ports) {
    if (!WritesOutcomes()) return;
    const QString folder = ScratchFolder();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const auto add = [&](const QString& text) {
        hash.addData(QString(text).replace(folder, QStringLiteral("<scratch>/")).toUtf8());
        hash.addData(QByteArrayView("\n"));
    };
    const auto addBytes = [&](int tag, const QByteArray& bytes) {
        add(QStringLiteral("%1 %2").arg(tag).arg(QString::fromLatin1(bytes.toHex())));
    };
    if (ports) {
        for (const QString& call : ports->calls) add(call);
        for (const auto& line : ports->log.ipEvents) add(line.address + QLatin1Char(' ') + line.text);
        for (const auto& line : ports->log.activity) add(line.address + QLatin1Char(' ') + line.text);
        for (const QString& line : ports->log.events) add(line);
        for (const auto& sent : ports->clients.sent) addBytes(sent.slot, sent.bytes);
        for (const QByteArray& sent : ports->clients.sentToAll) addBytes(-1, sent);
        for (int slot : ports->clients.disconnected) add(QStringLiteral("disconnect %1").arg(slot));
        for (const QByteArray& bytes : ports->switcher.written) addBytes(-2, bytes);
        for (const auto& w : ports->consoles.written) {
            add(QStringLiteral("console ") + QLatin1String(w.console->name));
            addBytes(w.slot, w.bytes);
        }
        add(QStringLiteral("waiting %1").arg(ports->pacer.pending.size()));
    }
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    files.sort();
    for (const QString& name : files) {
        QFile f(name);
        add(name);
        if (f.open(QIODevice::ReadOnly)) addBytes(-3, f.readAll());
    }
    std::fprintf(stderr, "outcome %s\n", hash.result().toHex().constData());
}

}  // namespace

// Everything an input may have changed goes back to the start: the ports
// with their records, clock, waiting continuations and families go (the
// next input gets new ones), the scratch folder is emptied and the model is
// copied from the kept start state. What the server keeps outside the model
// between calls (the frame cutters' buffers, say) is scratch space that
// every call fills before it reads it.
void FuzzWorld::Reset() {
    RecordOutcome(&*ports_);
    ports_.reset();
    ClearScratchFolder();
    CopyModel(model, *start_);
}

int FuzzWorld::AddClient(int clientType, bool admitted) { return AdmitClient(model, clientType, admitted); }

void FuzzWorld::DrainSwitcherBuffer() {
    for (int k = 0; k < kDrainCallLimit; ++k) {
        const qsizetype before = model.SwitcherRxBuffer.size();
        if (before == 0) return;
        io().family().decoding().DecodeSwitcherMessage(model, io(), model.SwitcherRxBuffer);
        if (model.SwitcherRxBuffer.size() == before) return;
    }
}

void FuzzWorld::RunPaced(int rounds) {
    RecordingPacer& pacer = ports_->pacer;
    for (int k = 0; k < rounds && !pacer.pending.empty(); ++k) {
        ports_->clock.advance(pacer.pending.front().ms);
        pacer.run();
    }
}

namespace {

struct Blanks {
    Model start;
    Model first;
    Model second;
};

Blanks& TheBlanks() {
    static Blanks blanks;
    return blanks;
}

}  // namespace

BlankModels::BlankModels() : first(TheBlanks().first), second(TheBlanks().second) {}

BlankModels::~BlankModels() {
    RecordOutcome(nullptr);
    ClearScratchFolder();
    CopyModel(first, TheBlanks().start);
    CopyModel(second, TheBlanks().start);
}

const QString& ScratchFolder() {
    static const QString path = [] {
        auto& dir = ScratchDir();
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
        dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/cvn-fuzz-XXXXXX"));
        if (!dir->isValid()) std::abort();
        std::atexit([] { ScratchDir().reset(); });
        return dir->path() + QLatin1Char('/');
    }();
    return path;
}

void ClearScratchFolder() {
    // An empty folder (most inputs leave it so) is removed and made again:
    // two calls, and nothing to list. Otherwise its entries go one by one,
    // through the C library: the allocations of Qt's listing cost more than
    // the files' own work.
    static const QByteArray path = QFile::encodeName(ScratchFolder());
    if (::rmdir(path.constData()) == 0) {
        if (::mkdir(path.constData(), 0700) != 0) std::abort();
        return;
    }
    DIR* dir = ::opendir(path.constData());
    if (!dir) std::abort();
    bool subfolders = false;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (::unlinkat(::dirfd(dir), e->d_name, 0) != 0) subfolders = true;
    }
    ::closedir(dir);
    if (!subfolders) return;
    QDir folder(ScratchFolder());
    const QFileInfoList entries =
        folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        if (e.isDir() && !e.isSymLink())
            QDir(e.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(e.absoluteFilePath());
    }
}

void WriteScratchFile(const QString& name, std::span<const uint8_t> bytes) {
    const QString path = ScratchFolder() + name;
    if (name.contains(QLatin1Char('/'))) QDir().mkpath(QFileInfo(path).absolutePath());
    // Written whole, without a buffer of Qt's.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) std::abort();
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0) std::abort();
}

namespace {
void QuietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}
}  // namespace

void InitFuzzProcess(int* argc, char*** argv) {
    qInstallMessageHandler(QuietMessages);
    static QCoreApplication app(*argc, *argv);
    ScratchFolder();
}
