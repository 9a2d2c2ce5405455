/*
 * Receives panel display lists, user groups and button templates, keeps them in model.panels and
 * builds them again for clients that ask. Each decoder tests the checksum, reads the message into
 * local vectors while adding up the length it should have, and moves the vectors into the model
 * once the two lengths agree. A failure before that point leaves the old tables whole. An accepted
 * upload is then saved and forwarded byte for byte by KeepAndPassOn. The senders instead write
 * from the stored tables with fixed text widths, so their messages can differ from the upload that
 * filled them.
 */
#include "clients/client_panel_tables.h"

#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "clients/client_fields.h"
#include "clients/client_senders.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "storage/quorrel.h"

namespace {

constexpr uint8_t msgPanelGroupData = 0xCC;
// The largest 14-bit value. PanelEventLine tests for it before using the client number as a table
// index.
constexpr int kNoClient = 0x3FFF;
constexpr int kPanelTemplatesSubType = 82;
constexpr int kNameWidth = 16;
constexpr int kButtonTextWidth = 8;
// Limits of the sizes a message may announce.
constexpr int kListCountLimit = 16380;   // 2N below 32760
constexpr int kGroupBlockLimit = 32759;  // N x (L + 2) below it
// At four bytes a pair this allows 32764 bytes of members, and the count still fits the qint16
// that stores it.
constexpr int kMemberCountLimit = 8191;
constexpr int kTemplateSizeLimit = 32767;  // m x (L + 4) + 13 and B x (T + 8) at most

const QString kTolvexMessageError = QStringLiteral("Tolvex Message Error");
const QString kPanelCheckSumError = QString::fromLatin1(kTolvexCheckSumError);
const QString kGroupData = QStringLiteral("Panel Group Data");

// One row ties a list type's message byte to its log name, its request code and its place in
// PanelTables. The member pointers let a single decoder and a single sender serve all four types.
// A further type needs its row here and its code in the set that SendClientPanelDisplayLists
// passes to PendingAny.
struct PanelListTable {
    int type;
    const char* name;
    int code;
    std::vector<DisplayList> PanelTables::*lists;
    // The count is kept apart from the vector because an empty upload still stores one filler
    // element; the vector's size does not tell how many lists there are.
    qint16 PanelTables::*count;
};

// clang-format off
constexpr PanelListTable kPanelListTables[] = {
    {11, "Panel Source Display Lists",      reqPanelInputDisplayLists,  &PanelTables::PanelInputLists,  &PanelTables::PanelInputListCount},
    {21, "Panel Destination Display Lists", reqPanelOutputDisplayLists, &PanelTables::PanelOutputLists, &PanelTables::PanelOutputListCount},
    {31, "Panel Opto Display Lists",        reqPanelOptoDisplayLists,   &PanelTables::PanelOptoLists,   &PanelTables::PanelOptoListCount},
    {41, "Panel Relay Display Lists",       reqPanelRelayDisplayLists,  &PanelTables::PanelRelayLists,  &PanelTables::PanelRelayListCount},
};
// clang-format on

const PanelListTable* FindPanelListTable(int type) {
    for (const PanelListTable& t : kPanelListTables)
        if (t.type == type) return &t;
    return nullptr;
}

// length name or text bytes from pos on: 32 to 126 as they are, any other
// byte as ".".
QString PanelText(const FrameReader& r, int& pos, int length) {
    QString text;
    text.reserve(length);
    // pos is the caller's own variable and moves with i, so after a 16-byte name it stands on the
    // field behind the name.
    for (int i = 0; i < length; ++i, ++pos) {
        const uint8_t b = r.byte(pos);
        text += QLatin1Char(b >= 32 && b <= 126 ? static_cast<char>(b) : '.');
    }
    return text;
}

// Raises when count entries of entrySize bytes cannot follow pos in the
// message (before anything is sized from the count).
void RequireRoom(const FrameReader& r, qint64 pos, qint64 count, qint64 entrySize) {
    // The 2 stands for the checksum and the end byte. From position 7, ten entries of 2 bytes need
    // 7 + 20 + 2 = 29 bytes, so a 28-byte message raises. Where entries have a variable part this
    // is a lower bound, and the decoders call it again for each inner count.
    if (pos + count * entrySize + 2 > r.size()) RaiseRuntimeError(kErrSubscript);
}

// The upload's event line: from a client, located by its address; from the
// switcher side (demonstration mode, or no client) a switcher event line.
void PanelEventLine(Model& model, Ports& io, int client, const QString& text) {
    // Both cases must leave before the lookup below: kNoClient is a marker and not a slot of
    // ClientTable.
    if (model.settings.DemoMode || client == kNoClient) {
        io.log.LogSwitcherEvent(text);
        return;
    }
    io.log.LogIPMessage(text, checkedAt(model.ClientTable, client).PeerAddress);
}

// An accepted upload is kept in the profile file and passed on unchanged to
// every multi-panel client.
void KeepAndPassOn(Model& model, Ports& io, const QByteArray& message) {
    // The file is written before anything is sent. No slot is passed in, so this function cannot
    // leave out the client that made the upload.
    SaveQuorrelData(model, io.log);
    ClientRecipients to = ClientRecipients::OfTypes({ctQuorrelEx});
    // With the recipients' link test switched off, the state of the switcher link does not decide
    // who gets the upload.
    to.linkTest = false;
    SendToClients(model, io, message, to);
}

// The recipients come in by value, so the change is made on a copy and the call can wrap a
// temporary inside the SendToClients argument.
ClientRecipients PendingWithoutLinkTest(ClientRecipients to) {
    to.linkTest = false;
    return to;
}

}  // namespace

// True for 11, 21, 31 and 41, the types with a row in kPanelListTables.
bool IsPanelListType(int listType) { return FindPanelListTable(listType) != nullptr; }

void DecodePanelDisplayLists(Model& model, Ports& io, const QByteArray& message, int client) {
    trap(io.log, QStringLiteral("Error Receiving Panel Display Lists"), kTolvexMessageError, [&] {
        const FrameReader r(io.log, message);
        // An unknown type gives null and is not refused yet: the message is still parsed and
        // measured, with an empty name in its log lines. The return after the event line keeps it
        // from being stored, saved or forwarded.
        const PanelListTable* table = FindPanelListTable(r.byte(1));
        const QString name = table ? QString::fromLatin1(table->name) : QString();
        if (!r.checksumOk()) {
            io.log.LogCondition(kPanelCheckSumError, name);
            return;
        }
        const int n = r.u14(2);
        r.u14(4);  // reserved
        const int nameLength = r.byte(6);
        // A 14-bit count can reach 16383, so the limit does bite: 16379 passes and 16380 raises.
        if (n >= kListCountLimit) RaiseRuntimeError(kErrOverflow);
        RequireRoom(r, 7, n, 2);

        // At least one element is made even for n = 0; the stored count is what marks the table as
        // empty.
        std::vector<DisplayList> lists(static_cast<size_t>(std::max(n, 1)), DisplayList{0, QString(), {0}});
        // The 9 covers seven header bytes, the checksum and the end byte, and each list adds 2 for
        // its item count. The loop adds items and names: one list of 3 items with a 16-byte name
        // comes to 11 + 6 + 16 = 33.
        qint64 expected = 9 + 2 * static_cast<qint64>(n);
        int pos = 7;
        for (int k = 0; k < n; ++k) {
            DisplayList& l = lists[static_cast<size_t>(k)];
            const int items = r.u14(pos);
            pos += 2;
            // The check before the loop counted just the item-count field of each list. This one
            // covers the items themselves before the vector is sized from a number in the message.
            RequireRoom(r, pos, items, 2);
            l.ItemCount = static_cast<qint16>(items);
            l.ListItems.assign(static_cast<size_t>(std::max(items, 1)), 0);
            for (int i = 0; i < items; ++i, pos += 2)
                l.ListItems[static_cast<size_t>(i)] = static_cast<qint16>(r.u14(pos));
            l.ListName = PanelText(r, pos, nameLength);
            expected += 2 * static_cast<qint64>(items) + nameLength;
        }
        // The comparison is exact, so surplus bytes are refused as well as missing ones.
        if (message.size() != expected) {
            io.log.WriteErrorLog(QStringLiteral("Message Length Error"), 0, name);
            return;
        }
        PanelEventLine(model, io, client, name);
        if (!table) return;
        // The first change to the model; everything up to here worked on locals. The lists and
        // their count must change together, because the sender walks the lists by the count.
        model.panels.*(table->lists) = std::move(lists);
        model.panels.*(table->count) = static_cast<qint16>(n);
        KeepAndPassOn(model, io, message);
    });
}

void SendClientPanelDisplayLists(Model& model, Ports& io, int listType) {
    trap(io.log, QStringLiteral("Error Sending Panel Display Lists"), QString::fromLatin1(kKVTMessageError), [&] {
        const PanelListTable* table = FindPanelListTable(listType);
        if (!table) return;
        const std::vector<DisplayList>& lists = model.panels.*(table->lists);
        const int n = model.panels.*(table->count);
        FrameBuilder b(msgDisplayLists);
        b.u7(listType).u14(ClientField14(n)).u14(0).u7(kNameWidth);
        for (int k = 0; k < n; ++k) {
            // The loop runs by the stored count, so a count larger than its vector raises here and
            // nothing is sent.
            const DisplayList& l = checkedAt(lists, k);
            b.u14(ClientField14(l.ItemCount));
            for (int i = 0; i < l.ItemCount; ++i) b.u14(ClientField14(checkedAt(l.ListItems, i)));
            // The header has announced kNameWidth, so each name must fill exactly 16 bytes,
            // whatever width the upload used; otherwise the next list would be read from the wrong
            // place.
            b.raw(FixedWidthText(l.ListName, kNameWidth));
        }
        SendToClients(
            model, io, b.finish(),
            PendingWithoutLinkTest(ClientRecipients::PendingAny({reqPanelInputDisplayLists, reqPanelOutputDisplayLists,
                                                                 reqPanelOptoDisplayLists, reqPanelRelayDisplayLists},
                                                                table->code)));
    });
}

void DecodePanelGroupData(Model& model, Ports& io, const QByteArray& message, int client) {
    trap(io.log, QStringLiteral("Error Receiving User Group Data"), kTolvexMessageError, [&] {
        const FrameReader r(io.log, message);
        if (!r.checksumOk()) {
            io.log.LogCondition(kPanelCheckSumError, kGroupData);
            return;
        }
        const int n = r.u14(2);
        r.u14(4);  // reserved
        const int nameLength = r.byte(6);
        // The product is formed in 64 bits. With 16-byte names a group takes 18 bytes here, so
        // 1819 groups (32742) pass and 1820 (32760) raise.
        if (static_cast<qint64>(nameLength + 2) * n >= kGroupBlockLimit) RaiseRuntimeError(kErrOverflow);
        RequireRoom(r, 7, n, nameLength + 2);

        const size_t size = static_cast<size_t>(std::max(n, 1));
        std::vector<QString> names(size);
        std::vector<qint16> numbers(size, 0);
        std::vector<QuorrelUserGroup> groups(size);
        // Names and pair counts are added up front, the pairs in the loop. Two groups with 16-byte
        // names, holding 3 pairs and none, come to 9 + 36 + 12 = 57 bytes.
        qint64 expected = 9 + static_cast<qint64>(n) * (nameLength + 2);
        int pos = 7;
        for (int g = 0; g < n; ++g) {
            names[static_cast<size_t>(g)] = PanelText(r, pos, nameLength);
            // The message carries no group number; a group's number is its position, counted from
            // 0.
            numbers[static_cast<size_t>(g)] = static_cast<qint16>(g);
            const int members = r.u14(pos);
            pos += 2;
            if (members > kMemberCountLimit) RaiseRuntimeError(kErrOverflow);
            // Each pair takes two 14-bit values, hence 4 bytes. The check comes before both
            // vectors are sized from the count.
            RequireRoom(r, pos, members, 4);
            QuorrelUserGroup& group = groups[static_cast<size_t>(g)];
            group.PairCount = static_cast<qint16>(members);
            group.PairFirst.assign(static_cast<size_t>(std::max(members, 1)), 0);
            group.PairSecond.assign(static_cast<size_t>(std::max(members, 1)), 0);
            for (int k = 0; k < members; ++k, pos += 4) {
                group.PairFirst[static_cast<size_t>(k)] = static_cast<qint16>(r.u14(pos));
                group.PairSecond[static_cast<size_t>(k)] = static_cast<qint16>(r.u14(pos + 2));
            }
            expected += 4 * static_cast<qint64>(members);
        }
        if (message.size() != expected) {
            io.log.WriteErrorLog(QStringLiteral("Message Length Error"), 0, kGroupData);
            return;
        }
        PanelTables& p = model.panels;
        // The count and the three vectors are parallel: index g means the same group in each, so
        // they are replaced as one set.
        p.UserGroupCount = static_cast<qint16>(n);
        p.UserGroupNames = std::move(names);
        p.UserGroupNumbers = std::move(numbers);
        p.UserGroupTable = std::move(groups);
        PanelEventLine(model, io, client, kGroupData);
        KeepAndPassOn(model, io, message);
    });
}

void SendClientPanelGroupData(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Panel Group Data"), QString::fromLatin1(kKVTMessageError), [&] {
        const PanelTables& p = model.panels;
        FrameBuilder b(msgPanelGroupData);
        b.u7(0).u14(ClientField14(p.UserGroupCount)).u14(0).u7(kNameWidth);
        for (int g = 0; g < p.UserGroupCount; ++g) {
            const QuorrelUserGroup& group = checkedAt(p.UserGroupTable, g);
            b.raw(FixedWidthText(checkedAt(p.UserGroupNames, g), kNameWidth));
            b.u14(ClientField14(group.PairCount));
            // PairCount bounds the loop, not the vector size, so the filler element of a group
            // without pairs is not sent.
            for (int k = 0; k < group.PairCount; ++k)
                b.u14(ClientField14(checkedAt(group.PairFirst, k))).u14(ClientField14(checkedAt(group.PairSecond, k)));
        }
        SendToClients(model, io, b.finish(), PendingWithoutLinkTest(ClientRecipients::Pending(reqUserGroupData)));
    });
}

void DecodePanelButtonTemplates(Model& model, Ports& io, const QByteArray& message, int client) {
    trap(io.log, QStringLiteral("Error Receiving Panel Buttons"), kTolvexMessageError, [&] {
        const FrameReader r(io.log, message);
        if (!r.checksumOk()) {
            io.log.WriteErrorLog(kPanelCheckSumError, 0, QStringLiteral("Button Data"));
            return;
        }
        // Another sub-type is left without a log line, but only after the checksum has been
        // tested. Byte 1, where the sender below puts kLongForm, is not looked at.
        if (r.byte(2) != kPanelTemplatesSubType) return;
        const int total = r.u14(3);
        const int carried = r.u14(5);
        const int first = r.u14(7);
        const int textLength = r.byte(9);
        const int nameLength = r.byte(10);
        // The last index carried must lie inside the announced total. With total 10 and first 8,
        // two templates end at 9 and pass; three would reach 10 and raise. When nothing is
        // carried, first is not used and is not tested.
        if (carried > 0 && first + carried - 1 >= total) RaiseRuntimeError(kErrSubscript);
        // With 16-byte names a template takes 20 bytes before its buttons, so 1637 of them (32753
        // with the 13) pass and 1638 (32773) raise.
        if (static_cast<qint64>(carried) * (nameLength + 4) + 13 > kTemplateSizeLimit) RaiseRuntimeError(kErrOverflow);
        RequireRoom(r, 11, carried, nameLength + 4);

        // The new state: every template empty, the names and numbers kept
        // as far as the new count reaches.
        const PanelTables& p = model.panels;
        // A message may carry part of the range, yet the whole vector is replaced: total 10, first
        // 4 and two carried fill templates 4 and 5 and leave the other eight empty.
        std::vector<QuorrelButtonTemplate> templates(static_cast<size_t>(std::max(total, 1)));
        // These are copies, so names can be changed below while the model keeps its own until the
        // length has been accepted.
        std::vector<QString> names = p.PanelTemplateNames;
        std::vector<qint16> numbers = p.PanelTemplateNumbers;
        // With a total of 0 the copies keep their old entries; the stored count of 0 keeps the
        // sender from reading them.
        if (total > 0) {
            names.resize(static_cast<size_t>(total));
            numbers.resize(static_cast<size_t>(total), 0);
        }
        // The 13 is the 11-byte header with the checksum and end byte; each template adds its
        // name, its word and its button count. One template with a 16-byte name and two buttons of
        // 8-byte text comes to 13 + 20 + 32 = 65.
        qint64 expected = 13 + static_cast<qint64>(carried) * (nameLength + 4);
        int pos = 11;
        for (int t = first; t < first + carried; ++t) {
            checkedAt(names, t) = PanelText(r, pos, nameLength);
            checkedAt(numbers, t) = static_cast<qint16>(t);
            QuorrelButtonTemplate& tpl = checkedAt(templates, t);
            tpl.TemplateWord = static_cast<qint16>(r.u14(pos));
            const int buttons = r.u14(pos + 2);
            pos += 4;
            const qint64 buttonBytes = static_cast<qint64>(buttons) * (textLength + 8);
            // A button is four 14-bit words and its text. With 8-byte text that is 16 bytes, so up
            // to 2047 buttons in one template pass.
            if (buttonBytes > kTemplateSizeLimit) RaiseRuntimeError(kErrOverflow);
            RequireRoom(r, pos, buttons, textLength + 8);
            tpl.ButtonCount = static_cast<qint16>(buttons);
            tpl.Buttons.assign(static_cast<size_t>(std::max(buttons, 1)), ButtonItem{});
            for (int k = 0; k < buttons; ++k) {
                ButtonItem& item = tpl.Buttons[static_cast<size_t>(k)];
                item.ButtonWord1 = static_cast<qint16>(r.u14(pos));
                item.ButtonWord2 = static_cast<qint16>(r.u14(pos + 2));
                item.ButtonWord3 = static_cast<qint16>(r.u14(pos + 4));
                item.ButtonWord4 = static_cast<qint16>(r.u14(pos + 6));
                pos += 8;
                item.ButtonText = PanelText(r, pos, textLength);
            }
            expected += buttonBytes;
        }
        if (message.size() != expected) {
            io.log.WriteErrorLog(QStringLiteral("Tolvex Message Length Error"), 0, QStringLiteral("Button Info"));
            return;
        }
        PanelTables& kept = model.panels;
        // The templates, names and numbers share one index, and the sender reads templates and
        // names side by side up to this count, so they are replaced together.
        kept.PanelTemplateCount = static_cast<qint16>(total);
        kept.PanelTemplateNames = std::move(names);
        kept.PanelTemplateNumbers = std::move(numbers);
        kept.PanelButtonTemplates = std::move(templates);
        PanelEventLine(model, io, client, QStringLiteral("Panel Button Templates"));
        KeepAndPassOn(model, io, message);
    });
}

void SendClientPanelButtonTemplates(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Panel Button Data"), QString::fromLatin1(kKVTMessageError), [&] {
        const PanelTables& p = model.panels;
        const int n = p.PanelTemplateCount;
        FrameBuilder b(msgButtonData);
        // The whole table goes in one message: total and carried count are both n and the first
        // index is 0. The fields stand where DecodePanelButtonTemplates reads them, with the
        // sub-type in byte 2 and the counts from byte 3.
        b.u7(kLongForm).u7(kPanelTemplatesSubType).u14(ClientField14(n)).u14(ClientField14(n)).u14(0);
        b.u7(kButtonTextWidth).u7(kNameWidth);
        for (int t = 0; t < n; ++t) {
            const QuorrelButtonTemplate& tpl = checkedAt(p.PanelButtonTemplates, t);
            b.raw(FixedWidthText(checkedAt(p.PanelTemplateNames, t), kNameWidth));
            b.u14(ClientField14(tpl.TemplateWord)).u14(ClientField14(tpl.ButtonCount));
            for (int k = 0; k < tpl.ButtonCount; ++k) {
                const ButtonItem& item = checkedAt(tpl.Buttons, k);
                b.u14(ClientField14(item.ButtonWord1)).u14(ClientField14(item.ButtonWord2));
                b.u14(ClientField14(item.ButtonWord3)).u14(ClientField14(item.ButtonWord4));
                // Texts fill exactly the 8 bytes announced in the header, so a button takes 16
                // bytes here even if the upload used another text width.
                b.raw(FixedWidthText(item.ButtonText, kButtonTextWidth));
            }
        }
        // The message is complete before the recipients are chosen, so an index error in the
        // tables above raises before anything is sent.
        SendToClients(model, io, b.finish(),
                      PendingWithoutLinkTest(ClientRecipients::Pending(reqPanelButtonTemplates)));
    });
}
