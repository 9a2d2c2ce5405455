// The routing decoders of the Brenfo link: takes, opto and relay changes,
// the crosspoint map, links, names and inhibit rows; and the steps every
// Brenfo decoder shares.
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/line_text.h"
#include "base/runtime_error.h"
#include "model/messages/alpha_tables.h"
#include "model/messages/forward_rules.h"
#include "model/messages/takes.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "model/switcher_family.h"
#include "storage/soft_panel_files.h"
#include "switchers/brenfo/brenfo_setup.h"
#include "switchers/brenfo/decoders.h"

using namespace brenfo;

// ---- Shared steps ------------------------------------------------------------------

namespace brenfo {

bool LengthIs(Ports& io, const QByteArray& message, int expected, const QString& location) {
    if (message.size() == expected) return true;
    io.log.WriteErrorLog(QStringLiteral("Message Length Error"), 0, location);
    return false;
}

void CheckSumError(Ports& io, const QString& location) {
    io.log.WriteErrorLog(QStringLiteral("Switcher Check Sum Error"), 0, location);
}

int CheckByte(const QByteArray& message) {
    if (message.size() < 2) RaiseRuntimeError(kErrSubscript);
    return static_cast<uint8_t>(message[message.size() - 2]);
}

}  // namespace brenfo

// ---- The decoders --------------------------------------------------------------------

namespace {

constexpr int kKindOpto = 30;
constexpr int kKindRelay = 40;

// Modes of a take message (bits 4 to 6 of byte 1).
constexpr int kModeTake = 0;
constexpr int kModeOpto = 1;
constexpr int kModeRelay = 2;

// A channel table of the switcher: a name of each kind by message code.
struct TableKind {
    int tableType;  // 10 sources, 20 destinations
    QString name;
    int requestCode;
};

TableKind LinksKind(uint8_t code) {
    if (code == 0xFA) return {kAlphaSources, QStringLiteral("Source Links"), reqInputLinks};
    return {kAlphaDestinations, QStringLiteral("Destination Links"), reqOutputLinks};
}

TableKind AlphasKind(uint8_t code) {
    if (code == 0xFC) return {kAlphaSources, QStringLiteral("Source Alpha Labels"), reqInputAlphas};
    return {kAlphaDestinations, QStringLiteral("Destination Alpha Labels"), reqOutputAlphas};
}

}  // namespace

void DecodeBrenfoTake(Model& model, Ports& io, const QByteArray& m) {
    trap(io.log, QStringLiteral("Error Receiving Take"), kDecoderCategory, [&] {
        if (!LengthIs(io, m, 7, QStringLiteral("Crosspoint Change"))) return;
        const auto b1 = static_cast<uint8_t>(m[1]);
        const auto b2 = static_cast<uint8_t>(m[2]);
        const int output = (b1 & 0x0F) * 16 + (b2 & 0x0F);
        const int mode = b1 >> 4;
        const int state = b2 >> 4;
        const int number = PairAt(m, 3);
        // A take whose check byte is wrong is applied all the same.
        if (static_cast<uint8_t>(m[5]) != (number & 0x7F)) CheckSumError(io, QStringLiteral("Take Command"));

        StatePicture& s = model.state;
        if (mode == kModeTake) {
            // Every reader of the crosspoint record (labels, soft-panel files,
            // console tallies) takes its source for one of the switcher's
            // inputs: one beyond them is refused before anything is stored.
            if (number >= s.InputCount) RaiseRuntimeError(kErrSubscript);
            checkedAt(s.CrosspointMap, output).Source[0] = static_cast<qint16>(number);
            SaveSoftPanelTake(model, io.log, io.family().traits(), output, number);
            io.clientSide.SendTake(model, io, output, number, opTake);
            io.events.CrosspointChanged(model, io, output);
            Event(io, QStringLiteral("Take - In:") + ThreeDigits(number + 1) + QStringLiteral("-->Out:") +
                          ThreeDigits(output + 1));
        } else if (mode == kModeOpto || mode == kModeRelay) {
            if (number > kRelayOptoLimit) RaiseRuntimeError(kErrSubscript);
            const bool opto = mode == kModeOpto;
            const int kind = opto ? kKindOpto : kKindRelay;
            checkedAt(opto ? s.OptoConfigTable : s.RelayConfigTable, number).State = static_cast<quint8>(state);
            io.events.RelayOptoChanged(model, io, kind, number, state == 1 ? 1 : 0, RelayOptoCause::Take);
            Event(io, (opto ? QStringLiteral("Opto:") : QStringLiteral("Relay:")) + ThreeDigits(number + 1) +
                          (state == 1 ? QStringLiteral(" On") : QStringLiteral(" Off")));
        }
    });
}

void DecodeBrenfoCrosspointMap(Model& model, Ports& io, const QByteArray& m) {
    trap(io.log, QStringLiteral("Error Receiving Crosspoint Map"), kDecoderCategory, [&] {
        const QString location = QStringLiteral("Crosspoint Map");
        if (!LengthIs(io, m, 515, location)) return;
        std::vector<int> inputs(kBrenfoChannelCount);
        Check check;
        for (int k = 0; k < kBrenfoChannelCount; ++k) {
            inputs[static_cast<size_t>(k)] = ByteValue(PairAt(m, 1 + 2 * k));
            check.add(inputs[static_cast<size_t>(k)]);
        }
        if (CheckByte(m) != check.value) {
            CheckSumError(io, location);
            return;
        }
        for (int k = 0; k < kBrenfoChannelCount; ++k)
            checkedAt(model.state.CrosspointMap, k).Source[0] = static_cast<qint16>(inputs[static_cast<size_t>(k)]);
        if (model.settings.SoftPanelSupport) io.events.CrosspointMapChanged(model, io);
        Event(io, QStringLiteral("256 Crosspoint Maps"));
        ClearRequest(model.requests, reqCrosspointMap);
    });
}

void DecodeBrenfoLinks(Model& model, Ports& io, const QByteArray& m) {
    trap(io.log, QStringLiteral("Error Receiving Links"), kDecoderCategory, [&] {
        const TableKind kind = LinksKind(static_cast<uint8_t>(m[0]));
        if (!LengthIs(io, m, 35, kind.name)) return;
        std::vector<int> words(16);
        Check check;
        for (int k = 0; k < 16; ++k) {
            words[static_cast<size_t>(k)] = PairAt(m, 1 + 2 * k);
            check.add(words[static_cast<size_t>(k)]);
        }
        // Bit j of word k links the channel pair 16k + 2j, 16k + 2j + 1.
        std::vector<qint16> links(kBrenfoChannelCount, 0);
        for (int k = 0; k < 16; ++k) {
            const int word = ByteValue(words[static_cast<size_t>(k)]);
            for (int j = 0; j < 8; ++j) {
                const qint16 bit = static_cast<qint16>((word >> j) & 1);
                links[static_cast<size_t>(16 * k + 2 * j)] = bit;
                links[static_cast<size_t>(16 * k + 2 * j + 1)] = bit;
            }
        }
        if (CheckByte(m) != check.value) {
            CheckSumError(io, kind.name);
            return;
        }
        Event(io, QStringLiteral("256 ") + kind.name);
        (kind.tableType == kAlphaSources ? model.state.SourceLinks : model.state.DestinationLinks) = links;
        ClearRequest(model.requests, kind.requestCode);
        if (model.ClientRefreshRequested) io.clientSide.SendRequestedTable(model, io, kind.requestCode);
    });
}

void DecodeBrenfoAlphas(Model& model, Ports& io, const QByteArray& m) {
    trap(io.log, QStringLiteral("Error Receiving Alphas"), kDecoderCategory, [&] {
        const TableKind kind = AlphasKind(static_cast<uint8_t>(m[0]));
        if (!LengthIs(io, m, 2051, kind.name)) return;
        // Names of exactly 8 bytes, taken as they are (trailing blanks too).
        std::vector<QString> names(kBrenfoChannelCount);
        Check check;
        for (int i = 0; i < kBrenfoChannelCount; ++i) {
            const QByteArray bytes = m.mid(1 + 8 * i, 8);
            for (char c : bytes) check.add(static_cast<uint8_t>(c));
            names[static_cast<size_t>(i)] = QString::fromLatin1(bytes);
        }
        if (CheckByte(m) != check.value) {
            CheckSumError(io, kind.name);
            return;
        }
        Event(io, QStringLiteral("256 ") + kind.name);

        StatePicture& s = model.state;
        const bool sources = kind.tableType == kAlphaSources;
        (sources ? s.SourceLabelsByNumber : s.DestinationLabelsByNumber) = names;
        // Sorted in place; the sorted names and their sort order are stored
        // (and the soft-panel label files written) by the sort.
        SortAndSaveLabels(model, io.log, io.family().traits(), names, kind.tableType);
        if (model.ClientRefreshRequested) io.clientSide.SendLabelTable(model, io, kind.tableType);
        if (PanelClientPresent(model)) {
            model.PanelAlphaBroadcast = true;
            io.clientSide.SendLabelTable(model, io, kind.tableType);
        }
        (sources ? s.SourceLabels : s.DestinationLabels) = std::move(names);
        ClearRequest(model.requests, kind.requestCode);
        if (model.requests.InfoRequestMask.word(1) == 0) io.events.LabelsChanged(model, io, kind.tableType);
    });
}

void DecodeBrenfoInhibitRow(Model& model, Ports& io, const QByteArray& m) {
    trap(io.log, QStringLiteral("Error Receiving Inhibits"), kDecoderCategory, [&] {
        const QString location = QStringLiteral("Inhibit Map");
        if (!LengthIs(io, m, 69, location)) {
            if (!model.requests.pages.of(reqInhibits)->wholeSinceAsked())
                MarkRequestOutstanding(model.requests, reqInhibits);
            return;
        }
        const int output = static_cast<uint8_t>(m[1]) * 16 + static_cast<uint8_t>(m[2]);
        std::vector<int> values(32);
        Check check;
        for (int k = 0; k < 32; ++k) {
            values[static_cast<size_t>(k)] = ByteValue(PairAt(m, 3 + 2 * k));
            check.add(values[static_cast<size_t>(k)]);
        }
        if (CheckByte(m) != check.value) {
            CheckSumError(io, location);
            // A damaged copy of rows that all came whole since they were
            // asked for changes nothing.
            if (!model.requests.pages.of(reqInhibits)->wholeSinceAsked())
                MarkRequestOutstanding(model.requests, reqInhibits);
            return;
        }
        if (output >= kBrenfoChannelCount) RaiseRuntimeError(kErrSubscript);
        QByteArray row(kBrenfoChannelCount, '0');
        for (int c = 0; c < kBrenfoChannelCount; ++c)
            if ((values[static_cast<size_t>(c / 8)] >> (c % 8)) & 1) row[c] = '1';
        model.state.InhibitMaps.SetRow(output, row);

        // Rows come in output order, the row of output 255 last. The
        // inhibits count as received once every row has come whole, in this
        // download or an earlier one since they were asked for (over a
        // noisy line no download of 256 rows may come clean); rows missing
        // at the end of a download of inhibits still awaited are asked for
        // again (until then the state picture is not whole). The rest of a
        // download that became whole before its end is stored and no more.
        TableParts& rows = *model.requests.pages.of(reqInhibits);
        const bool whole = rows.arrived(output, 1, kBrenfoChannelCount);
        if (!whole && output == kBrenfoChannelCount - 1 && IsRequestOutstanding(model.requests, reqInhibits)) {
            io.log.WriteErrorLog(
                QStringLiteral("Inhibit Rows Missing ") + QString::number(rows.missingCount(kBrenfoChannelCount)), 0,
                location);
            MarkRequestOutstanding(model.requests, reqInhibits);
            AskAgainForMissing(model, io, RequestWords::Of({reqInhibits}));
        } else if (whole) {
            Event(io, QStringLiteral("256 Inhibits Maps"));
            ClearRequest(model.requests, reqInhibits);
            if (model.ClientRefreshRequested) io.clientSide.SendRequestedTable(model, io, reqInhibits);
            if (PanelClientPresent(model)) {
                model.PanelInhibitBroadcast = true;
                io.clientSide.SendRequestedTable(model, io, reqInhibits);
            }
        }
        if (model.settings.SoftPanelSupport) io.events.InhibitsChanged(model, io, output, 1);
    });
}
