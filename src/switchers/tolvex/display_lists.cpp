// The switcher's source and destination display lists (0xDF, list types 10
// and 20), and the multi-panel tables that reach the switcher side only in
// demonstration mode (0xDF list types 11, 21, 31, 41 and 0xCC), which belong
// to the client protocol.
#include <QString>
#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/messages/forward_rules.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "switchers/tolvex/decoder_skeleton.h"
#include "switchers/tolvex/decoders.h"

namespace {

constexpr int kSourceLists = 10;
constexpr int kDestinationLists = 20;
constexpr int kHighestItem = 255;
// A message reaching list 127 ends a series (lists are numbered 0 to 127).
constexpr int kLastListOfSeries = 127;

const QString kTolvexMessageError = QStringLiteral("Tolvex Message Error");

bool IsPanelListType(int type) { return type == 11 || type == 21 || type == 31 || type == 41; }

}  // namespace

void DecodeTolvexDisplayLists(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving Display Lists"), kTolvexMessageError, [&] {
        const FrameReader r(io.log, message);
        const int type = r.byte(1);
        if (IsPanelListType(type)) {
            // The multi-panel lists are the server's own: only a client's
            // upload looped through the simulated switcher arrives here.
            if (model.settings.DemoMode) io.clientSide.PanelDisplayLists(model, io, message, kFromSwitcherSide);
            return;
        }
        StatePicture& s = model.state;
        QString name;
        int code = kNoRequestCode;
        int limit = 0;
        if (type == kSourceLists) {
            name = QStringLiteral("Source Display Lists");
            code = reqInputDisplayLists;
            limit = DisplayListItemLimit(s.InputCount);
        } else if (type == kDestinationLists) {
            name = QStringLiteral("Destination Display Lists");
            code = reqOutputDisplayLists;
            limit = DisplayListItemLimit(s.OutputCount);
        }
        if (!ChecksumPasses(model, io, message, name, code, ReRequest::WhenNotOutstanding)) return;

        const int n = r.u14(2);
        const int first = r.u14(4);
        const bool lastOfSeries = first + n >= kLastListOfSeries;

        // Passed on to the clients waiting for these lists, before the
        // length is known; their bit clears with the last of the series.
        ForwardResult sent;
        if (code != kNoRequestCode) {
            sent = io.clients.PassOn(message, fwd::DisplayLists(code), lastOfSeries);
            if (!model.SwitcherDataReady) {
                for (int slot : sent.sentTo) {
                    const bool stillPending = slot < static_cast<int>(model.ClientTable.size()) &&
                                              IsClientPending(model.ClientTable[static_cast<size_t>(slot)], code);
                    io.log.LogCondition(stillPending ? QStringLiteral("In Display List Sent to KVT - Status Set")
                                                     : QStringLiteral("In Display List Sent to KVT at Startup"),
                                        kTolvexMessageError);
                }
            }
        }  // nobody waits for an unknown list type

        const int items = DisplayListItemLimit(r.u14(6));  // channels covered / 8, halves to even
        const int labelLength = r.byte(8);
        const qint64 listSize = 2 * static_cast<qint64>(items) + labelLength;
        if (!LengthIs(io, message, 11 + n * listSize, name, QStringLiteral("Tolvex Message Length Error"))) return;

        std::vector<DisplayList> lists(static_cast<size_t>(n));
        int replaced = 0;
        int pos = 9;
        for (int k = 0; k < n; ++k) {
            DisplayList& l = lists[static_cast<size_t>(k)];
            l.ListItems.resize(static_cast<size_t>(items));
            for (int i = 0; i < items; ++i, pos += 2) {
                int value = r.u14(pos);
                if (value > kHighestItem) {
                    ReportInvalidField(io, name, QStringLiteral("Invalid display list - List "), k + 1, value);
                    value = 0;  // an item holds one byte: no channels of it
                }
                l.ListItems[static_cast<size_t>(i)] = static_cast<qint16>(value);
            }
            l.ItemCount = static_cast<qint16>(std::min(items, limit));
            for (int j = 0; j < labelLength; ++j, ++pos) {
                const uint8_t b = r.byte(pos);
                if (b >= 32 && b <= 126) {
                    l.ListName += QLatin1Char(static_cast<char>(b));
                    continue;
                }
                l.ListName += QLatin1Char('.');
                if (++replaced == 1)
                    io.log.WriteErrorLog(QStringLiteral("Invalid Character in label - Chr(") + QString::number(b) +
                                             QStringLiteral(") Label #") + QString::number(k + 1),
                                         0, name);
            }
        }
        if (replaced > 1)
            io.log.WriteErrorLog(
                QStringLiteral("Invalid Characters in labels (") + QString::number(replaced) + QLatin1Char(')'), 0,
                name);
        io.log.LogSwitcherEvent(TableEventText(n, name, first));

        if (code == kNoRequestCode) return;
        std::vector<DisplayList>& table = type == kSourceLists ? s.SourceDisplayLists : s.DestinationDisplayLists;
        for (int k = 0; k < n; ++k) checkedAt(table, first + k) = std::move(lists[static_cast<size_t>(k)]);

        // While a client reloads the whole state the lists count as received
        // only with the last of the series, which is then replayed to it.
        if (!sent.restoringSeen || lastOfSeries) ClearRequest(model.requests, code);
        if (sent.restoringSeen && lastOfSeries) MarkPendingForRestoringClients(model, code);
    });
}

void DecodeTolvexPanelGroupData(Model& model, Ports& io, const QByteArray& message) {
    io.clientSide.PanelGroupData(model, io, message, kFromSwitcherSide);
}
