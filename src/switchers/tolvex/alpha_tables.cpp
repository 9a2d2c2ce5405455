#include "switchers/tolvex/alpha_tables.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "switchers/tolvex/decoders.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"

namespace {

constexpr auto kAlphaKinds = std::to_array<AlphaTableKind>({
    {kAlphaSources, "Source Alpha Table", reqInputAlphas, 8196},
    {kAlphaLocalSources, "Local Source Alpha Table", reqLocalInputAlphas, 8196},
    {kAlphaDestinations, "Destination Alpha Table", reqOutputAlphas, 8196},
    {kAlphaLocalDestinations, "Local Destination Alpha Table", reqLocalOutputAlphas, 8196},
    {kAlphaOptos, "Opto Alpha Table", reqOptoAlphas, 8196},
    {kAlphaRelays, "Relay Alpha Table", reqRelayAlphas, 8196},
    {kAlphaSalvos, "Salvo Alpha Table", kNoRequestCode, 8196},
    {kAlphaLocations, "Location Alpha Table", reqLocationAlphas, 256},
    {kAlphaConsoles, "Console Alpha Table", reqConsoleAlphas, 256},
    {kAlphaTemplates, "Template Alpha Table", reqTemplateAlphas, 1024},
    {kAlphaGroups, "Group Alpha Table", reqGroupAlphas, 512},
});

constexpr int kUnknownHighestSort = 8196;

// One decoded table: n names and sort values, those below the first entry
// empty with sort value 0.
struct DecodedTable {
    std::vector<QString> labels;
    std::vector<qint16> sorts;
};

ForwardRule ForwardRuleOf(const AlphaTableKind* kind) {
    if (kind == nullptr) return fwd::kUnknownAlphaTable;
    if (kind->type == kAlphaSalvos) return fwd::SalvoAlphaTable();
    return fwd::AlphaTable(kind->requestCode);
}

// Reads entries first .. n - 1. Label bytes outside 32..126 become "."; the
// first one writes its own line and, when there were more, a count follows.
// A sort value above highestSort is logged and kept as 0x3FFF.
DecodedTable DecodeEntries(Ports& io, const FrameReader& r, const QString& name, int labelLength, int n, int first,
                           int highestSort) {
    DecodedTable t;
    t.labels.resize(static_cast<size_t>(n));
    t.sorts.assign(static_cast<size_t>(n), 0);
    int badCharacters = 0;
    const int entrySize = labelLength + 2;
    for (int j = first; j < n; ++j) {
        const int pos = 7 + j * entrySize;
        QByteArray text = r.mid(pos, labelLength);
        for (char& c : text) {
            const auto b = static_cast<uint8_t>(c);
            if (b >= 32 && b <= 126) continue;
            if (++badCharacters == 1)
                io.log.WriteErrorLog(QStringLiteral("Invalid Character in Alpha Label - Chr(") + QString::number(b) +
                                         QStringLiteral(") Label #") + QString::number(j + 1),
                                     0, name);
            c = '.';
        }
        t.labels[static_cast<size_t>(j)] = QString::fromLatin1(text);
        int sort = r.u14(pos + labelLength);
        if (sort > highestSort) {
            ReportInvalidField(io, name, QStringLiteral("Invalid Sort value "), j + 1, sort);
            sort = kReserved14;
        }
        t.sorts[static_cast<size_t>(j)] = static_cast<qint16>(sort);
    }
    if (badCharacters > 1)
        io.log.WriteErrorLog(
            QStringLiteral("Invalid Characters in labels (") + QString::number(badCharacters) + QLatin1Char(')'), 0,
            name);
    return t;
}

// The simulated switcher keeps its names in sorted order: entry j moves to
// the position its sort value names, and its sort value becomes j. A sort
// value outside the table is a subscript failure.
void MoveToSortedPositions(DecodedTable& t, int first) {
    DecodedTable moved;
    moved.labels.resize(t.labels.size());
    moved.sorts.assign(t.sorts.size(), 0);
    for (int j = first; j < static_cast<int>(t.labels.size()); ++j) {
        const int to = t.sorts[static_cast<size_t>(j)];
        checkedAt(moved.labels, to) = t.labels[static_cast<size_t>(j)];
        checkedAt(moved.sorts, to) = static_cast<qint16>(j);
    }
    t = std::move(moved);
}

// Salvo names are kept in alphabetical order (case-insensitive, ascending;
// equal names keep their order), each with the sort value it came with: the
// salvo's number.
void SortSalvoNames(DecodedTable& t, int first) {
    const int n = static_cast<int>(t.labels.size());
    if (first >= n - 1) return;
    std::vector<int> order(static_cast<size_t>(n - first));
    std::iota(order.begin(), order.end(), first);
    std::vector<QString> keys(t.labels.size());
    for (int j = first; j < n; ++j) keys[static_cast<size_t>(j)] = t.labels[static_cast<size_t>(j)].toUpper();
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return keys[static_cast<size_t>(a)] < keys[static_cast<size_t>(b)]; });
    DecodedTable sorted = t;
    for (size_t k = 0; k < order.size(); ++k) {
        const auto from = static_cast<size_t>(order[k]);
        sorted.labels[static_cast<size_t>(first) + k] = t.labels[from];
        sorted.sorts[static_cast<size_t>(first) + k] = t.sorts[from];
    }
    t = std::move(sorted);
}

// Source or destination names: a changed count resizes the per-channel
// tables, and a grown count asks again for what depends on it (not while a
// client reloads the whole state).
void StoreChannelNames(Model& model, Ports& io, DecodedTable& t, bool inputs, bool restoring) {
    StatePicture& s = model.state;
    const int n = static_cast<int>(t.labels.size());
    qint16& count = inputs ? s.InputCount : s.OutputCount;
    if (n != count) {
        if (n > count && !restoring) {
            const RequestMasks& m = model.requests;
            if (inputs)
                DispatchInfoRequest(model, io, m.InputsGrownRequestMask, kRequestParameterNone, 0);
            else
                DispatchInfoRequest(model, io, m.OutputsGrownRequestMask, kRequestParameterNone, 0);
        }
        count = static_cast<qint16>(n);
        (inputs ? s.OptoCount : s.RelayCount) = static_cast<qint16>(n);
        ResizeTolvexTables(model);
    }
    if (inputs) {
        s.SourceLabelsByNumber = t.labels;
        s.SourceLabels = std::move(t.labels);
        s.SourceSortOrder = std::move(t.sorts);
    } else {
        s.DestinationLabelsByNumber = t.labels;
        s.DestinationLabels = std::move(t.labels);
        s.DestinationSortOrder = std::move(t.sorts);
    }
    model.PanelAlphaBroadcast = true;
}

// Local names go to the channel records of the same numbers; a name without
// a channel record is a subscript failure (the names before it stay).
template <class Records>
void StoreLocalNames(Records& records, const DecodedTable& t, int first) {
    for (int j = first; j < static_cast<int>(t.labels.size()); ++j)
        checkedAt(records, j).LocalLabel = t.labels[static_cast<size_t>(j)];
}

void StoreTable(std::vector<QString>& labels, std::vector<qint16>& sorts, DecodedTable& t) {
    labels = std::move(t.labels);
    sorts = std::move(t.sorts);
}

}  // namespace

const AlphaTableKind* FindAlphaTableKind(int type) {
    for (const AlphaTableKind& k : kAlphaKinds)
        if (k.type == type) return &k;
    return nullptr;
}

QString AlphaTableName(int type) {
    if (const AlphaTableKind* k = FindAlphaTableKind(type)) return QString::fromLatin1(k->name);
    return QStringLiteral("Unknown Alpha Table (") + QString::number(type) + QLatin1Char(')');
}

void DecodeTolvexAlphaTable(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Processing Alpha Labels"), QStringLiteral("Tolvex Command Error"), [&] {
        const FrameReader r(io.log, message);
        const int type = r.byte(1);
        const AlphaTableKind* kind = FindAlphaTableKind(type);
        const QString name = AlphaTableName(type);
        const int code = kind != nullptr ? kind->requestCode : kNoRequestCode;

        // Opto names are given up after a damaged table; the others are asked
        // for again unless already outstanding.
        const ReRequest rule = type == kAlphaOptos ? ReRequest::GiveUp : ReRequest::WhenNotOutstanding;
        if (!ChecksumPasses(model, io, message, name, code, rule,
                            QStringLiteral("Tolvex Check Sum Error ") + QString::number(message.size() - 1)))
            return;

        const ForwardResult sent = io.clients.PassOn(message, ForwardRuleOf(kind), true);
        const bool restoring = sent.restoringSeen;

        const int labelLength = r.byte(2);
        const int n = r.u14(3);
        const int first = r.u14(5);
        if (!LengthIs(io, message, 9 + static_cast<qint64>(n) * (labelLength + 2), name,
                      QStringLiteral("Tolvex Message Length Error")))
            return;

        DecodedTable table = DecodeEntries(io, r, name, labelLength, n, first,
                                           kind != nullptr ? kind->highestSort : kUnknownHighestSort);
        if (model.settings.DemoMode) MoveToSortedPositions(table, first);

        StatePicture& s = model.state;
        switch (type) {
        case kAlphaSources: StoreChannelNames(model, io, table, true, restoring); break;
        case kAlphaDestinations: StoreChannelNames(model, io, table, false, restoring); break;
        case kAlphaLocalSources: StoreLocalNames(s.InputChannelTable, table, first); break;
        case kAlphaLocalDestinations: StoreLocalNames(s.OutputChannelTable, table, first); break;
        case kAlphaOptos:
            s.OptoCount = static_cast<qint16>(n);
            StoreTable(s.OptoLabels, s.OptoSortOrder, table);
            break;
        case kAlphaRelays:
            s.RelayCount = static_cast<qint16>(n);
            StoreTable(s.RelayLabels, s.RelaySortOrder, table);
            break;
        case kAlphaSalvos:
            SortSalvoNames(table, first);
            StoreTable(s.SalvoLabels, s.SalvoSortOrder, table);
            break;
        case kAlphaLocations: StoreTable(s.LocationLabels, s.LocationSortOrder, table); break;
        case kAlphaConsoles: StoreTable(s.ConsoleLabels, s.ConsoleSortOrder, table); break;
        case kAlphaTemplates: StoreTable(s.TemplateLabels, s.TemplateSortOrder, table); break;
        case kAlphaGroups: StoreTable(s.GroupLabels, s.GroupSortOrder, table); break;
        default: break;
        }

        // Request bookkeeping: the table's code is no longer outstanding, and
        // clients reloading the whole state get it replayed.
        if (code != kNoRequestCode) ClearRequest(model.requests, code);
        // QLT consoles hear of new input or output names once the initial
        // download is over.
        if ((type == kAlphaSources || type == kAlphaDestinations) && model.requests.InfoRequestMask.word(1) == 0)
            io.events.LabelsChanged(model, io, type);
        if (code != kNoRequestCode && restoring) MarkPendingForRestoringClients(model, code);

        QString event = QString::number(n) + QLatin1Char(' ') + name;
        if (n > 0) event += QStringLiteral(", Starting with ") + QString::number(first + 1);
        io.log.LogSwitcherEvent(event);
    });
}
