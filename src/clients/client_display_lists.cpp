/*
 * Takes display lists from a client and sends the stored ones to clients. The decoder hands
 * multi-panel types to the panel decoder, then picks a name and an ask-back by list type and
 * leaves the relaying to the shared client decoder. The sender cuts the stored table into pages of
 * equal size, each a full frame of its own, and takes the layout of every page from the first
 * list.
 */
#include "clients/client_display_lists.h"

#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "clients/client_panel_tables.h"
#include "clients/client_fields.h"
#include "clients/client_senders.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "model/switcher_family.h"

namespace {

constexpr int kSourceLists = 10;
constexpr int kDestinationLists = 20;
constexpr int kPageLists = 32;

int RequestCodeOfLists(int type) {
    if (type == kSourceLists) return reqInputDisplayLists;
    if (type == kDestinationLists) return reqOutputDisplayLists;
    // Any other type has no request code, so the decoder asks nothing back for it.
    return kNoRequestCode;
}

// A name character as it goes out: code 0 is left out, anything beyond
// 7-bit ASCII goes as a blank.
QByteArray NameBytes(const QString& name) {
    QByteArray out;
    out.reserve(name.size());
    for (QChar c : name) {
        if (c.unicode() == 0) continue;
        out.append(c.unicode() > 0x7F ? ' ' : static_cast<char>(c.unicode()));
    }
    return out;
}

}  // namespace

void DecodeClientDisplayLists(Model& model, Ports& io, const QByteArray& message, int slot) {
    // Tested before the shared decoder runs, so panel types never reach the rows below; the size
    // test keeps a one-byte message from being read past its end.
    if (message.size() > 1 && IsPanelListType(static_cast<uint8_t>(message[1]))) {
        DecodePanelDisplayLists(model, io, message, slot);
        return;
    }
    static constexpr ClientDecoderRow sourceRow{"Source Display List", "Error Receiving Display List", kKVTMessageError,
                                                TolvexPolicy::Relay, FamilyPolicy::Action};
    // Copies everything but the name from sourceRow, so a change to the trap texts or policies
    // there holds for all three rows.
    static constexpr ClientDecoderRow destinationRow{"Destination Display List", sourceRow.trapWhere,
                                                     sourceRow.trapCategory, sourceRow.tolvex, sourceRow.family};
    static constexpr ClientDecoderRow otherRow{"", sourceRow.trapWhere, sourceRow.trapCategory, sourceRow.tolvex,
                                               sourceRow.family};
    // A message without a type byte gives -1, which matches neither list type and so takes the row
    // with the empty name.
    const int type = message.size() > 1 ? static_cast<uint8_t>(message[1]) : -1;
    const ClientDecoderRow& decoderRow = type == kSourceLists        ? sourceRow
                                         : type == kDestinationLists ? destinationRow
                                                                     : otherRow;
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        const FrameReader r = d.reader();
        const int n = r.u14(2);
        const int first = r.u14(4);
        // Lists count from 0 in the message and from 1 in the log: one source list with first = 4
        // is logged as "1 Source Display List Starting with 5".
        const QString eventText = QString::number(n) + QLatin1Char(' ') + d.name() + QStringLiteral(" Starting with ") +
                                  QString::number(first + 1);

        const int code = RequestCodeOfLists(type);
        AskBack askBack = AskBack::Nothing();
        if (code != kNoRequestCode) {
            const quint32 word = RequestWordFor(1, {code});
            // Lists 96 to 127 in one message (96 + 32 = 128) ask for the whole table, while lists
            // 0 to 31 (0 + 32) ask for nothing, so a table sent in pages is asked back once, after
            // its last page. A single list sent by a client in RestoreMode skips the first case,
            // but list 127 still meets the second.
            if (n == 1 && !checkedAt(model.ClientTable, slot).RestoreMode)
                askBack = AskBack::Info(word, 0, 1, first);
            else if (first + n == kDisplayListCount)
                askBack = AskBack::Info(word, 0, kRequestParameterNone, kRequestParameterNone);
        }
        d.route(eventText, askBack, [&] {
            // No display lists on these switchers: only the length is looked at.
            const int items = DisplayListItemLimit(r.u14(6));
            const int nameLength = r.byte(8);
            // With 32 lists of 8 items and 8-character names the expected length is 11 + 32 * (16
            // + 8) = 779 bytes. The product is taken in 64 bits because its factors come straight
            // from the message.
            ClientLengthIs(io, message, slot, 11 + static_cast<qint64>(n) * (2 * items + nameLength), eventText,
                           QStringLiteral("Tolvex Message Length Error"));
        });
    });
}

void SendClientDisplayLists(Model& model, Ports& io, int listType, SendCursor* cursor) {
    trap(io.log, QStringLiteral("Error Sending Display List"), QString::fromLatin1(kKVTMessageError), [&] {
        const bool sources = listType == kSourceLists;
        const std::vector<DisplayList>& lists =
            sources ? model.state.SourceDisplayLists : model.state.DestinationDisplayLists;
        // List 0 sets the shape of every page, since a frame has one item field and one name
        // length for all its lists. Items a later list has beyond this count are not sent. An
        // empty table fails here, before any page goes out.
        const DisplayList& model0 = checkedAt(lists, 0);
        const int items = model0.ItemCount;
        const int nameLength = static_cast<int>(model0.ListName.size());
        ClientRecipients to = ClientRecipients::PendingAny({reqInputDisplayLists, reqOutputDisplayLists},
                                                           sources ? reqInputDisplayLists : reqOutputDisplayLists);
        to.linkTest = false;
        // For 128 lists the pages start at 0, 32, 64 and 96.
        SendPagesToClients(
            model, io, to, 0, static_cast<int>(lists.size()), kPageLists,
            [&](int pageFirst, int) {
                FrameBuilder b(msgDisplayLists);
                // The item field holds 8 times the item count, so 2047 items (16376) still fit and
                // 2048 (16384) raise Overflow.
                b.u7(listType & 0x7F)
                    .u14(kPageLists)
                    .u14(ClientField14(pageFirst))
                    .u14(ClientField14(8 * static_cast<qint64>(items)));
                b.u7(nameLength & 0x7F);
                // Every page states and reads 32 lists whatever remains, so the table size has to
                // be a multiple of 32.
                for (int k = pageFirst; k < pageFirst + kPageLists; ++k) {
                    const DisplayList& l = checkedAt(lists, k);
                    for (int i = 0; i < items; ++i) b.u14(ClientField14(checkedAt(l.ListItems, i)));
                    b.raw(NameBytes(l.ListName));
                }
                return b.finish();
            },
            cursor);
    });
}
