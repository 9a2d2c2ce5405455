#pragma once
// The steps every Tolvex decoder shares, as code: failure trap, checksum with
// its re-request rule, pass-on to the clients that want the message, length
// test, field validation lines, event line, request bookkeeping.
//
// A decoder states only what is its own: its name, request code, re-request
// rule, forwarding rule (data, see forward_rules.h), its layout and what it
// stores. The usual shape:
//
//   void DecodeTolvexLinks(ServerContext& ctx, const QByteArray& m) {
//       static constexpr TolvexDecoderSpec spec{...};
//       RunTolvexDecoder(ctx, m, spec, [&](TolvexDecoding& d) {
//           FrameReader r = d.reader();
//           ... read the header, compute the expected length ...
//           if (!d.lengthIs(expected)) return;
//           ... decode into a local table, d.invalidField(...) per bad value ...
//           ... store into the state picture ...
//           d.event(TableEventText(n, "Source Links", first));
//           d.received();
//       });
//   }
//
// Decoders whose steps run in another order (pass-on before the checksum, a
// length test after the walk, no pass-on at all) call the step functions
// below directly. Nothing here touches a socket except through the send
// operations, and nothing turns the event loop.
#include <QByteArray>
#include <QString>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/messages/forward_rules.h"
#include "model/request_masks.h"

#include "server/server_context.h"  // transitional: the context is the decoders' error sink
struct ClientInfo;

// What a decoder does about its request code after a bad checksum.
enum class ReRequest : uint8_t {
    WhenNotOutstanding,  // request the code alone unless it is already outstanding
    MarkOutstanding,     // set the code outstanding; the countdown requests it
    GiveUp,              // clear the code; nothing asks for it again
    None,                // drop the message, nothing else
};

// No request code (messages that answer no request).
inline constexpr int NoRequestCode = -1;

// --- The steps ---------------------------------------------------------------

// Checksum test. On a mismatch writes text located by name, applies the
// re-request rule for code and returns false. A frame too short to hold a
// checksum fails the test.
bool ChecksumPasses(ServerContext& ctx, const QByteArray& message, const QString& name, int code, ReRequest rule,
                    const QString& text = QStringLiteral("Tolvex Check Sum Error"));
// The re-request rule alone (for decoders that test the checksum their own way).
void ApplyReRequest(ServerContext& ctx, int code, ReRequest rule);

// Sends the raw message, unchanged, to the clients the rule selects and
// clears their pending bit as the rule says (ClientOut::PassOn). endsTable
// tells a rule that clears on the last part whether this message ends its
// table.
ForwardResult PassOn(ServerContext& ctx, const QByteArray& message, const ForwardRule& rule, bool endsTable = true);

// Length test: true when the message is exactly expected bytes long; else
// writes text located by name and returns false.
bool LengthIs(ServerContext& ctx, const QByteArray& message, qint64 expected, const QString& name,
              const QString& text = QStringLiteral("Message Length Error"));

// A count declared in a header, tested against what the frame can hold
// before anything is sized by it: count entries of at least minEntryBytes
// each after the first `from` bytes, plus checksum and end byte.
bool DeclaredCountFits(const QByteArray& message, int from, qint64 count, int minEntryBytes);

// Field validation line: prefix + entry (1-based) + " (" + value + ")",
// located by name ("Invalid Source - Out 3 (9000)").
void ReportInvalidField(ServerContext& ctx, const QString& name, const QString& prefix, qint64 entry, qint64 value);

// Switcher event line (the switcher's address or COM port as location).
void LogSwitcherEvent(ServerContext& ctx, const QString& text);
// "<count> <table>, Starting with <first + 1>" ("16 Source Links, Starting with 1").
QString TableEventText(qint64 count, const QString& table, qint64 first);

// Request bookkeeping: clears code in the server's outstanding words and,
// for every client in RestoreMode, sets it in the client's pending words so
// the poll cycle replays the table to it. NoRequestCode does nothing.
void RequestReceived(ServerContext& ctx, int code);

// --- The whole skeleton --------------------------------------------------------

struct TolvexDecoderSpec {
    const char* name;          // location of the decoder's error-log lines
    int requestCode;           // NoRequestCode when the message answers none
    ReRequest reRequest;       // after a bad checksum
    ForwardRule forward;       // who gets the raw message (NoForward: nobody)
    const char* trapWhere;     // runtime-error location ("Error Receiving Links")
    const char* trapCategory;  // "Tolvex Message Error", ...
    bool passOnBeforeChecksum = false;
    // For a table that arrives in parts and whose rule clears pending bits
    // on the last part: whether this message ends the table. Evaluated
    // inside the trap, after the checksum (null: every message ends it).
    bool (*endsTable)(ServerContext& ctx, const QByteArray& message) = nullptr;
};

// One decoding in progress: the message, its spec, and what the pass-on saw.
class TolvexDecoding {
public:
    TolvexDecoding(ServerContext& ctx, const QByteArray& message, const TolvexDecoderSpec& spec)
        : ctx_(ctx), message_(message), spec_(spec) {}

    ServerContext& ctx() { return ctx_; }
    const QByteArray& message() const { return message_; }
    const TolvexDecoderSpec& spec() const { return spec_; }
    QString name() const { return QString::fromLatin1(spec_.name); }
    FrameReader reader() const { return FrameReader(ctx_, message_); }
    const ForwardResult& forwarded() const { return forwarded_; }
    void setForwarded(ForwardResult r) { forwarded_ = std::move(r); }

    bool lengthIs(qint64 expected, const QString& text = QStringLiteral("Message Length Error")) {
        return LengthIs(ctx_, message_, expected, name(), text);
    }
    bool countFits(int from, qint64 count, int minEntryBytes) const {
        return DeclaredCountFits(message_, from, count, minEntryBytes);
    }
    void invalidField(const QString& prefix, qint64 entry, qint64 value) {
        ReportInvalidField(ctx_, name(), prefix, entry, value);
    }
    void event(const QString& text) { LogSwitcherEvent(ctx_, text); }
    // Request bookkeeping for the decoder's request code.
    void received() { RequestReceived(ctx_, spec_.requestCode); }

private:
    ServerContext& ctx_;
    const QByteArray& message_;
    const TolvexDecoderSpec& spec_;
    ForwardResult forwarded_;
};

// Runs the skeleton: trap around everything, checksum (with the decoder's
// re-request rule), pass-on by its forwarding rule, then body for the steps that
// are the decoder's own. Returns false when the trap caught a failure.
template <class Body>
bool RunTolvexDecoder(ServerContext& ctx, const QByteArray& message, const TolvexDecoderSpec& spec, Body&& body) {
    return trap(ctx, QString::fromLatin1(spec.trapWhere), QString::fromLatin1(spec.trapCategory), [&] {
        TolvexDecoding d(ctx, message, spec);
        if (spec.passOnBeforeChecksum) d.setForwarded(PassOn(ctx, message, spec.forward));
        if (!ChecksumPasses(ctx, message, d.name(), spec.requestCode, spec.reRequest)) return;
        if (!spec.passOnBeforeChecksum) {
            const bool ends = spec.endsTable == nullptr || spec.endsTable(ctx, message);
            d.setForwarded(PassOn(ctx, message, spec.forward, ends));
        }
        body(d);
    });
}
