#pragma once
// The client protocol over a model and recording ports (support/protocol_fixture.h):
// bytes sent to each client, event lines, error lines, disconnects, the
// family's commands and the frames they put on the switcher link, messages
// fed to the switcher decoder and stored profile names. Nothing leaves the
// process; the program folder is a fresh temporary folder.
//
// A test of the server's wiring runs the protocol on a server context
// instead (ClientFixture(&ctx)): on its model, with its ports behind the
// recording ones, so error lines also reach its logs and lamp restarts its
// lamp timers.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <vector>

#include "clients/client_login.h"
#include "server/server_context.h"
#include "support/error_lines.h"
#include "support/protocol_fixture.h"
#include "support/recording_ports.h"
#include "support/test_support.h"

struct ClientFixture : ::testing::Test {
    using Sent = RecordingClientOut::Sent;
    using Event = RecordingEventLog::Line;

    ClientFixture() : ClientFixture(nullptr) {}
    explicit ClientFixture(ServerContext* server) : server(server) {
        rec.family.forwardDecode = false;
        profileName = QStringLiteral("Studio A");
        model.settings.SwitcherType = swTolvex;
        bindFamily();
        model.SwitcherLinkFlags[0] = 1;
    }

    // The server context the protocol runs on; null: none.
    ServerContext* server;
    // The model, and the switcher family of the configured type from the
    // family registry, whose frames are recorded (unused on a server context).
    ProtocolFixture base;
    Model& model = server ? server->model : base.model;
    // The protocol's ports: the family's commands and the messages fed to the
    // switcher decoder are recorded, and the commands go on to the family,
    // whose frames reach rec.switcher.
    RecordingPorts rec{model, server ? server->io : base.io};
    Ports& io = rec.io;
    std::vector<Sent>& sent = rec.clients.sent;
    std::vector<QByteArray>& sentToAll = rec.clients.sentToAll;
    std::vector<Event>& events = rec.log.ipEvents;
    std::vector<int>& disconnected = rec.clients.disconnected;
    std::vector<QByteArray>& switcherMessages = rec.family.decoded;
    QString& profileName = model.panels.QuorrelProfileName;
    std::vector<QString>& storedProfiles = rec.stateEvents.profiles;

    // Binds the family of the configured switcher type (after a test changed
    // SwitcherType), as the server does when the setting changes.
    void bindFamily() {
        if (server)
            server->BindFamily();
        else
            base.families.Bind(base.io, model.settings.SwitcherType);
    }
    // A file of the program folder.
    QString path(const QString& name) const { return model.AppFolder + name; }

    // Adds a connected client at the next slot and returns the slot.
    int addClient(int type = ctUnknown, bool admitted = false) {
        const int slot = static_cast<int>(model.ClientTable.size());
        ClientInfo c;
        c.InUse = true;
        c.PeerAddress = QStringLiteral("10.0.0.%1").arg(slot);
        c.ClientType = type;
        c.Admitted = admitted;
        model.ClientTable.push_back(c);
        model.ClientSlotCount = slot;
        ++model.ClientsConnected;
        return slot;
    }
    ClientInfo& client(int slot) { return model.ClientTable[static_cast<size_t>(slot)]; }

    // Everything sent to one client, in order, as one byte string.
    QByteArray sentTo(int slot) const {
        QByteArray all;
        for (const Sent& s : sent)
            if (s.slot == slot) all += s.bytes;
        return all;
    }
    // Everything sent to the switcher, in order, as one byte string (what a
    // serial link would carry).
    QByteArray switcherBytes() const {
        QByteArray all;
        for (const QByteArray& m : rec.switcher.written) all += m;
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
    bool errorLogged(const QString& location, const QString& text) const {
        return HasErrorLine(rec.log, location, text);
    }
};
