#pragma once
// A slice of the server's work on the event loop: a connection's decode
// slice (server/decode_timers.h) or a step of the pacer (ServerPacer,
// server/server_ports.h). While one lives, the log lines written are held
// as its source's (ServerEventLog::BeginHold) and the sends to the
// clients are gathered (server/send_ops.h); when it ends, the gathered sends
// are written, one write per client, and then the held lines go to their
// files. A slice of the switcher's messages (SwitcherSends::Held) holds its
// sends to the switcher as well, and writes them after the clients'. It is timed from its start on the machine's
// monotonic clock and tells when it is spent. Slices nest (a step that turns the loop may run others inside it): each
// keeps its own start, and the outermost end writes.
//
// The event loop never turns inside a slice with sends gathered or lines
// held: a SliceSuspended around the turn writes both out first, and every
// send and line is written at once while the loop turns (what runs
// meanwhile, a timer or another connection's slice, finds the files whole
// and each client's messages in order).
#include <QElapsedTimer>
#include <QtGlobal>

#include "server/send_ops.h"
#include "server/server_ports.h"

struct ServerContext;

class ServerSlice {
public:
    // What counts toward the slice: its work alone (a decode slice: its
    // sends are mostly messages to all, kept once for every client), or also
    // the writing of what it gathered (GatheredWriteNs: a pacer step, whose
    // pages to many askers cost a write per asker).
    enum class Counting { WorkAlone, WorkAndWrites };
    // Its sends to the switcher: written as they are made, or held and
    // written after the clients' (the switcher's own messages).
    enum class SwitcherSends { Written, Held };
    // logSource: whose lines they are (ServerEventLog::ClientSource and the
    // like, kNoSource). current, when given, holds the slice that runs now
    // while this one lives, and the one it held before afterwards.
    ServerSlice(ServerContext& ctx, int logSource, qint64 lengthNs, Counting counting,
                SwitcherSends switcherSends = SwitcherSends::Written, const ServerSlice** current = nullptr);
    ~ServerSlice();
    ServerSlice(const ServerSlice&) = delete;
    ServerSlice& operator=(const ServerSlice&) = delete;

    // It has run lengthNs or more (with what it counts).
    bool spent() const;

private:
    // The lines' hold ends after the sends are written: members end in the
    // reverse of their order.
    struct LogHold {
        ServerEventLog& log;
        int previous;
        ~LogHold() { log.EndHold(previous); }
    };

    ServerContext& ctx_;
    qint64 lengthNs_;
    Counting counting_;
    const ServerSlice** current_;
    const ServerSlice* outer_ = nullptr;
    LogHold hold_;
    GatheredClientSends gathered_;
    QElapsedTimer started_;
};

// The event loop turns inside a slice: what it gathered is written and its
// held lines go to their files, and both are written at once until this
// ends.
class SliceSuspended {
public:
    explicit SliceSuspended(ServerContext& ctx);
    ~SliceSuspended();
    SliceSuspended(const SliceSuspended&) = delete;
    SliceSuspended& operator=(const SliceSuspended&) = delete;

private:
    ServerContext& ctx_;
    int sendDepth_;
    int holds_;
};
