// The frame inventory decoders of the Brenfo link. A Brenfo system is shown
// to clients as frame 0 of FrameTable, whose slots 0 to 15 stand for the
// system's frames and slot 20 for its controller (brenfo_setup.h).
#include <vector>

#include "base/runtime_error.h"
#include "model/messages/forward_rules.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "switchers/brenfo/brenfo_setup.h"
#include "switchers/brenfo/decoders.h"

using namespace brenfo;

namespace {

// Fills the slots, ports and devices of frame 0 from three messages: version texts with card
// types, active states, and activity status. Each decoder works inside a trap, tests the length,
// reads pairs from position 1 into locals while summing them, and compares the sum with the check
// byte. Only then does it touch the shared Model, so a message of the wrong length changes nothing
// there. The active and activity messages are also dropped on a wrong check byte. Clients are sent
// the matching table after the new values are stored.
constexpr int kNameChars = 20;                   // characters of a frame name or the version text
constexpr int kDescriptionChars = 16;            // characters kept as a description
constexpr int kControllerPortStatusLimit = 235;  // 20 + the value must fit a byte

FrameRecord& Frame0(Model& model) { return checkedAt(model.state.FrameTable, 0); }

// The text of 20 characters from the pairs at pos, each adding its value to
// the check.
QString TextAt(const QByteArray& m, int pos, Check& check) {
    QString text;
    for (int c = 0; c < kNameChars; ++c) {
        // A character takes one pair, two bytes, so a text covers 40 bytes: with pos 81, character
        // 3 is read from 87.
        const int code = PairAt(m, pos + 2 * c);
        check.add(code);
        text.append(QChar(static_cast<char16_t>(code)));
    }
    return text;
}

}  // namespace

void DecodeBrenfoVersionInfo(Model& model, Ports& io, const QByteArray& m) {
    trap(io.log, QStringLiteral("Error Receiving Version Info"), kDecoderCategory, [&] {
        const QString location = QStringLiteral("Version Info");
        // 683 bytes are one lead byte, 16 names and one version text of 40 bytes each, the check
        // byte and one closing byte.
        if (!LengthIs(io, m, 683, location)) return;
        Check check;
        std::vector<QString> names(kBrenfoFrames);
        for (int d = 0; d < kBrenfoFrames; ++d) names[static_cast<size_t>(d)] = TextAt(m, 1 + 40 * d, check);
        const QString version = TextAt(m, 641, check);
        // Applied even when the check byte is wrong.
        if (CheckByte(m) != check.value) CheckSumError(io, location);
        Event(io, QStringLiteral("Version Info"));
        ClearRequest(model.requests, reqVersion);

        FrameRecord& frame = Frame0(model);
        SlotRecord& controller = checkedAt(frame.Slot, kBrenfoControllerSlot);
        controller.VersionText = version.left(kDescriptionChars);
        controller.CardType = kBrenfoControllerCard;
        frame.FrameType = kBrenfoFrameType;
        for (int p = 0; p < kBrenfoControllerPorts; ++p)
            checkedAt(controller.Port, p).PortType = kBrenfoControllerPortType;
        for (int d = 0; d < kBrenfoFrames; ++d) {
            SlotRecord& slot = checkedAt(frame.Slot, d);
            const QString& name = names[static_cast<size_t>(d)];
            slot.VersionText = name.left(kDescriptionChars);
            // The card type comes from the name alone: it must begin with VMQ in capitals, as
            // startsWith is case sensitive by default. A blank or other name gives
            // kBrenfoOtherFrameCard.
            slot.CardType = name.startsWith(QLatin1String("VMQ")) ? kBrenfoVMQFrameCard : kBrenfoOtherFrameCard;
        }
        if (model.SwitcherDataReady && RouterControlClientPresent(model))
            io.clientSide.SendRequestedTable(model, io, reqVersion);
    });
}

void DecodeBrenfoActiveDevices(Model& model, Ports& io, const QByteArray& m) {
    trap(io.log, QStringLiteral("Error Receiving Active Device"), kDecoderCategory, [&] {
        const QString location = QStringLiteral("Active Devices");
        if (!LengthIs(io, m, 9, location)) return;
        int words[3];
        Check check;
        for (int w = 0; w < 3; ++w) {
            words[w] = PairAt(m, 1 + 2 * w);
            check.add(words[w]);
        }
        // Unlike the version decoder, this one stores nothing on a wrong check byte, and the state
        // request is not cleared.
        if (CheckByte(m) != check.value) {
            CheckSumError(io, location);
            return;
        }
        FrameRecord& frame = Frame0(model);
        // A word above 255 ends the decoder where it is first read; the
        // frames handled before it stay written.
        for (int f = 0; f < kBrenfoFrames; ++f) {
            // Bit f % 8 of word f / 8 belongs to frame f: frame 10 is bit 2 of word 1, so a value
            // of 4 there makes frame 10 active and frames 8, 9 and 11 to 15 inactive.
            const auto active = static_cast<quint8>((ByteValue(words[f / 8]) >> (f % 8)) & 1);
            SlotRecord& slot = checkedAt(frame.Slot, f);
            slot.State = active;
            for (int p = 0; p < kBrenfoFramePorts; ++p) {
                PortRecord& port = checkedAt(slot.Port, p);
                port.State = active;
                // The message has one bit for a whole frame, so its ports and their devices take
                // the frame's state.
                for (int d = 0; d < kBrenfoFramePortDevices; ++d) checkedAt(port.Device, d).State = active;
            }
        }
        SlotRecord& controller = checkedAt(frame.Slot, kBrenfoControllerSlot);
        for (int p = 0; p < kBrenfoControllerPorts; ++p) {
            // The third word belongs to the controller, bit p to port p: a value of 5 makes ports
            // 0 and 2 active and port 1 inactive.
            const auto active = static_cast<quint8>((ByteValue(words[2]) >> p) & 1);
            PortRecord& port = checkedAt(controller.Port, p);
            port.State = active;
            for (int d = 0; d < kBrenfoControllerPortDevices; ++d) checkedAt(port.Device, d).State = active;
        }
        if (model.SwitcherDataReady && RouterControlClientPresent(model))
            io.clientSide.SendRequestedTable(model, io, reqState);
        Event(io, QStringLiteral("Active Devices"));
        ClearRequest(model.requests, reqState);
    });
}

void DecodeBrenfoVMQActivity(Model& model, Ports& io, const QByteArray& m) {
    trap(io.log, QStringLiteral("Error Receiving VMQ Activity"), kDecoderCategory, [&] {
        const QString location = QStringLiteral("VMQ Activity");
        if (!LengthIs(io, m, 83, location)) return;
        // Words 0 to 31 hold device bits, 32 and 33 a bit for each frame, and those from 34 on a
        // whole value for each controller port.
        std::vector<int> words(40);
        Check check;
        for (int w = 0; w < 40; ++w) {
            words[static_cast<size_t>(w)] = PairAt(m, 1 + 2 * w);
            check.add(words[static_cast<size_t>(w)]);
        }
        if (CheckByte(m) != check.value) {
            CheckSumError(io, location);
            return;
        }
        Event(io, QStringLiteral("VMQ Activity"));
        ClearRequest(model.requests, reqStatus);

        FrameRecord& frame = Frame0(model);
        // Word m holds two bits a port for four ports of frame m / 2: bit b
        // is device b % 2 of port 4 (m % 2) + b / 2.
        for (int w = 0; w < 32; ++w) {
            const int word = ByteValue(words[static_cast<size_t>(w)]);
            SlotRecord& slot = checkedAt(frame.Slot, w / 2);
            for (int b = 0; b < 8; ++b) {
                PortRecord& port = checkedAt(slot.Port, 4 * (w % 2) + b / 2);
                // Bit 6 of word 5 is device 0 of port 4 + 3 = 7 in frame 2; set, it gives status
                // 21, clear, 20.
                checkedAt(port.Device, b % 2).Status = static_cast<quint8>(kBrenfoStatusBase + ((word >> b) & 1));
            }
        }
        for (int f = 0; f < kBrenfoFrames; ++f) {
            // Frame 9 reads bit 1 of word 33. The slot's status comes from these words and is not
            // worked out from its devices.
            const int word = ByteValue(words[static_cast<size_t>(32 + f / 8)]);
            checkedAt(frame.Slot, f).Status = static_cast<quint8>(kBrenfoStatusBase + ((word >> (f % 8)) & 1));
        }
        SlotRecord& controller = checkedAt(frame.Slot, kBrenfoControllerSlot);
        for (int p = 0; p < kBrenfoControllerPorts; ++p) {
            const int value = words[static_cast<size_t>(34 + p)];
            // The sum must fit a quint8: 235 gives 255, while 236 would wrap to 0, so it raises
            // instead. Ports before it keep their new status.
            if (value > kControllerPortStatusLimit) RaiseRuntimeError(kErrOverflow);
            checkedAt(controller.Port, p).Status = static_cast<quint8>(kBrenfoStatusBase + value);
        }
        if (model.SwitcherDataReady && RouterControlClientPresent(model))
            io.clientSide.SendRequestedTable(model, io, reqStatus);
    });
}
