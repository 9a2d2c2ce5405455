#pragma once
// Test helpers of the alpha-table, inhibit-map, links, button-data and
// salvo-event decoders: outlets that record what a decoder did outside the
// state picture, a frame builder, a small client population and error-log
// lookups.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <initializer_list>
#include <map>
#include <vector>

#include "base/bytes.h"
#include "model/client_table.h"
#include "server/server_context.h"
#include "support/test_support.h"
#include "switchers/tolvex/label_seams.h"

namespace label_test {

// Records every call. The pass-on itself runs (the skeleton picks the
// receivers); the slots it reached are kept per message.
struct RecordingOutlets : LabelOutlets {
    std::vector<std::vector<int>> passes;  // receivers of each pass-on, in call order
    QStringList events;
    QStringList calls;  // the neighbouring services, in call order

    ForwardResult passOn(ServerContext& ctx, const QByteArray& message, const ForwardRule& rule,
                         bool endsTable) override {
        ForwardResult r = LabelOutlets::passOn(ctx, message, rule, endsTable);
        passes.push_back(r.sentTo);
        return r;
    }
    void eventLine(ServerContext&, const QString& text) override { events << text; }
    void dispatchInfoRequest(ServerContext&, quint32 w1, quint32 w2, quint32 w3, int p1, int p2) override {
        calls << QStringLiteral("request %1 %2 %3 %4 %5").arg(w1, 0, 16).arg(w2, 0, 16).arg(w3).arg(p1).arg(p2);
    }
    void showConnect(ServerContext& ctx, bool connect) override {
        calls << QStringLiteral("connect %1").arg(connect ? 1 : 0);
        LabelOutlets::showConnect(ctx, connect);
    }
    void qltAlphaChangeNotice(ServerContext&, int tableType) override {
        calls << QStringLiteral("qlt notice %1").arg(tableType);
    }
    void saveInhibitMapFiles(ServerContext&, int first, int count) override {
        calls << QStringLiteral("inhibit files %1 %2").arg(first).arg(count);
    }
    void panelButtonTemplates(ServerContext&, const QByteArray& message, int client) override {
        calls << QStringLiteral("panel templates %1 bytes, client %2").arg(message.size()).arg(client);
    }
    void panelAlphaBroadcast(ServerContext&) override { calls << QStringLiteral("panel broadcast"); }

    // Every slot reached by any pass-on, in first-reached order, no repeats.
    std::vector<int> reached() const {
        std::vector<int> who;
        for (const auto& p : passes)
            for (int s : p)
                if (std::find(who.begin(), who.end(), s) == who.end()) who.push_back(s);
        return who;
    }
};

// A frame: command byte, the data as written, checksum and end byte.
class Frame {
public:
    explicit Frame(int command) : b_(static_cast<uint8_t>(command)) {}
    Frame& u7(int v) {
        b_.u7(v);
        return *this;
    }
    Frame& u14(int v) {
        b_.u14(v);
        return *this;
    }
    Frame& text(const QByteArray& t) {
        b_.raw(t);
        return *this;
    }
    QByteArray done() const { return b_.finish(); }
    // The frame with its checksum byte changed.
    QByteArray damaged() const {
        QByteArray f = done();
        f[f.size() - 2] = static_cast<char>((static_cast<uint8_t>(f[f.size() - 2]) + 1) & 0x7F);
        return f;
    }
    // The frame with `extra` more data bytes before its checksum (checksum kept right).
    QByteArray longer(int extra) const {
        FrameBuilder b = b_;
        for (int i = 0; i < extra; ++i) b.u7(0);
        return b.finish();
    }

private:
    FrameBuilder b_;
};

// Client slots of the population the pass-on cases run against.
enum Slot {
    kKvt = 1,         // router-control client
    kKvtAsking,       // router-control client with the case's code pending
    kPanel,           // soft panel (130)
    kMultiPanel,      // 140
    kOutputLevel,     // 138
    kRestoring,       // router-control client reloading the whole state
    kNotLoggedIn,     // router-control client that has not completed its login, code pending
    kSlotCount = kNotLoggedIn,
};

// Fills the client table with the population above; `asking` is set pending
// on kKvtAsking and kNotLoggedIn.
inline void AddClients(ServerContext& ctx, std::initializer_list<int> asking = {}) {
    ctx.ClientTable.assign(kSlotCount + 1, ClientInfo{});
    ctx.ClientSlotCount = kSlotCount;
    const std::map<int, int> types{{kKvt, 120},         {kKvtAsking, 120}, {kPanel, 130},      {kMultiPanel, 140},
                                   {kOutputLevel, 138}, {kRestoring, 120}, {kNotLoggedIn, 120}};
    for (const auto& [slot, type] : types) {
        ClientInfo& c = ctx.ClientTable[static_cast<size_t>(slot)];
        c.InUse = true;
        c.Admitted = slot != kNotLoggedIn;
        c.ClientType = type;
    }
    ctx.ClientTable[kRestoring].RestoreMode = true;
    for (int code : asking) {
        SetClientPending(ctx.ClientTable[kKvtAsking], code);
        SetClientPending(ctx.ClientTable[kNotLoggedIn], code);
    }
}

inline ClientInfo& Client(ServerContext& ctx, int slot) { return ctx.ClientTable[static_cast<size_t>(slot)]; }

// Error-log lines (the provisional writer and the full one both put the
// location and the text on one line).
inline QStringList ErrorLines(const TestContext& t) {
    return QString::fromLatin1(logEntries(readFile(t.path(QStringLiteral("Errorlog.txt"))))).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}
// True when some error-log line holds both the location and the text.
inline bool HasErrorLine(const TestContext& t, const QString& location, const QString& text) {
    for (const QString& line : ErrorLines(t))
        if (line.contains(location) && line.contains(text)) return true;
    return false;
}

}  // namespace label_test
