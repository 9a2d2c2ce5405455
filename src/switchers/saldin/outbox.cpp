/*
 * Keeps commands in a first-in, first-out line and sends from the front for as long as the front
 * command may go. Hand appends and then pumps; Pump discards expired entries, sends, and leaves a
 * timed check behind if anything still waits. While pumping_ is set, a send that calls Hand only
 * appends, and the loop already running picks that command up.
 */
#include "switchers/saldin/outbox.h"

#include "model/model.h"
#include "model/ports.h"

namespace {

const QString kOutboxLocation = QStringLiteral("Switcher");

// A simulated switcher stores every command at once and never has anything
// outstanding to send.
bool SwitcherQuiet(const Model& model) {
    return model.settings.DemoMode || model.requests.InfoRequestMask.word(1) == 0;
}

}  // namespace

void SaldinOutbox::Hand(Model& model, Ports& io, SaldinCommand command) {
    if (held() >= kSaldinHeldCommandLimit) {
        io.log.WriteErrorLog(QStringLiteral("Held Commands Full - ") + command.name, 0, kOutboxLocation);
        return;
    }
    line_.push_back(Held{std::move(command), io.clock.nowMs()});
    Pump(model, io);
}

void SaldinOutbox::Pump(Model& model, Ports& io) {
    if (pumping_) return;
    if (model.settings.SwitcherType != swSaldin) {
        line_.clear();
        return;
    }
    {
        pumping_ = true;
        const std::unique_ptr<bool, void (*)(bool*)> done(&pumping_, [](bool* p) { *p = false; });
        giveUpExpired(io);
        while (!line_.empty()) {
            if (line_.front().command.waitsForQuiet && !SwitcherQuiet(model)) break;
            const SaldinCommand command = std::move(line_.front().command);
            // Removed before send runs, because send may append to line_ or throw; either way the
            // command cannot be sent a second time.
            line_.pop_front();
            command.send(model, io);
        }
    }
    scheduleCheck(model, io);
}

void SaldinOutbox::giveUpExpired(Ports& io) {
    const qint64 now = io.clock.nowMs();
    for (auto it = line_.begin(); it != line_.end();) {
        if (now - it->handedAtMs < kSaldinHeldCommandTimeoutMs) {
            ++it;
            continue;
        }
        io.log.WriteErrorLog(QStringLiteral("Held Command Timed Out - ") + it->command.name, 0, kOutboxLocation);
        it = line_.erase(it);
    }
}

void SaldinOutbox::scheduleCheck(Model& model, Ports& io) {
    if (line_.empty() || checkScheduled_) return;
    checkScheduled_ = true;
    std::weak_ptr<int> alive = alive_;
    // The model is kept by pointer and must live as long as the outbox does; ports is copied, so
    // the check does not depend on the caller's io.
    Model* m = &model;
    Ports ports = io;
    io.pacer.After(kSaldinQuietCheckMs, [this, alive, m, ports]() mutable {
        if (alive.expired()) return;
        checkScheduled_ = false;
        Pump(*m, ports);
    });
}
