#include "switchers/tolvex/gains.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/client_table.h"
#include "model/messages/forward_rules.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "storage/event_lines.h"
#include "switchers/tolvex/crosspoint_decoders.h"
#include "switchers/tolvex/decoder_skeleton.h"
#include "switchers/tolvex/frame_reader.h"

namespace {

using T = GainTarget;

constexpr auto kStages = std::to_array<GainStageInfo>({
    {0, T::InputFirstStage, false, "Input Trim Gain", "Input Trim Gain"},
    {1, T::InputSecondStage, false, "Input Sensitivity", "Input Sensitivity"},
    {2, T::OutputFirstStage, false, "Master Output Gain", "Master Output Gain"},
    {3, T::OutputSecondStage, false, "Final Output Gain", "Final Output Gain"},
    {10, T::PlainMix, false, "DSP Mix Gain", "DSP Mix Gain"},
    {11, T::PlainMix, true, "DSP Mix Gain", "DSP Mix Gain"},
    {12, T::DspMix, false, "DSP Mix Gain", "DSP Mix Gain"},
    {13, T::DspMix, true, "DSP Mix Gain", "DSP Mix Gain"},
    {15, T::OutputGain, false, "DSP Gain", "DSP Output Gain"},
    {16, T::OutputGain, true, "DSP Gain", "DSP Output Gain"},
    // Console stages: named in the advanced gain message's event line, kept nowhere.
    {20, T::None, false, nullptr, "Console Fader Gain"},
    {21, T::None, false, nullptr, "Console Trim Gain"},
    {22, T::None, false, nullptr, "Console Pan Gain"},
    {23, T::None, false, nullptr, "Console Aux Gain"},
    {24, T::None, false, nullptr, "Console Channel On/OFF Gain"},
    {25, T::None, false, nullptr, "Console Cough Button"},
    {29, T::None, false, nullptr, "Console Pre/Post & Options"},
});
constexpr GainStageInfo kUnknownStage{-1, T::None, false, nullptr, "Unknown Gain"};

const QString kGainMessage = QStringLiteral("Gain Message");
const QString kGainOffset = QStringLiteral("Gain Offset");
const QString kAdvancedGain = QStringLiteral("Advanced Gain Message");

constexpr int kAdvancedMessageType = 64;
constexpr int kFirstUnexpectedStage = 17;
constexpr int kFirstInvalidStage = 30;
constexpr int kAdvancedFlagSource = 0x02;
constexpr int kAdvancedFlagFade = 0x04;
constexpr int kOffsetSignBit = 0x2000;
constexpr int kOffsetMagnitude = 0x1FFF;

bool IsMix(const GainStageInfo& s) { return s.target == T::PlainMix || s.target == T::DspMix; }

// The wrapped form (0x82 with its sub-code) has every field two bytes on.
int ExtendedShift(const QByteArray& m) {
    return !m.isEmpty() && static_cast<uint8_t>(m[0]) == kExtendedCommand ? 2 : 0;
}

// "Received Gain Message" and its kin: an event line while gains are logged,
// else an activity row while they are displayed.
void GainEventLine(Model& model, Ports& io, const QString& logged, const QString& displayed) {
    if (model.settings.LogGains) {
        io.log.LogSwitcherEvent(logged);
    } else if (model.settings.DisplayGains) {
        io.log.ShowActivity(displayed, SwitcherLocationText(model, model.settings.SerialPortNumber));
    }
}

// The gain message's pass-on, before its checksum is tested. In
// demonstration mode a multi-panel gets the message with its mode byte set
// to 1 (the checksum kept right), whatever the state; the change stays in
// the message for the clients after it and for the decoding. A message
// whose checksum is wrong is passed on as it came: moving the checksum of a
// damaged frame would send it on as a damaged frame of the server's own.
// Every other client is served by the gain rule. A message that does not
// pass on whole goes to nobody.
void PassOnGain(Model& model, Ports& io, QByteArray& m) {
    if (!PassesOnWhole(model, m)) return;
    const ForwardRule& rule = fwd::kGain;
    const bool sound = FrameReader(io.log, m).checksumOk();
    const int bound = std::min(model.ClientSlotCount, static_cast<int>(model.ClientTable.size()) - 1);
    // The clients the message goes to as it stands, in one call each time
    // it changes; those of the gain rule have their bit cleared after it.
    std::vector<int> to;
    std::vector<int> cleared;
    const auto sendAndClear = [&] {
        io.clients.SendToEach(m, to);
        to.clear();
        // Looked up again: a send may have released a slot.
        for (int slot : cleared)
            if (slot < static_cast<int>(model.ClientTable.size()))
                ClearClientPending(model.ClientTable[static_cast<size_t>(slot)], reqGains);
        cleared.clear();
    };
    for (int slot = 1; slot <= bound; ++slot) {
        const ClientInfo& c = model.ClientTable[static_cast<size_t>(slot)];
        if (model.settings.DemoMode && RuleSelects(fwd::kGainDemoPanel, c)) {
            constexpr int kModeByte = 3;
            if (sound) {
                if (m.size() < kModeByte + 3) {
                    sendAndClear();
                    RaiseRuntimeError(kErrSubscript);  // a data byte, not the checksum
                }
                // Set once: the clients before get the message as it came.
                if (m[kModeByte] != 1) {
                    sendAndClear();
                    const int old = static_cast<uint8_t>(m[kModeByte]);
                    const qsizetype sumAt = m.size() - 2;
                    const int sum = static_cast<uint8_t>(m[sumAt]);
                    m[kModeByte] = 1;
                    m[sumAt] = static_cast<char>(((sum - old + 1) % 128 + 128) % 128);
                }
            }
            to.push_back(slot);
            continue;
        }
        if (!GateOpen(model, rule.gate) || !RuleSelects(rule, c)) continue;
        to.push_back(slot);
        cleared.push_back(slot);
    }
    sendAndClear();
}

void ReportChannel(Ports& io, const QString& where, qint64 shown) {
    io.log.WriteErrorLog(QStringLiteral("Invalid channel - ") + QString::number(shown), 0, where);
}

// "<prefix><n>(<value>)", no space before the parenthesis.
void ReportTight(Ports& io, const QString& where, const QString& prefix, qint64 n, qint64 value) {
    io.log.WriteErrorLog(prefix + QString::number(n) + QLatin1Char('(') + QString::number(value) + QLatin1Char(')'), 0,
                         where);
}

// "Received input trim: Ch.(0001) Gain (1024)".
QString TrimLine(const char* prefix, int channel, int gain) {
    return QLatin1String(prefix) + FourDigits(static_cast<qint64>(channel) + 1) + QStringLiteral(") Gain (") +
           QString::number(gain) + QLatin1Char(')');
}

struct MixEntry {
    int gain;
    int source;
};

int Magnitude(int word) { return word & kOffsetMagnitude; }
qint16 SignedOffset(int word) {
    const int m = Magnitude(word);
    return static_cast<qint16>((word & kOffsetSignBit) != 0 ? -m : m);
}
bool ExpectedOffset(int magnitude) { return magnitude == 0 || magnitude == 20 || magnitude == 40 || magnitude == 80; }

}  // namespace

const GainStageInfo& GainStageOf(int stage) {
    for (const GainStageInfo& s : kStages)
        if (s.stage == stage) return s;
    return kUnknownStage;
}

bool StoreGain(Model& model, const GainStageInfo& stage, int channel, int source, int gain) {
    StatePicture& s = model.state;
    const auto g = static_cast<qint16>(gain);
    const bool input = channel >= 0 && channel < s.InputCount;
    const bool output = channel >= 0 && channel < s.OutputCount;
    switch (stage.target) {
    case T::InputFirstStage:
        if (input) checkedAt(s.InputGainTable, channel).FirstStageGain = g;
        return input;
    case T::InputSecondStage:
        if (input) checkedAt(s.InputGainTable, channel).SecondStageGain = g;
        return input;
    case T::OutputFirstStage:
        if (output) checkedAt(s.OutputGainTable, channel).FirstStageGain = g;
        return output;
    case T::OutputSecondStage:
        if (output) checkedAt(s.OutputGainTable, channel).SecondStageGain = g;
        return output;
    case T::OutputGain:
        if (output) checkedAt(s.CrosspointMap, channel).OutputGain = g;
        return output;
    case T::PlainMix: {
        if (!output) return false;
        CrosspointRecord& x = checkedAt(s.CrosspointMap, channel);
        const int plain = x.SumCount - x.DspCount;
        for (int k = 0; k < plain; ++k) {
            if (checkedAt(x.Source, k) != source) continue;
            checkedAt(x.SourceGain, k) = g;
            return true;
        }
        return false;
    }
    case T::DspMix: {
        if (!output) return false;
        CrosspointRecord& x = checkedAt(s.CrosspointMap, channel);
        for (int k = 0; k < x.DspCount; ++k) {
            if (checkedAt(x.DspSource, k) != source) continue;
            checkedAt(x.DspGain, k) = g;
            return true;
        }
        return false;
    }
    case T::None: return false;
    }
    return false;
}

void DecodeTolvexGain(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving Gain"), QStringLiteral("Switcher Message Error"), [&] {
        QByteArray m = message;  // the pass-on may change it for what follows
        PassOnGain(model, io, m);
        if (!ChecksumPasses(model, io, m, kGainMessage, reqGains, ReRequest::WhenNotOutstanding)) return;

        const int a = ExtendedShift(m);
        // Entries are read within the data: a message shorter than its count
        // ends in the failure trap instead of taking its checksum for a gain.
        const QByteArray data = FrameData(m);
        const FrameReader r(io.log, data);
        const int stageNumber = r.byte(a + 2);
        const int count = r.u14(a + 3);
        const int first = r.u14(a + 5);
        const GainStageInfo& stage = GainStageOf(stageNumber);
        const QString where = stage.name != nullptr ? QString::fromLatin1(stage.name) : QString();
        qint64 expected = a + 9 + 2 * static_cast<qint64>(count);

        // Channel stages store each gain as it is read; the mix entries are
        // applied once the length is right.
        std::vector<MixEntry> mix;
        int pos = a + 7;
        if (stage.target != T::None && !IsMix(stage)) {
            for (int k = 0; k < count; ++k) {
                const int channel = first + k;
                const int gain = r.u14(pos);
                pos += 2;
                if (stage.fade) {
                    ++pos;
                    ++expected;
                }
                if (channel > kTolvexChannelCount) ReportChannel(io, where, channel);
                if (gain > kGainLimit) ReportTight(io, where, QStringLiteral("Invalid Gain - Ch. "), channel + 1, gain);
                StoreGain(model, stage, channel, 0, gain);
            }
        } else if (IsMix(stage)) {
            for (int k = 0; k < count; ++k) {
                const int gain = r.u14(pos);
                const int source = r.u14(pos + 2);
                pos += stage.fade ? 5 : 4;
                expected += stage.fade ? 3 : 2;
                if (first > kTolvexChannelCount) ReportChannel(io, where, first);
                if (gain > kGainLimit) ReportTight(io, where, QStringLiteral("Invalid Gain - Out "), first + 1, gain);
                if (source > kTolvexChannelCount)
                    ReportTight(io, where, QStringLiteral("Invalid Source - Out "), first + 1, source);
                mix.push_back({gain, source});
            }
        }

        if (!LengthIs(io, m, expected, kGainMessage, kBareLengthError)) return;
        for (const MixEntry& e : mix) StoreGain(model, stage, first, e.source, e.gain);

        const QString text = QStringLiteral("Received Gain Message");
        GainEventLine(model, io, text, text);
        ClearRequest(model.requests, reqGains);
        for (int k = 0; k < count; ++k) io.events.GainChanged(model, io, stageNumber, first + k);
    });
}

void DecodeTolvexGainOffset(Model& model, Ports& io, const QByteArray& m) {
    trap(io.log, QStringLiteral("Error Receiving Gain Offset"), QStringLiteral("Tolvex Message Error"), [&] {
        if (!ChecksumPasses(model, io, m, kGainOffset, reqGainOffset, ReRequest::WhenNotOutstanding)) return;
        constexpr int kOffsetLength = 8;
        if (!LengthIs(io, m, kOffsetLength, kGainOffset, kBareLengthError)) return;
        io.clients.PassOn(m, ForwardRuleOf(TolvexEntryOf(m)));

        const FrameReader r(io.log, m);
        const int input = r.u14(2);
        const int output = r.u14(4);
        if (!ExpectedOffset(Magnitude(input)))
            io.log.WriteErrorLog(
                QStringLiteral("Invalid input gain offset (") + QString::number(Magnitude(input)) + QLatin1Char(')'), 0,
                kGainOffset);
        model.state.InputGainOffset = SignedOffset(input);
        if (!ExpectedOffset(Magnitude(output)))
            io.log.WriteErrorLog(
                QStringLiteral("Invalid output gain offset (") + QString::number(Magnitude(output)) + QLatin1Char(')'),
                0, kGainOffset);
        model.state.OutputGainOffset = SignedOffset(output);

        io.log.LogSwitcherEvent(QStringLiteral("Received Gain Offset Message"));
        ClearRequest(model.requests, reqGainOffset);
    });
}

void DecodeTolvexAdvancedGain(Model& model, Ports& io, const QByteArray& m) {
    trap(io.log, QStringLiteral("Error Receiving Advanced Gain"), QStringLiteral("Switcher Message Error"), [&] {
        io.clients.PassOn(m, fwd::kGain);
        if (!ChecksumPasses(model, io, m, kAdvancedGain, reqGains, ReRequest::None)) return;

        const int a = ExtendedShift(m);
        // Entries are read within the data: a message shorter than its count
        // ends in the failure trap instead of taking its checksum for a gain.
        const QByteArray data = FrameData(m);
        const FrameReader r(io.log, data);
        const int type = r.byte(a + 2);
        if (type != kAdvancedMessageType)
            io.log.WriteErrorLog(QStringLiteral("Unexpected message type (") + QString::number(type) + QLatin1Char(')'),
                                 0, kAdvancedGain);
        const int n = r.byte(a + 3);
        int pos = a + 4;
        qint64 expected = a + 6;
        int source = 0;  // an entry without a source uses the one before it
        QString name;    // of the last entry

        // Each entry takes effect as soon as it has been read.
        for (int e = 0; e < n; ++e) {
            const int flags = r.byte(pos);
            const int stageNumber = r.byte(pos + 1);
            pos += 2;
            expected += 2;
            if (stageNumber >= kFirstInvalidStage)
                io.log.WriteErrorLog(QStringLiteral("Invalid Gain Satge (%1)").arg(stageNumber), 0, kAdvancedGain);
            else if (stageNumber >= kFirstUnexpectedStage)
                io.log.WriteErrorLog(QStringLiteral("Unexpected Gain Satge (%1)").arg(stageNumber), 0, kAdvancedGain);

            int gain = r.u14(pos);
            const int channel = r.u14(pos + 2);
            pos += 4;
            expected += 4;
            if ((flags & kAdvancedFlagSource) != 0) {
                source = r.u14(pos);
                pos += 2;
                expected += 2;
            }
            if (gain > kGainLimit) {
                io.log.WriteErrorLog(QStringLiteral("Invalid Gain (%1) Gain Stage: %2").arg(gain).arg(stageNumber), 0,
                                     kAdvancedGain);
                gain = kUnityGain;
            }
            if ((flags & kAdvancedFlagFade) != 0) {
                ++pos;
                ++expected;
                io.log.WriteErrorLog(QStringLiteral("Unexpected Fade Time"), 0, kAdvancedGain);
            }

            const GainStageInfo& stage = GainStageOf(stageNumber);
            name = QString::fromLatin1(stage.advancedName);
            if (stage.target == T::None) continue;
            if (channel > kTolvexChannelCount) ReportChannel(io, name, static_cast<qint64>(channel) + 1);
            if (IsMix(stage) && source > kTolvexChannelCount)
                ReportTight(io, name, QStringLiteral("Invalid Source - Out "), static_cast<qint64>(channel) + 1,
                            source);
            StoreGain(model, stage, channel, source, gain);
            if (stage.target == T::InputSecondStage && model.settings.LogInputTrimGains)
                io.log.LogSwitcherEvent(TrimLine("Received input trim: Ch.(", channel, gain));
            if (stage.target == T::OutputSecondStage && model.settings.LogOutputTrimGains)
                io.log.LogSwitcherEvent(TrimLine("Received output trim: Ch.(", channel, gain));
        }

        if (!LengthIs(io, m, expected, kAdvancedGain, kBareLengthError)) return;

        const QString whole = QStringLiteral("Received Advanced Gain Message");
        const QString named = QStringLiteral("Received ") + name;
        GainEventLine(model, io, n == 1 ? named : whole, n == 1 || n == 2 ? named : whole);
        ClearRequest(model.requests, reqGains);
    });
}
