/*
 * Translates inhibit maps and link tables between their wire forms and the state picture. Decoders
 * work out the event text and the ask-back first, then call route, which relays the message or
 * runs the action that unpacks it for the family's uploads. Inhibit rows travel as runs:
 * ExpandRows unpacks them into character strings and EncodeInhibitRow packs them from InhibitMaps.
 * The inhibit sender works in pages and can resume through a cursor, while a link table goes out
 * as one message.
 */
#include "clients/client_inhibits_links.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "clients/client_fields.h"
#include "clients/client_senders.h"
#include "model/family/table_uploads.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "model/switcher_family.h"

namespace {

constexpr uint8_t msgInhibitMap = 0xF8;
constexpr uint8_t msgLinks = 0xFA;
constexpr int kInhibitPageRows = 32;
constexpr int kInhibitSubType = 1;
constexpr int kRunFlag = 0x40;
constexpr int kSourceLinks = 10;
constexpr int kDestinationLinks = 20;

// The end of the local frame's outputs: its first output plus its channel
// field.
int LocalFrameEnd(const Model& model) {
    // The result is one past the last output: ChannelFirst 32 with ChannelLast 64 gives 96, so
    // output 95 is the last. ChannelLast is used as a length here, and both the decoder and the
    // sender rely on that.
    const FrameRecord& local = checkedAt(model.state.FrameTable, LocalFrame(model));
    return local.ChannelFirst + local.ChannelLast;
}

QByteArray BuildInhibitPage(const Model& model, int first, int rows) {
    const InhibitMap& map = model.state.InhibitMaps;
    FrameBuilder b(msgInhibitMap);
    b.u7(kInhibitSubType).u14(ClientField14(rows)).u14(ClientField14(first));
    for (int o = first; o < first + rows; ++o) b.raw(EncodeInhibitRow(map, o, model.state.InputCount));
    return b.finish();
}

// The rows of a client's message as '0'/'1' strings, each cut at the input
// count. Raises when the message ends before its rows do; expected gets the
// length the rows give.
std::vector<QByteArray> ExpandRows(const Model& model, const FrameReader& r, int n, qint64& expected) {
    std::vector<QByteArray> rows(static_cast<size_t>(n));
    const qsizetype inputs = std::max<qsizetype>(model.state.InputCount, 0);
    // The 8 fixed bytes are command, sub-type, two 14-bit fields, checksum and end byte. Rows
    // start after the first six of them.
    expected = 8;
    int pos = 6;
    for (QByteArray& row : rows) {
        const int runs = r.u14(pos);
        pos += 2;
        expected += 2 + 2 * static_cast<qint64>(runs);
        for (int k = 0; k < runs; ++k, pos += 2) {
            // The bytes 0x2C and 0x42 describe 300 inhibited inputs: 0x42 holds the flag in bit 6
            // and 2 in the bits below it, and 44 + 128 * 2 is 300.
            uint8_t high = r.byte(pos + 1);
            const int flag = SplitFlagBit6(high);
            const int length = (r.byte(pos) & 0x7F) + 128 * high;
            // Runs past the input count add no characters but are still read, so pos and expected
            // stay in step for the next row. A row whose runs fall short stays shorter than the
            // input count.
            const qsizetype room = inputs - row.size();
            if (room > 0) row.append(std::min<qsizetype>(length, room), flag != 0 ? '1' : '0');
        }
    }
    return rows;
}

}  // namespace

QByteArray EncodeInhibitRow(const InhibitMap& map, int output, int inputs) {
    // The run limit of 8191 is what makes the masks below lossless: 8191 >> 7 is 63, which just
    // fits the six bits under the flag.
    const std::vector<InhibitRun> runs = map.Runs(output, inputs, kClientInhibitRunLimit);
    QByteArray row = Encode14(ClientField14(static_cast<qint64>(runs.size())));
    row.reserve(2 + 2 * static_cast<qsizetype>(runs.size()));
    for (const InhibitRun& run : runs) {
        row.append(static_cast<char>(run.length & 0x7F));
        // An inhibited run of 300 gives 0x2C, then 0x40 | 2 = 0x42, the form ExpandRows reads
        // back.
        row.append(static_cast<char>((run.inhibited ? kRunFlag : 0) | ((run.length >> 7) & 0x3F)));
    }
    return row;
}

void DecodeClientInhibitMap(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"Inhibit Map", "Error Processing Inhibit Map", kKVTCommandError,
                                                 TolvexPolicy::Relay, FamilyPolicy::Action};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        const FrameReader r = d.reader();
        const int n = r.u14(2);
        const int first = r.u14(4);
        const QString eventText =
            QString::number(n) + QStringLiteral(" Inhibit Maps, Starting at Output ") + QString::number(first + 1);

        const bool restoring = checkedAt(model.ClientTable, slot).RestoreMode;
        // A single row normally asks back just that output. For a client in RestoreMode it is
        // treated like any other block, so it asks for the map only if it ends the frame.
        const bool oneRow = n == 1 && !restoring;
        // With a frame end of 64, rows 0 to 31 ask nothing back and rows 32 to 63 ask for the
        // whole map. A map sent in several messages is thus requested once, after its last block.
        const bool wholeMap = !oneRow && first + n == LocalFrameEnd(model);
        const quint32 inhibits = RequestWordFor(1, {reqInhibits});
        AskBack askBack = AskBack::Nothing();
        if (oneRow) askBack = AskBack::Info(inhibits, 0, 1, first);
        if (wholeMap) askBack = AskBack::Info(inhibits, 0, kRequestParameterNone, kRequestParameterNone);

        const Routed routed = d.route(eventText, askBack, [&] {
            if (n == 0) RaiseRuntimeError(kErrSubscript);  // no rows to hand over
            // Every row takes at least its run count: nothing is sized from
            // a count the message cannot hold.
            if (6 + 2 * static_cast<qint64>(n) + 2 > message.size()) RaiseRuntimeError(kErrSubscript);
            qint64 expected = 0;
            const std::vector<QByteArray> rows = ExpandRows(model, r, n, expected);
            // The family gets nothing unless the length matches the run counts exactly.
            if (!d.lengthIs(expected)) return;
            d.event(eventText);
            io.family().uploads().InhibitMap(model, io, rows);
        });
        // A reloading client has the whole map replayed once it is back.
        if (routed == Routed::Relayed && restoring && wholeMap)
            SetClientPending(checkedAt(model.ClientTable, slot), reqInhibits);
    });
}

void SendClientInhibitMap(Model& model, Ports& io, SendCursor* cursor) {
    trap(io.log, QStringLiteral("Error Sending Inhibit Map"), QString::fromLatin1(kKVTMessageError), [&] {
        const int start = checkedAt(model.state.FrameTable, LocalFrame(model)).ChannelFirst;
        // The frame's channel range may reach beyond the outputs the switcher has, so the smaller
        // bound ends the paging.
        const int end = std::min(LocalFrameEnd(model), static_cast<int>(model.state.OutputCount));
        ClientRecipients to = ClientRecipients::Pending(reqInhibits);
        to.widening = PanelWidening::Inhibit;
        SendPagesToClients(
            model, io, to, start, end, kInhibitPageRows,
            [&](int pageFirst, int) {
                // A page names 32 outputs, also past the frame's end, as far as
                // the switcher has outputs.
                const int rows = std::min(kInhibitPageRows, model.state.OutputCount - pageFirst);
                // For example, with 100 outputs a page starting at 96 holds 4 rows.
                return BuildInhibitPage(model, pageFirst, rows);
            },
            cursor);
    });
}

void DecodeClientLinks(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow sourceRow{
        "Source Links",       "Error Receiving Links",
        kKVTMessageError,     TolvexPolicy::Relay,
        FamilyPolicy::Action, AskBack::Info(RequestWordFor(1, {reqInputLinks, reqOutputLinks}))};
    static constexpr ClientDecoderRow destinationRow{"Destination Links", sourceRow.trapWhere, sourceRow.trapCategory,
                                                     sourceRow.tolvex,    sourceRow.family,    sourceRow.askBack};
    // The row is picked before RunClientDecoder has looked at the message, so the size is tested
    // before byte 1 is read. A message too short to have a type falls under the destination row.
    const bool sources = message.size() > 1 && static_cast<uint8_t>(message[1]) == kSourceLinks;
    const ClientDecoderRow& decoderRow = sources ? sourceRow : destinationRow;
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        const FrameReader r = d.reader();
        const int type = r.byte(1);
        const int n = r.u14(2);
        // N link bytes plus 8 fixed ones. The check precedes the route, so it also stops a relayed
        // message of the wrong length.
        if (!d.lengthIs(static_cast<qint64>(n) + 8)) return;
        const int first = r.u14(4);
        QString eventText = QString::number(n) + QLatin1Char(' ') + d.name();
        if (n >= 1) eventText += QStringLiteral(", Starting at ") + QString::number(first + 1);

        d.route(eventText, [&] {
            std::vector<qint16> values(static_cast<size_t>(n), 0);
            for (int k = first; k < n; ++k) values[static_cast<size_t>(k)] = static_cast<qint16>(r.byte(6 + k));
            d.event(eventText);
            io.family().uploads().Links(model, io, values, type);
        });
    });
}

void SendClientLinks(Model& model, Ports& io, const std::vector<qint16>& links, int linkType, int first) {
    trap(io.log, QStringLiteral("Error Sending Links"), QString::fromLatin1(kKVTMessageError), [&] {
        if (linkType != kSourceLinks && linkType != kDestinationLinks) return;
        const bool sources = linkType == kSourceLinks;
        const int n = sources ? model.state.InputCount : model.state.OutputCount;
        FrameBuilder b(msgLinks);
        b.u7(linkType).u14(ClientField14(n)).u14(ClientField14(first));
        // links must hold at least n entries; a shorter table raises in checkedAt before anything
        // is sent.
        for (int k = 0; k < n; ++k) b.u7(checkedAt(links, k) & 0x7F);
        SendToClients(
            model, io, b.finish(),
            ClientRecipients::PendingAny({reqInputLinks, reqOutputLinks}, sources ? reqInputLinks : reqOutputLinks));
    });
}
