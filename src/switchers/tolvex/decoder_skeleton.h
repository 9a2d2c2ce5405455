#pragma once
// The steps every Tolvex decoder shares, as code: failure trap, checksum with
// its re-request rule, pass-on to the clients that want the message, length
// test, field validation lines, event line, request bookkeeping.
//
// A decoder states only what is its own: its name, re-request rule, its
// layout and what it stores; its request code and forwarding rule (data, see
// forward_rules.h) are columns of its row in the message table
// (frame_reader.h: TolvexEntryOf, AnsweredRequest, ForwardRuleOf). The usual
// shape:
//
//   void DecodeTolvexLinks(Model& model, Ports& io, const QByteArray& m) {
//       const TolvexMessageEntry& entry = TolvexEntryOf(m);
//       const TolvexDecoderRow decoderRow{"Source Links", entry.request, ..., ForwardRuleOf(entry), ...};
//       RunTolvexDecoder(model, io, m, decoderRow, [&](TolvexDecoding& d) {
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

#include "model/model.h"
#include "model/ports.h"

// The error-log category of a decoder's failures, and the two length-error
// texts the decoders write besides the default "Message Length Error".
inline constexpr char kSwitcherMessageError[] = "Switcher Message Error";
inline constexpr char kTolvexLengthError[] = "Tolvex Message Length Error";
inline constexpr char kBareLengthError[] = "Length Error";

// What a decoder does about its request code after a bad checksum.
enum class ReRequest : uint8_t {
    WhenNotOutstanding,  // request the code alone unless it is already outstanding
    MarkOutstanding,     // set the code outstanding; the countdown requests it
    GiveUp,              // clear the code; nothing asks for it again
    None,                // drop the message, nothing else
};

// --- The steps ---------------------------------------------------------------

// The failure half of ChecksumPasses (below): writes text located by name
// and applies the re-request rule for code.
void ChecksumFailed(Model& model, Ports& io, const QString& name, int code, ReRequest rule, const QString& text);

// Checksum test. On a mismatch writes text located by name, applies the
// re-request rule for code and returns false. A frame too short to hold a
// checksum fails the test. Inline: every frame passes through it.
inline bool ChecksumPasses(Model& model, Ports& io, const QByteArray& message, const QString& name, int code,
                           ReRequest rule, const QString& text = QStringLiteral("Tolvex Check Sum Error")) {
    if (FrameReader(io.log, message).checksumOk()) [[likely]]
        return true;
    ChecksumFailed(model, io, name, code, rule, text);
    return false;
}
// The re-request rule alone (for decoders that test the checksum their own way).
void ApplyReRequest(Model& model, Ports& io, int code, ReRequest rule);

// Length test: true when the message is exactly expected bytes long; else
// writes text located by name and returns false.
bool LengthIs(Ports& io, const QByteArray& message, qint64 expected, const QString& name,
              const QString& text = QStringLiteral("Message Length Error"));

// A count declared in a header, tested against what the frame can hold
// before anything is sized by it: count entries of at least minEntryBytes
// each after the first `from` bytes, plus checksum and end byte.
inline bool DeclaredCountFits(const QByteArray& message, int from, qint64 count, int minEntryBytes) {
    if (count < 0 || from < 0 || minEntryBytes < 0) return false;
    const qint64 room = static_cast<qint64>(message.size()) - from - 2;  // checksum and end byte
    if (room < 0) return false;
    return minEntryBytes == 0 || count <= room / minEntryBytes;
}

// Whether a byte field's value fits the 7-bit field it travels in to the
// clients. A state, status or clock value with bit 7 set is logged as out
// of range and not stored, so that no client report carries it.
inline bool FitsSevenBits(int value) { return value >= 0 && value <= 0x7F; }

// Field validation line: prefix + entry (1-based) + " (" + value + ")",
// located by name ("Invalid Source - Out 3 (9000)").
void ReportInvalidField(Ports& io, const QString& name, const QString& prefix, qint64 entry, qint64 value);

// "<count> <table>, Starting with <first + 1>" ("16 Source Links, Starting with 1").
QString TableEventText(qint64 count, const QString& table, qint64 first);

// Request bookkeeping: clears code in the server's outstanding words and,
// for every client in RestoreMode, sets it in the client's pending words so
// the poll cycle replays the table to it. kNoRequestCode does nothing.
void RequestReceived(Model& model, int code);

// --- The whole skeleton --------------------------------------------------------

struct TolvexDecoderRow {
    const char* name;          // location of the decoder's error-log lines
    int requestCode;           // kNoRequestCode when the message answers none
    ReRequest reRequest;       // after a bad checksum
    ForwardRule forward;       // who gets the raw message (kNoForward: nobody)
    const char* trapWhere;     // runtime-error location ("Error Receiving Links")
    const char* trapCategory;  // "Tolvex Message Error", ...
    bool passOnBeforeChecksum = false;
    // For a table that arrives in parts and whose rule clears pending bits
    // on the last part: whether this message ends the table. Evaluated
    // inside the trap, after the checksum (null: every message ends it).
    bool (*endsTable)(const Model& model, const QByteArray& message) = nullptr;
};

// One decoding in progress: the message, its table row, and what the pass-on saw.
class TolvexDecoding {
public:
    TolvexDecoding(Model& model, Ports& io, const QByteArray& message, const TolvexDecoderRow& decoderRow)
        : model_(model), io_(io), message_(message), decoderRow_(decoderRow) {}

    Model& model() { return model_; }
    Ports& io() { return io_; }
    const QByteArray& message() const { return message_; }
    const TolvexDecoderRow& decoderRow() const { return decoderRow_; }
    QString name() const { return QString::fromLatin1(decoderRow_.name); }
    FrameReader reader() const { return FrameReader(io_.log, message_); }
    const ForwardResult& forwarded() const { return forwarded_; }
    void setForwarded(ForwardResult r) { forwarded_ = std::move(r); }

    bool lengthIs(qint64 expected, const QString& text = QStringLiteral("Message Length Error")) {
        return LengthIs(io_, message_, expected, name(), text);
    }
    bool countFits(int from, qint64 count, int minEntryBytes) const {
        return DeclaredCountFits(message_, from, count, minEntryBytes);
    }
    void invalidField(const QString& prefix, qint64 entry, qint64 value) {
        ReportInvalidField(io_, name(), prefix, entry, value);
    }
    void event(const QString& text) { io_.log.LogSwitcherEvent(text); }
    // Request bookkeeping for the decoder's request code.
    void received() { RequestReceived(model_, decoderRow_.requestCode); }

private:
    Model& model_;
    Ports& io_;
    const QByteArray& message_;
    const TolvexDecoderRow& decoderRow_;
    ForwardResult forwarded_;
};

// Runs the skeleton: trap around everything, checksum (with the decoder's
// re-request rule), pass-on by its forwarding rule, then body for the steps that
// are the decoder's own. Returns false when the trap caught a failure.
template <class Body>
bool RunTolvexDecoder(Model& model, Ports& io, const QByteArray& message, const TolvexDecoderRow& decoderRow,
                      Body&& body) {
    return trap(io.log, QString::fromLatin1(decoderRow.trapWhere), QString::fromLatin1(decoderRow.trapCategory), [&] {
        TolvexDecoding d(model, io, message, decoderRow);
        if (decoderRow.passOnBeforeChecksum) d.setForwarded(io.clients.PassOn(message, decoderRow.forward));
        if (!ChecksumPasses(model, io, message, d.name(), decoderRow.requestCode, decoderRow.reRequest)) return;
        if (!decoderRow.passOnBeforeChecksum) {
            const bool ends = decoderRow.endsTable == nullptr || decoderRow.endsTable(model, message);
            d.setForwarded(io.clients.PassOn(message, decoderRow.forward, ends));
        }
        body(d);
    });
}
