#include "server/first_contact.h"

#include <QStringList>
#include <algorithm>
#include <utility>

#include "model/switcher_family.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"

bool FirstContact::heldBack() const {
    const Settings& s = model_.settings;
    return s.DemoMode || s.QBootMode || s.PassThroughMode || model_.ModuleUpgradeActive;
}

bool FirstContact::linkIsMade() const {
    if (model_.settings.SwitcherLinkIsIP == 1) return model_.SwitcherTcpConnected;
    return link_ != nullptr && link_->serialPortOpen();
}

bool FirstContact::stateIncomplete() const { return !StatePictureComplete(model_); }

void FirstContact::askEverything() {
    // A request for everything: mask words 1, 0, 0; parameters 0x3FFF and 0.
    DispatchInfoRequest(model_, io_, RequestWords(1, 0, 0, 0, 0), kRequestParameterNone, 0);
    watchAnswer();
    reasks_ = 0;
    if (linkIsMade()) {
        owed_ = false;
        model_.SwitcherReconnected = false;
    }
}

void FirstContact::watchAnswer() {
    ticksSinceAsked_ = 0;
    answerStarted_ = false;
    ticksWithoutAnswer_ = 0;
    heardWithoutAnswer_ = false;
    foreignSinceAsked_ = false;
    outstanding_ = model_.requests.InfoRequestMask;
    pollsOut_ = 0;
    pollsBeforeAnswer_ = 0;
    pollAnsweredAfterAnswer_ = false;
}

void FirstContact::pollSent() { pollsOut_ = std::min(pollsOut_ + 1, kMostPollsCounted); }

bool FirstContact::answersPollAfterAnswer() {
    // A poll answer the count does not hold (a poll sent before the
    // requests out, or answered twice) tells nothing.
    if (pollsOut_ == 0) return false;
    --pollsOut_;
    if (pollsBeforeAnswer_ == 0) return true;
    --pollsBeforeAnswer_;
    return false;
}

void FirstContact::noteNewRequests() {
    const RequestWords now = model_.requests.InfoRequestMask;
    if (now.without(outstanding_).any()) watchAnswer();
    outstanding_ = now;
}

void FirstContact::decoded(const SwitcherRead& read) {
    noteNewRequests();
    if (read.foreign > 0) foreignSinceAsked_ = true;
    // A message growing is the switcher talking, and as far as anyone can
    // tell, answering.
    const bool grew = read.arriving > arriving_;
    arriving_ = read.arriving;
    const bool answering = grew || read.message == SwitcherRead::Message::Answer || read.completed.any();
    if (grew) talkedSinceTick_ = true;
    if (answering) {
        answerSinceTick_ = true;
        answerStarted_ = true;
        pollsBeforeAnswer_ = pollsOut_;
        pollAnsweredAfterAnswer_ = false;
        // What is missing is asked again only once its answer stopped
        // arriving, not counted from the time of the request.
        if (!model_.AwaitingSwitcherData) ReloadRequestCountdown(model_);
    }
    // An answer may have told the output count, which completes a table
    // whose parts came before it.
    const bool settled = read.message == SwitcherRead::Message::Answer && SettlePagedTables(model_);
    if (read.message != SwitcherRead::Message::None) heard(read.message);
    // The message that stored the last table awaited completes the state at
    // once; codes given up by a re-send are judged at the switcher tick.
    if ((read.completed.any() || settled) && io_.family().requestRules().CompletesStateOnDecode() &&
        !model_.SwitcherDataReady && !model_.settings.DemoMode && !model_.ModuleUpgradeActive &&
        StatePictureComplete(model_))
        judgeState();
}

void FirstContact::heard(SwitcherRead::Message message) {
    if (model_.settings.PassThroughMode || model_.settings.DemoMode) return;
    const bool pollAfterAnswer = message == SwitcherRead::Message::PollAnswer && answersPollAfterAnswer();
    const bool afterSilence = silentTicks_ >= kSilentTicks;
    silentTicks_ = 0;
    heardSinceTick_ = true;
    const bool wasAwaiting = model_.AwaitingSwitcherData;
    if (wasAwaiting) {
        model_.AwaitingSwitcherData = false;
        io_.log.LogSwitcherEvent(QStringLiteral("Switcher Connection"));
        if (link_) link_->switcherAnswers();
    }
    if (heldBack() || !linkIsMade()) return;
    // Back after a silence, whole state or not: it may have restarted, and
    // whatever was asked went out while nobody listened. An answer is the
    // one asked for, late.
    if (afterSilence && message != SwitcherRead::Message::Answer) {
        askEverything();
        return;
    }
    // The switcher answers a poll sent after the last byte of its answer:
    // the rest of the answer would have come before it, or right after it
    // (a switcher answers polls between the messages of a long answer).
    // Judged at the next switcher tick.
    if (pollAfterAnswer && !wasAwaiting) pollAnsweredAfterAnswer_ = true;
}

void FirstContact::answerStopped() {
    // The first re-ask goes at once; each later one waits twice as long as
    // the one before (up to the family's poll limit), unless nothing of the
    // answer came and bytes of no switcher message did: line noise may have
    // taken it. (The start of a message a cut answer left is such bytes
    // too, but then the answer had begun.)
    const int limit = std::max<int>(kStoppedTicks, model_.state.PollRetryLimit);
    const int wait = reasks_ == 0 ? 0 : std::min(kStoppedTicks << std::min(reasks_ - 1, 16), limit);
    if (ticksSinceAsked_ < wait) return;
    if (reasks_ > 0 && !incompleteTold_ && link_) {
        incompleteTold_ = true;
        link_->tellAboutSwitcher(QStringLiteral(" has not sent all of its state though asked again: missing ") +
                                 missingParts());
    }
    ResendOutstandingRequests(model_, io_);
    ReloadRequestCountdown(model_);
    if (answerStarted_ || !foreignSinceAsked_ || reasks_ == 0) ++reasks_;
    watchAnswer();
}

QString FirstContact::missingParts() const {
    QStringList parts;
    for (const RequestCodeInfo& info : RequestCodeTable()) {
        const int code = info.code;
        const RequestCodeBit bit = RequestBitOf(code);
        if (bit.word > 2 || !model_.requests.InfoRequestMask.test(code)) continue;
        QString part = RequestCaption(code);
        if (part.isEmpty()) part = QStringLiteral("request ") + QString::number(code);
        if (const TableParts* pages = model_.requests.pages.of(code); pages && pages->begun())
            part += QStringLiteral(" (outputs ") + pages->missing(model_.state.OutputCount) + QLatin1Char(')');
        parts << part;
    }
    return parts.join(QStringLiteral(", "));
}

void FirstContact::linkMade() {
    owed_ = true;
    silentTicks_ = 0;
    bytesSinceTick_ = false;
    arriving_ = 0;
    answerStarted_ = false;
    foreignSinceAsked_ = false;
    ticksSinceAsked_ = 0;
    ticksWithoutAnswer_ = 0;
    reasks_ = 0;
    if (model_.settings.DemoMode) return;
    model_.AwaitingSwitcherData = true;
    if (heldBack()) return;
    if (!io_.family().requestRules().AsksOnConnect()) {
        // The next switcher tick asks for everything: a poll first would be
        // answered, which ends the wait.
        FirstContactToggle = false;
        return;
    }
    askEverything();
    FirstContactToggle = true;
}

void FirstContact::linkClosed() {
    if (model_.settings.DemoMode) return;
    model_.SwitcherDataReady = false;
    model_.AwaitingSwitcherData = true;
    model_.SwitcherReconnected = true;
    owed_ = true;
    arriving_ = 0;
}

bool FirstContact::judgeState() {
    const bool whole = StatePictureComplete(model_);
    if (whole) {
        model_.SwitcherDataReady = true;
        reasks_ = 0;
        if (incompleteTold_) {
            incompleteTold_ = false;
            if (link_) link_->tellAboutSwitcher(QStringLiteral(" has sent all of its state"));
        }
    }
    if (model_.settings.QBootMode) model_.SwitcherDataReady = true;
    return whole;
}

bool FirstContact::switcherTick() {
    const bool pollSaysStopped = std::exchange(pollAnsweredAfterAnswer_, false);
    silentTicks_ = bytesSinceTick_ ? 0 : silentTicks_ + 1;
    bytesSinceTick_ = false;
    talkedLastTick_ = talkedSinceTick_;
    talkedSinceTick_ = false;
    if (answerSinceTick_) {
        ticksWithoutAnswer_ = 0;
        heardWithoutAnswer_ = false;
    } else {
        ++ticksWithoutAnswer_;
        heardWithoutAnswer_ = heardWithoutAnswer_ || heardSinceTick_;
    }
    answerSinceTick_ = false;
    heardSinceTick_ = false;
    noteNewRequests();
    ++ticksSinceAsked_;

    if (!model_.SwitcherDataReady && model_.AwaitingSwitcherData) {
        // A message is arriving: the switcher talks, and a request now would
        // only start its answer again.
        if (talkedLastTick_) return true;
        // Full request and poll alternate, full request first.
        if (FirstContactToggle) {
            FirstContactToggle = false;
            io_.family().requests().Poll(model_, io_);
            pollSent();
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
    // The switcher answered a poll sent after the answer's last byte and
    // sent no more of it, or it speaks but no byte of the answer came for a
    // while.
    const bool stopped = pollSaysStopped || (ticksWithoutAnswer_ >= kStoppedTicks && heardWithoutAnswer_);
    if (!model_.AwaitingSwitcherData && stopped && answerDue() && stateIncomplete() && !heldBack() && linkIsMade())
        answerStopped();
    return false;
}
