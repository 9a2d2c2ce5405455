#pragma once
// Notices from clients (msgNotice, 0xA4) and a router-control client's
// module-upgrade data (msgModuleUpgrade, 0xA5).
//
// Notice: 0xA4, code (14-bit), n (14-bit), n values (14-bit), checksum,
// 0xFF; 2n + 7 bytes. The codes change how the server treats the client:
// its idle time-out (100 off, 110 on and the restore ends), the whole-state
// reload (120 on; 125 MCU restore, relayed to the switcher: first value 1
// on, 0 off), the module-upgrade hold (160 on, 170 off) and a pending
// device-ID request (200). The flags change before the length is tested, so
// a notice of the wrong length still takes effect (only its event line is
// missing); the restore change of notice 125 comes with its event line.
//
// Module upgrade: 0xA5, (3 bytes not read), sub-code (14-bit, HIGH seven
// bits first), data count D (28-bit), the data, checksum, 0xFF; 2D + 16
// bytes. Sub-code 120 puts the client into the whole-state reload; any other
// goes to a Tolvex or Mereth switcher unchanged, and the link watchdog then
// stops counting missed polls until the switcher answers one.
//
// While the hold lasts the reader decodes only these two messages, and only
// from router-control clients (client_reader.h). The hold belongs to the
// slot whose notice 160 began it: notice 170 or the switcher's
// upgrade-failed notice ends it, and so does the release of that slot
// (EndUpgradeHoldOfSlot). Nothing here turns the loop.
#include <QByteArray>
#include <cstdint>

struct Model;
struct Ports;

inline constexpr uint8_t msgModuleUpgrade = 0xA5;
// The sub-code of an upgrade message that only starts a restore.
inline constexpr int kUpgradeSubCodeRestore = 120;

// Failures: "KVT Check Sum Error" located "Notice Message", "Message Length
// Error" located "Notification Message"; runtime error "Error Reciving
// Notification" / "KVT Message Error".
void DecodeClientNotice(Model& model, Ports& io, const QByteArray& message, int slot);

// Failures: "KVT Check Sum Error" and "Length Error" located "Module
// Upgrade"; runtime error "Error Reciving Module Upgrade" / "KVT Message
// Error".
void DecodeClientModuleUpgrade(Model& model, Ports& io, const QByteArray& message, int slot);

// The slot is being released: when its notice began the module-upgrade hold
// that still lasts, the hold ends, with the event line "Module Upgrade Ended
// (Client Disconnected)" located by the client's address (read before the
// record is cleared).
void EndUpgradeHoldOfSlot(Model& model, Ports& io, int slot);
