// CData (0xDC) and location mutes (0xDD).
//
// CData: the card data of a run of slots.
//   0xDC, (2 bytes not read), frame, c (slots), s (first slot), then c slot
//   blocks, checksum, 0xFF.
//   Slot block: feed count (14-bit), then the feeds. Feed: word (14-bit),
//   source (14-bit), byte, gain count g, g gains (14-bit), output count o,
//   o outputs of 9 bytes: byte, aux ID (14-bit), aux gain (14-bit), value
//   low and high (14-bit each; value = high * 16384 + low).
//   The message is 8 + 2c + 13 * (feeds) + 9 * (outputs) bytes: every feed
//   is taken to carry three gains.
// A Tolvex switcher answers a CData request with three messages (first slot
// 0, first slot 8, and one more); the third completes the CData when the
// other two came before it, else the CData is asked again. A Mereth device
// answers with one message, which completes it. Once complete, the table
// goes to the router-control clients that wait for it (ClientSide::SendCData).
//
// Location mutes: the mute locations of a run of outputs.
//   0xDD, (not read), n (14-bit), f (14-bit), then n entries: mute count t
//   (0 to 8), t locations (14-bit), checksum, 0xFF; 8 + n + 2 * (sum of t).
// Only the records a message carries are stored: a message cut short or
// stopped by a bad mute count leaves the outputs after it as they were.
#include <QString>
#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/card_data.h"
#include "model/family/family_traits.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/switcher_family.h"
#include "switchers/tolvex/decoder_skeleton.h"
#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/gains.h"
#include "switchers/tolvex/frame_reader.h"

namespace {

const QString kCData = QStringLiteral("CData");
const QString kLocationMutes = QStringLiteral("Location Mutes");

// Values a feed or output entry may carry (0x3FFF: none).
constexpr int kSourceLimit = 8196;
constexpr int kMaxMuteLocations = 8;

bool OutOfRange(int value, int limit) { return value > limit && value != kReserved14; }

// Bytes per feed and per output entry in the expected length.
constexpr int kFeedBytes = 13;
constexpr int kOutputBytes = 9;

// The parts of a Tolvex switcher's CData answer, by first slot.
int CDataPart(int firstSlot) { return firstSlot == 0 ? 0 : firstSlot == 8 ? 1 : 2; }

// Reads the slot blocks of a CData message into work. Counts above what is
// kept are reported and their extra entries read past; every other value is
// reported and kept as received. Adds the feed and output counts as received
// to the sums of the expected length.
void ReadSlotBlocks(Ports& io, const FrameReader& r, int slotCount, std::vector<CDataSlot>& work, qint64& feeds,
                    qint64& outputs) {
    const auto report = [&](const QString& text) { io.log.WriteErrorLog(text, 0, kCData); };
    const auto value = [](qint64 v) { return QStringLiteral("(") + QString::number(v) + QLatin1Char(')'); };
    int pos = 6;
    for (int i = 0; i < slotCount; ++i) {
        const QString slotText = QString::number(i + 1);
        CDataSlot slot;
        const int feedCount = r.u14(pos);
        pos += 2;
        if (feedCount > kCDataFeedLimit) report(QStringLiteral("Invalid Feed Count S:") + slotText + value(feedCount));
        slot.FeedCount = static_cast<qint16>(std::min(feedCount, kCDataFeedLimit));
        feeds += feedCount;
        for (int k = 0; k < feedCount; ++k) {
            const QString feedText = slotText + QStringLiteral(" F:") + QString::number(k);
            CDataFeed feed;
            feed.FeedWord = static_cast<qint16>(r.u14(pos));
            feed.FeedSource = static_cast<qint16>(r.u14(pos + 2));
            feed.FeedByte = r.byte(pos + 4);
            feed.GainCount = r.byte(pos + 5);
            pos += 6;
            if (OutOfRange(feed.FeedSource, kSourceLimit))
                report(QStringLiteral("Invalid Source S:") + slotText + QStringLiteral("F:") + QString::number(k) +
                       value(feed.FeedSource));
            for (int g = 0; g < feed.GainCount; ++g, pos += 2) {
                const int gain = r.u14(pos);
                if (g >= kCDataGainLimit) continue;
                (g == 0 ? feed.Gain1 : g == 1 ? feed.Gain2 : feed.Gain3) = static_cast<qint16>(gain);
                if (OutOfRange(gain, kGainLimit))
                    report(QStringLiteral("Invalid Gain %1 S:").arg(g + 1) + feedText + value(gain));
            }
            const int outputCount = r.byte(pos);
            pos += 1;
            if (outputCount > kCDataOutputLimit)
                report(QStringLiteral("Invalid Output Count S:") + feedText + value(outputCount));
            feed.FeedOutputCount = static_cast<quint8>(std::min(outputCount, kCDataOutputLimit));
            outputs += outputCount;
            for (int m = 0; m < outputCount; ++m, pos += kOutputBytes) {
                CDataOutput out;
                out.AuxByte = r.byte(pos);
                out.AuxId = static_cast<qint16>(r.u14(pos + 1));
                out.AuxGain = static_cast<qint16>(r.u14(pos + 3));
                out.AuxValue = r.u14(pos + 7) * 16384 + r.u14(pos + 5);
                const QString outputText = feedText + QStringLiteral(" O:") + QString::number(m);
                if (OutOfRange(out.AuxId, kSourceLimit))
                    report(QStringLiteral("Invalid Aux ID S:") + outputText + value(out.AuxId));
                if (OutOfRange(out.AuxGain, kGainLimit))
                    report(QStringLiteral("Invalid Aux Gain  S:") + outputText + value(out.AuxGain));
                if (m < kCDataOutputLimit) feed.FeedOutputs[static_cast<size_t>(m)] = out;
            }
            if (k < kCDataFeedLimit) slot.Feeds.push_back(feed);
        }
        work.push_back(std::move(slot));
    }
}

// The CData is complete, or the parts came in the wrong order and it is
// asked again.
void CompleteCData(Model& model, Ports& io, int firstSlot) {
    CDataStore& cdata = model.cdata;
    if (io.family().traits().SingleSlotCData()) {
        ClearRequest(model.requests, reqCData);
        io.clientSide.SendCData(model, io);
        return;
    }
    const int part = CDataPart(firstSlot);
    cdata.CDataPartsReceived[static_cast<size_t>(part)] = true;
    if (part != 2) return;
    const bool whole = cdata.CDataPartsReceived[0] && cdata.CDataPartsReceived[1];
    cdata.CDataPartsReceived = {};
    if (whole) {
        ClearRequest(model.requests, reqCData);
        io.clientSide.SendCData(model, io);
    } else {
        DispatchInfoRequest(model, io, RequestWords::Of({reqCData}), kRequestParameterNone, kRequestParameterNone);
    }
}

}  // namespace

void DecodeTolvexCData(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving CData"), QString::fromLatin1(kSwitcherMessageError), [&] {
        // Passed on to no client: the table goes out whole once complete.
        if (!ChecksumPasses(model, io, message, QStringLiteral("Cdata"), reqCData, ReRequest::None)) return;
        const FrameReader r(io.log, message);
        const int frame = r.byte(3);
        const int slotCount = r.byte(4);
        const int firstSlot = r.byte(5);
        if (slotCount > kCDataSlotCount)
            io.log.WriteErrorLog(QStringLiteral("Invalid Slot Count F:") + QString::number(frame + 1) +
                                     QLatin1Char('(') + QString::number(slotCount) + QLatin1Char(')'),
                                 0, kCData);
        if (slotCount == 0) RaiseRuntimeError(kErrSubscript);  // a message of no slots is malformed

        std::vector<CDataSlot> work;
        qint64 feeds = 0;
        qint64 outputs = 0;
        ReadSlotBlocks(io, r, slotCount, work, feeds, outputs);
        const qint64 expected = 8 + 2 * static_cast<qint64>(slotCount) + kFeedBytes * feeds + kOutputBytes * outputs;
        if (!LengthIs(io, message, expected, QStringLiteral("CData "))) return;

        // A slot beyond the table ends the call; the slots before it stay.
        for (int i = 0; i < slotCount; ++i)
            checkedAt(model.cdata.CDataTable, firstSlot + i) = std::move(work[static_cast<size_t>(i)]);

        io.log.LogSwitcherEvent(QStringLiteral("Received Cdata - ") + QString::number(slotCount) +
                                QStringLiteral(" slots starting with ") + QString::number(firstSlot + 1));
        CompleteCData(model, io, firstSlot);
    });
}

void DecodeTolvexLocationMutes(Model& model, Ports& io, const QByteArray& message) {
    const QString where = QStringLiteral("Error Receiving Location Mutes");
    const QString category = QString::fromLatin1(kSwitcherMessageError);
    trap(io.log, where, category, [&] {
        const TolvexMessageEntry& entry = TolvexEntryOf(message);
        // A damaged message is given up: nothing asks for the mutes again.
        if (!ChecksumPasses(model, io, message, kLocationMutes, entry.request, ReRequest::GiveUp)) return;
        io.clients.PassOn(message, ForwardRuleOf(entry));

        const FrameReader header(io.log, message);
        int n = header.u14(2);
        const int first = header.u14(4);
        // A count the frame cannot hold (an entry is at least its count
        // byte) is a length fault: nothing is sized by it or stored, and the
        // request stays outstanding.
        if (!DeclaredCountFits(message, 6, n, 1)) {
            io.log.WriteErrorLog(QStringLiteral("Message Length Error"), 0, kLocationMutes);
            return;
        }
        // One record per output of the message; only the records read are
        // stored, so an output whose record the message does not carry
        // keeps its own.
        std::vector<LocationMuteRecord> work(static_cast<size_t>(n));
        int carried = 0;
        int lastCount = 0;
        bool lengthFailed = false;
        // Entries are read within the data: the checksum and end byte are
        // never taken for a count or a location. A failure while reading (a
        // message shorter than its counts) is reported and the records read
        // whole are stored all the same.
        const QByteArray data = FrameData(message);
        const FrameReader r(io.log, data);
        trap(io.log, where, category, [&] {
            if (n == 0) RaiseRuntimeError(kErrSubscript);  // a message of no outputs is malformed
            qint64 expected = 8 + static_cast<qint64>(n);
            int pos = 6;
            for (int k = 0; k < n; ++k) {
                const int count = r.byte(pos);
                lastCount = count;
                if (count > kMaxMuteLocations) {
                    // This output's record is emptied; the rest is not read,
                    // so not stored, and the length not tested.
                    io.log.WriteErrorLog(QStringLiteral("Bad Mute Count-Out ") + QString::number(k + 1) +
                                             QStringLiteral(" Mute Count: ") + QString::number(count),
                                         0, kLocationMutes);
                    carried = k + 1;
                    return;
                }
                LocationMuteRecord read;
                read.MuteCount = static_cast<qint16>(count);
                for (int t = 0; t < count; ++t)
                    read.MuteLocations[static_cast<size_t>(t)] = static_cast<qint16>(r.u14(pos + 1 + 2 * t));
                work[static_cast<size_t>(k)] = read;
                carried = k + 1;
                pos += 1 + 2 * count;
                expected += 2 * count;
            }
            lengthFailed = !LengthIs(io, message, expected, kLocationMutes);
        });
        if (lengthFailed) return;  // nothing stored, the request still outstanding

        StatePicture& s = model.state;
        if (first + n > s.OutputCount) n = s.OutputCount - first;
        for (int k = 0; k < std::min(n, carried); ++k)
            checkedAt(s.LocationMuteTable, first + k) = work[static_cast<size_t>(k)];

        io.log.LogSwitcherEvent(n >= 2 ? QString::number(n) + QStringLiteral(" Location Mutes")
                                       : QStringLiteral("Mute Location for Output ") +
                                             QStringLiteral("%1").arg(first + 1, 4, 10, QLatin1Char('0')) +
                                             QStringLiteral(" (") + QString::number(lastCount) + QLatin1Char(')'));
        ClearRequest(model.requests, reqLocationMutes);
    });
}
