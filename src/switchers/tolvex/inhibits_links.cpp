#include "switchers/tolvex/inhibits_links.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "switchers/tolvex/decoder_skeleton.h"
#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/frame_reader.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"

namespace {

const QString kInhibitMap = QStringLiteral("Inhibit Map");

// "<prefix><output + 1>(<length>)": the inhibit run lines have no space
// before the parenthesis.
QString RunLine(const char* prefix, int output, int length) {
    return QString::fromLatin1(prefix) + QString::number(output + 1) + QLatin1Char('(') + QString::number(length) +
           QLatin1Char(')');
}

// One output's new inhibit row, for the outputs the table holds.
struct DecodedInhibits {
    int output = 0;
    std::vector<InhibitRun> runs;
};

// Walks the outputs of an inhibit frame. Returns false when the frame ends
// before its outputs and runs do, or when its length is not the one they
// give; nothing is kept then.
bool DecodeInhibitRuns(Model& model, Ports& io, const QByteArray& message, int n, int first,
                       std::vector<DecodedInhibits>& decoded) {
    const FrameReader r(io.log, message);
    const qsizetype end = message.size() - 2;  // checksum and end byte follow the data
    const StatePicture& s = model.state;
    const qint64 inputs = std::max<qint64>(s.InputCount, 0);
    qint64 expected = 8;
    int pos = 6;
    for (int i = 0; i < n; ++i) {
        if (pos + 2 > end) return false;
        const int runs = r.u14(pos);
        pos += 2;
        expected += 2 + 2 * static_cast<qint64>(runs);
        if (pos + 2 * static_cast<qint64>(runs) > end) return false;
        const int output = first + i;
        const bool stored = output < s.OutputCount;
        std::vector<InhibitRun> kept;
        qint64 held = 0;
        for (int k = 0; k < runs; ++k, pos += 2) {
            uint8_t high = r.byte(pos + 1);
            int flag = SplitFlagBit6(high);
            int length = r.byte(pos) + 128 * high;
            if (length > kInhibitRunLimit) {
                io.log.WriteErrorLog(RunLine("Invalid inhibit data - # ", output, length), 0, kInhibitMap);
                flag = 0;
                length = kInhibitRunLimit;
            }
            if (model.BetaBuild && flag != 0)
                io.log.WriteErrorLog(RunLine("Inhibit set - # ", output, length), 0, kInhibitMap);
            // A row holds one value per input and no more.
            const qint64 room = inputs - held;
            if (stored && room > 0 && length > 0) {
                const int taken = static_cast<int>(std::min<qint64>(length, room));
                kept.push_back({taken, flag != 0});
                held += taken;
            }
        }
        if (stored) decoded.push_back({output, std::move(kept)});
    }
    return message.size() == expected;
}

}  // namespace

void DecodeTolvexInhibitMap(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Processing Inhibit Map"), QStringLiteral("Tolvex Command Error"), [&] {
        const TolvexMessageEntry& entry = TolvexEntryOf(message);
        const int code = entry.request;
        // A damaged page leaves the map outstanding: the countdown asks again.
        if (!ChecksumPasses(model, io, message, kInhibitMap, code, ReRequest::MarkOutstanding)) return;
        const FrameReader r(io.log, message);
        const int n = r.u14(2);
        const int first = r.u14(4);
        StatePicture& s = model.state;

        // Receivers' pending bit clears with the page that ends the map.
        const ForwardResult sent = io.clients.PassOn(message, ForwardRuleOf(entry), first + n == s.OutputCount);
        const bool restoring = sent.restoringSeen;

        // Every output takes at least its run count: a count the frame cannot
        // hold is a length fault, found before anything is built.
        std::vector<DecodedInhibits> decoded;
        if (!DeclaredCountFits(message, 6, n, 2) || !DecodeInhibitRuns(model, io, message, n, first, decoded)) {
            io.log.WriteErrorLog(kTolvexLengthError, 0, kInhibitMap);
            MarkRequestOutstanding(model.requests, code);
            return;
        }

        io.log.LogSwitcherEvent(QString::number(n) + QStringLiteral(" Inhibit Maps, Starting at Output ") +
                                QString::number(first + 1));

        // The map asked for counts as received once every output has come in
        // a good page; while a client reloads the whole state, only once the
        // local frame's outputs have all arrived too.
        bool complete = TablePartCame(model, code, first, n);
        if (restoring) {
            const FrameRecord& local = checkedAt(s.FrameTable, LocalFrame(model));
            complete = complete && first + n >= local.ChannelFirst + local.ChannelLast;
        }
        if (complete) ClearRequest(model.requests, code);

        for (const DecodedInhibits& d : decoded) s.InhibitMaps.SetRowRuns(d.output, d.runs);

        if (model.settings.SoftPanelSupport) io.events.InhibitsChanged(model, io, first, n);

        if (restoring && first + n >= s.OutputCount) MarkPendingForRestoringClients(model, code);
    });
}

void DecodeTolvexLinks(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving Links"), QStringLiteral("Tolvex Message Error"), [&] {
        const FrameReader r(io.log, message);
        const int type = r.byte(1);
        const bool sources = type == 10;
        const QString name = sources ? QStringLiteral("Source Links") : QStringLiteral("Destination Links");
        const int code = sources ? reqInputLinks : reqOutputLinks;

        if (!ChecksumPasses(model, io, message, name, code, ReRequest::WhenNotOutstanding)) return;
        const ForwardResult sent = io.clients.PassOn(message, fwd::Links(code), true);

        const int n = r.u14(2);
        if (!LengthIs(io, message, static_cast<qint64>(n) + 8, name, kTolvexLengthError)) return;
        const int first = r.u14(4);

        std::vector<qint16> values(static_cast<size_t>(n));
        for (int j = 0; j < n; ++j) {
            int v = r.byte(6 + j);
            if (v > kLinkValueLimit) {
                ReportInvalidField(io, name, QStringLiteral("Invalid link value "), j + 1, v);
                v = 0;
            }
            values[static_cast<size_t>(j)] = static_cast<qint16>(v);
        }

        io.log.LogSwitcherEvent(TableEventText(n, name, first));

        if (type != 10 && type != 20) return;  // other types are passed on, never stored
        StatePicture& s = model.state;
        std::vector<qint16>& links = sources ? s.SourceLinks : s.DestinationLinks;
        const int count = sources ? s.InputCount : s.OutputCount;
        if (n < count) {
            // A range that runs past the table ends at its first channel
            // beyond it; the values before it stay.
            for (int j = 0; j < n; ++j) checkedAt(links, first + j) = values[static_cast<size_t>(j)];
        } else {
            links = std::move(values);  // the whole table, from channel 0
        }

        ClearRequest(model.requests, code);
        if (sent.restoringSeen) MarkPendingForRestoringClients(model, code);
    });
}
