#pragma once
// Test helpers of the alpha-table, inhibit-map, links, button-data and
// salvo-event decoders: ports that record what a decoder did outside the
// state picture, a frame builder and a small client population; the error
// lines are read from the recording log (support/error_lines.h).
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
#include "support/error_lines.h"
#include "support/recording_ports.h"
#include "support/test_support.h"

namespace label_test {

// Recording ports for these decoders: pass-ons (each one's receivers),
// switcher event lines and the neighbouring services in one call list. The
// family's requests are recorded, not sent; the link change goes on to the
// server's own, which declares the link up.
struct RecordingDecoderPorts : RecordingPorts {
    explicit RecordingDecoderPorts(ServerContext& ctx) : RecordingPorts(ctx.model, ctx.io) {
        stateEvents.next = &ctx.io.events;
        family.following = nullptr;
    }
    std::vector<std::vector<int>>& passes = clients.passes;  // receivers of each pass-on, in call order
    QStringList& events = log.events;
    std::vector<int> reached() const { return clients.reached(); }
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
    kKvt = 1,      // router-control client
    kKvtAsking,    // router-control client with the case's code pending
    kPanel,        // soft panel (130)
    kMultiPanel,   // 140
    kOutputLevel,  // 138
    kRestoring,    // router-control client reloading the whole state
    kNotLoggedIn,  // router-control client that has not completed its login, code pending
    kSlotCount = kNotLoggedIn,
};

// Fills the client table with the population above; `asking` is set pending
// on kKvtAsking and kNotLoggedIn.
inline void AddClients(ServerContext& ctx, std::initializer_list<int> asking = {}) {
    ctx.model.ClientTable.assign(kSlotCount + 1, ClientInfo{});
    ctx.model.ClientSlotCount = kSlotCount;
    const std::map<int, int> types{{kKvt, 120},         {kKvtAsking, 120}, {kPanel, 130},      {kMultiPanel, 140},
                                   {kOutputLevel, 138}, {kRestoring, 120}, {kNotLoggedIn, 120}};
    for (const auto& [slot, type] : types) {
        ClientInfo& c = ctx.model.ClientTable[static_cast<size_t>(slot)];
        c.InUse = true;
        c.Admitted = slot != kNotLoggedIn;
        c.ClientType = type;
    }
    ctx.model.ClientTable[kRestoring].RestoreMode = true;
    for (int code : asking) {
        SetClientPending(ctx.model.ClientTable[kKvtAsking], code);
        SetClientPending(ctx.model.ClientTable[kNotLoggedIn], code);
    }
}

inline ClientInfo& Client(ServerContext& ctx, int slot) { return ctx.model.ClientTable[static_cast<size_t>(slot)]; }

}  // namespace label_test
