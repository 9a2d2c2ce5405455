#pragma once
// Locked client sockets of a server nobody watches.
//
// A client dropped because a send could not get through keeps its socket
// open and its slot locked until the operator chooses "Close Locked
// Sockets" (server/connections.h). Headless (ServerContext::headless) nobody
// chooses it, and each such client would hold a descriptor for good while
// its peer stays connected: there, the locked socket is closed as that menu
// item closes it (event line "Client Disconnected - Locked", slot reusable)
// kLockedSocketCloseDelayMs after the slot was locked, unless it was freed
// before (its peer closed it, the menu ran). With a window nothing changes.
//
// The wait runs on the pacer (the context's clock) from the event loop.
struct ServerContext;

inline constexpr int kLockedSocketCloseDelayMs = 30000;

// Called when a client slot has just been locked.
void CloseLockedSocketLater(ServerContext& ctx, int slot);
