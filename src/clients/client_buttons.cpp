/*
 * Carries button templates, the template number of each output and group lists between the clients
 * and the state picture. The path depends on clientFrames(): with Relayed, a client's button data
 * is passed on and the changed part asked back, and tables go out in the long form; with Parsed,
 * short-form rows gather in ButtonTableUpload for the family's uploads. Template numbers from a
 * client only fill TemplateNumbersUpload. The senders build inside a trap and address the clients
 * whose request bit is pending.
 */
#include "clients/client_buttons.h"

#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "clients/client_panel_tables.h"
#include "clients/client_fields.h"
#include "clients/client_senders.h"
#include "model/family/client_frame_route.h"
#include "model/family/table_uploads.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "model/switcher_family.h"

namespace {

constexpr uint8_t msgTemplateTable = 0xFB;
constexpr int kSubTypeTemplates = 0;
constexpr int kSubTypeTemplateDetail = 1;
constexpr int kSubTypeGroups = 10;
constexpr int kSubTypePanelTemplates = 82;
constexpr int kPageTemplates = 32;
// A message reaching these asks the whole table back.
constexpr int kTemplatesEnd = 1024;
constexpr int kGroupsEnd = 512;

// A row's input count and inputs as they go out; a count beyond the row
// raises (the sender's trap ends the send).
void AppendRow(FrameBuilder& b, const ButtonTemplateRow& row) {
    // A row takes 4 + 2 * RowCount bytes, so one with 3 inputs takes 10; UploadButtons walks the
    // same layout when it reads.
    b.u14(ClientField14(row.RowWord)).u14(ClientField14(row.RowCount));
    for (int i = 0; i < row.RowCount; ++i) b.u14(ClientField14(checkedAt(row.RowInputs, i)));
}

void AskBackOne(Model& model, Ports& io, quint32 word1, quint32 word2, int parameter1, int parameter2) {
    AskBackTable(model, io, AskBack::Info(word1, word2, parameter1, parameter2));
}

// Tolvex or Mereth: the changed table asked back, then the event line.
void AskBackButtons(ClientDecoding& d, int subType, int n, int first) {
    Model& model = d.model();
    Ports& io = d.io();
    // For a client in RestoreMode single items are not asked back; only a message that reaches the
    // end of the table asks for anything.
    const bool single = n == 1 && !checkedAt(model.ClientTable, d.slot()).RestoreMode;
    QString text;
    if (subType == kSubTypeTemplates || subType == kSubTypeTemplateDetail) {
        const quint32 buttons = RequestWordFor(1, {reqButtons});
        text = QString::number(n) + QStringLiteral(" Button Templates, Starting with ") + QString::number(first + 1);
        // The two tests are independent: templates 992 to 1023 in one message (992 + 32 = 1024)
        // ask for the whole table, a lone template 5 asks for index 5, and a lone template 1023
        // does both.
        if (first + n >= kTemplatesEnd) AskBackOne(model, io, buttons, 0, kRequestParameterNone, 0);
        if (single) AskBackOne(model, io, buttons, 0, 1, first);
    } else if (subType == kSubTypeGroups) {
        const quint32 groups = RequestWordFor(2, {reqGroupItems});
        text = QString::number(n) + QStringLiteral(" Group Lists, Starting with ") + QString::number(first + 1);
        if (first + n == kGroupsEnd) AskBackOne(model, io, 0, groups, kRequestParameterNone, 0);
        if (single) AskBackOne(model, io, 0, groups, 1, first);
    }
    d.event(text);
}

// Brenfo or Saldin: the short form into ButtonTableUpload, then to the
// family. Rows are stored as they are read.
void UploadButtons(ClientDecoding& d, int n, int first) {
    Model& model = d.model();
    Ports& io = d.io();
    const FrameReader r = d.reader();
    const int rows = r.u14(6);
    // Rows vary in length, so the expected length is known only after walking them. It starts with
    // 8 header bytes plus checksum and end byte. One template with two rows of 3 and 0 inputs
    // moves pos from 8 to 18 to 22 and gives 10 + 10 + 4 = 24.
    qint64 expected = 10;
    int pos = 8;
    for (int t = first; t < first + n; ++t) {
        for (int k = 0; k < rows; ++k) {
            const int type = r.u14(pos);
            const int count = r.u14(pos + 2);
            // Must stay ahead of the loop below, which indexes RowInputs without a check. The
            // casts lose nothing, since a 14-bit value is at most 16383.
            if (count > kButtonRowInputCount) RaiseRuntimeError(kErrSubscript);
            ButtonTemplateRow& row = checkedAt(checkedAt(model.state.ButtonTableUpload, t), k);
            row.RowWord = static_cast<qint16>(type);
            row.RowCount = static_cast<qint16>(count);
            for (int i = 0; i < count; ++i)
                row.RowInputs[static_cast<size_t>(i)] = static_cast<qint16>(r.u14(pos + 4 + 2 * i));
            pos += 4 + 2 * count;
            expected += 4 + 2 * static_cast<qint64>(count);
        }
    }
    if (!ClientLengthIs(io, d.message(), d.slot(), expected, QStringLiteral("Button Info"))) return;
    d.event(QString::number(n) + QStringLiteral(" Button Templates, Starting with ") + QString::number(first + 1));
    // A family that sends its buttons at the last template is called only by the message ending at
    // kButtonTemplateCount; until then the rows gather in ButtonTableUpload. Other families are
    // called after each message.
    if (!io.family().uploads().SendsButtonsAtLastTemplate() || first + n == kButtonTemplateCount)
        io.family().uploads().Buttons(model, io);
}

// Brenfo and Saldin: the template number of every output (0xFB), then the
// button templates in pages of 32 (short form), to the clients with the
// button request pending; the bit clears with the last page.
void SendClientTemplateTables(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Buttons"), QString::fromLatin1(kKVTMessageError), [&] {
        const StatePicture& s = model.state;
        FrameBuilder numbers(msgTemplateTable);
        numbers.u7(0).u14(ClientField14(s.OutputCount)).u14(0);
        for (int o = 0; o < s.OutputCount; ++o) numbers.u14(ClientField14(checkedAt(s.TemplateNumbers, o)));
        // Clearing the bit with this message would leave the pages below without recipients, as
        // they look for the same pending code.
        ClientRecipients to = ClientRecipients::Pending(reqButtons);
        to.clearCode = -1;  // the templates follow
        SendToClients(model, io, numbers.finish(), to);
        // The page header gives one row count, taken from template 0, so every template must have
        // that many rows.
        const int rows = static_cast<int>(checkedAt(s.ButtonTable, 0).size());
        SendPagesToClients(
            model, io, ClientRecipients::Pending(reqButtons), 0, static_cast<int>(s.ButtonTable.size()), kPageTemplates,
            [&](int pageFirst, int) {
                FrameBuilder b(msgButtonData);
                b.u7(kSubTypeTemplates).u14(kPageTemplates).u14(ClientField14(pageFirst)).u14(ClientField14(rows));
                // A page holds 32 templates whatever count it is offered, so it must not start
                // less than 32 before the table's end; checkedAt raises otherwise.
                for (int t = pageFirst; t < pageFirst + kPageTemplates; ++t)
                    for (const ButtonTemplateRow& row : checkedAt(s.ButtonTable, t)) AppendRow(b, row);
                return b.finish();
            });
    });
}

}  // namespace

// A relayed switcher that takes Tolvex-only frames gets just the event line here, and the upload
// stays as it was. Other relayed switchers and the parsed ones have the numbers stored.
void DecodeClientTemplateTable(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"Button Templates", "Error Receiving Template Table",
                                                 kKVTMessageError};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        if (d.family() == ClientFrames::None) return;
        if (d.family() == ClientFrames::Relayed && io.family().clientRoute().TakesTolvexOnlyFrames()) {
            d.event(QStringLiteral("Template Assignment"));
            return;
        }
        const FrameReader r = d.reader();
        const int n = r.u14(2);
        const int first = r.u14(4);
        std::vector<qint16>& upload = model.state.TemplateNumbersUpload;
        // Zeroed at the message's own count, so no earlier number remains and positions below
        // first stay 0. The loop's bound on first + k keeps its unchecked index inside these n
        // elements.
        upload.assign(static_cast<size_t>(n), 0);
        if (!ClientLengthIs(io, message, slot, 2 * static_cast<qint64>(n) + 8, QStringLiteral("Template Table")))
            return;
        for (int k = 0; first + k < n; ++k)
            upload[static_cast<size_t>(first + k)] = static_cast<qint16>(r.u14(6 + 2 * k));
        d.event(QStringLiteral("Button Template Table"));
    });
}

void DecodeClientButtonData(Model& model, Ports& io, const QByteArray& message, int slot) {
    static constexpr ClientDecoderRow decoderRow{"Button Data", "Error Receiving Template Detail ", kKVTMessageError};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        const ClientFrames family = d.family();
        // The relay comes before the request in AskBackButtons, so that the table asked for can
        // already hold the change.
        if (family == ClientFrames::Relayed) RelayUnchanged(model, io, message);

        const FrameReader r = d.reader();
        // The short form has 0 in byte 1 and no sub-type byte, so its count and first lie at 2 and
        // 4, against 3 and 5 in the long form.
        const bool longForm = r.byte(1) != 0;
        const int subType = longForm ? r.byte(2) : kSubTypeTemplates;
        const int n = r.u14(longForm ? 3 : 2);
        const int first = r.u14(longForm ? 5 : 4);
        if (longForm && subType == kSubTypePanelTemplates) DecodePanelButtonTemplates(model, io, message, slot);

        switch (family) {
        case ClientFrames::Relayed: AskBackButtons(d, subType, n, first); return;
        case ClientFrames::Parsed:
            // Only button templates in the short form are the family's:
            // nothing else may reach its switcher as button data.
            if (!longForm) UploadButtons(d, n, first);
            return;
        case ClientFrames::None: return;
        }
    });
}

void SendClientButtonTable(Model& model, Ports& io, SendCursor* cursor) {
    // Parsed and None both take the short form, which is sent whole in one call, so the cursor
    // reports nothing left.
    if (io.family().clientRoute().clientFrames() != ClientFrames::Relayed) {
        if (cursor) cursor->more = false;  // in one call
        SendClientTemplateTables(model, io);
        return;
    }
    trap(io.log, QStringLiteral("Error Sending Buttons"), QString::fromLatin1(kKVTMessageError), [&] {
        const std::vector<LazyTable<ButtonEntry>>& table = model.state.ButtonEntryTable;
        // Entries carry no count of their own; the header's single number, taken from template 0,
        // is what divides the page. A template with fewer entries raises. Each entry is four
        // 14-bit words, 8 bytes, so 10 entries make a page of 32 * 10 * 8 + 11 = 2571 bytes.
        const int entries = static_cast<int>(checkedAt(table, 0).size());
        SendPagesToClients(
            model, io, ClientRecipients::Pending(reqButtons), 0, static_cast<int>(table.size()), kPageTemplates,
            [&](int pageFirst, int) {
                FrameBuilder b(msgButtonData);
                b.u7(kLongForm).u7(kSubTypeTemplateDetail);
                b.u14(kPageTemplates).u14(ClientField14(pageFirst)).u14(ClientField14(entries));
                for (int t = pageFirst; t < pageFirst + kPageTemplates; ++t) {
                    const LazyTable<ButtonEntry>& detail = checkedAt(table, t);
                    for (int e = 0; e < entries; ++e) {
                        const ButtonEntry& x = checkedAt(detail, e);
                        b.u14(ClientField14(x.DetailWord1)).u14(ClientField14(x.DetailWord2));
                        b.u14(ClientField14(x.DetailWord3)).u14(ClientField14(x.DetailWord4));
                    }
                }
                return b.finish();
            },
            cursor);
    });
}

// Without relayed frames it returns at once and the request bits stay pending. Otherwise all
// groups go in one message, built completely before SendToClients, so a row that raises in
// AppendRow leaves no client with part of the list.
void SendClientGroupItems(Model& model, Ports& io) {
    if (io.family().clientRoute().clientFrames() != ClientFrames::Relayed) return;
    trap(io.log, QStringLiteral("Error Sending Groups"), QString::fromLatin1(kKVTMessageError), [&] {
        FrameBuilder b(msgButtonData);
        b.u7(kLongForm).u7(kSubTypeGroups).u14(kGroupItemCount).u14(0);
        for (int g = 0; g < kGroupItemCount; ++g) AppendRow(b, checkedAt(model.state.GroupItemTable, g));
        SendToClients(model, io, b.finish(), ClientRecipients::Pending(reqGroupItems));
    });
}
