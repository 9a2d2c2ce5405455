// The version and description messages of the frame inventory (layouts in
// inventory.h). Frame 0's version text, stored here, is the switcher
// version the request builders compare with their fixed version texts.
#include <QRegularExpression>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/settings.h"
#include "model/state_picture.h"
#include "switchers/tolvex/decoder_skeleton.h"
#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/field_walk.h"
#include "switchers/tolvex/frame_reader.h"
#include "switchers/tolvex/inventory.h"

namespace {

const QString kVersionMessage = QStringLiteral("Version Message");

// Reads a text field (length byte, then one byte per character). Bytes
// outside 32 to 126 become "." and each writes badCharacter(code).
template <class Report>
QString ReadText(FieldWalk& w, Report&& badCharacter) {
    // One byte gives the length, so a text has at most 255 characters. A replaced character still
    // counts as one, so the size of the result equals the length byte, and WalkVersion relies on
    // that when it adds up the expected message length.
    const int length = w.byte();
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i) {
        const int c = w.byte();
        if (c < 32 || c > 126) {
            badCharacter(c);
            text += QLatin1Char('.');
        } else {
            text += QLatin1Char(static_cast<char>(c));
        }
    }
    return text;
}

// The access is checked: an index outside the table raises an error, which ends the walk of the
// caller.
FrameRecord& FrameOf(Model& model, int f) { return checkedAt(model.state.FrameTable, f); }

// Walks a version message, storing as it goes; returns the length its
// counts and texts give.
qint64 WalkVersion(Model& model, Ports& io, const FrameReader& r) {
    StatePicture& st = model.state;
    auto line = [&](const QString& text, const QString& location) { io.log.WriteErrorLog(text, 0, location); };
    auto badCharacter = [&](const char* what, int code, const QString& unit) {
        line(QStringLiteral("Invalid Character in ") + QLatin1String(what) + QStringLiteral(" - Chr(") +
                 QString::number(code) + QStringLiteral(") ") + unit,
             QStringLiteral("Version"));
    };
    // On a Mereth device the frame version may come from any card, see below.
    const bool mereth = model.settings.SwitcherType == swMereth;

    const int frames = r.byte(2);
    st.LocalFrame = static_cast<qint16>(r.byte(3));
    // Six covers the four bytes before the first frame plus the checksum and end byte; each frame
    // adds a type word, a slot count and a first slot. One frame with one slot, card text "1.2",
    // no versions and no ports gives 4 + 6 + 3 + 7 = 20.
    qint64 expected = 4 * static_cast<qint64>(frames) + 6;
    FieldWalk w(r, 4);
    for (int f = 0; f < frames; ++f) {
        const int frameType = w.word();
        const int slotCount = w.byte();
        const int firstSlot = w.byte();
        // The fields of a frame beyond the table are read but not stored, which keeps the walk in
        // step with the message.
        if (f < kFrameTableSize) FrameOf(model, f).FrameType = static_cast<qint16>(frameType);
        // Only logged: the walk still follows the count in the message.
        if (slotCount > kSlotsPerFrame)
            line(QStringLiteral("Invalid Slot Count ") + UnitText(f) + InParentheses(slotCount), kVersionMessage);
        // Slots, versions, ports and addresses each come with a first index, so a message may
        // cover part of a range. Entries outside that range keep their earlier values.
        for (int s = firstSlot; s < firstSlot + slotCount; ++s) {
            const bool stored = f < kFrameTableSize && s < kSlotsPerFrame;
            const int cardType = w.word();
            const QString cardText = ReadText(w, [&](int code) { badCharacter("Slot Version", code, UnitText(f, s)); });
            // Seven fixed bytes per slot: the card type word, the text length, and the count and
            // first index of both versions and ports.
            expected += cardText.size() + 7;
            if (stored) {
                SlotRecord& slot = checkedAt(FrameOf(model, f).Slot, s);
                slot.CardType = static_cast<qint16>(cardType);
                slot.VersionText = cardText;
            }
            // A Tolvex frame takes its version from a controller card only. On a Mereth device
            // each card overwrites it, so the last slot read decides.
            if (cardType == kFrameControllerCard || cardType == kFrameControllerCard2 || mereth)
                FrameOf(model, f).VersionText = FrameVersionFromCardText(cardText);
            const int versions = w.byte();
            const int firstVersion = w.byte();
            // A frame or slot beyond the table ends the walk here.
            SlotRecord& slot = checkedAt(FrameOf(model, f).Slot, s);
            // The count is the highest index plus one, not the number received: first 2 with 3
            // versions stores 5 and fills entries 2 to 4.
            slot.VersionCount = static_cast<quint8>(firstVersion + versions);
            for (int u = firstVersion; u < firstVersion + versions; ++u) {
                const int word = w.word();
                const QString text = ReadText(w, [&](int code) {
                    badCharacter("Device", code, UnitText(f, s) + QStringLiteral(" D:") + QString::number(u + 1));
                });
                VersionEntry& entry = checkedAt(slot.Version, u);
                entry.Word = static_cast<qint16>(word);
                entry.Text = text;
                expected += text.size() + 3;
            }
            const int ports = w.byte();
            const int firstPort = w.byte();
            if (ports > kPortsPerSlot)
                line(QStringLiteral("Invalid port count ") + UnitText(f, s) + InParentheses(ports), kVersionMessage);
            expected += 4 * static_cast<qint64>(ports);
            for (int p = firstPort; p < firstPort + ports; ++p) {
                const int portType = w.word();
                const int addresses = w.byte();
                const int firstAddress = w.byte();
                // Unlike a slot, a port or address beyond its table does not end the walk: its
                // fields are read to stay in step and only the storing is left out.
                const bool portStored = p < kPortsPerSlot;
                if (portStored) {
                    PortRecord& port = checkedAt(slot.Port, p);
                    port.PortType = static_cast<qint16>(portType);
                    port.AddressCount = static_cast<quint8>(addresses);
                }
                if (addresses > kAddressesPerPort)
                    line(QStringLiteral("Invalid address count ") + UnitText(f, s, p) + InParentheses(addresses),
                         kVersionMessage);
                for (int a = firstAddress; a < firstAddress + addresses; ++a) {
                    const int deviceType = w.word();
                    const QString text = ReadText(w, [&](int code) {
                        badCharacter("Address Version", code,
                                     UnitText(f, s, p) + QStringLiteral(" A:") + QString::number(a + 1));
                    });
                    expected += text.size() + 3;
                    if (portStored && a < kAddressesPerPort) {
                        // A frame never sized has no address records.
                        DeviceRecord& d = checkedAt(checkedAt(slot.Port, p).Device, a);
                        d.DeviceType = static_cast<qint16>(deviceType);
                        d.VersionText = text;
                    }
                }
            }
        }
    }
    return expected;
}

// Description sub-type 0: the real slot, port and address counts.
void WalkGeometry(Model& model, Ports& io, const FrameReader& r) {
    auto line = [&](const QString& text) { io.log.WriteErrorLog(text, 0, QStringLiteral("Description")); };
    const int frames = r.byte(2);
    // Sizing comes before the walk because the records are written in place. WalkVersion sizes
    // nothing itself, so it depends on this having been done for a frame before it can store
    // address records.
    SizeFrameTable(model, io.log, frames);
    // No first indexes here, unlike the version message: slots, ports and addresses count from 0,
    // and the walk starts right after the frame count.
    FieldWalk w(r, 3);
    for (int f = 0; f < frames; ++f) {
        const int slotCount = w.byte();
        if (slotCount > kSlotsPerFrame)
            line(QStringLiteral("Invalid Slot Count ") + UnitText(f) + InParentheses(slotCount));
        FrameRecord& frame = FrameOf(model, f);
        // Stored as received, even when logged as too high; the checked access below ends the walk
        // at the first slot the frame does not hold.
        frame.SlotCount = static_cast<quint8>(slotCount);
        for (int s = 0; s < slotCount; ++s) {
            const int ports = w.byte();
            if (ports > kPortsPerSlot)
                line(QStringLiteral("Invalid port count ") + UnitText(f, s) + InParentheses(ports));
            SlotRecord& slot = checkedAt(frame.Slot, s);
            slot.PortCount = static_cast<quint8>(ports);
            for (int p = 0; p < ports; ++p) {
                const int addresses = w.byte();
                if (addresses > kAddressesPerPort)
                    line(QStringLiteral("Invalid address count ") + UnitText(f, s, p) + InParentheses(addresses));
                checkedAt(slot.Port, p).AddressCount = static_cast<quint8>(addresses);
            }
        }
    }
}

// Description sub-type 1: the channel range of each frame.
void StoreChannelRanges(Model& model, Ports& io, const FrameReader& r) {
    const int first = r.byte(2);
    const int count = r.byte(3);
    // The highest frame written is first + count - 1, so first 2 with count 3 needs a table of 5
    // frames.
    SizeFrameTable(model, io.log, first + count);
    FieldWalk w(r, 4);
    for (int k = 0; k < count; ++k) {
        const int channelFirst = w.word();
        const int channelLast = w.word();
        FrameRecord& frame = FrameOf(model, first + k);
        frame.ChannelFirst = static_cast<qint16>(channelFirst);
        frame.ChannelLast = static_cast<qint16>(channelLast);
    }
}

}  // namespace

// Accepts surrounding spaces, a sign and one decimal point, so "12", "4.", ".5" and " 7" pass,
// while an empty text, a lone "." and "1a" do not.
bool ReadsAsNumber(const QString& text) {
    static const QRegularExpression number(QStringLiteral("^ *[+-]?(\\d+\\.?\\d*|\\.\\d+) *$"));
    return number.match(text).hasMatch();
}

// Keeps the first kVersionTextLength characters and moves the cut on while the next two characters
// read as a number. If "12 A" follows the fixed part, "12" and "2 " pass and " A" stops it, so
// "12" is kept. A shorter card text comes back whole.
QString FrameVersionFromCardText(const QString& cardText) {
    int p = kVersionTextLength;
    while (p < cardText.size() && ReadsAsNumber(cardText.mid(p, 2))) ++p;
    return cardText.left(p);
}

void DecodeTolvexVersion(Model& model, Ports& io, const QByteArray& message) {
    // Tested first because the table look-up below runs outside the trap.
    if (message.isEmpty()) return;
    const TolvexMessageEntry& entry = TolvexEntryOf(message);
    trap(io.log, QStringLiteral("Error Receiving Version"), QString::fromLatin1(kSwitcherMessageError), [&] {
        try {
            if (!ChecksumPasses(model, io, message, kVersionMessage, entry.request, ReRequest::WhenNotOutstanding))
                return;
            // Passed on before the walk, so clients get the message even if storing it fails part
            // way.
            io.clients.PassOn(message, ForwardRuleOf(entry));
            const qint64 expected = WalkVersion(model, io, FrameReader(io.log, message));
            // Checked after the walk: what was stored stays.
            if (message.size() != expected)
                io.log.WriteErrorLog(QStringLiteral("Message Length Error"), 0, QStringLiteral("Version message"));
            io.log.LogSwitcherEvent(QStringLiteral("Received Version Message"));
            // Also reached after a wrong length, which is only logged. A walk that throws skips
            // this and leaves the request outstanding.
            ClearRequest(model.requests, entry.request);
        } catch (...) {
            // The raw message is kept for diagnosis, then the trap writes
            // the runtime-error line.
            io.log.SaveRawMessage(message);
            // Rethrows the same exception, so the trap still sees the original error.
            throw;
        }
    });
}

void DecodeTolvexDescription(Model& model, Ports& io, const QByteArray& message) {
    const TolvexMessageEntry& entry = TolvexEntryOf(message);
    // clang-format off
    const TolvexDecoderRow decoderRow{"Switcher Description", entry.request,   ReRequest::WhenNotOutstanding,
                                 ForwardRuleOf(entry),   "Error Receiving Description Info", kSwitcherMessageError};
    // clang-format on
    RunTolvexDecoder(model, io, message, decoderRow, [&](TolvexDecoding& d) {
        const FrameReader r = d.reader();
        // Byte 1 is the sub-type and selects the layout of the rest.
        switch (r.byte(1)) {
        case 0: WalkGeometry(model, io, r); break;
        case 1: StoreChannelRanges(model, io, r); break;
        default: break;  // carries nothing the server keeps
        }
        d.event(QStringLiteral("Received System Description"));
        // Cleared for whichever sub-type arrived, an ignored one included; a walk that raises an
        // error does not get this far.
        ClearRequest(model.requests, decoderRow.requestCode);
    });
}
