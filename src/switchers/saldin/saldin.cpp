/*
 * Connects the switcher-family interface to the Saldin protocol functions. Most methods hand the
 * model, the ports and their arguments to one sender; commands and table uploads also pass state_,
 * the link state shared with the decoder. Bytes from the switcher go through
 * DecodeSwitcherMessage, which updates state_ and then pumps the outbox kept in it. Polls and
 * information requests go out without state_.
 */
#include "switchers/saldin/saldin.h"

#include "base/runtime_error.h"
#include "base/waits.h"
#include "model/messages/takes.h"
#include "model/model.h"
#include "model/receive_buffers.h"
#include "model/ports.h"
#include "switchers/saldin/decoders.h"
#include "switchers/saldin/encoders.h"
#include "switchers/saldin/frame_reader.h"
#include "switchers/saldin/saldin_setup.h"

namespace {

constexpr int kFullStatePauseMs = 1000;

}  // namespace

void SaldinFamily::SetupState(Model& model) { SetupSaldinState(model); }

int SaldinFamily::DemoChannelCount() const { return kSaldinChannelCount; }

void SaldinFamily::BuildDemoSystem(Model& model, Ports& io) {
    // BuildSaldinDemoInventory is passed as a callback. It writes into frame 0 and the two devices
    // of each port, so SetupSaldinState must have run before it is called.
    BuildOneSourceDemoSystem(model, io, BuildSaldinDemoInventory);
}

SwitcherRead SaldinFamily::DecodeSwitcherMessage(Model& model, Ports& io, QByteArray& rx) {
    const SwitcherRead read = DecodeSaldinMessage(model, io, state_, rx);
    // Pumping comes after decoding because an answer just read may end the wait that held a
    // command back.
    state_.outbox.Pump(model, io);
    return read;
}

void SaldinFamily::Take(Model& model, Ports& io, int input, int output, int command, int) {
    SendSaldinTake(model, io, state_, input, output, command);
}

void SaldinFamily::SalvoExecute(Model& model, Ports& io, int salvo) {
    SendSaldinSalvoExecute(model, io, state_, salvo);
}

void SaldinFamily::Poll(Model& model, Ports& io) { SendSaldinPoll(model, io); }

void SaldinFamily::SendInfoRequest(Model& model, Ports& io, const RequestWords&, int, int) {
    SendSaldinInfoRequest(model, io);
}

void SaldinFamily::FullStateRequest(Model& model, Ports& io) {
    // Tested ahead of the wait, so demonstration mode is not delayed by a second.
    if (model.settings.DemoMode) return;
    WaitMilliseconds(io.clock, io.log, kFullStatePauseMs, false);
    SendSaldinInfoRequest(model, io);
}

void SaldinFamily::AlphaTable(Model& model, Ports& io, const std::vector<QString>& labels, int tableType) {
    SendSaldinAlphaTable(model, io, state_, labels, tableType);
}

void SaldinFamily::SortTable(Model& model, Ports& io, const std::vector<qint16>& order, int tableType) {
    SendSaldinSortTable(model, io, state_, order, tableType);
}

void SaldinFamily::InhibitMap(Model& model, Ports& io, const std::vector<QByteArray>& maps) {
    SendSaldinInhibitMap(model, io, state_, maps);
}

void SaldinFamily::Links(Model& model, Ports& io, const std::vector<qint16>& values, int linkType) {
    trap(io.log, QStringLiteral("Error Sending Links"), QString::fromLatin1(saldin::kCommandErrorCategory),
         [&] { SendSaldinLinks(model, io, state_, values, linkType); });
}

void SaldinFamily::Buttons(Model& model, Ports& io) { SendSaldinButtons(model, io, state_); }

void SaldinFamily::SwitcherState(Model& model, Ports& io) { SendSaldinPortMap(model, io, state_); }

void SaldinFamily::SalvoCount(Model& model, Ports& io) { SendSaldinSalvoCount(model, io, state_); }

void SaldinFamily::SalvoEvents(Model& model, Ports& io) { SendSaldinSalvoEvents(model, io, state_); }

bool SaldinFamily::TakeFits(int input, int output, int command, int) const {
    // The mask drops flag bits above the low seven: command 0x204 (a take with the gain flag)
    // gives 4 and has its channels checked, while command 2 fits whatever its channels.
    return (command & 0x7F) != opTake || SaldinTakeFits(input, output);
}

qsizetype SaldinFamily::BufferLimit() const { return kMaxRxBufferBytes; }
