#include "server/first_contact.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <utility>

#include "model/client_table.h"
#include "model/messages/client_crosspoint_map.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/switcher_family.h"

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
    // Clients that were told "ready" hold the picture as it stands: what the
    // answer changes must reach them (a second request during the re-read
    // keeps the picture they hold).
    const bool served = model_.SwitcherDataReady && !model_.AwaitingSwitcherData && !model_.settings.QBootMode;
    // A request for everything: mask words 1, 0, 0; parameters 0x3FFF and 0.
    DispatchInfoRequest(model_, io_, RequestWords(1, 0, 0, 0, 0), kRequestParameterNone, 0);
    watchAnswer();
    reasks_ = ReAsks();
    if (linkIsMade()) {
        owed_ = false;
        model_.SwitcherReconnected = false;
    }
    if (served && !reread_.on) {
        reread_.on = true;
        reread_.before.take(model_.state);
    }
    reread_.ticksWithoutBytes = 0;
}

void FirstContact::watchAnswer() {
    answer_ = AnswerWatch();
    answer_.outstanding = model_.requests.InfoRequestMask;
}

void FirstContact::pollSent() { answer_.pollsOut = std::min(answer_.pollsOut + 1, kMostPollsCounted); }

bool FirstContact::answersPollAfterAnswer() {
    // A poll answer the count does not hold (a poll sent before the
    // requests out, or answered twice) tells nothing.
    if (answer_.pollsOut == 0) return false;
    --answer_.pollsOut;
    if (answer_.pollsBeforeAnswer == 0) return true;
    --answer_.pollsBeforeAnswer;
    return false;
}

void FirstContact::noteNewRequests() {
    const RequestWords now = model_.requests.InfoRequestMask;
    if (now.without(answer_.outstanding).any()) watchAnswer();
    answer_.outstanding = now;
}

void FirstContact::decoded(const SwitcherRead& read) {
    noteNewRequests();
    if (read.foreign > 0) {
        answer_.foreign = true;
        // The message a silence began inside was cut short, never finished:
        // the switcher stopped (restarted) rather than paused.
        silence_.inMessage = false;
    }
    // A message growing is the switcher talking, and as far as anyone can
    // tell, answering: it clears the missed polls of the tick it falls in.
    const bool grew = read.arriving > arriving_.bytes;
    arriving_.bytes = read.arriving;
    if (grew) {
        arriving_.grewSinceTick = true;
        model_.SwitcherLinkFlags[2] = 0;
    }
    const bool answering = grew || read.message == SwitcherRead::Message::Answer || read.completed.any();
    if (answering) {
        sinceTick_.answer = true;
        answer_.started = true;
        answer_.pollsBeforeAnswer = answer_.pollsOut;
        answer_.pollAnsweredAfter = false;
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
    if (model_.settings.PassThroughMode) return;
    // The switcher is there: the link counts as up, no poll as missed, and
    // its poll answer ends the watchdog's hold during a module upgrade.
    if (message == SwitcherRead::Message::PollAnswer) model_.SuspendPollWatchdog = false;
    std::array<int, 3>& flags = model_.SwitcherLinkFlags;
    if (flags[0] != 1 || flags[1] != 1 || flags[2] != 0) {
        if (link_)
            link_->switcherHeard();  // Show_Connect(True): the flags, and the window's tooltip
        else
            flags = {1, 1, 0};  // first contact without a link object
    }
    if (model_.settings.DemoMode) return;
    const bool pollAfterAnswer = message == SwitcherRead::Message::PollAnswer && answersPollAfterAnswer();
    const bool afterSilence = silence_.over();
    silence_.ticks = 0;
    sinceTick_.heard = true;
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
    if (pollAfterAnswer && !wasAwaiting) answer_.pollAnsweredAfter = true;
}

void FirstContact::answerStopped() {
    // An answer that came (damaged, cut, or short) is asked again at once:
    // the switcher answers, and what came whole is kept. Only a request no
    // byte answered waits before it is asked again, twice as long each time
    // (up to the family's poll limit): line noise may have taken it, or the
    // switcher is busy.
    if (answer_.started || answer_.foreign) reasks_.unanswered = 0;
    const int limit = std::max<int>(kStoppedTicks, model_.state.PollRetryLimit);
    const int wait =
        reasks_.unanswered == 0 ? 0 : std::min(kStoppedTicks << std::min(reasks_.unanswered - 1, 16), limit);
    if (answer_.ticksSinceAsked < wait) return;
    if (reasks_.made > 0 && !incompleteTold_ && link_) {
        incompleteTold_ = true;
        link_->tellAboutSwitcher(QStringLiteral(" has not sent all of its state though asked again: missing ") +
                                 missingParts());
    }
    if (!answer_.started && !answer_.foreign) ++reasks_.unanswered;
    // The reader's line about the cut that began the episode stands for
    // the cuts after it.
    model_.HoldCutMessageLines = true;
    ResendOutstandingRequests(model_, io_);
    ReloadRequestCountdown(model_);
    ++reasks_.made;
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
    silence_ = Silence();
    arriving_ = Arriving();
    sinceTick_ = SinceTick();
    watchAnswer();
    reasks_ = ReAsks();
    model_.HoldCutMessageLines = false;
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
    arriving_ = Arriving();
    // Clients are told "not ready" from now on: they load again once it is
    // whole.
    reread_ = Reread();
}

bool FirstContact::judgeState() {
    const bool whole = StatePictureComplete(model_);
    if (whole) {
        model_.SwitcherDataReady = true;
        model_.HoldCutMessageLines = false;
        reasks_ = ReAsks();
        if (std::exchange(incompleteTold_, false) && link_)
            link_->tellAboutSwitcher(QStringLiteral(" has sent all of its state"));
        if (reread_.on) rereadWhole();
    }
    if (model_.settings.QBootMode) model_.SwitcherDataReady = true;
    return whole;
}

void FirstContact::rereadSilent() {
    reread_.clientsNotReady = true;
    // They load the whole picture again once it is whole: nothing to hold
    // against it.
    reread_.before.drop();
    model_.SwitcherDataReady = false;
    if (!link_) return;
    incompleteTold_ = true;
    link_->tellAboutSwitcher(QStringLiteral(" has not sent its state for ") +
                             QString::number(reread_.ticksWithoutBytes) +
                             QStringLiteral(" s: clients are told not ready until it has; missing ") + missingParts());
}

void FirstContact::rereadWhole() {
    const PictureChanges changes = reread_.before.changesTo(model_.state);
    reread_ = Reread();
    if (!changes.any()) return;
    // The crosspoints that changed go to every client as maps, as takes do:
    // one map for each run of neighbouring outputs.
    const std::vector<int>& outputs = changes.outputs;
    for (size_t i = 0; i < outputs.size();) {
        size_t end = i + 1;
        while (end < outputs.size() && outputs[end] == outputs[end - 1] + 1) ++end;
        const QByteArray map = BuildClientCrosspointMap(model_, io_.log, outputs[i], static_cast<int>(end - i));
        if (!map.isEmpty()) io_.clients.SendToAllClients(map);
        i = end;
    }
    // No client message carries a change of the other tables unasked to
    // every client: each is told "not ready" at its next poll, and "ready"
    // at the polls after it, so that it loads the picture again.
    if (changes.otherTables)
        for (ClientInfo& c : model_.ClientTable)
            if (c.InUse && c.Admitted) c.ReloadOwed = true;
    io_.log.LogSwitcherEvent(QStringLiteral("Switcher State Changed: ") + QString::number(outputs.size()) +
                             QStringLiteral(" Crosspoints Sent") +
                             (changes.otherTables ? QStringLiteral(", Clients Told To Load Again") : QString()));
}

bool FirstContact::switcherTick() {
    const bool pollSaysStopped = std::exchange(answer_.pollAnsweredAfter, false);
    // The silence, and the message arriving: a pause inside a message is
    // the switcher talking, for up to kPauseTicks ticks.
    if (silence_.byteSinceTick) {
        silence_.ticks = 0;
    } else {
        if (silence_.ticks == 0) silence_.inMessage = arriving_.bytes > 0;
        ++silence_.ticks;
    }
    silence_.byteSinceTick = false;
    if (arriving_.grewSinceTick)
        arriving_.quietTicks = 0;
    else if (arriving_.bytes > 0)
        ++arriving_.quietTicks;
    arriving_.talking = arriving_.grewSinceTick || (arriving_.bytes > 0 && arriving_.quietTicks <= kPauseTicks);
    arriving_.grewSinceTick = false;
    // The answer to the requests out, and a re-read's.
    if (sinceTick_.answer) {
        answer_.ticksWithout = 0;
        answer_.heardWithout = false;
        reread_.ticksWithoutBytes = 0;
    } else {
        ++answer_.ticksWithout;
        answer_.heardWithout = answer_.heardWithout || sinceTick_.heard;
        if (reread_.on) ++reread_.ticksWithoutBytes;
    }
    sinceTick_ = SinceTick();
    noteNewRequests();
    ++answer_.ticksSinceAsked;

    if (!model_.SwitcherDataReady && model_.AwaitingSwitcherData) {
        // A message is arriving: the switcher talks, and a request now would
        // only start its answer again.
        if (arriving_.talking) return true;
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
    if (model_.AwaitingSwitcherData || !stateIncomplete() || heldBack() || !linkIsMade()) return false;
    // A re-read whose answer brought no byte for the family's poll limit,
    // the switcher answering polls or not: clients hold a picture the
    // switcher may no longer have. One that streams leaves them as they are.
    if (reread_.on && !reread_.clientsNotReady &&
        reread_.ticksWithoutBytes >= std::max<int>(1, model_.state.PollRetryLimit))
        rereadSilent();
    // The switcher answered a poll sent after the answer's last byte and
    // sent no more of it, or it speaks but no byte of the answer came for a
    // while.
    const bool stopped = pollSaysStopped || (answer_.ticksWithout >= kStoppedTicks && answer_.heardWithout);
    if (stopped && answerDue()) answerStopped();
    return false;
}
