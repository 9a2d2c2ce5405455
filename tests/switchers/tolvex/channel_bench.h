#pragma once
// A bench for the gain, channel-configuration, transition and intercom
// decoders: a small switcher (8 inputs, 8 outputs unless told), a client of
// every type the pass-on rules tell apart, recording ports whose error log
// keeps each line as "location | text", and frame helpers.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <vector>

#include "base/bytes.h"
#include "model/client_table.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "server/server_context.h"
#include "support/recording_ports.h"
#include "support/test_support.h"

namespace channel_test {

struct ChannelBench {
    // Client slots of the bench. Kept in the bench, out of the namespace: the
    // folder's other client populations use the same names, and its files
    // are compiled together. A test names them with
    // `using enum ChannelBench::Slot;`.
    enum Slot {
        kKvt = 1,      // router-control client
        kKvtAsking,    // router-control client with the case's code pending
        kRestoring,    // router-control client reloading the whole state
        kAutomation,   // 125, code pending
        kPanel,        // soft panel, 130
        kIntercom,     // intercom panel, 135
        kOutputLevel,  // 138
        kMultiPanel,   // 140
        kConsole,      // 150
        kNotLoggedIn,  // router-control client that has not logged in, code pending
        kSlotCount = kNotLoggedIn,
    };

    TestContext t;
    ServerContext& ctx = t.ctx;
    RecordingPorts rec{ctx.model, ctx.io};
    Ports& io = rec.io;

    explicit ChannelBench(int inputs = 8, int outputs = 8) {
        rec.family.following = nullptr;  // requests to the switcher are recorded, not sent
        StatePicture& s = ctx.model.state;
        s.InputCount = static_cast<qint16>(inputs);
        s.OutputCount = static_cast<qint16>(outputs);
        ResizeTolvexTables(ctx.model);
        for (GainRecord& g : s.InputGainTable) g = {kUnityGain, kUnityGain};
        for (GainRecord& g : s.OutputGainTable) g = {kUnityGain, kUnityGain};
        ctx.model.SwitcherLinkFlags[0] = 1;
        ctx.model.SwitcherDataReady = true;
        addClients({});
    }

    // The client population; `asking` is set pending on the askers.
    void addClients(std::initializer_list<int> asking) {
        ctx.model.ClientTable.assign(kSlotCount + 1, ClientInfo{});
        ctx.model.ClientSlotCount = kSlotCount;
        const int types[] = {
            0,           ctKVT,     ctKVT, ctKVT, ctAutomation, ctSoftPanel, ctIntercomPanel, ctOutputLevelControl,
            ctQuorrelEx, ctConsole, ctKVT};
        for (int slot = 1; slot <= kSlotCount; ++slot) {
            ClientInfo& c = client(slot);
            c.InUse = true;
            c.Admitted = slot != kNotLoggedIn;
            c.ClientType = types[slot];
            c.PeerAddress = QStringLiteral("10.0.0.%1").arg(slot);
        }
        client(kRestoring).RestoreMode = true;
        for (int code : asking)
            for (int slot : {int(kKvtAsking), int(kAutomation), int(kNotLoggedIn)})
                SetClientPending(client(slot), code);
    }

    ClientInfo& client(int slot) { return ctx.model.ClientTable[static_cast<size_t>(slot)]; }
    StatePicture& state() { return ctx.model.state; }
    // Slots that received anything, in slot order.
    std::vector<int> receivers() const { return rec.clients.receivers(); }
    QByteArray sentTo(int slot) const { return rec.clients.sentTo(slot); }
    const QStringList& errors() const { return rec.log.errors; }
    const QStringList& events() const { return rec.log.events; }
    // Messages sent to the switcher (requests asked again among them).
    const std::vector<QByteArray>& toSwitcher() const { return rec.switcher.written; }
    void outstanding(int code) { MarkRequestOutstanding(ctx.model.requests, code); }
    bool isOutstanding(int code) const { return IsRequestOutstanding(ctx.model.requests, code); }
};

// The frame with its checksum byte changed.
inline QByteArray Damaged(QByteArray f) {
    f[f.size() - 2] = static_cast<char>((static_cast<uint8_t>(f[f.size() - 2]) + 1) & 0x7F);
    return f;
}

// The frame with n more data bytes before its (recomputed) checksum.
inline QByteArray Longer(const QByteArray& f, int n) {
    QByteArray data = f.left(f.size() - 2);
    data.append(QByteArray(n, '\0'));
    return framed(data);
}

// The frame with its last n data bytes taken away (checksum recomputed).
inline QByteArray Shorter(const QByteArray& f, int n) { return framed(f.left(f.size() - 2 - n)); }

}  // namespace channel_test
