/*
 * Carries a Logitek console's controls to the router, and the router's gains back to the console's
 * faders. A received frame is reduced to a channel and its values, recorded in the tables of the
 * connection's slot and, where it affects the router, passed on as takes or gains through the
 * switcher family. In the other direction, a range of outputs is matched against the buses and
 * channel sources in those same tables, so the assignments must be in place before gains can find
 * their target. The tables number sources and outputs from 1, whereas the router calls and
 * CrosspointMap count from 0.
 */
#include "consoles/logitek/logitek_mixer.h"

#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "consoles/logitek/logitek_frames.h"
#include "consoles/logitek/logitek_protocol.h"
#include "consoles/logitek/logitek_record.h"
#include "model/console_connections.h"
#include "model/family/console_controls.h"
#include "model/family/switcher_commands.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/switcher_family.h"

ConsoleConnection& LogitekRecord(Model& model, int slot) { return checkedAt(model.LogitekConnections, slot); }

namespace {

const QString kMixerCategory = QStringLiteral("Logitek IP Message Error");

// Take operations and gain stages the mixer sends.
constexpr int kSumOff = 32;
constexpr int kSumOn = 36;
constexpr int kStageInputSensitivity = 1;
constexpr int kStageMixGain = 10;
constexpr int kStageOutputGain = 15;
constexpr int kNoSource = kReserved14;

// Positions in an engine frame: the channel byte and the two after it.
constexpr int kChannelByte = 6;
constexpr int kFirstValue = 7;
constexpr int kSecondValue = 8;
constexpr int kTrimKind = 6;

// The frame's channel: its byte less 10. Channels 1..10 are the console's
// input channels; bytes below 11 lie outside the console model.
int ChannelOf(const FrameReader& f) { return f.byte(kChannelByte) - kLogitekChannelByteOffset; }

// A channel's entry in one of the record's channel tables: a channel
// outside 1..10, or a table the console set-up has not created, raises
// "Subscript out of range".
int& At(std::vector<int>& table, int c) {
    // Index 0 lies inside a created table, so checkedAt alone would let channel 0 through.
    if (c < 1) RaiseRuntimeError(kErrSubscript);
    return checkedAt(table, c);
}

bool HasSource(LogitekTables& r, int c) { return At(r.ChannelSource, c) != kNoSource; }
// State 0 marks a pair: its second side is the next source on the next output.
bool IsPair(LogitekTables& r, int c) { return At(r.ChannelState, c) == 0; }

// The gain of channel c's source on the program bus (and of the pair).
void SendMixGain(Model& model, Ports& io, LogitekTables& r, int c, int gain) {
    // With source 5 and program output 3 in the tables, the first call names output 2 and source
    // 4, counted from 0. For a pair the second call names output 3 and source 5, which is why
    // source is passed there without the - 1.
    const int source = At(r.ChannelSource, c);
    const int output = r.BusOutput25 - 1;
    io.family().consoleControls().Gain(model, io, kStageMixGain, gain, output, source - 1, kNoSource);
    if (IsPair(r, c)) io.family().consoleControls().Gain(model, io, kStageMixGain, gain, output + 1, source, kNoSource);
}

// The default stands for kind 5; the caller lets through only 1 to 5.
std::vector<int>& SwitchTable(LogitekTables& r, int kind) {
    switch (kind) {
    case 1: return r.ChannelSwitch1;
    case 2: return r.ChannelSwitch2;
    case 3: return r.ChannelSwitch3;
    case 4: return r.ChannelSwitch4;
    default: return r.ChannelSwitch5;
    }
}

// Channel on (on = true) or off: kind 0 switches the channel, kinds 1..5
// set or clear the console's switch; channels above 10 are not the mixer's.
void SwitchChannel(Model& model, Ports& io, int slot, const QByteArray& frame, bool on, const QString& where) {
    trap(io.log, where, kMixerCategory, [&] {
        const FrameReader f(io.log, frame);
        const int c = ChannelOf(f);
        const int kind = f.byte(kFirstValue);
        if (c > kLogitekChannels) return;
        LogitekTables& r = LogitekTablesOf(model, slot);
        if (kind == 0) {
            // Recorded before the source is looked at, so a channel switched on while it has no
            // source is still on when an input assignment later picks its gain.
            At(r.ChannelOn, c) = on ? 1 : 0;
            if (!HasSource(r, c)) return;
            // Switching off sends the off gain but leaves ChannelFader alone, so switching on
            // again restores the stored level.
            SendMixGain(model, io, r, c, on ? At(r.ChannelFader, c) : kLogitekOffGain);
        } else if (kind >= 1 && kind <= 5) {
            At(SwitchTable(r, kind), c) = on ? 1 : 0;
        }
    });
}

void SendFader(Model& model, Ports& io, int slot, int channelByte, int gain) {
    SendLogitekMessage(
        model, io, slot,
        LogitekEngineFrame(model.LogitekFrameHeader, lgkFader, {channelByte, RouterGainToLogitekFader(io.log, gain)}));
}

// The fader updates of output o for the console in slot.
void UpdateConsoleFaders(Model& model, Ports& io, int slot, int o) {
    if (!LogitekRecord(model, slot).InUse) return;
    LogitekTables& r = LogitekTablesOf(model, slot);
    if (r.ChannelSource.empty()) return;
    // Buses 26 and 25 are tested one after the other, not as alternatives, because one output may
    // be assigned to both.
    if (r.BusOutput26 == o + 1) {
        const int g = checkedAt(model.state.CrosspointMap, o).OutputGain;
        r.BusFader26 = g;
        SendFader(model, io, slot, kLogitekBus26 + kLogitekChannelByteOffset, g);
    }
    // The tables are looked up again because the send above may have dropped the console and
    // emptied its record.
    if (LogitekTablesOf(model, slot).BusOutput25 != o + 1) return;
    const CrosspointRecord& x = checkedAt(model.state.CrosspointMap, o);
    LogitekTablesOf(model, slot).BusFader25 = x.OutputGain;
    SendFader(model, io, slot, kLogitekProgramBus + kLogitekChannelByteOffset, x.OutputGain);
    for (int s = 0; s < x.SumCount; ++s) {
        // The crosspoint record counts sources from 0 and ChannelSource from 1, so stored source 4
        // matches a channel assigned 5.
        const int source = checkedAt(x.Source, s) + 1;
        const int gain = checkedAt(x.SourceGain, s);
        for (int c = 1; c <= kLogitekChannels; ++c) {
            // A console dropped by a send has an empty record from then on.
            if (!LogitekRecord(model, slot).InUse) return;
            LogitekTables& now = LogitekTablesOf(model, slot);
            // The scan goes on after a match, since the same source may be assigned to more than
            // one channel and each of those faders has to move.
            if (At(now.ChannelSource, c) != source) continue;
            At(now.ChannelFader, c) = gain;
            SendFader(model, io, slot, c + kLogitekChannelByteOffset, gain);
        }
    }
}

}  // namespace

void ProcessLogitekInputAssign(Model& model, Ports& io, int slot, const QByteArray& frame) {
    trap(io.log, QStringLiteral("Error Changing Input Assignment"), kMixerCategory, [&] {
        const FrameReader f(io.log, frame);
        const int c = ChannelOf(f);
        const int high = f.byte(kFirstValue);
        // This keeps the number within 32767, the largest signed 16-bit value: 127 * 256 + 255
        // still fits, 128 * 256 does not. The error is raised before any table is changed.
        if (high >= 128) RaiseRuntimeError(kErrOverflow);
        // High byte 1 and low byte 4 give 260.
        const int d = high * 256 + f.byte(kSecondValue);
        LogitekTables& r = LogitekTablesOf(model, slot);
        // A bus assignment is only recorded; it sends no take. Later gains, takes and fader
        // updates use the new output.
        if (c > kLogitekChannels) {
            switch (c) {
            case kLogitekProgramBus: r.BusOutput25 = d; break;
            case kLogitekBus26: r.BusOutput26 = d; break;
            case kLogitekBus27: r.BusOutput27 = d; break;
            case kLogitekBus33: r.BusOutput33 = d; break;
            default: break;
            }
            return;
        }
        const int old = At(r.ChannelSource, c);
        // Repeating the present assignment ends here, so the source is not taken out of the sum
        // and put back.
        if (old == d) return;
        const int o = r.BusOutput25 - 1;
        const bool pair = IsPair(r, c);
        // The old source leaves the sum before the new one joins it. For old source 5 and program
        // output 3, source 4 goes off output 2 and, for a pair, source 5 off output 3, counted
        // from 0.
        if (old != kNoSource) {
            io.family().commands().Take(model, io, old - 1, o, kSumOff, kNoSource);
            if (pair) io.family().commands().Take(model, io, old, o + 1, kSumOff, kNoSource);
        }
        // A channel that is off still adds its new source to the sum, but at the off gain, so it
        // can be raised later by a gain alone.
        const int gain = At(r.ChannelOn, c) == 1 ? At(r.ChannelFader, c) : kLogitekOffGain;
        io.family().commands().Take(model, io, d - 1, o, kSumOn, gain);
        if (pair) io.family().commands().Take(model, io, d, o + 1, kSumOn, gain);
        // Written only after the takes, so an error raised by one of them leaves the old source
        // recorded.
        At(LogitekTablesOf(model, slot).ChannelSource, c) = d;
    });
}

void ProcessLogitekChannelOn(Model& model, Ports& io, int slot, const QByteArray& frame) {
    SwitchChannel(model, io, slot, frame, true, QStringLiteral("Error Processing Channel On"));
}

void ProcessLogitekChannelOff(Model& model, Ports& io, int slot, const QByteArray& frame) {
    SwitchChannel(model, io, slot, frame, false, QStringLiteral("Error Processing Channel Off"));
}

void ProcessLogitekFader(Model& model, Ports& io, int slot, const QByteArray& frame) {
    trap(io.log, QStringLiteral("Error Processing Fader Movement"), kMixerCategory, [&] {
        const FrameReader f(io.log, frame);
        const int c = ChannelOf(f);
        const int g = LogitekFaderToRouterGain(f.byte(kFirstValue));
        LogitekTables& r = LogitekTablesOf(model, slot);
        switch (c) {
        // The faders of buses 25 and 26 set the gain of the whole output, so no source is named.
        // Those of 27 and 33 are only stored.
        case kLogitekProgramBus:
            r.BusFader25 = g;
            io.family().consoleControls().Gain(model, io, kStageOutputGain, g, r.BusOutput25 - 1, kNoSource, kNoSource);
            return;
        case kLogitekBus26:
            r.BusFader26 = g;
            io.family().consoleControls().Gain(model, io, kStageOutputGain, g, r.BusOutput26 - 1, kNoSource, kNoSource);
            return;
        case kLogitekBus27: r.BusGain27 = g; return;
        case kLogitekBus33: r.BusGain33 = g; return;
        default: break;
        }
        if (c > kLogitekChannels) return;
        // The level is stored even when the channel is off or has no source; switching on or
        // assigning an input uses it later.
        At(r.ChannelFader, c) = g;
        if (At(r.ChannelOn, c) != 1 || !HasSource(r, c)) return;
        SendMixGain(model, io, r, c, g);
        const QString line = QStringLiteral("Received Gain Message");
        // Logging takes precedence over display, so a gain gives at most one line. Bus faders and
        // channels that are off return earlier and give none.
        if (model.settings.LogGains)
            io.log.LogIPMessage(line, LogitekRecord(model, slot).PeerAddress);
        else if (model.settings.DisplayGains)
            io.log.ShowActivity(line, LogitekRecord(model, slot).PeerAddress);
    });
}

void ProcessLogitekTrim(Model& model, Ports& io, int slot, const QByteArray& frame) {
    trap(io.log, QStringLiteral("Error Processing Fader Movement"), kMixerCategory, [&] {
        const FrameReader f(io.log, frame);
        if (f.byte(kFirstValue) != kTrimKind) return;
        const int c = ChannelOf(f);
        if (c > kLogitekChannels) return;
        // Trim value 3 gives 1024 + 30 = 1054, and 253 gives 1024 - 30 = 994.
        const int g = LogitekTrimToRouterGain(f.byte(kSecondValue));
        LogitekTables& r = LogitekTablesOf(model, slot);
        At(r.ChannelFader, c) = g;
        if (At(r.ChannelOn, c) != 1 || !HasSource(r, c)) return;
        // The gain goes to the source's own input stage, so unlike a mix gain it names no output.
        io.family().consoleControls().Gain(model, io, kStageInputSensitivity, g, At(r.ChannelSource, c) - 1, kNoSource,
                                           kNoSource);
    });
}

void ProcessLogitekChannelState(Model& model, Ports& io, int slot, const QByteArray& frame) {
    trap(io.log, QStringLiteral("Error Processing Fader Movement"), kMixerCategory, [&] {
        const FrameReader f(io.log, frame);
        const int c = ChannelOf(f);
        if (c > kLogitekChannels) return;
        // Nothing is sent here. The new state takes effect with the next assignment or mix gain,
        // which asks IsPair whether to address a second side.
        At(LogitekTablesOf(model, slot).ChannelState, c) = f.byte(kFirstValue);
    });
}

void SendLogitekFaderUpdates(Model& model, Ports& io, int first, int count) {
    for (int o = first; o < first + count; ++o) {
        // Slots start at 1, and both limits are tested so that a slot count larger than the table
        // does not run past its end.
        for (int slot = 1; slot <= model.LogitekSlotCount && slot < static_cast<int>(model.LogitekConnections.size());
             ++slot) {
            // Each console and output has its own trap, so an error at one does not keep the rest
            // from being updated.
            trap(io.log, QStringLiteral("Error Setting Fader position"), kMixerCategory,
                 [&] { UpdateConsoleFaders(model, io, slot, o); });
        }
    }
}
