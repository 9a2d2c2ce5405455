#include "clients/client_alphas.h"

#include <QStringList>
#include <algorithm>
#include <iterator>

#include "clients/client_decoder.h"
#include "clients/client_fields.h"
#include "clients/client_senders.h"
#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/family/table_uploads.h"
#include "model/request_masks.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/switcher_family.h"

namespace {

constexpr uint8_t msgAlphaTable = 0xFC;

// Positions of a table's fields and the bytes around its entries.
constexpr int kTableFirstEntryPos = 7;
constexpr int kTableFrameBytes = 9;  // header, checksum and end byte

// Types a client may send that the server only logs (no name, no relay).
constexpr int kLoggedOnlyType1 = 82;
constexpr int kLoggedOnlyType2 = 83;

// clang-format off
constexpr ClientAlphaKind clientAlphaKinds[] = {
    {kAlphaSources,           "Source Alpha Table",          8,  reqInputAlphas,       true},
    {kAlphaLocalSources,      "Local Input Alpha Table",     8,  reqLocalInputAlphas,  false},
    {kAlphaDestinations,      "Destination Alpha Table",     8,  reqOutputAlphas,      true},
    {kAlphaLocalDestinations, "Local Output Alpha Table",    8,  reqLocalOutputAlphas, false},
    {kAlphaOptos,             "Opto Alpha Table",            8,  reqOptoAlphas,        true},
    {kAlphaRelays,            "Relay Alpha Table",           8,  reqRelayAlphas,       true},
    {kAlphaSalvos,            "Salvo Alpha Table",           8,  -1,                   true},
    {kAlphaLocations,         "Location Alpha Table",        16, reqLocationAlphas,    true},
    {kAlphaConsoles,          "Console Alpha Table",         16, reqConsoleAlphas,     true},
    {kAlphaTemplates,         "Template Alpha Table",        8,  reqTemplateAlphas,    true},
    {kAlphaGroups,            "Group Alpha Table",           8,  reqGroupAlphas,       true},
};
// clang-format on

// Fixed entry counts of the tables that do not follow a channel count.
constexpr int kLocationTableEntries = 256;
constexpr int kConsoleTableEntries = 256;
constexpr int kTemplateTableEntries = 1024;
constexpr int kGroupTableEntries = 512;

bool HasFixedCount(int tableType) {
    return tableType == kAlphaLocations || tableType == kAlphaConsoles || tableType == kAlphaTemplates ||
           tableType == kAlphaGroups;
}

// The number of entries the server sends of a table.
qint64 EntryCount(const Model& model, int tableType, const std::vector<QString>& labels) {
    const StatePicture& s = model.state;
    switch (tableType) {
    case kAlphaSources:
    case kAlphaLocalSources: return s.InputCount;
    case kAlphaDestinations:
    case kAlphaLocalDestinations: return s.OutputCount;
    case kAlphaOptos: return s.OptoCount;
    case kAlphaRelays: return s.RelayCount;
    case kAlphaSalvos: return s.SalvoCount == 0 ? 0 : static_cast<qint64>(labels.size());
    case kAlphaLocations: return kLocationTableEntries;
    case kAlphaConsoles: return kConsoleTableEntries;
    case kAlphaTemplates: return kTemplateTableEntries;
    case kAlphaGroups: return kGroupTableEntries;
    default: RaiseRuntimeError(kErrInvalidCall);
    }
}

// The sort table beside a sorted table's labels.
const std::vector<qint16>& SortOrderOf(const Model& model, int tableType) {
    const StatePicture& s = model.state;
    switch (tableType) {
    case kAlphaSources: return s.SourceSortOrder;
    case kAlphaDestinations: return s.DestinationSortOrder;
    case kAlphaOptos: return s.OptoSortOrder;
    case kAlphaRelays: return s.RelaySortOrder;
    case kAlphaSalvos: return s.SalvoSortOrder;
    case kAlphaLocations: return s.LocationSortOrder;
    case kAlphaConsoles: return s.ConsoleSortOrder;
    case kAlphaTemplates: return s.TemplateSortOrder;
    case kAlphaGroups: return s.GroupSortOrder;
    default: RaiseRuntimeError(kErrInvalidCall);
    }
}

// A label byte as the switcher receives it: printable ASCII only.
bool IsPrintableLabelByte(uint8_t b) { return b >= 0x20 && b <= 0x7E; }

QString PrintableLabel(const QString& label) {
    QString out = label;
    for (QChar& c : out)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) c = QLatin1Char(' ');
    return out;
}

// The client's table with every label byte outside printable ASCII made a
// blank and the checksum made to match. The length has been checked: the n
// entries of length + 2 bytes lie from position 7 on.
QByteArray WithPrintableLabels(const QByteArray& message, int n, int length) {
    QByteArray out = message;
    bool changed = false;
    for (qint64 k = 0; k < n; ++k) {
        const qint64 entry = kTableFirstEntryPos + k * (length + 2);
        for (int j = 0; j < length; ++j) {
            char& b = out[static_cast<qsizetype>(entry + j)];
            if (!IsPrintableLabelByte(static_cast<uint8_t>(b))) {
                b = ' ';
                changed = true;
            }
        }
    }
    if (changed) out[out.size() - 2] = static_cast<char>(MessageChecksum(out, 2));
    return out;
}

}  // namespace

const ClientAlphaKind* FindClientAlphaKind(int tableType) {
    const auto it = std::find_if(std::begin(clientAlphaKinds), std::end(clientAlphaKinds),
                                 [&](const ClientAlphaKind& k) { return k.type == tableType; });
    return it == std::end(clientAlphaKinds) ? nullptr : &*it;
}

QByteArray BuildClientAlphaTable(Model& model, Ports& io, const std::vector<QString>& labels, int tableType,
                                 int first) {
    const ClientAlphaKind* kind = FindClientAlphaKind(tableType);
    if (!kind) RaiseRuntimeError(kErrInvalidCall);
    const int length = kind->labelLength;
    const qint64 count = EntryCount(model, tableType, labels);

    FrameBuilder b(msgAlphaTable);
    b.u7(tableType).u7(length).u14(ClientField14(count)).u14(ClientField14(first));

    bool faulty = false;
    // Position k of the table holds the label whose sort value is k. A table
    // of fixed size (locations, consoles, templates, groups) keeps its size
    // whatever the switcher reported: its labels take the positions their
    // sort values name within it, and the positions nobody named go blank.
    const size_t positions =
        HasFixedCount(tableType) ? std::max<size_t>(labels.size(), static_cast<size_t>(count)) : labels.size();
    std::vector<const QString*> list(positions, nullptr);
    if (kind->sorted) {
        const std::vector<qint16>& sort = SortOrderOf(model, tableType);
        for (size_t i = 0; i < labels.size(); ++i) {
            const qint64 position = i < sort.size() ? sort[i] : -1;
            if (position < 0 || position >= static_cast<qint64>(list.size())) {
                faulty = true;  // left out; the rest still goes
                continue;
            }
            list[static_cast<size_t>(position)] = &labels[i];
        }
    } else {
        for (size_t i = 0; i < labels.size(); ++i) list[i] = &labels[i];
    }

    for (qint64 k = 0; k < count; ++k) {
        if (k >= static_cast<qint64>(list.size())) faulty = true;  // sent blank
        const QString* label = k < static_cast<qint64>(list.size()) ? list[static_cast<size_t>(k)] : nullptr;
        if (label && label->size() > length) faulty = true;  // cut to the label length
        b.raw(FixedWidthText(label ? *label : QString(), length)).u14(static_cast<int>(k));
    }
    if (faulty)
        io.log.LogRuntimeError(QStringLiteral("Error Sending Alpha Table"), QString::fromLatin1(kKVTMessageError),
                               RuntimeError(kErrSubscript));
    return b.finish();
}

void SendClientAlphaTable(Model& model, Ports& io, const std::vector<QString>& labels, int tableType, int first) {
    trap(io.log, QStringLiteral("Error Sending Alpha Table"), QString::fromLatin1(kKVTMessageError), [&] {
        const QByteArray message = BuildClientAlphaTable(model, io, labels, tableType, first);
        const ClientAlphaKind* kind = FindClientAlphaKind(tableType);
        // Salvo names have no request code of their own: they go to the
        // clients waiting for the salvos, and no bit is cleared.
        ClientRecipients to = kind->requestCode >= 0 ? ClientRecipients::Pending(kind->requestCode)
                                                     : ClientRecipients::PendingAny({reqSalvos}, -1);
        to.widening = PanelWidening::Alpha;
        SendToClients(model, io, message, to);
    });
}

std::vector<QString> StateAlphaLabels(const Model& model, int tableType) {
    const StatePicture& s = model.state;
    switch (tableType) {
    case kAlphaSources: return s.SourceLabels;
    case kAlphaDestinations: return s.DestinationLabels;
    case kAlphaOptos: return s.OptoLabels;
    case kAlphaRelays: return s.RelayLabels;
    case kAlphaSalvos: return s.SalvoLabels;
    case kAlphaLocations: return s.LocationLabels;
    case kAlphaConsoles: return s.ConsoleLabels;
    case kAlphaTemplates: return s.TemplateLabels;
    case kAlphaGroups: return s.GroupLabels;
    case kAlphaLocalSources: {
        std::vector<QString> labels(static_cast<size_t>(std::max<int>(0, s.InputCount)));
        for (size_t i = 0; i < labels.size() && i < s.InputChannelTable.size(); ++i)
            labels[i] = s.InputChannelTable[i].LocalLabel;
        return labels;
    }
    case kAlphaLocalDestinations: {
        std::vector<QString> labels(static_cast<size_t>(std::max<int>(0, s.OutputCount)));
        for (size_t i = 0; i < labels.size() && i < s.OutputChannelTable.size(); ++i)
            labels[i] = s.OutputChannelTable[i].LocalLabel;
        return labels;
    }
    default: return {};
    }
}

void SendClientStateAlphaTable(Model& model, Ports& io, int tableType) {
    SendClientAlphaTable(model, io, StateAlphaLabels(model, tableType), tableType, 0);
}

void DecodeClientAlphaTable(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"Alpha Table",        "Error Processing Alpha Labels",
                                                 kKVTCommandError,     TolvexPolicy::Relay,
                                                 FamilyPolicy::Action, AskBack::Nothing()};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        const FrameReader r = d.reader();
        const int type = r.byte(1);
        const bool loggedOnly = type == kLoggedOnlyType1 || type == kLoggedOnlyType2;
        const ClientAlphaKind* kind = FindClientAlphaKind(type);
        const int length = r.byte(2);
        const int count = r.u14(3);
        const int first = r.u14(5);

        QString eventText =
            QString::number(count) + QLatin1Char(' ') + (kind ? QString::fromLatin1(kind->name) : QString());
        if (count >= 2) eventText += QStringLiteral(", Starting at ") + QString::number(first + 1);
        // Wide arithmetic: a whole table of thousands of labels is longer
        // than a 16-bit count.
        const qint64 expected = static_cast<qint64>(count) * (length + 2) + kTableFrameBytes;

        if (d.family() == ClientFrames::Relayed) {
            if (!loggedOnly) {
                // Only a table whose entries lie where its counts say can have
                // its labels made safe for the switcher.
                if (!ClientLengthIs(io, message, slot, expected, eventText)) return;
                RelayUnchanged(model, io, WithPrintableLabels(message, count, length));
                if (kind && kind->requestCode >= 0)
                    AskBackTable(
                        model, io,
                        AskBack::Info(RequestWordFor(1, {kind->requestCode}), RequestWordFor(2, {kind->requestCode})));
            }
            if (type != kAlphaSalvos) {
                d.event(eventText);
                return;
            }
        } else if (!ClientLengthIs(io, message, slot, expected, eventText)) {
            return;
        }

        // Entries below the first are not read: they stay blank with sort
        // value 0.
        const size_t size = static_cast<size_t>(std::max(count, 1));
        std::vector<QString> labels(size);
        std::vector<qint16> sort(size, 0);
        for (int k = first; k < count; ++k) {
            const int pos = kTableFirstEntryPos + k * (length + 2);
            labels[static_cast<size_t>(k)] = QString::fromLatin1(r.mid(pos, length));
            sort[static_cast<size_t>(k)] = static_cast<qint16>(r.u14(pos + length));
        }

        if (type == kAlphaSalvos) {
            model.state.SalvoLabels = std::move(labels);
            model.state.SalvoSortOrder = std::move(sort);
        } else {
            std::vector<QString> printable;
            printable.reserve(labels.size());
            for (const QString& label : labels) printable.push_back(PrintableLabel(label));
            io.family().uploads().SortTable(model, io, sort, type);
            io.family().uploads().AlphaTable(model, io, printable, type);
        }
        d.event(eventText);
    });
}
