#include "support/listening_panel.h"

#include "base/bytes.h"
#include "model/request_masks.h"

namespace {

constexpr quint8 kPanelPoll = 0xF5;
constexpr quint8 kPanelReady = 0xF4;
constexpr quint8 kPanelNotReady = 0xF1;
constexpr quint8 kPanelEnd = 0xFF;

// What a panel loads: word 1 of its information request.
constexpr quint32 kPanelLoadWord = RequestWordFor(1, {reqCrosspointMap, reqInputAlphas, reqOutputAlphas, reqInhibits});

// Maps, takes (operations 4 and 5), source and destination names, inhibit
// rows.
bool IsPanelRouting(const QByteArray& m) {
    const auto code = static_cast<quint8>(m[0]);
    const int operation = m.size() > 2 ? ((m[1] & 0x7F) | ((m[2] & 0x7F) << 7)) & 0x1FF : -1;
    const int type = m.size() > 1 ? m[1] : -1;
    return code == 0xF6 || code == 0xF8 || (code == 0xFE && (operation == 4 || operation == 5)) ||
           (code == 0xFC && (type == 10 || type == 20));
}

}  // namespace

void ListeningPanel::logInAs(int type) { peer_.send(FrameBuilder(0x81).u14(type).finish()); }

void ListeningPanel::load() {
    ++loads_;
    peer_.send(FrameBuilder(0xF2).mask28(kPanelLoadWord).u14(0).u14(kReserved14).u14(0).finish());
}

void ListeningPanel::listen() {
    peer_.readAvailable();
    cut();
}

char ListeningPanel::poll(int limitMs) {
    listen();
    const qsizetype before = answers_.size();
    peer_.send(QByteArray(1, static_cast<char>(kPanelPoll)));
    PumpUntil(
        [&] {
            listen();
            return answers_.size() > before;
        },
        limitMs);
    if (answers_.size() == before) return 0;
    const char answer = answers_[before];
    const bool wasNotReady = before > 0 && answers_[before - 1] == static_cast<char>(kPanelNotReady);
    if (answer == static_cast<char>(kPanelReady) && (loads_ == 0 || wasNotReady)) load();
    return answer;
}

// The server's bytes as units: the one-byte poll and its two answers, and
// every other message from its command byte to its end byte. A byte with
// bit 7 set before the end byte cuts a message short: what came before it
// is unreadable.
void ListeningPanel::cut() {
    const QByteArray& in = peer_.received();
    while (taken_ < in.size()) {
        const auto first = static_cast<quint8>(in[taken_]);
        if (first == kPanelPoll || first == kPanelReady || first == kPanelNotReady) {
            if (first != kPanelPoll) answers_ << static_cast<char>(first);
            ++taken_;
            continue;
        }
        if (first == kPanelEnd) {
            unreadable_ << in.mid(taken_, 1);
            ++taken_;
            continue;
        }
        qsizetype i = taken_ + 1;
        while (i < in.size() && static_cast<quint8>(in[i]) < 0x80) ++i;
        if (i == in.size()) return;  // the rest is on its way
        if (static_cast<quint8>(in[i]) != kPanelEnd || first < 0x80) {
            unreadable_ << in.mid(taken_, i - taken_);
            taken_ = i;
            continue;
        }
        const QByteArray m = in.mid(taken_, i + 1 - taken_);
        taken_ = i + 1;
        messages_ << m;
        if (IsPanelRouting(m) && !picture_.apply(m)) unreadable_ << m;
    }
}

QList<QByteArray> ListeningPanel::routingSince(qsizetype from) const {
    QList<QByteArray> out;
    for (qsizetype i = from; i < messages_.size(); ++i)
        if (IsPanelRouting(messages_[i])) out << messages_[i];
    return out;
}
