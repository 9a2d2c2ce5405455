#include "storage/demo_config_file.h"

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <utility>
#include <vector>

#include "base/runtime_error.h"
#include "model/model.h"
#include "model/demo_system.h"
#include "storage/atomic_file.h"
#include "storage/logs.h"
#include "model/state_picture.h"

namespace {

const QString kSaveError = QStringLiteral("Error Saving Demo Configuration");
// Loading reports under the same location text as saving: readers of the
// error log know the demonstration file's lines by it.
const QString kLoadError = kSaveError;

constexpr int kDeviceBytes = 58;
constexpr int kPortBytes = 6 + kAddressesPerPort * kDeviceBytes;
constexpr int kSlotBytes = 16 + kPortsPerSlot * kPortBytes;
constexpr int kFrameBytes = 2 + kSlotsPerFrame * kSlotBytes;
constexpr int kConsoleBytes = 2 * (kDemoConfigConsoleWords + kDemoConfigConsoleBytes);
// The longest file the layout allows: every frame, slot, port and address
// record present. Nothing beyond it is ever read.
constexpr qint64 kLongestFile = 6 + kFrameTableSize * kFrameBytes + 4 + kDemoConfigConsoles * kConsoleBytes;

// ---- Field order of the file, shared by the writer and the reader ----
// Each visitor hands the record's saved fields, in file order, to field();
// the record may be const (writing) or not (reading).

template <class Slot, class F>
void VisitSlotFields(Slot& s, F&& field) {
    field(s.CardType);
    field(s.State);
    field(s.Status);
    field(s.FirstInput);
    field(s.FirstOutput);
    field(s.FirstOpto);
    field(s.FirstRelay);
    field(s.PortCount);
}

template <class Port, class F>
void VisitPortFields(Port& p, F&& field) {
    field(p.PortType);
    field(p.State);
    field(p.AddressCount);
}

template <class Device, class F>
void VisitDeviceFields(Device& d, F&& field) {
    field(d.DeviceType);
    field(d.Input);
    field(d.Output);
    field(d.Opto);
    field(d.Relay);
    field(d.InputDisplayList);
    field(d.OutputDisplayList);
    field(d.Template);
    field(d.SupplementalType);
    field(d.DeviceLocation);
    field(d.Console);
    field(d.DeviceId1);
    field(d.DeviceId2);
    field(d.Aux1);
    field(d.Aux2);
    field(d.Aux3);
    field(d.Aux4);
    field(d.Aux5);
    field(d.Aux6);
    field(d.Aux7);
    field(d.Aux8);
    field(d.SupplementalInput);
    field(d.SupplementalValue);  // the one 32-bit value
    field(d.MixMinusOnLine);
    field(d.MixMinusOffline);
    field(d.ExtraByte1);
    field(d.ExtraByte2);
    field(d.KeyCount);
}

// The console record in file order: the second word first and the cue and
// headphone channels in the order of the console configuration message.
template <class Console, class F>
void VisitConsoleFields(Console& c, F&& field) {
    field(c.ConsoleWord);
    field(c.OperationOptions);
    field(c.ConsoleLocation);
    field(c.Mic);
    field(c.Speakers);
    field(c.TBSource);
    field(c.TBBusLocation);
    field(c.CueSource);
    field(c.CueBus);
    field(c.CueSpeaker);
    field(c.HPSource);
    field(c.HPOut);
    field(c.HPBus);
    for (auto& meter : c.Meters) field(meter);
    field(c.TimerStart);
    field(c.TimerStop);
    field(c.TimerHold);
    field(c.TimerReset);
    field(c.TimerExtStart);
    field(c.AuxInt1);
    field(c.AuxInt2);
    field(c.AuxInt3);
    field(c.AuxInt4);
    field(c.DimValue);
    field(c.SourceOption);
    field(c.AuxByte2);
    field(c.AuxByte3);
    field(c.AuxByte4);
}

// Counts the bytes a SavWriter would write, so that the file is built in
// storage of its exact size.
class SavSizer {
public:
    void operator()(const qint16&) { bytes_ += 2; }
    void operator()(const quint8&) { bytes_ += 2; }
    void operator()(const qint32&) { bytes_ += 4; }
    void put16(int) { bytes_ += 2; }
    qsizetype bytes() const { return bytes_; }

private:
    qsizetype bytes_ = 0;
};

// Writes into storage of the size the sizer counted.
class SavWriter {
public:
    explicit SavWriter(qsizetype bytes) : out_(bytes, Qt::Uninitialized), next_(out_.data()) {}
    void operator()(const qint16& v) { put16(v); }
    void operator()(const quint8& v) { put16(v); }
    void operator()(const qint32& v) {
        qToLittleEndian<qint32>(v, next_);
        next_ += 4;
    }
    void put16(int v) {
        qToLittleEndian<qint16>(static_cast<qint16>(v), next_);
        next_ += 2;
    }
    QByteArray take() { return std::move(out_); }

private:
    QByteArray out_;
    char* next_;
};

// Sequential reader over the file's bytes. Reading past the end raises
// "Subscript out of range", as reading past the end of a message does; a
// byte field outside 0 to 255 raises "Overflow".
class SavReader {
public:
    explicit SavReader(const QByteArray& data) : data_(data) {}

    int i16() {
        need(2);
        const auto v = qFromLittleEndian<qint16>(data_.constData() + pos_);
        pos_ += 2;
        return v;
    }
    // A count or byte field: 0 to 255.
    quint8 byte() {
        const int v = i16();
        if (v < 0 || v > 255) RaiseRuntimeError(kErrOverflow);
        return static_cast<quint8>(v);
    }
    void operator()(qint16& v) { v = static_cast<qint16>(i16()); }
    void operator()(quint8& v) { v = byte(); }
    void operator()(qint32& v) {
        need(4);
        v = qFromLittleEndian<qint32>(data_.constData() + pos_);
        pos_ += 4;
    }

private:
    void need(qsizetype n) const {
        if (data_.size() - pos_ < n) RaiseRuntimeError(kErrSubscript);
    }
    const QByteArray& data_;
    qsizetype pos_ = 0;
};

bool IsPresentDevice(qint16 deviceType) {
    return deviceType != 0 && deviceType != kDeviceTypeNone && deviceType != kDemoNone;
}

// Reads the file into copies of the frames it covers and of consoles 0 to
// 255; the tables are not touched. Raises RuntimeError when the file is
// damaged; returns false when it is not a demonstration configuration.
struct LoadedConfig {
    std::vector<FrameRecord> frames;
    std::vector<ConsoleConfigRecord> consoles;
};

bool ParseDemoConfig(const StatePicture& s, const QByteArray& data, LoadedConfig& out) {
    SavReader r(data);
    if (data.size() < 2 || r.i16() != kDemoConfigFileId) return false;
    r.i16();  // format version: any
    const int frameCount = r.i16();
    if (frameCount < 1 || frameCount > kFrameTableSize) RaiseRuntimeError(kErrSubscript);
    out.frames.reserve(static_cast<size_t>(frameCount));
    for (int f = 0; f < frameCount; ++f) {
        // Starting from the stored frame keeps every field the file does not carry.
        out.frames.push_back(s.FrameTable[static_cast<size_t>(f)]);
        FrameRecord& frame = out.frames.back();
        frame.SlotCount = r.byte();
        if (frame.SlotCount > kSlotsPerFrame) RaiseRuntimeError(kErrSubscript);
        for (int si = 0; si < frame.SlotCount; ++si) {
            SlotRecord& slot = frame.Slot[static_cast<size_t>(si)];
            VisitSlotFields(slot, r);
            if (slot.PortCount > kPortsPerSlot) RaiseRuntimeError(kErrSubscript);
            for (int pi = 0; pi < slot.PortCount; ++pi) {
                PortRecord& port = slot.Port[static_cast<size_t>(pi)];
                VisitPortFields(port, r);
                // Addresses exist only where the frame has been sized.
                if (port.AddressCount > port.Device.size()) RaiseRuntimeError(kErrSubscript);
                for (int a = 0; a < port.AddressCount; ++a) {
                    DeviceRecord& device = port.Device[static_cast<size_t>(a)];
                    VisitDeviceFields(device, r);
                    if (IsPresentDevice(device.DeviceType)) device.Status = kDemoPresent;
                }
            }
        }
    }
    // A record layout other than the one written here cannot be read.
    if (r.i16() != kDemoConfigConsoleWords || r.i16() != kDemoConfigConsoleBytes) RaiseRuntimeError(kErrSubscript);
    if (s.ConsoleConfigTable.size() < static_cast<size_t>(kDemoConfigConsoles)) RaiseRuntimeError(kErrSubscript);
    out.consoles.assign(s.ConsoleConfigTable.begin(), s.ConsoleConfigTable.begin() + kDemoConfigConsoles);
    for (ConsoleConfigRecord& console : out.consoles) VisitConsoleFields(console, r);
    return true;
}

}  // namespace

QString DemoConfigPath(const Model& model) { return model.AppFolder + QString::fromLatin1(kDemoConfigFileName); }

namespace {

// Hands the file's values, in file order, to w.
template <class Writer>
void WriteDemoConfig(const StatePicture& s, Writer& w) {
    w.put16(kDemoConfigFileId);
    w.put16(kDemoConfigVersion);
    w.put16(1);  // frame 0 only, whatever FrameCount is
    const FrameRecord& frame = checkedAt(s.FrameTable, 0);
    const int slotCount = frame.SlotCount;
    w.put16(slotCount);
    for (int si = 0; si < slotCount; ++si) {
        const SlotRecord& slot = checkedAt(frame.Slot, si);
        VisitSlotFields(slot, w);
        const int portCount = slot.PortCount;
        for (int pi = 0; pi < portCount; ++pi) {
            const PortRecord& port = checkedAt(slot.Port, pi);
            VisitPortFields(port, w);
            const int addressCount = port.AddressCount;
            for (int a = 0; a < addressCount; ++a) VisitDeviceFields(checkedAt(port.Device, a), w);
        }
    }
    w.put16(kDemoConfigConsoleWords);
    w.put16(kDemoConfigConsoleBytes);
    for (int c = 0; c < kDemoConfigConsoles; ++c) VisitConsoleFields(checkedAt(s.ConsoleConfigTable, c), w);
}

}  // namespace

QByteArray BuildDemoConfigBytes(const Model& model) {
    SavSizer sizer;
    WriteDemoConfig(model.state, sizer);
    SavWriter w(sizer.bytes());
    WriteDemoConfig(model.state, w);
    return w.take();
}

void SaveDemoConfig(const Model& model, ErrorSink& log) {
    // Built whole in memory and written in one step: a failed save leaves
    // the previous file as it was.
    trap(log, kSaveError, kFileError, [&] { WriteFileAtomically(DemoConfigPath(model), BuildDemoConfigBytes(model)); });
}

bool LoadDemoConfig(Model& model, ErrorSink& log) {
    QFile file(DemoConfigPath(model));
    if (!file.exists()) return false;
    bool loaded = false;
    trap(log, kLoadError, kFileError, [&] {
        if (!file.open(QIODevice::ReadOnly))
            RaiseRuntimeError(file.error() == QFileDevice::PermissionsError ? kErrPermissionDenied
                                                                            : kErrPathFileAccess);
        // As much as the layout can use, and no more room than the file
        // needs: a read of the longest layout would first make room for
        // all of it (half a megabyte). A file that does not tell its size
        // (an empty one, a special file) is read in small pieces.
        const qint64 size = file.size();
        QByteArray data;
        if (size > 0) {
            data = file.read(std::min(size, kLongestFile));
        } else {
            char piece[4096];
            qint64 n = 0;
            while (data.size() < kLongestFile &&
                   (n = file.read(piece, std::min<qint64>(sizeof piece, kLongestFile - data.size()))) > 0)
                data.append(piece, static_cast<qsizetype>(n));
        }
        if (file.error() != QFileDevice::NoError) RaiseRuntimeError(kErrPathFileAccess);
        file.close();

        LoadedConfig config;
        if (!ParseDemoConfig(model.state, data, config)) return;
        StatePicture& s = model.state;
        s.FrameCount = static_cast<qint16>(config.frames.size());
        for (size_t f = 0; f < config.frames.size(); ++f) s.FrameTable[f] = std::move(config.frames[f]);
        std::move(config.consoles.begin(), config.consoles.end(), s.ConsoleConfigTable.begin());
        loaded = true;
    });
    return loaded;
}
