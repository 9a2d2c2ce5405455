#pragma once
// How a client's own frames reach the switcher: what the client protocol
// asks of the switcher family before it relays, parses or drops a frame.
#include <QByteArray>
#include <cstdint>

struct Model;
struct Ports;

enum class ClientFrames : uint8_t {
    Relayed,  // the switcher speaks the client protocol: frames go unchanged
    Parsed,   // the client decoders parse them into this family's commands
    None,     // nothing a client sends reaches the switcher
};

class ClientFrameRoute {
public:
    virtual ~ClientFrameRoute() = default;

    virtual ClientFrames clientFrames() const { return ClientFrames::None; }
    // True when frames meant for a Tolvex switcher alone are relayed too.
    virtual bool TakesTolvexOnlyFrames() const { return false; }
    // True when a client's slot configuration is kept (its port map is built
    // from it).
    virtual bool KeepsClientSlotConfiguration() const { return false; }
    // Relays a client's frame to the switcher unchanged when the switcher
    // speaks the client protocol; returns whether it was sent.
    virtual bool RelayClientFrame(Model&, Ports&, const QByteArray& /*message*/) { return false; }
};
