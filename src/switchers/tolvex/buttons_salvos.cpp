/*
 * Decodes three kinds of switcher frame: button data, salvo events and the switcher's information
 * request. Work runs inside a trap and starts with the checksum; button and salvo frames then go
 * to the clients before their contents are parsed, so a frame that later fails its length test may
 * already have been passed on. Frames with variable-length rows are walked fully before anything
 * is stored in the state picture, because their length can be checked only by adding up the counts
 * inside them. The outstanding request is cleared after storing, so a part that fails leaves it
 * outstanding.
 */
#include "switchers/tolvex/buttons_salvos.h"

#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "switchers/tolvex/decoder_skeleton.h"
#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/frame_reader.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/messages/salvo_events.h"
#include "model/request_masks.h"
#include "model/state_picture.h"

namespace {

const QString kButtonInfo = QStringLiteral("Button Info");  // location of the length line
const QString kButtons = QStringLiteral("Buttons");
const QString kGroups = QStringLiteral("Groups");

// A template table reaches clients complete with the part that reaches
// these rows / entries / groups.
constexpr int kLastTemplateRowPart = 126;
// These limits are compared as first + n > limit, where first + n is one past the last index
// carried. The test therefore holds once the last index, counted from zero, is at least the limit:
// first 1000 with 23 entries ends at index 1022 and passes 1022, but not 1023.
constexpr int kLastTemplateEntryPart = 1022;
constexpr int kLastGroupPart = 510;
// The server's own request bits clear with the part that passes these.
constexpr int kTemplatesComplete = 1023;
constexpr int kGroupsComplete = 511;

// "Invalid button type - T:<t> B:<b> (<value>)".
void ButtonLine(Ports& io, const QString& location, int t, int b, int value) {
    // Only reports: the caller goes on decoding. Callers pass positions counted from one: T is the
    // row or group, B the button within the row or the input within the group.
    io.log.WriteErrorLog(QStringLiteral("Invalid button type - T:") + QString::number(t) + QStringLiteral(" B:") +
                             QString::number(b) + QStringLiteral(" (") + QString::number(value) + QLatin1Char(')'),
                         0, location);
}

// Reports without stopping, since the positions of all later blocks still depend on the count as
// received.
void ButtonCountLine(Ports& io, int count) {
    io.log.WriteErrorLog(QStringLiteral("Invalid button count - ") + QString::number(count), 0, kButtons);
}

// For the two row decoders, which work out their own expected length and return false instead of
// writing a line themselves.
void LengthLine(Ports& io) { io.log.WriteErrorLog(kTolvexLengthError, 0, kButtonInfo); }

// One row of a template, or one group, and where it goes.
struct DecodedRow {
    // The button table is indexed by template first and row second, the reverse of the frame,
    // which sends all templates of one row before the next row.
    int first = 0;   // template (rows) or group (groups)
    int second = 0;  // row (rows); unused for groups
    ButtonTemplateRow row;
};

// Reads the inputs of a row: every input above the limit other than 0x3FFF
// is reported through bad(position, value) and kept as 0x3FFF; only the
// first 32 are kept.
template <class Bad>
void ReadInputs(const FrameReader& r, int pos, int count, ButtonTemplateRow& row, Bad&& bad) {
    // The caller must already have checked that count inputs fit in the frame. The loop runs over
    // all of them, so inputs past the 32nd are still checked and reported although they are not
    // kept.
    for (int k = 0; k < count; ++k) {
        int v = r.u14(pos + 2 * k);
        if (v > kButtonInputLimit && v != kReserved14) {
            // Reported before the replacement, so the line shows the received value: 9000 is
            // logged as 9000 and stored as 0x3FFF.
            bad(k, v);
            v = kReserved14;
        }
        if (k < kButtonRowInputCount) row.RowInputs[static_cast<size_t>(k)] = static_cast<qint16>(v);
    }
}

// Sub-type 0. Returns false after a length fault.
bool DecodeTemplateRows(Ports& io, const QByteArray& message, int header, int n, int first, int perRow,
                        std::vector<DecodedRow>& rows) {
    const FrameReader r(io.log, message);
    // The short header takes 8 bytes, the long one 9.
    const int body = 8 + header;
    // Every button takes at least its type word and input count.
    if (!DeclaredCountFits(message, body, static_cast<qint64>(n) * perRow, 4)) return false;
    // The checksum and the end byte are not row data, so no read may reach them.
    const qsizetype end = message.size() - 2;
    // Header plus the two closing bytes, then 4 bytes per button; inputs are added as their counts
    // are read. With the short header, 2 rows of 3 buttons and 5 inputs in all give 10 + 24 + 10 =
    // 44.
    qint64 expected = 10 + header + 4 * static_cast<qint64>(perRow) * n;
    int pos = body;
    rows.reserve(static_cast<size_t>(n) * static_cast<size_t>(perRow));
    for (int i = 0; i < n; ++i) {
        const int rowNumber = first + i;
        for (int t = 0; t < perRow; ++t) {
            // The minimum test above allows for no inputs, so inputs already read may have used up
            // the room for this button.
            if (pos + 4 > end) return false;
            DecodedRow d;
            d.first = t;
            d.second = rowNumber;
            const int word = r.u14(pos);
            const int count = r.u14(pos + 2);
            pos += 4;
            if (pos + 2 * static_cast<qint64>(count) > end) return false;
            expected += 2 * static_cast<qint64>(count);
            // The mask drops the top bit of the 14-bit word, so 0x2005 is checked as type 5. An
            // invalid type is only reported; the whole word is stored either way.
            if (!IsValidButtonType(word & 0x1FFF)) ButtonLine(io, kButtons, rowNumber + 1, t + 1, word & 0x1FFF);
            if (count > kButtonRowInputCount) ButtonLine(io, kButtons, rowNumber + 1, t + 1, count);
            d.row.RowWord = static_cast<qint16>(word);
            // The count is kept as received and can exceed the 32 inputs held in the row.
            d.row.RowCount = static_cast<qint16>(count);
            ReadInputs(r, pos, count, d.row, [&](int, int v) { ButtonLine(io, kButtons, rowNumber + 1, t + 1, v); });
            pos += 2 * count;
            rows.push_back(d);
        }
    }
    // The loop has shown that the rows fit; this also rejects a frame with bytes left over between
    // the last row and the checksum.
    return message.size() == expected;
}

// Sub-type 10. Returns false after a length fault.
bool DecodeGroupRows(Ports& io, const QByteArray& message, int n, int first, std::vector<DecodedRow>& groups) {
    const FrameReader r(io.log, message);
    constexpr int kBody = 7;
    if (!DeclaredCountFits(message, kBody, n, 4)) return false;
    const qsizetype end = message.size() - 2;
    // 7 header bytes and the two closing ones. Two groups with 3 and 0 inputs give 9 + 10 + 4 =
    // 23.
    qint64 expected = 9;
    int pos = kBody;
    groups.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int group = first + i;
        if (pos + 4 > end) return false;
        DecodedRow d;
        d.first = group;
        const int word = r.u14(pos);
        const int count = r.u14(pos + 2);
        pos += 4;
        if (pos + 2 * static_cast<qint64>(count) > end) return false;
        expected += 4 + 2 * static_cast<qint64>(count);
        // A count beyond the row names the first input position not kept.
        if (count > kButtonRowInputCount) ButtonLine(io, kGroups, group + 1, kButtonRowInputCount + 1, count);
        d.row.RowWord = static_cast<qint16>(word);
        d.row.RowCount = static_cast<qint16>(count);
        // The line names the input's own position here, whereas a template row names the button
        // that holds it.
        ReadInputs(r, pos, count, d.row, [&](int k, int v) { ButtonLine(io, kGroups, group + 1, k + 1, v); });
        pos += 2 * count;
        groups.push_back(d);
    }
    return message.size() == expected;
}

// Which sub-type a frame carries and where its header starts.
struct ButtonHeader {
    int subType = 0;
    int offset = 0;  // 1 for the long header
};

// Sub-type 0 can come with either header: byte 1 = 0 gives the short one, and another byte 1 above
// 1 followed by a 0 gives the long one. Hence the offset, which shifts the later fields by one
// byte.
ButtonHeader ReadButtonHeader(const FrameReader& r) {
    const int b1 = r.byte(1);
    if (b1 == 0) return {kButtonDataTemplates, 0};
    if (b1 == 1) return {kButtonDataTemplateDetail, 1};
    return {r.byte(2), 1};
}

}  // namespace

bool IsValidButtonType(int type) { return (type >= 0 && type <= 20) || (type >= 90 && type <= 97) || type == 255; }

void DecodeTolvexButtonData(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving Buttons"), QStringLiteral("Tolvex Message Error"), [&] {
        if (!ChecksumPasses(model, io, message, QStringLiteral("Button Data"), kNoRequestCode, ReRequest::None)) return;
        const FrameReader r(io.log, message);
        const ButtonHeader h = ReadButtonHeader(r);
        // This sub-type leaves at once: the client protocol takes the whole frame, and the
        // storing, logging and pass to panels below do not apply.
        if (h.subType == kButtonDataPanelTemplates) {
            io.clientSide.PanelButtonTemplates(model, io, message, kFromSwitcherSide);
            return;
        }

        StatePicture& s = model.state;
        int n = 0;
        int first = 0;
        switch (h.subType) {
        case kButtonDataTemplates: {
            n = r.u14(2 + h.offset);
            first = r.u14(4 + h.offset);
            const int perRow = r.u14(6 + h.offset);
            io.clients.PassOn(message, fwd::kButtonTemplates, first + n > kLastTemplateRowPart);
            if (perRow > kButtonTemplateCount) ButtonCountLine(io, perRow);
            std::vector<DecodedRow> rows;
            // Rows are collected first, so a length fault found in the last row leaves the table
            // as it was.
            if (!DecodeTemplateRows(io, message, h.offset, n, first, perRow, rows)) {
                LengthLine(io);
                return;
            }
            // Rows or templates beyond the table end in the trap at the first
            // one; those before it stay.
            for (const DecodedRow& d : rows) checkedAt(checkedAt(s.ButtonTable, d.first), d.second) = d.row;
            break;
        }
        case kButtonDataTemplateDetail: {
            n = r.u14(3);
            first = r.u14(5);
            const int perEntry = r.u14(7);
            // A single entry is news for every router-control client.
            io.clients.PassOn(message, n == 1 ? fwd::kButtonTemplatesWithRouterControl : fwd::kButtonTemplates,
                              first + n > kLastTemplateEntryPart);
            if (perEntry > kButtonTemplateCount) ButtonCountLine(io, perEntry);
            // 9 header bytes, two closing bytes and 8 per block: 2 entries of 3 blocks make 11 +
            // 48 = 59. As blocks have a fixed size, this one test covers all reads below and
            // entries can be stored directly.
            if (!LengthIs(io, message, 11 + 8 * static_cast<qint64>(perEntry) * n, kButtonInfo, kTolvexLengthError))
                return;
            for (int i = 0; i < n; ++i) {
                for (int t = 0; t < perEntry; ++t) {
                    // Blocks run entry by entry: with 3 per entry, block 2 of entry 1 starts at 9
                    // + 8 * 5 = 49.
                    const int pos = 9 + 8 * (i * perEntry + t);
                    ButtonEntry e;
                    e.DetailWord1 = static_cast<qint16>(r.u14(pos));
                    e.DetailWord2 = static_cast<qint16>(r.u14(pos + 2));
                    // Set here, not read from the frame.
                    e.DetailFlag = 2;
                    e.DetailWord3 = static_cast<qint16>(r.u14(pos + 4));
                    e.DetailWord4 = static_cast<qint16>(r.u14(pos + 6));
                    checkedAt(checkedAt(s.ButtonEntryTable, t), first + i) = e;
                }
            }
            break;
        }
        case kButtonDataGroupItems: {
            n = r.u14(3);
            first = r.u14(5);
            io.clients.PassOn(message, fwd::kGroupItems, first + n > kLastGroupPart);
            std::vector<DecodedRow> groups;
            if (!DecodeGroupRows(io, message, n, first, groups)) {
                LengthLine(io);
                return;
            }
            for (const DecodedRow& d : groups) checkedAt(s.GroupItemTable, d.first) = d.row;
            break;
        }
        // n and first stay 0, so no request is cleared and no event logged, but the frame still
        // goes to the panels below.
        default: break;  // nothing of it is stored
        }

        const bool templates = h.subType == kButtonDataTemplates || h.subType == kButtonDataTemplateDetail;
        // Reached only after the rows were stored. Both template sub-types clear the same request,
        // and a part clears it by its end position alone; earlier parts are not counted.
        if (templates && first + n > kTemplatesComplete) RequestReceived(model, reqButtons);
        if (h.subType == kButtonDataGroupItems && first + n > kGroupsComplete) RequestReceived(model, reqGroupItems);

        if (templates) {
            io.log.LogSwitcherEvent(QString::number(n) + QStringLiteral(" Button Templates, Starting with ") +
                                    QString::number(first + 1));
        } else if (h.subType == kButtonDataGroupItems) {
            io.log.LogSwitcherEvent(QString::number(n) + QStringLiteral(" Group Items, Starting with ") +
                                    QString::number(first + 1));
        }

        // Panels get every button message, whatever the link.
        io.clients.PassOn(message, ToTypes(ClientTypes::Panels(), ForwardGate::None), true);
    });
}

// The order matters: the counts are proved before the old table is replaced, the name lookup is
// built before names may be reset, and the request is cleared last, so a failure on the way leaves
// it outstanding.
void DecodeTolvexSalvoEvents(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving Salvo Events"), QStringLiteral("Tolvex Message Error"), [&] {
        const QString name = QStringLiteral("Salvo Events");
        const TolvexMessageEntry& entry = TolvexEntryOf(message);
        const int code = entry.request;
        if (!ChecksumPasses(model, io, message, name, code, ReRequest::WhenNotOutstanding)) return;
        const ForwardResult sent = io.clients.PassOn(message, ForwardRuleOf(entry), true);

        const FrameReader r(io.log, message);
        const int salvos = r.u14(2);
        const int events = r.u14(4);
        // 6 header bytes and two closing ones: 2 salvos with 5 events in all make 8 + 8 + 65 = 81.
        const qint64 length = 8 + 4 * static_cast<qint64>(salvos) + kSalvoEventBytes * static_cast<qint64>(events);
        if (!LengthIs(io, message, length, name, kTolvexLengthError)) return;
        // The salvos' own event counts must add up to the total the header
        // gives (the length above holds only then): nothing changes otherwise.
        {
            const qsizetype end = message.size() - 2;
            qint64 pos = 6;
            qint64 total = 0;
            bool fits = true;
            for (int i = 0; i < salvos && fits; ++i) {
                // Checked before the count is read, as a false count in an earlier salvo can move
                // the position past the data.
                fits = pos + 4 <= end;
                if (!fits) break;
                const int m = r.u14(static_cast<int>(pos) + 2);
                total += m;
                pos += 4 + kSalvoEventBytes * static_cast<qint64>(m);
            }
            // With 2 salvos and 5 events announced, own counts of 4 and 2 end at 92 instead of 79
            // and are refused. Events announced with no salvos fail here too.
            if (!fits || pos != end || total != events) {
                io.log.WriteErrorLog(kTolvexLengthError, 0, name);
                return;
            }
        }

        StatePicture& s = model.state;
        // Salvo number -> alphabetical position of its name (-1: no name has
        // that number).
        std::vector<int> positionOf(s.SalvoSortOrder.size(), -1);
        // Inverts the sort order: {2, 0, 1} gives {1, 2, 0}, so the name of salvo 0 is label 1. If
        // a number appears twice, the later position wins.
        for (size_t j = 0; j < s.SalvoSortOrder.size(); ++j) {
            const int number = s.SalvoSortOrder[j];
            if (number >= 0 && number < static_cast<int>(positionOf.size()))
                positionOf[static_cast<size_t>(number)] = static_cast<int>(j);
        }

        s.SalvoCount = static_cast<qint16>(salvos);
        s.SalvoEventCount = events;
        // Drops all old events and keeps at least one element, so an empty list is one blank event
        // with a SalvoEventCount of 0.
        s.SalvoEventTable.assign(static_cast<size_t>(std::max(events, 1)), SalvoEvent{});
        // The test is on events, so salvos that all have no events reset the names as well.
        if (events == 0) {
            // No salvos: the names go with them, and so does their order.
            s.SalvoLabels.assign(1, QString());
            s.SalvoSortOrder.assign(1, 0);
        }

        int pos = 6;
        // Runs on across salvos: counts of 2 and 3 fill events 0 to 1 and 2 to 4. The totals
        // matched above, so it stays inside the table.
        size_t next = 0;
        for (int i = 0; i < salvos; ++i) {
            const int key = r.u14(pos);
            const int m = r.u14(pos + 2);
            pos += 4;
            if (key > 255) RaiseRuntimeError(kErrOverflow);  // a key is one byte
            QString salvoName = QStringLiteral("No Label");
            // Names and order arrive separately from the events and may cover fewer salvos; a
            // salvo without a usable entry keeps "No Label".
            if (i < static_cast<int>(positionOf.size()) && i < static_cast<int>(s.SalvoLabels.size())) {
                const int at = positionOf[static_cast<size_t>(i)];
                if (at >= 0 && at < static_cast<int>(s.SalvoLabels.size()))
                    salvoName = s.SalvoLabels[static_cast<size_t>(at)];
            }
            for (int k = 0; k < m; ++k, pos += kSalvoEventBytes) {
                SalvoEvent& e = checkedAt(s.SalvoEventTable, static_cast<long long>(next++));
                e.SalvoIndex = static_cast<qint16>(i);
                e.SalvoName = salvoName;
                e.SalvoKey = static_cast<quint8>(key);
                ReadSalvoEvent(r, pos, e);
            }
        }

        // Uses the result of the pass-on made before decoding, but only once the events are
        // stored.
        if (sent.restoringSeen) MarkPendingForRestoringClients(model, code);
        io.log.LogSwitcherEvent(QString::number(events) + QStringLiteral(" Salvo Events"));
        ClearRequest(model.requests, code);
    });
}

void DecodeTolvexInfoRequest(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Processing Info Request"), QStringLiteral("Tolvex Command Error"), [&] {
        const QString name = QStringLiteral("Info Request");
        if (!ChecksumPasses(model, io, message, name, kNoRequestCode, ReRequest::None)) return;
        if (!LengthIs(io, message, 13, name, kTolvexLengthError)) return;
        // The requested codes are not read and nothing is answered or stored here; a frame failing
        // either test above does not reach this line.
        io.log.LogSwitcherEvent(QStringLiteral("Switcher Information Request"));
    });
}
