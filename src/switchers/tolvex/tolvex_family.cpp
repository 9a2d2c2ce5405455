/*
 * Joins the family interfaces to the free functions that do the work, for both Tolvex and Mereth.
 * Commands and requests go out through the SendTolvex functions, bytes from the switcher go to
 * DecodeTolvexMessage, and simulated client messages go to the demo loopback. The only state held
 * here is mereth_, set in the constructor, which decides the type name, the set-up, the accepted
 * reload words, the request give-ups and the demonstration system.
 */
#include "switchers/tolvex/tolvex_family.h"

#include <QFileInfo>

#include "model/demo_system.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "base/runtime_error.h"
#include "switchers/tolvex/builders.h"
#include "switchers/tolvex/demo_loopback.h"
#include "storage/demo_config_file.h"
#include "storage/demo_setup_file.h"
#include "switchers/tolvex/frame_reader.h"
#include "switchers/tolvex/tolvex_demo.h"

// The limit is a highest index, so one is added to make it a byte count: a highest index of 99
// belongs to a buffer of 100 bytes.
qsizetype TolvexFamily::BufferLimit() const { return kTolvexBufferLimit + 1; }

QString TolvexFamily::TypeName() const { return mereth_ ? QStringLiteral("Mereth") : QStringLiteral("Tolvex"); }

// The whole word is compared, so a reload code with a further bit set beside it does not pass.
bool TolvexFamily::PassesOnReloadWord(quint32 word1) const {
    return word1 == kReloadRequestWord || (!mereth_ && word1 == kReloadRequestWordNoLVDS);
}

void TolvexFamily::SetupState(Model& model) {
    if (mereth_)
        SetupMerethState(model);
    else
        InitTolvexTables(model);
}

void TolvexFamily::WriteDemoDefaults(Model& model) { WriteTolvexFamilyDefaults(model.state); }

void TolvexFamily::BuildDemoSystem(Model& model, Ports& io) {
    // Stays true unless a demo file was loaded.
    bool builtIn = true;
    if (mereth_) {
        BuildMerethDemoSystem(model, io.log);
    } else if (QFileInfo::exists(DemoConfigPath(model)) && LoadDemoConfig(model, io.log)) {
        // Reached only when the file exists and also loads. A file that is there but fails to load
        // falls through to the next source, and in the end to the built-in system.
        builtIn = false;
    } else if (QFileInfo::exists(DemoSetupPath(model)) && LoadDemoSetup(model, io.log)) {
        builtIn = false;
    } else {
        BuildTolvexDemoSystem(model, io.log);
    }
    // Skipped after a file load, so the display lists in the state are not overwritten here.
    if (builtIn) WriteDemoDisplayLists(model.state);
}

void TolvexFamily::FinishDemoSystem(Model& model, Ports&) {
    if (!mereth_) WriteDemoLvdsMap(model.state);
}

SwitcherRead TolvexFamily::DecodeSwitcherMessage(Model& model, Ports& io, QByteArray& rx) {
    return DecodeTolvexMessage(model, io, rx);
}

void TolvexFamily::SimulateClientMessage(Model& model, Ports& io, const QByteArray& message) {
    TolvexDemoLoopback(model, io, message);
}

void TolvexFamily::ApplyRequestGiveUps(RequestMasks& m) const {
    if (mereth_) return;
    // The word is cleared only as a whole. With give-up bits 0110, an outstanding 0100 becomes 0,
    // while 1100 stays 1100 because bit 1000 is still awaited. Words 1 and 2 are judged
    // separately.
    if ((m.InfoRequestMask.word(1) & ~kTolvexGiveUpWord1) == 0) m.InfoRequestMask.word(1) = 0;
    if ((m.InfoRequestMask.word(2) & ~kTolvexGiveUpWord2) == 0) m.InfoRequestMask.word(2) = 0;
}

void TolvexFamily::Take(Model& model, Ports& io, int input, int output, int command, int gain) {
    SendTolvexTake(model, io, input, output, command, gain);
}

void TolvexFamily::SalvoExecute(Model& model, Ports& io, int salvo) { SendTolvexSalvoExecute(model, io, salvo); }

void TolvexFamily::Poll(Model& model, Ports& io) { SendTolvexPoll(model, io); }

void TolvexFamily::SendInfoRequest(Model& model, Ports& io, const RequestWords& words, int parameter1, int parameter2) {
    SendTolvexInfoRequest(model, io, words, parameter1, parameter2);
}

void TolvexFamily::FullStateRequest(Model& model, Ports& io) {
    SendTolvexInfoRequest(model, io, RequestWords(1, 0, 0, 0, 0), kRequestParameterNone, 0);
}

void TolvexFamily::SendAdvancedRequest(Model& model, Ports& io, const std::vector<AdvancedRequestEntry>& list, int n) {
    SendTolvexAdvancedInfoRequest(model, io, list, n);
}

void TolvexFamily::LinksFrom(Model& model, Ports& io, int first, int linkType, const std::vector<qint16>& values) {
    SendTolvexLinks(model, io, first, linkType, values);
}

bool TolvexFamily::RelayClientFrame(Model&, Ports& io, const QByteArray& message) {
    io.switcher.SendToSwitcher(message);
    // Reports the frame as handled here; it does not tell whether the switcher received it.
    return true;
}

// Builds the message as a trial and discards it, so nothing is sent. A RuntimeError from the
// builder means the values do not fit; any other exception passes through to the caller.
bool TolvexFamily::TakeFits(int input, int output, int command, int gain) const {
    try {
        BuildTolvexTake(input, output, command, gain);
        return true;
    } catch (const RuntimeError&) {
        return false;
    }
}

bool TolvexFamily::Gain(Model& model, Ports& io, int stage, int gain, int channel, int second, int fade) {
    return SendTolvexGain(model, io, stage, gain, channel, second, fade);
}

bool TolvexFamily::TransitionControl(Model& model, Ports& io, int type, int fadeIn, int fadeOut, int output) {
    TransitionRecord transition;
    // The three casts keep the low eight bits only, so 256 would become 0. Callers must keep type
    // and fade times within 0 to 255.
    transition.TransitionType = static_cast<quint8>(type);
    transition.FadeInTime = static_cast<quint8>(fadeIn);
    transition.FadeOutTime = static_cast<quint8>(fadeOut);
    return SendTolvexTransitionControl(model, io, transition, output);
}

bool TolvexFamily::ChannelOnOff(Model& model, Ports& io, int channel, int action, int origin, int console) {
    return SendTolvexChannelOnOff(model, io, channel, action, origin, console);
}

bool TolvexFamily::LabelOverride(Model& model, Ports& io, int kind, int channel, int origin, int console,
                                 const QString& label) {
    return SendTolvexLabelOverride(model, io, kind, channel, origin, console, label);
}
