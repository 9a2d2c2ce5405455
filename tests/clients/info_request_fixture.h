#pragma once
// The information-request engine over the client fixture: requests as a
// client sends them, the engine's own kinds with each answer recorded before
// it runs and each loop turn the engine gives, and a state picture of a few
// names and one output for requests that come together.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <functional>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "client_fixture.h"
#include "clients/info_request.h"
#include "clients/info_request_kinds.h"
#include "model/request_masks.h"
#include "model/request_words.h"
#include "model/state_picture.h"
#include "support/request_words_print.h"

// The frames of a byte string, each up to and with its 0xFF.
inline std::vector<QByteArray> Frames(const QByteArray& bytes) {
    std::vector<QByteArray> out;
    QByteArray cur;
    for (char b : bytes) {
        cur += b;
        if (static_cast<uint8_t>(b) == 0xFF) {
            out.push_back(cur);
            cur.clear();
        }
    }
    return out;
}

// 0xF2 as a client sends it: the 17-byte form (words 1 to 3) or the
// 13-byte form (word 1 and the low 14 bits of word 2).
inline QByteArray LongRequest(quint32 w1, quint32 w2 = 0, quint32 w3 = 0) {
    return FrameBuilder(0xF2)
        .mask28(w1)
        .mask28(w2)
        .u7(static_cast<int>(w3 & 0x7F))
        .u7(static_cast<int>((w3 >> 7) & 0x7F))
        .u14(0x3FFF)
        .u14(0)
        .finish();
}
inline QByteArray ShortRequest(quint32 w1, quint32 w2 = 0) {
    return FrameBuilder(0xF2).mask28(w1).u14(static_cast<int>(w2 & 0x3FFF)).u14(0x1234).u14(0x0F0F).finish();
}

// The kinds in the engine's order.
inline const std::vector<int> kOrder = {5,  2,   4,   3,   49,  6,  8,  9,  24, 25, 27,  28,  45,  46,  47,  48,  10,
                                        11, 7,   26,  15,  18,  22, 20, 21, 16, 17, 23,  19,  34,  29,  30,  43,  31,
                                        32, 35,  41,  39,  50,  52, 54, 56, 37, 38, 101, 102, 104, 105, 106, 103, 90,
                                        91, 200, 202, 205, 210, 12, 13, 40, 14, 60, 61,  62,  63,  58,  59,  36,  33};

struct InfoRequest : ClientFixture {
    std::vector<int> answered;  // codes whose answer ran, in order
    std::vector<int> turns;     // the code answered before each loop turn
    int lastAnswered = -1;
    std::function<void()> onTurn;  // what happens during the next turn (once)
    std::vector<InfoRequestKind> kinds;
    // The switcher answers the mix-minus request during the turn after it:
    // its answer is no longer awaited.
    bool mixMinusAnswered = false;

    InfoRequest() {
        model.SwitcherDataReady = true;
        model.AwaitingSwitcherData = false;
        LoadTolvexRequestWords(model.requests);
        model.requests.InfoRequestMask.word(1) = model.requests.InfoRequestMask.word(2) =
            model.requests.InfoRequestMask.word(3) = 0;
        model.requests.InfoRequestMask.word(4) = model.requests.InfoRequestMask.word(5) = 0;
        model.state.PollRetryLimit = kTolvexPollRetryLimit;
        rec.pacer.onTurn = [this] {
            turns.push_back(lastAnswered);
            if (mixMinusAnswered && lastAnswered == reqMixMinusInfo) ClearRequest(model.requests, reqMixMinusInfo);
            if (onTurn) std::exchange(onTurn, nullptr)();
        };
        // The engine's own kinds, each answer recorded before it runs.
        kinds = InfoRequestKinds();
        for (InfoRequestKind& k : kinds) {
            k.run = [this, real = k.run, code = k.code](Model& c, Ports& io, InfoRequestRun& run) {
                answered.push_back(code);
                lastAnswered = code;
                real(c, io, run);
            };
        }
    }

    // One 0xF2 message through the engine, as the reader hands it over.
    void request(int slot, const QByteArray& message) {
        InfoRequestRun run(slot, RequestWords());
        RunInfoRequest(model, io, message, run, {&kinds, true});
    }
    // Words built by a caller (empty message).
    void requestWords(int slot, const RequestWords& w) {
        InfoRequestRun run(slot, w);
        RunInfoRequest(model, io, QByteArray(), run, {&kinds, true});
    }
    // The poll timer's restore run on the client's own words.
    void restoreRun(int slot) {
        InfoRequestRun run(slot);
        RunInfoRequest(model, io, QByteArray(), run, {&kinds, true});
    }

    std::vector<QByteArray> toSwitcher() const { return Frames(switcherBytes()); }
    bool errorLogHas(const QString& text) const { return errorLog().contains(text.toLatin1()); }
    // A new connection taken into a released slot, as the accept does it.
    void acceptInto(int slot, const QString& address) {
        ClientInfo& c = client(slot);
        c.InUse = true;
        c.Admitted = true;
        c.ClientType = ctKVT;
        c.PeerAddress = address;
        ++c.ConnectionSerial;
        ++model.ClientsConnected;
    }
};

// The messages each slot received, cut at their end bytes.
inline std::vector<QByteArray> Units(const QByteArray& bytes) {
    std::vector<QByteArray> out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (static_cast<quint8>(bytes[i]) == 0xFF) {
            out.push_back(bytes.mid(start, i + 1 - start));
            start = i + 1;
        }
    return out;
}

struct RequestsTogether : InfoRequest {
    RequestsTogether() {
        StatePicture& sp = model.state;
        sp.InputCount = 2;
        sp.SourceLabels = {QStringLiteral("Mic 1"), QStringLiteral("Mic 2")};
        sp.SourceSortOrder = {0, 1};
        sp.OutputCount = 1;
        sp.DestinationLabels = {QStringLiteral("Studio")};
        sp.DestinationSortOrder = {0};
        sp.CrosspointMap.resize(1);
    }
    std::vector<std::pair<QString, QString>> eventLines() const {
        std::vector<std::pair<QString, QString>> out;
        for (const Event& e : events) out.push_back({e.address, e.text});
        return out;
    }
    QString at(int slot) { return client(slot).PeerAddress; }
};
