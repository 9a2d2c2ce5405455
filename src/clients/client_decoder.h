#pragma once
// The shape every client decoder shares, and the relay policy that decides
// by switcher family what becomes of a client's command.
//
// A decoder states what is its own (name, error texts, policy, how the
// changed table is asked back; its layout, length rule and Brenfo/Saldin
// action) and leaves the rest to RunClientDecoder:
//
//   void DecodeClientLinks(Model& model, Ports& io, const QByteArray& m, int slot) {
//       static constexpr ClientDecoderRow decoderRow{
//           "Source Links", "Error Receiving Links", kKVTMessageError,
//           TolvexPolicy::Relay, FamilyPolicy::Action,
//           AskBack::Info(RequestWordFor(1, {reqInputLinks, reqOutputLinks}))};
//       RunClientDecoder(model, io, m, slot, decoderRow, [&](ClientDecoding& d) {
//           FrameReader r = d.reader();
//           const int n = r.u14(2);
//           if (!d.lengthIs(n + 8)) return;
//           d.route(eventText, [&] { d.event(eventText); d.io().family().uploads().Links(...); });
//       });
//   }
//
// The steps, in order:
//   1. trap: a runtime error ends the decoder with decoderRow.trapWhere in the
//      column of decoderRow.trapCategory; what was sent or stored stays;
//   2. frame gate (decoderRow.frameGate): while frame 0 of the state picture has
//      no slots the message is ignored without any line;
//   3. checksum: on a mismatch decoderRow.checksumText, located by decoderRow.name, and
//      the message is dropped;
//   4. the decoder's body: its length test (ClientDecoding::lengthIs) and
//      fields, then
//   5. the policy (ClientDecoding::route):
//      Tolvex (1301) and Mereth (1351) switchers speak the client protocol:
//        Relay            the message goes to the switcher unchanged, then
//                         the event line, then the changed table is asked
//                         back (AskBack);
//        RelayTolvexOnly  as Relay on a Tolvex switcher, dropped on Mereth;
//        EventLineOnly    nothing is sent; the event line;
//        Nothing          the decoder acts on the server itself.
//      Brenfo (1201) and Saldin (1001) switchers:
//        Action           the decoder's family action runs: it parses the
//                         message into the server's tables and calls the
//                         configured switcher family's parts
//                         (model/switcher_family.h);
//        EventLineOnly    nothing is sent; the event line;
//        Drop             nothing is sent, no line.
//      Any other switcher type: nothing happens.
//
// What reaches the switcher link from here: the client's frame unchanged
// and the Tolvex-family information requests of the ask-back go out only
// while the switcher speaks the client protocol (RelayUnchanged and
// AskBackTable test the family themselves, so a decoder that calls them
// directly keeps the rule). A Brenfo or Saldin switcher gets only what its
// family's encoders build behind the family operations.
//
// Nothing is ever sent back to the client to report a failure. Nothing here
// turns the event loop. Decoders never test Admitted (the reader did) and
// never look at the switcher link (an unsent relay is the send operation's
// affair).
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <functional>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/family/client_frame_route.h"
#include "model/request_masks.h"
#include "model/switcher_family.h"

#include "model/model.h"
#include "model/ports.h"

// Runtime-error categories of the client decoders.
inline constexpr const char* kKVTMessageError = "KVT Message Error";
inline constexpr const char* kKVTCommandError = "KVT Command Error";
// Protocol error texts.
inline constexpr const char* kKVTCheckSumError = "KVT Check Sum Error";
inline constexpr const char* kTolvexCheckSumError = "Tolvex Check Sum Error";
inline constexpr const char* kKVTMessageLengthError = "KVT Message Length Error";

// The switcher families as the client decoders see them (ClientFrames,
// model/family/client_frame_route.h): Relayed (Tolvex 1301 and Mereth 1351
// speak the client protocol's own messages), Parsed (Brenfo 1201 and Saldin
// 1001: their own messages, through the family's commands), None
// (pass-through: no decoder sends anything).

// What happens on a Tolvex or Mereth switcher.
enum class TolvexPolicy : uint8_t { Relay, RelayTolvexOnly, EventLineOnly, Nothing };
// What happens on a Brenfo or Saldin switcher.
enum class FamilyPolicy : uint8_t { Action, EventLineOnly, Drop };

// How the table a relayed message changed is asked back from a Tolvex or
// Mereth switcher (word 3 is always 0).
enum class AskBackBy : uint8_t {
    None,
    InfoRequest,            // SendTolvexInfoRequest(mask1, mask2, 0, p1, p2)
    DispatchedInfoRequest,  // DispatchInfoRequest in the same form
    AdvancedRequest,        // SendTolvexAdvancedInfoRequest with one code (and its parameters)
};
struct AskBack {
    AskBackBy by = AskBackBy::None;
    quint32 mask1 = 0;
    quint32 mask2 = 0;
    int parameter1 = kRequestParameterNone;
    int parameter2 = 0;
    int advancedCode = -1;

    static constexpr AskBack Nothing() { return {}; }
    static constexpr AskBack Info(quint32 m1, quint32 m2 = 0, int p1 = kRequestParameterNone, int p2 = 0) {
        return {AskBackBy::InfoRequest, m1, m2, p1, p2, -1};
    }
    static constexpr AskBack Dispatched(quint32 m1, quint32 m2 = 0, int p1 = kRequestParameterNone, int p2 = 0) {
        return {AskBackBy::DispatchedInfoRequest, m1, m2, p1, p2, -1};
    }
    static constexpr AskBack Advanced(int code) {
        return {AskBackBy::AdvancedRequest, 0, 0, kRequestParameterNone, kRequestParameterNone, code};
    }
    // With parameters: a parameter 2 other than 0x3FFF sends them along.
    static constexpr AskBack Advanced(int code, int p1, int p2) {
        return {AskBackBy::AdvancedRequest, 0, 0, p1, p2, code};
    }
};

struct ClientDecoderRow {
    const char* name;          // location of the decoder's protocol error lines
    const char* trapWhere;     // "Error Receiving Console Config", "Error Processing Take Command"
    const char* trapCategory;  // kKVTMessageError or kKVTCommandError
    TolvexPolicy tolvex = TolvexPolicy::Relay;
    FamilyPolicy family = FamilyPolicy::Drop;
    AskBack askBack = {};
    bool frameGate = false;
    const char* checksumText = kKVTCheckSumError;
};

// What route() did with a message.
enum class Routed : uint8_t {
    Relayed,        // sent unchanged to a Tolvex or Mereth switcher
    EventLineOnly,  // nothing sent; event line written
    FamilyAction,   // the Brenfo/Saldin action ran
    Dropped,        // nothing sent, no line
};

// --- The steps -----------------------------------------------------------------

// True while frame 0 of the state picture has slots (the tables are set up).
bool ClientFrameGateOpen(const Model& model);

// Checksum test of a cut client message. On a mismatch writes text located
// by name (error number 0) and returns false. A message too short to carry
// a checksum fails.
bool ClientChecksumPasses(Ports& io, const QByteArray& message, int slot, const QString& name,
                          const QString& text = QString::fromLatin1(kKVTCheckSumError));

// Length test: true when the message is exactly expected bytes long; else
// writes text located by name and returns false.
bool ClientLengthIs(Ports& io, const QByteArray& message, int slot, qint64 expected, const QString& name,
                    const QString& text = QString::fromLatin1(kKVTMessageLengthError));

// The client's event line, located by the client's PeerAddress. An empty
// text writes nothing.
void ClientEventLine(Model& model, Ports& io, int slot, const QString& text);

// Sends the message unchanged to the switcher when the configured switcher
// speaks the client protocol (Tolvex or Mereth; with tolvexOnly, Tolvex
// alone); returns whether it was sent. On any other switcher nothing is
// sent.
bool RelayUnchanged(Model& model, Ports& io, const QByteArray& message, bool tolvexOnly = false);

// Asks a Tolvex or Mereth switcher for a table back; on any other switcher
// (and for AskBackBy::None) nothing is sent.
void AskBackTable(Model& model, Ports& io, const AskBack& askBack);

// --- The whole pattern -----------------------------------------------------------

// One client message being decoded.
class ClientDecoding {
public:
    ClientDecoding(Model& model, Ports& io, const QByteArray& message, int slot, const ClientDecoderRow& decoderRow)
        : model_(model), io_(io), message_(message), slot_(slot), decoderRow_(decoderRow) {}

    Model& model() { return model_; }
    Ports& io() { return io_; }
    const QByteArray& message() const { return message_; }
    int slot() const { return slot_; }
    const ClientDecoderRow& decoderRow() const { return decoderRow_; }
    QString name() const { return QString::fromLatin1(decoderRow_.name); }
    FrameReader reader() const { return FrameReader(io_.log, message_); }
    ClientFrames family() const;

    bool lengthIs(qint64 expected, const QString& text = QString::fromLatin1(kKVTMessageLengthError)) {
        return ClientLengthIs(io_, message_, slot_, expected, name(), text);
    }
    // A protocol error line of the decoder's own (text located by location).
    void protocolError(const QString& text, const QString& location);
    void event(const QString& text) { ClientEventLine(model_, io_, slot_, text); }

    // Step 5 with the decoder's policy and ask-back. familyAction is what the
    // decoder does on a Brenfo or Saldin switcher under FamilyPolicy::Action
    // (it writes its own event line when it has one); without one the
    // message is dropped there.
    Routed route(const QString& eventText, const std::function<void()>& familyAction = {}) {
        return route(eventText, decoderRow_.askBack, familyAction);
    }
    // The same with an ask-back that depends on the message (a sub-type).
    Routed route(const QString& eventText, const AskBack& askBack, const std::function<void()>& familyAction = {});

private:
    Model& model_;
    Ports& io_;
    const QByteArray& message_;
    int slot_;
    const ClientDecoderRow& decoderRow_;
};

// Runs steps 1 to 3 and then body for the rest. Returns false when the trap
// caught a failure.
template <class Body>
bool RunClientDecoder(Model& model, Ports& io, const QByteArray& message, int slot, const ClientDecoderRow& decoderRow,
                      Body&& body) {
    return trap(io.log, QString::fromLatin1(decoderRow.trapWhere), QString::fromLatin1(decoderRow.trapCategory), [&] {
        ClientDecoding d(model, io, message, slot, decoderRow);
        if (decoderRow.frameGate && !ClientFrameGateOpen(model)) return;
        if (!ClientChecksumPasses(io, message, slot, d.name(), QString::fromLatin1(decoderRow.checksumText))) return;
        body(d);
    });
}

// A decoder with nothing of its own beyond its policy: the pattern with a
// fixed event text and no length rule ("KVT Console Config" style).
void RunSimpleClientDecoder(Model& model, Ports& io, const QByteArray& message, int slot,
                            const ClientDecoderRow& decoderRow, const QString& eventText);
