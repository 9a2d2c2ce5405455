#pragma once
// What the client protocol calls in its neighbouring modules, gathered in one
// place and held in the server context (ServerContext::clientLinks).
//
// The defaults call the real services: the send operations, the event-line
// writer, the connection layer's socket state and close-and-release, the
// switcher-side decoder (which the demonstration loop-back feeds), and the
// multi-panel profile name with its file. Tests replace single members with
// recording doubles, so the protocol logic is tested on byte strings without
// sockets.
#include <QByteArray>
#include <QString>
#include <functional>

struct ServerContext;

struct ClientLinks {
    ClientLinks();

    // Writes one message to the client of a slot (SendToClient). The slot may
    // have been released when it returns.
    std::function<void(ServerContext&, const QByteArray& message, int slot)> sendToClient;
    // Writes one message to every admitted client not reloading the whole
    // state (SendToAllClients).
    std::function<void(ServerContext&, const QByteArray& message)> sendToAllClients;
    // One client event line located by an address (LogIPMessage).
    std::function<void(ServerContext&, const QString& text, const QString& address)> eventLine;
    // True while the client socket of a slot is connected.
    std::function<bool(ServerContext&, int slot)> clientConnected;
    // Closes the client socket of a slot and releases the slot
    // (ReleaseClientSlot). Nothing may touch the record afterwards.
    std::function<void(ServerContext&, int slot)> disconnectClient;
    // Decodes SwitcherRxBuffer as one switcher message (DecodeTolvexMessage);
    // the demonstration mode feeds client commands through it.
    std::function<void(ServerContext&)> decodeSwitcherMessage;
    // The multi-panel profile name (QuorrelProfileName).
    std::function<QString(ServerContext&)> profileName;
    // Stores a new profile name and rewrites the profile file
    // (QuorrelProfileName, then SaveQuorrelData).
    std::function<void(ServerContext&, const QString& name)> storeProfileName;

    // --- Message loop (used by the information-request engine) ---
    // Gives the event loop one turn (QCoreApplication::processEvents).
    // Anything may run meanwhile, also the release or reuse of any slot.
    std::function<void(ServerContext&)> turnLoop;
};
