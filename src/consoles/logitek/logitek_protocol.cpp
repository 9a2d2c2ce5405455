#include "consoles/logitek/logitek_protocol.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/bytes.h"
#include "base/frame_cutter.h"
#include "base/runtime_error.h"
#include "consoles/logitek/logitek_frames.h"
#include "consoles/logitek/logitek_mixer.h"
#include "consoles/logitek/logitek_record.h"
#include "model/console_connections.h"
#include "model/model.h"
#include "model/ports.h"

namespace {

const QString kDecodeWhere = QStringLiteral("Error Decoding Logitek");
const QString kDecodeCategory = QStringLiteral("Logitek Error");

// What every engine frame opens with, as the console sends it.
const QByteArray kEngineStart = QByteArray::fromHex("010300");

// The status poll's data bytes (frame bytes 7 and 8).
constexpr uint8_t kPollData1 = 0x01;
constexpr uint8_t kPollData2 = 0x06;

// Selection lists of the set-up: 128 names per channel.
constexpr int kListEntries = 128;
constexpr int kSourceList = 1;
constexpr int kDestinationList = 0;
constexpr int kBusChannels[] = {kLogitekProgramBus, kLogitekBus26, kLogitekBus27, kLogitekBus33};

bool SwitcherReady(const Model& model) { return model.SwitcherLinkFlags[0] == 1 && model.SwitcherDataReady; }

uint8_t ByteAt(const QByteArray& bytes, qsizetype i) { return static_cast<uint8_t>(bytes[i]); }

void StatusPoll(Model& model, Ports& io, int slot, const QByteArray& frame) {
    if (ByteAt(frame, 6) != kPollData1 || ByteAt(frame, 7) != kPollData2) {
        io.log.LogCondition(kDecodeWhere, kDecodeCategory);
        return;
    }
    const bool ready = SwitcherReady(model);
    if (ready) SendLogitekConsoleSetup(model, io, slot);
    SendLogitekMessage(model, io, slot, LogitekEngineFrame(model.LogitekFrameHeader, lgkReady, {ready ? 1 : 0}));
}

// The engine commands: command byte, the frame's whole size in bytes (fixed
// by the command, whatever the length byte says) and the handler, which gets
// exactly those bytes.
using EngineHandler = void (*)(Model&, Ports&, int slot, const QByteArray& frame);
struct EngineCommand {
    uint8_t command;
    int size;
    EngineHandler handler;
};
const auto kEngineCommands = std::to_array<EngineCommand>({
    {lgkStatusPoll, 8, StatusPoll},
    {lgkInputAssign, 9, ProcessLogitekInputAssign},
    {lgkChannelOn, 8, ProcessLogitekChannelOn},
    {lgkChannelOff, 8, ProcessLogitekChannelOff},
    {lgkFader, 8, ProcessLogitekFader},
    {lgkTrim, 9, ProcessLogitekTrim},
    {lgkChannelState, 8, ProcessLogitekChannelState},
});

const EngineCommand* FindEngineCommand(uint8_t command) {
    for (const EngineCommand& c : kEngineCommands)
        if (c.command == command) return &c;
    return nullptr;
}

// Login, logout, or a login-family frame of another kind. While the switcher
// is ready a frame of another kind is dropped with an error-log line once it
// is whole (by its length byte), so that it cannot hold up what follows; a
// start that is no frame at all goes byte by byte. While it is not ready,
// whatever is left after anything but a logout goes.
void DecodeLoginFamily(Model& model, Ports& io, int slot) {
    const bool ready = SwitcherReady(model);
    ConsoleConnection& r = LogitekRecord(model, slot);
    const QByteArray& buffer = r.RxBuffer;
    if (buffer.startsWith(lgkLogout)) {
        r.RxBuffer = QByteArray();
        r.InUse = false;
        r.LoggedIn = false;
        return;
    }
    if (buffer.startsWith(lgkLoginStart)) {
        if (buffer.size() >= kLogitekLoginSize) {
            const qsizetype field1 = lgkLoginStart.size();
            LogitekTables& tables = LogitekTablesOf(r);
            tables.LoginField1 = buffer.mid(field1, kLogitekLoginFieldSize);
            tables.LoginField2 = buffer.mid(field1 + kLogitekLoginFieldSize, kLogitekLoginFieldSize);
            r.LoggedIn = true;
            // A console logging in again after a logout uses its connection again.
            r.InUse = true;
            r.RxBuffer.remove(0, kLogitekLoginSize);
            SendLogitekMessage(model, io, slot, lgkLoginReply);
        }
    } else if (ready && buffer.size() >= lgkLoginStart.size()) {
        const qsizetype size =
            ByteAt(buffer, 3) == kLogitekFrameMark
                ? std::max<qsizetype>(ByteAt(buffer, kLogitekLengthIndex) + kLogitekFrameOverhead, lgkLoginStart.size())
                : 1;
        if (buffer.size() >= size) {
            r.RxBuffer.remove(0, size);
            io.log.LogCondition(kDecodeWhere, kDecodeCategory);
        }
    }
    if (!ready) LogitekRecord(model, slot).RxBuffer = QByteArray();
}

void DecodeEngineFrame(Model& model, Ports& io, int slot) {
    ConsoleConnection& r = LogitekRecord(model, slot);
    const QByteArray& buffer = r.RxBuffer;
    if (buffer.size() < kLogitekFrameOverhead) return;
    if (!buffer.startsWith(kEngineStart) || ByteAt(buffer, 3) != kLogitekFrameMark) {
        r.RxBuffer.remove(0, 1);
        return;
    }
    // The command byte must be there too, even when the length byte says 0.
    const qsizetype declared = ByteAt(buffer, kLogitekLengthIndex) + kLogitekFrameOverhead;
    if (buffer.size() < std::max<qsizetype>(declared, kLogitekFrameOverhead + 1)) return;
    const EngineCommand* command = FindEngineCommand(ByteAt(buffer, kLogitekFrameOverhead));
    if (!command) {
        r.RxBuffer = QByteArray();
        return;
    }
    if (buffer.size() < command->size) return;
    const QByteArray frame = TakeFront(r.RxBuffer, command->size);
    if (!r.LoggedIn) return;
    command->handler(model, io, slot, frame);
    if (command->command != lgkStatusPoll && !SwitcherReady(model)) LogitekRecord(model, slot).RxBuffer = QByteArray();
}

}  // namespace

void DecodeLogitekMessage(Model& model, Ports& io, int slot) {
    if (slot < 1 || slot >= static_cast<int>(model.LogitekConnections.size())) return;
    const qsizetype before = LogitekRecord(model, slot).RxBuffer.size();
    const bool decoded = trap(io.log, kDecodeWhere, kDecodeCategory, [&] {
        const QByteArray& buffer = LogitekRecord(model, slot).RxBuffer;
        if (buffer.isEmpty()) return;
        switch (ByteAt(buffer, 0)) {
        case kLogitekLoginFamily: DecodeLoginFamily(model, io, slot); break;
        case kLogitekEngineFamily: DecodeEngineFrame(model, io, slot); break;
        default: LogitekRecord(model, slot).RxBuffer.remove(0, 1); break;
        }
    });
    // The handler may have dropped the connection; its record is empty then.
    ConsoleConnection& r = LogitekRecord(model, slot);
    // A failure that left the buffer as it was must not meet the same bytes
    // again on every tick.
    if (!decoded && !r.RxBuffer.isEmpty()) r.RxBuffer.remove(0, 1);
    // The limit is for bytes that cannot be cut into frames: junk goes one
    // byte a call, every frame is longer; behind a whole frame the buffer
    // holds the next ones of a burst, which the decode turns work off (and
    // the connection is not read meanwhile).
    const bool frameCut = before - r.RxBuffer.size() > 1;
    if (!frameCut && r.RxBuffer.size() > kLogitekBufferLimit) {
        r.RxBuffer = QByteArray();
        io.log.LogCondition(QStringLiteral("Logitek Buffer cleared - IP ") + r.PeerAddress, kDecodeCategory);
    }
}

void SendLogitekMessage(Model&, Ports& io, int slot, const QByteArray& frame) {
    const QString where = QStringLiteral("Error sending to Console: Socket #") + QString::number(slot) +
                          QStringLiteral(" Len ") + QString::number(frame.size());
    trap(io.log, where, QStringLiteral("Logitek Console Error"), [&] {
        // A console dropped as not reading (Busy) has the server's line for
        // that one event.
        if (io.consoles.Write(kLogitekConsoles, slot, frame) == WriteOutcome::Failed)
            io.log.LogCondition(where, QStringLiteral("Logitek Console Error"));
    });
}

void SendLogitekConsoleSetup(Model& model, Ports& io, int slot) {
    trap(io.log, QStringLiteral("Error Setting Up Console"), QStringLiteral("Logitek IP Message Error"), [&] {
        const QByteArray& header = model.LogitekFrameHeader;
        const StatePicture& state = model.state;
        auto send = [&](const QByteArray& frame) { SendLogitekMessage(model, io, slot, frame); };
        LogitekTables& r = LogitekTablesOf(model, slot);

        r.ChannelCount = kLogitekChannels;
        for (std::vector<int>* table :
             {&r.ChannelSource, &r.ChannelFader, &r.ChannelOn, &r.ChannelSwitch1, &r.ChannelSwitch2, &r.ChannelSwitch3,
              &r.ChannelSwitch4, &r.ChannelSwitch5, &r.ChannelState})
            table->assign(kLogitekChannels + 1, 0);

        for (int c = 1; c <= kLogitekChannels; ++c) {
            r.ChannelSource[static_cast<size_t>(c)] = kReserved14;
            for (int n = 1; n <= kListEntries; ++n)
                send(LogitekChannelNameFrame(header, c, n, kSourceList, checkedAt(state.SourceLabelsByNumber, n - 1)));
        }
        for (int bus : kBusChannels)
            for (int n = 1; n <= kListEntries; ++n)
                send(LogitekChannelNameFrame(header, bus, n, kDestinationList,
                                             checkedAt(state.DestinationLabelsByNumber, n - 1)));

        for (int c = 1; c <= kLogitekChannels; ++c) {
            const int channelByte = c + kLogitekChannelByteOffset;
            const auto i = static_cast<size_t>(c);
            send(LogitekEngineFrame(header, lgkFader, {channelByte, kLogitekUnityFader}));
            send(LogitekEngineFrame(header, lgkChannelState, {channelByte, 0}));
            r.ChannelFader[i] = kLogitekUnityGain;
            send(LogitekEngineFrame(header, lgkChannelOn, {channelByte, 1}));
        }

        // The sources summed on output 1 take the channels in their order.
        const CrosspointRecord& output1 = checkedAt(state.CrosspointMap, 0);
        const int assigned = std::min<int>(output1.SumCount, kLogitekChannels);
        for (int c = 1; c <= assigned; ++c) {
            const int channelByte = c + kLogitekChannelByteOffset;
            const auto i = static_cast<size_t>(c);
            const int s = checkedAt(output1.Source, c - 1) + 1;
            send(LogitekEngineFrame(header, lgkInputAssign, {channelByte, s >> 8, s & 0xFF}));
            r.ChannelSource[i] = s;
            if (r.ChannelFader[i] > kLogitekOffGain) {
                send(LogitekEngineFrame(header, lgkChannelOn, {channelByte, 0}));
                r.ChannelOn[i] = 1;
            }
        }

        const int bus25 = kLogitekProgramBus + kLogitekChannelByteOffset;
        const int bus26 = kLogitekBus26 + kLogitekChannelByteOffset;
        send(LogitekEngineFrame(header, lgkInputAssign, {bus25, 0, 1}));
        r.BusOutput25 = 1;
        r.BusFader25 = kLogitekUnityGain;
        send(LogitekEngineFrame(header, lgkFader, {bus25, kLogitekUnityFader}));
        send(LogitekEngineFrame(header, lgkInputAssign, {bus26, 0, 2}));
        r.BusOutput26 = 2;
        r.BusFader26 = kLogitekUnityGain;
        send(LogitekEngineFrame(header, lgkFader, {bus26, kLogitekUnityFader}));

        SendLogitekFaderUpdates(model, io, LogitekTablesOf(model, slot).BusOutput25 - 1, 1);
    });
}

LogitekTables& LogitekTablesOf(Model& model, int slot) { return LogitekTablesOf(LogitekRecord(model, slot)); }

void DisconnectLogitekConsole(Model& model, Ports& io, int slot) {
    trap(io.log, QStringLiteral("Error Disconnecting Console"), QStringLiteral("Logitek IP Message Error"),
         [&] { ReleaseConsoleRecord(io, model.LogitekConnections, model.LogitekConnected, slot); });
}

void LogitekProtocol::SetStartValues(Model& model) { model.LogitekFrameHeader = kLogitekFrameHeaderBytes; }

const ConsolePortInfo& LogitekProtocol::info() const {
    static const ConsolePortInfo port{
        .kind = kLogitekConsoles,
        .table = &Model::LogitekConnections,
        .slotCount = &Model::LogitekSlotCount,
        .connected = &Model::LogitekConnected,
        .enabled = &Settings::LogitekPortEnabled,
        .portNumber = &Settings::LogitekPort,
        .allowedPeers = &Settings::LogitekAllowedPeers,
        .listensWithServer = false,
        .refusedKind = "Logitek",
        .acceptCategory = "Logitek Connection Error",
        .readWhere = "Error Console Message Data",
        .closedLine = "Logitek Disconnect",
        .closedByUserLine = "Logitek Disconnected",
        .typeText = "Logitek Console",
        .droppedByUserLine = "Console Disconnected",
        .listElementBase = 200,
        .exitLineOne = " Logitek Console ",
        .exitLineMany = " Logitek Consoles ",
        .exitClientType = 0,
        .setupCaption = "Logitek",
        .setupHelp =
            "Enter the IP Port to be used by the server module for Logitek Consoles. "
            "This is the IP port that will be used by any "
            "Logitek Consoles for a TCP/IP Connection. ",
        .setupPortName = "Logitek Console",
        .setupPortChange = ConsolePortChange::NextStart,
        .setupPortChangeQuestion = nullptr,
        .settingsRows =
            {
                SettingsRow::Enable("Enable Logitek IP Port", "CVN IP Port", &Settings::LogitekPortEnabled,
                                    &Settings::LogitekPort),
                SettingsRow::Port("Logitek IP Port", "Enable Logitek IP Port", &Settings::LogitekPort),
                // The addresses admitted on the port (empty: all), among the
                // server's own keys, after the QLT port's.
                SettingsRow::AddressList("Logitek Allowed Peers", "Bind Address", &Settings::LogitekAllowedPeers),
            },
    };
    return port;
}

void LogitekProtocol::Accept(Model& model, Ports& io, int slot) {
    SendLogitekMessage(model, io, slot, lgkGreeting);
    io.log.LogIPMessage(QStringLiteral("Logitek Connected"), LogitekRecord(model, slot).PeerAddress);
}

void LogitekProtocol::GainChanged(Model& model, Ports& io, int, int channel) {
    if (model.LogitekConnected > 0) SendLogitekFaderUpdates(model, io, channel, 1);
}
