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
#include "support/test_support.h"

struct ClientFixture : ::testing::Test {
    struct Sent {
        int slot;
        QByteArray bytes;
    };
    struct Event {
        QString text;
        QString address;
    };

    TestContext t;
    ServerContext& ctx = t.ctx;
    std::vector<Sent> sent;
    std::vector<QByteArray> sentToAll;
    std::vector<Event> events;
    std::vector<int> disconnected;
    std::vector<QByteArray> switcherMessages;
    QString profileName = QStringLiteral("Studio A");
    std::vector<QString> storedProfiles;

    ClientFixture() {
        ClientLinks& l = ctx.clientLinks;
        l.sendToClient = [this](ServerContext&, const QByteArray& m, int slot) { sent.push_back({slot, m}); };
        l.sendToAllClients = [this](ServerContext&, const QByteArray& m) { sentToAll.push_back(m); };
        l.eventLine = [this](ServerContext&, const QString& text, const QString& address) {
            events.push_back({text, address});
        };
        l.clientConnected = [](ServerContext& c, int slot) {
            return c.ClientTable[static_cast<size_t>(slot)].InUse;
        };
        l.disconnectClient = [this](ServerContext& c, int slot) {
            disconnected.push_back(slot);
            c.ClientTable[static_cast<size_t>(slot)] = ClientInfo{};  // what a release leaves
        };
        l.decodeSwitcherMessage = [this](ServerContext& c) { switcherMessages.push_back(c.SwitcherRxBuffer); };
        l.profileName = [this](ServerContext&) { return profileName; };
        l.storeProfileName = [this](ServerContext&, const QString& name) {
            profileName = name;
            storedProfiles.push_back(name);
        };
        ctx.settings.SwitcherType = 1301;
        ctx.SwitcherLinkFlags[0] = 1;
    }

    // Adds a connected client at the next slot and returns the slot.
    int addClient(int type = ctUnknown, bool admitted = false) {
        const int slot = static_cast<int>(ctx.ClientTable.size());
        ClientInfo c;
        c.InUse = true;
        c.PeerAddress = QStringLiteral("10.0.0.%1").arg(slot);
        c.ClientType = type;
        c.Admitted = admitted;
        ctx.ClientTable.push_back(c);
        ctx.ClientSlotCount = slot;
        ++ctx.ClientsConnected;
        return slot;
    }
    ClientInfo& client(int slot) { return ctx.ClientTable[static_cast<size_t>(slot)]; }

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
    // The error log's entry lines, without the header the log starts with.
    QByteArray errorLog() const { return logEntries(readFile(t.path(QStringLiteral("Errorlog.txt")))); }
    // True when one error-log line holds both the location and the text.
    bool errorLogged(const QString& location, const QString& text) const {
        for (const QByteArray& line : errorLog().split('\n'))
            if (line.contains(location.toLatin1()) && line.contains(text.toLatin1())) return true;
        return false;
    }
};
