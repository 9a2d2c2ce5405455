#include "server/first_contact.h"

#include <QString>
#include <algorithm>

#include "base/bytes.h"
#include "base/frame_cutter.h"
#include "model/family/request_rules.h"
#include "model/family/switcher_requests.h"
#include "model/request_masks.h"
#include "server/server_context.h"
#include "server/switcher_link.h"

namespace {

// The framing every family's switcher messages share: the poll answer and
// the negative acknowledge alone, a frame of data bytes up to its end byte.
// The poll and the not-ready answer travel alone too, but are no answer of a
// switcher's; a command byte inside a frame cuts it short.
constexpr CutRules kSwitcherMessage{{msgAck, msgNack, msgPoll, msgNotReady}, FragmentCut::ToCommandByte, true, {}};

// What the server itself sends (its request, its poll: a peer that echoes
// sends them back), and an end byte alone, are no switcher's message.
bool IsServersOwn(uint8_t code) {
    return code == msgPoll || code == msgNotReady || code == msgFullStateRequest || code == kEndOfMessage;
}

}  // namespace

FirstContact::Front FirstContact::FrontOf(const QByteArray& rx) {
    QByteArray rest = QByteArray::fromRawData(rx.constData(), rx.size());
    qsizetype at = 0;
    for (;;) {
        const Unit unit = NextUnit(rest, kSwitcherMessage);
        switch (unit.kind) {
        case UnitKind::Empty:
        case UnitKind::Incomplete: return {};
        case UnitKind::Single:
        case UnitKind::Frame:
            if (!IsServersOwn(static_cast<uint8_t>(rest.at(0)))) return {at, at + unit.length};
            break;
        case UnitKind::Fragment:
        case UnitKind::CutShort: break;
        }
        at += unit.length;
        rest = QByteArray::fromRawData(rx.constData() + at, rx.size() - at);
    }
}

qsizetype FirstContact::AbandonedStart(const QByteArray& rx) {
    if (rx.isEmpty() || !IsHighBitSet(static_cast<uint8_t>(rx[0])) || rx.contains(static_cast<char>(kEndOfMessage)))
        return 0;
    for (qsizetype i = 1; i < rx.size(); ++i)
        if (kSwitcherMessage.singles.contains(static_cast<uint8_t>(rx[i]))) return i;
    return 0;
}

bool FirstContact::settled() const { return ctx_.model.SwitcherDataReady && !ctx_.model.AwaitingSwitcherData; }

bool FirstContact::heldBack() const {
    const Settings& s = ctx_.model.settings;
    return s.DemoMode || s.QBootMode || s.PassThroughMode || ctx_.model.ModuleUpgradeActive;
}

bool FirstContact::linkIsMade() const {
    if (ctx_.model.settings.SwitcherLinkIsIP == 1) return ctx_.model.SwitcherTcpConnected;
    return SwitcherSerialPortOpen(ctx_);
}

void FirstContact::askEverything() {
    // A request for everything: mask words 1, 0, 0; parameters 0x3FFF and 0.
    DispatchInfoRequest(ctx_.model, ctx_.io, RequestWords(1, 0, 0, 0, 0), kRequestParameterNone, 0);
    ticksSinceAsked_ = 0;
    answerSeen_ = false;
    garbageSeen_ = false;
    if (linkIsMade()) {
        owed_ = false;
        ctx_.model.SwitcherReconnected = false;
    }
}

void FirstContact::decoded(const Front& front, qsizetype taken, const RequestWords& answered) {
    if (answered.any()) {
        answerSeen_ = true;
        unansweredLimit_ = kUnansweredTicks;
    }
    if (taken <= 0) return;
    const bool whole = front.end > 0 && taken >= front.end;
    const bool garbage = !whole || front.start > 0;
    if (garbage) garbageSeen_ = true;
    if (whole) heard(answered.any());
}

void FirstContact::heard(bool answersRequest) {
    Model& model = ctx_.model;
    if (model.settings.PassThroughMode || model.settings.DemoMode) return;
    const bool afterSilence = silentTicks_ >= kSilentTicks;
    silentTicks_ = 0;
    const bool wasAwaiting = model.AwaitingSwitcherData;
    if (wasAwaiting) {
        model.AwaitingSwitcherData = false;
        ctx_.io.log.LogSwitcherEvent(QStringLiteral("Switcher Connection"));
        if (ctx_.switcherLink) ctx_.switcherLink->switcherAnswers();
    }
    if (answersRequest || heldBack() || !linkIsMade()) return;
    if (model.SwitcherDataReady && !wasAwaiting) return;  // nothing was cut short
    // Whatever was asked went out while nobody listened, or its answer was
    // cut short: the switcher speaks again.
    if (afterSilence) {
        askEverything();
        return;
    }
    // Heard, and the request for everything wholly unanswered.
    if (!answerSeen_ && ticksSinceAsked_ >= unansweredLimit_) {
        const bool noise = garbageSeen_;
        askEverything();
        const int limit = std::max<int>(kUnansweredTicks, model.state.PollRetryLimit);
        if (!noise) unansweredLimit_ = std::min(unansweredLimit_ * 2, limit);
    }
}

void FirstContact::linkMade() {
    owed_ = true;
    silentTicks_ = 0;
    bytesSinceTick_ = false;
    answerSeen_ = false;
    garbageSeen_ = false;
    ticksSinceAsked_ = 0;
    unansweredLimit_ = kUnansweredTicks;
    if (ctx_.model.settings.DemoMode) return;
    ctx_.model.AwaitingSwitcherData = true;
    if (heldBack()) return;
    if (!ctx_.io.family().requestRules().AsksOnConnect()) {
        // The next switcher tick asks for everything: a poll first would be
        // answered, which ends the wait.
        FirstContactToggle = false;
        return;
    }
    askEverything();
    FirstContactToggle = true;
}

void FirstContact::linkClosed() {
    if (ctx_.model.settings.DemoMode) return;
    ctx_.model.SwitcherDataReady = false;
    ctx_.model.AwaitingSwitcherData = true;
    ctx_.model.SwitcherReconnected = true;
    owed_ = true;
}

bool FirstContact::judgeState() {
    Model& model = ctx_.model;
    const bool whole = StatePictureComplete(model);
    if (whole) model.SwitcherDataReady = true;
    if (model.settings.QBootMode) model.SwitcherDataReady = true;
    return whole;
}

bool FirstContact::switcherTick() {
    Model& model = ctx_.model;
    silentTicks_ = bytesSinceTick_ ? 0 : silentTicks_ + 1;
    bytesSinceTick_ = false;
    if (!model.SwitcherDataReady) ++ticksSinceAsked_;
    if (!model.SwitcherDataReady && model.AwaitingSwitcherData) {
        // Full request and poll alternate, full request first.
        if (FirstContactToggle) {
            FirstContactToggle = false;
            ctx_.io.family().requests().Poll(model, ctx_.io);
        } else {
            askEverything();
            FirstContactToggle = true;
        }
        return true;
    }
    if (owed_ && linkIsMade()) {
        // A link made again that has not had its request for everything (it
        // was heard first, or nothing is asked on connect in this mode).
        askEverything();
        FirstContactToggle = true;
        return true;
    }
    return false;
}
