/*
 * Joins the program's family interfaces to the free functions that do the work for a Brenfo
 * switcher. The object has no fields of its own: state lives in the Model passed in, and
 * SetupState gives that Model the table sizes and request masks that later calls work on.
 */
#include "switchers/brenfo/brenfo.h"

#include "model/model.h"
#include "model/receive_buffers.h"
#include "model/request_masks.h"
#include "switchers/brenfo/brenfo_setup.h"
#include "switchers/brenfo/encoders.h"
#include "switchers/brenfo/frame_reader.h"

void BrenfoFamily::SetupState(Model& model) { SetupBrenfoState(model); }

int BrenfoFamily::DemoChannelCount() const { return kBrenfoChannelCount; }

// The inventory builder marks ports and devices that SetupBrenfoState has sized, so set-up has to
// come before it runs.
void BrenfoFamily::BuildDemoSystem(Model& model, Ports& io) {
    BuildOneSourceDemoSystem(model, io, BuildBrenfoDemoInventory);
}

// The caller's own buffer is handed on, not a copy: whatever the decoder removes from rx is gone
// for the caller too.
SwitcherRead BrenfoFamily::DecodeSwitcherMessage(Model& model, Ports& io, QByteArray& rx) {
    return DecodeBrenfoMessage(model, io, rx);
}

void BrenfoFamily::ApplyRequestGiveUps(RequestMasks& m) const {
    // The whole word must equal the give-up value. With one further bit outstanding, or only part
    // of that value left, nothing is cleared and the requests stay open.
    if (m.InfoRequestMask.word(1) == kBrenfoGiveUpWord1) m.InfoRequestMask.word(1) = 0;
}

void BrenfoFamily::Take(Model& model, Ports& io, int input, int output, int command, int) {
    SendBrenfoTake(model, io, input, output, command);
}

void BrenfoFamily::SalvoExecute(Model& model, Ports& io, int salvo) { SendBrenfoSalvoExecute(model, io, salvo); }

void BrenfoFamily::Poll(Model& model, Ports& io) { SendBrenfoPoll(model, io); }

void BrenfoFamily::SendInfoRequest(Model& model, Ports& io, const RequestWords& words, int, int) {
    SendBrenfoInfoRequest(model, io, words.word(1));
}

void BrenfoFamily::FullStateRequest(Model& model, Ports& io) { SendBrenfoFullStateRequest(model, io); }

void BrenfoFamily::AlphaTable(Model& model, Ports& io, const std::vector<QString>& labels, int tableType) {
    SendBrenfoAlphaTable(model, io, labels, tableType);
}

void BrenfoFamily::SortTable(Model& model, Ports& io, const std::vector<qint16>& order, int tableType) {
    SendBrenfoSortTable(model, io, order, tableType);
}

void BrenfoFamily::InhibitMap(Model& model, Ports& io, const std::vector<QByteArray>& maps) {
    SendBrenfoInhibitMap(model, io, maps);
}

void BrenfoFamily::Links(Model& model, Ports& io, const std::vector<qint16>& values, int linkType) {
    SendBrenfoLinks(model, io, values, linkType);
}

void BrenfoFamily::Buttons(Model& model, Ports& io) { SendBrenfoButtons(model, io); }

void BrenfoFamily::SwitcherState(Model& model, Ports& io) { SendBrenfoState(model, io); }

void BrenfoFamily::SalvoCount(Model& model, Ports& io) { SendBrenfoSalvoCount(model, io); }

void BrenfoFamily::SalvoEvents(Model& model, Ports& io) { SendBrenfoSalvoEvents(model, io); }

qsizetype BrenfoFamily::BufferLimit() const { return kMaxRxBufferBytes; }
