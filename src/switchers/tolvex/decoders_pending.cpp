// Stand-ins for the decoders that are not written yet. Each writes one
// error-log line naming its message, so a frame the server cannot decode yet
// is never lost without a trace, and does the request bookkeeping its decoder
// would do: a frame with a good checksum clears the server's outstanding bit
// of the request code it answers, so a switcher that answers every request
// still brings the state picture to complete. A bad checksum clears nothing
// (the real decoders add their own re-request rules).
//
// The request a message answers is a column of its row in the message table
// (frame_reader.cpp), which the written decoder reads as well.
//
// Each block below belongs to one decoder file. When that file defines its
// decoders, the block is deleted here (the blocks are separated by their
// comment lines so that they can be removed independently).
#include "base/bytes.h"
#include "switchers/tolvex/decoders.h"
#include "switchers/tolvex/frame_reader.h"
#include "model/request_masks.h"
#include "model/model.h"
#include "model/ports.h"

namespace {

// Clears the server's outstanding bit of the request the frame answers (by
// its row of the message table).
void NoteAnswered(Model& model, Ports& io, const QByteArray& m) {
    const FrameReader r(io.log, m);
    if (m.isEmpty() || !r.checksumOk()) return;
    const int code = AnsweredRequest(TolvexEntryOf(m), r);
    if (code != kNoRequestCode) ClearRequest(model.requests, code);
}

void StandIn(Model& model, Ports& io, const QByteArray& m) {
    ReportNotYetDecoded(io, m);
    NoteAnswered(model, io, m);
}

}  // namespace

// --- Gains and gain offsets
void DecodeTolvexGain(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }
void DecodeTolvexGainOffset(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- Advanced gain
void DecodeTolvexAdvancedGain(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- Channel configuration and attributes
void DecodeTolvexChannelConfig(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }

// --- Transition control and intercom channels
void DecodeTolvexTransitionControl(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }
void DecodeTolvexIcomChannel(Model& model, Ports& io, const QByteArray& m) { StandIn(model, io, m); }


