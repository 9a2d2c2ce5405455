#pragma once
// The take requests of soft panels (the xpt0000n.wcf files, read at every
// tick of the poll cycle while soft-panel support is on).
struct Model;
struct Ports;
struct ServerContext;

// Carries out one take request (storage/soft_panel_files.h): a request that
// names the input one past the last turns the output off on a family that
// takes that (Tolvex, Mereth); otherwise the take goes to the configured
// family. The event line ("Take - In:001-->Out:002", "Turn Off -->Out:002")
// has the address "Soft Panel". A request refused while it is read sends
// nothing. Failure: "Error Sending SoftPanel Take" / "Switcher Command Error".
void ReadSoftPanelTake(Model& model, Ports& io);
void ReadSoftPanelTake(ServerContext& ctx);
