#pragma once
// The shape every client sender shares: build a message once, then hand the
// same bytes to each client the sender's recipient rule picks.
//
// A sender builds its message with FrameBuilder (command byte, fields,
// checksum, 0xFF) and calls SendToClients with one ClientRecipients value that
// says who gets it and which request bit is cleared. Tables that do not fit
// one message go out page by page (SendPagesToClients): each page (over
// several steps: each series of pages) is built and sent to all its
// recipients before the next is built, the recipient
// test is made for every page (series), and the request bit is cleared only with the
// last page, so every recipient receives the whole table.
//
// Walks over the client table run slot 1 to ClientSlotCount (taken when the
// walk starts), ascending, and address the clients the one test of who gets
// a message picks (RuleSelects, model/messages/forward_rules.h): only
// admitted clients, and none that the information-request engine still owes
// the kind in a request's answer (ClientInfo::AnswersOwed: it gets the kind
// there, in its place; the kind is the request code the message clears,
// else the one code it picks by). A failed send to one client (which may
// release its slot) does not stop the walk. A runtime error raised by the
// caller's page builder passes to the caller's trap; bits not cleared yet
// stay set and a panel widening flag stays set.
#include <QByteArray>
#include <QtGlobal>
#include <functional>
#include <initializer_list>
#include <vector>

#include "model/client_table.h"
#include "model/messages/forward_rules.h"

struct Model;
struct Ports;

// One-shot flags that widen a send to every panel client (type 130 and above).
enum class PanelWidening {
    None,
    Alpha,    // PanelAlphaBroadcast
    Inhibit,  // PanelInhibitBroadcast
};

// Who receives a message. Build it with one of the rule factories; the
// members can then be adjusted where a sender's rule differs.
struct ClientRecipients {
    // Pending-bit rule: clients with the kind's bit set; the bit is cleared
    // after the send.
    static ClientRecipients Pending(int code);
    // Pending-bit rule over several codes of one message kind: clients with
    // any of them set; only clearedCode (the table actually sent) is cleared.
    static ClientRecipients PendingAny(std::initializer_list<int> codes, int clearedCode);
    // Router-control rule: every type-120 client; the kind's bit (if any) is
    // cleared after the send whether or not it was set.
    static ClientRecipients RouterControl(int code = -1);
    // All-clients rule: every admitted client; the kind's bit is cleared.
    static ClientRecipients AllClients(int code);
    // Type-list rule: every client of the listed types; no bit.
    static ClientRecipients OfTypes(std::initializer_list<int> types);
    // Single client: that slot only, admitted or not, no link test; the
    // kind's bit (if any) is cleared.
    static ClientRecipients Single(int slot, int code = -1);
    // Every connection: SendToAllClients (admitted, not restoring, connected).
    static ClientRecipients EveryConnection();

    // The slot of a single-client send; 0 for a walk over the table.
    int slot = 0;
    // A slot the walk leaves out (the client the message came from); 0: none.
    int exceptSlot = 0;
    // Walk through SendToAllClients instead of the table walk.
    bool everyConnection = false;
    // Only clients of these types (empty: any type).
    ClientTypes types;
    // Request codes of which any one set qualifies a client.
    RequestCodes pendingCodes;
    // Every panel client qualifies too.
    bool panels = false;
    // Every client in RestoreMode qualifies too.
    bool restoring = false;
    // Panel widening flag applied to this send, ended after the last page.
    PanelWidening widening = PanelWidening::None;
    // Nothing is sent while the switcher link is down (the bits stay set).
    bool linkTest = true;
    // Request code cleared in each recipient after its send; -1: none.
    int clearCode = -1;
};

// Where a long send stopped, for the caller to go on with it at a later turn
// of the event loop (the information-request engine, which passes one to
// the senders of large tables). A send handed a cursor goes on until its
// step's slice is spent (Pacer::SliceSpent), then stops between two
// messages and says where: more is set, and the next call with the same
// cursor, of the same sender, goes on from there. Every message is built
// when it is sent, from the state as it then stands. The recipients are
// fixed by the first call, so that each gets the whole table and a client
// that comes due meanwhile never gets only its end: the recipients still
// connected (same connection) get the rest, and only theirs bits are
// cleared, with the last message. A call that ends with nothing left, or
// that fails, leaves more clear.
struct SendCursor {
    bool more = false;
    qint64 next = 0;  // the next page's first entry, or the next recipient
    // Of a page under way, the next recipient (the page is built anew for
    // the rest of its recipients when the send goes on).
    size_t nextOfPage = 0;
    // Of a series of pages under way (SendPagesToClients), where it ends:
    // its rest goes to the rest of its recipients with the same pages.
    qint64 seriesEnd = 0;
    struct Recipient {
        int slot;
        quint64 connection;
    };
    std::vector<Recipient> recipients;
};
// The recipients a cursor that has more still has to serve, as their slots
// hold them now (the others are left out).
std::vector<int> RemainingRecipients(Model& model, const SendCursor& cursor);

// Sends one message to every client the rule picks. lastPage marks the last
// message of a series: only then are request bits cleared and the rule's
// panel widening flag ended (also when nobody was addressed).
void SendToClients(Model& model, Ports& io, const QByteArray& message, const ClientRecipients& to,
                   bool lastPage = true);

// The single-client rule for each slot in turn: the same bytes to each, its
// bit of code cleared (none for -1). A table that goes to each asker of a
// request is built once for all of them this way. With a cursor, the slots
// of the first call are kept and each call sends to as many as its slice
// allows (the caller builds the message anew for each call).
void SendToEachClient(Model& model, Ports& io, const QByteArray& message, const std::vector<int>& clientSlots, int code,
                      SendCursor* cursor = nullptr);

// Sends entries [first, end) in pages of pageSize entries: buildPage(pageFirst,
// count) builds the page of entries pageFirst .. pageFirst + count - 1 (a
// builder may still name a full page on the last one). With no entries no
// page is sent and only the widening flag is ended. With a cursor (a walk
// over the client table only), the pages go out over as many calls as the
// slices need, to the recipients of the first page; while the switcher
// link is down no page goes and the table ends there, its bits set. Each
// recipient is then handed the pages a series at a time (SendSeriesToEach):
// as many as a slice builds, up to kPageSeriesBytes, so that a table of
// small pages costs a client a few writes, not one a page; a series one
// recipient has been handed goes to the others with the same pages.
inline constexpr qsizetype kPageSeriesBytes = 64 * 1024;
void SendPagesToClients(Model& model, Ports& io, const ClientRecipients& to, int first, int end, int pageSize,
                        const std::function<QByteArray(int pageFirst, int count)>& buildPage,
                        SendCursor* cursor = nullptr);

// Ends a panel widening flag (sets it to 0).
void EndPanelWidening(Model& model, PanelWidening widening);
