#pragma once
// A server context whose client links record what the client protocol does:
// bytes sent to each client, event lines, disconnects, messages fed to the
// switcher decoder and stored profile names.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <vector>

#include "clients/client_login.h"
#include "server/server_context.h"
#include "support/error_lines.h"
#include "support/recording_ports.h"
#include "support/test_support.h"

struct ClientFixture : ::testing::Test {
    using Sent = RecordingClientOut::Sent;
    using Event = RecordingEventLog::Line;

    TestContext t;
    ServerContext& ctx = t.ctx;
    // The protocol's ports: sends, event lines, disconnects, messages fed to
    // the switcher decoder and profile-name changes are recorded; the error
    // log and the family's commands (to the switcher link) are the server's.
    RecordingPorts rec{ctx.model, ctx.io};
    Ports& io = rec.io;
    std::vector<Sent>& sent = rec.clients.sent;
    std::vector<QByteArray>& sentToAll = rec.clients.sentToAll;
    std::vector<Event>& events = rec.log.ipEvents;
    std::vector<int>& disconnected = rec.clients.disconnected;
    std::vector<QByteArray>& switcherMessages = rec.family.decoded;
    QString& profileName = ctx.model.panels.QuorrelProfileName;
    std::vector<QString>& storedProfiles = rec.stateEvents.profiles;

    ClientFixture() {
        rec.switcher.next = &ctx.io.switcher;
        rec.family.forwardDecode = false;
        profileName = QStringLiteral("Studio A");
        ctx.model.settings.SwitcherType = 1301;
        ctx.BindFamily();
        ctx.model.SwitcherLinkFlags[0] = 1;
    }

    // Adds a connected client at the next slot and returns the slot.
    int addClient(int type = ctUnknown, bool admitted = false) {
        const int slot = static_cast<int>(ctx.model.ClientTable.size());
        ClientInfo c;
        c.InUse = true;
        c.PeerAddress = QStringLiteral("10.0.0.%1").arg(slot);
        c.ClientType = type;
        c.Admitted = admitted;
        ctx.model.ClientTable.push_back(c);
        ctx.model.ClientSlotCount = slot;
        ++ctx.model.ClientsConnected;
        return slot;
    }
    ClientInfo& client(int slot) { return ctx.model.ClientTable[static_cast<size_t>(slot)]; }

    // Everything sent to one client, in order, as one byte string.
    QByteArray sentTo(int slot) const {
        QByteArray all;
        for (const Sent& s : sent)
            if (s.slot == slot) all += s.bytes;
        return all;
    }
    std::vector<QString> eventTexts() const {
        std::vector<QString> out;
        for (const Event& e : events) out.push_back(e.text);
        return out;
    }
    // The error-log lines ("location | text"), each ended by a line feed.
    QByteArray errorLog() const {
        QByteArray all;
        for (const QString& line : ErrorLines(rec.log)) all += line.toLatin1() + '\n';
        return all;
    }
    // True when one error-log line holds both the location and the text.
    bool errorLogged(const QString& location, const QString& text) const { return HasErrorLine(rec.log, location, text); }
};
