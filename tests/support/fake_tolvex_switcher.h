#pragma once
// A fake Tolvex switcher for tests. The link (a loopback TCP port), the
// cutter, the expect-and-answer queue, the pacing and the final check are
// those of FakeSwitcherPeer; this class speaks the Tolvex requests as the
// switcher does.
//
// Only 0xF1, 0xF4 and 0xF5 are lone bytes: 0xF2 and 0xF3 start frames. Each
// unit is handled in this order:
//   1. the front of the expect-and-answer queue, when the unit matches it:
//      the expectation takes the unit whole and its answer, if any, is sent;
//   2. a poll (0xF5), answered with 0xF4 while poll answers are on;
//   3. an information request (0xF2) or advanced information request
//      (0xCD): answered from the scripted tables, the frames of each code
//      asked for (for a request for everything, every scripted code of words
//      1 to 3 in code order); codes without a script are left unanswered, as
//      a switcher may leave them. A request with a wrong check byte is
//      recorded as damaged;
//   4. anything else is recorded as unexpected.
#include <QByteArray>
#include <QList>
#include <map>

#include "support/fake_switcher_peer.h"

class FakeTolvexSwitcher : public FakeSwitcherPeer {
public:
    FakeTolvexSwitcher();

    // The frames that answer a request for code.
    void setTable(int requestCode, const QList<QByteArray>& frames);
    // The scripted frames of each request code.
    const std::map<int, QList<QByteArray>>& tables() const { return tables_; }

protected:
    void handleFrame(const QByteArray& unit) override;
    void answerFullState() override;
    bool isLoneByte(quint8 code) const override;

private:
    bool answerRequest(const QByteArray& unit);
    void answerCode(int code);

    std::map<int, QList<QByteArray>> tables_;
};

// The alpha-table answer (0xFC) of type `type` for `channels` channels from
// 0 on: names "<prefix><n>" (n from 1) padded with blanks to 8 bytes, each
// followed by its index.
QByteArray FakeTolvexNames(int type, const char* prefix, int channels);
