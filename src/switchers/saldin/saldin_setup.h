#pragma once
// The Saldin switcher's sizes and codes, the set-up of the state picture for
// it, and the inventory of its simulated system.
//
// A Saldin switcher routes 32 inputs to 32 outputs and has one controller
// card of 16 ports with two addresses each. It knows one information
// request, which asks for everything; its answers clear these bits of
// request word 1 (the family's whole word 0x7FC0): the port map
// (reqConfiguration), the crosspoint map, the source and destination names,
// the links (both codes), the inhibit map, the buttons and the salvos.
#include <QtGlobal>

#include "model/request_masks.h"

struct Model;

inline constexpr int kSaldinChannelCount = 32;     // inputs and outputs
inline constexpr int kSaldinTemplateCount = 32;    // button templates 0 to 31
inline constexpr int kSaldinRowCount = 32;         // rows 0 to 31 of a template
inline constexpr int kSaldinPortCount = 16;        // controller ports 0 to 15
inline constexpr int kSaldinAddressesPerPort = 2;  // addresses 0 and 1 of a port
inline constexpr int kSaldinPollRetryLimit = 15;
inline constexpr qint16 kSaldinFrameType = 1001;
inline constexpr qint16 kSaldinPortTypeXY = 2900;      // an X-Y controller port
inline constexpr qint16 kSaldinPortTypeSingle = 2910;  // a single-output controller port
inline constexpr qint16 kSaldinPortTypeNone = 0x3FFF;  // a port type not defined yet
inline constexpr qint16 kSaldinDefaultTemplate = 64;   // the template every output starts on

inline constexpr quint32 kSaldinRequestWord1 =
    RequestWordFor(1, {reqConfiguration, reqCrosspointMap, reqInputAlphas, reqOutputAlphas, reqInputLinks,
                       reqOutputLinks, reqInhibits, reqButtons, reqSalvos});
static_assert(kSaldinRequestWord1 == 0x7FC0);

// Sets the state picture up for a Saldin switcher: 32 inputs, outputs, optos
// and relays; the label, sort, link, inhibit and template tables created
// anew; every output fed from input 1 at unity gain (one entry) on template
// 64; both button tables 32 templates by 32 rows, row r selecting input r;
// frame 0 one frame of one 16-port card whose ports are not defined yet (two
// empty addresses each); no salvos; PollRetryLimit 15 (1500 in a beta
// build); request word 1 and its "All" word 0x7FC0. Words 2 to 5 and their
// "All" words are emptied: the switcher answers none of their codes, and
// codes left from another family's set-up would keep the state from ever
// counting as complete. The client's upload tables are sized too (template
// numbers per output). No trap: a failure goes to the caller.
void SetupSaldinState(Model& model);

// The inventory of the simulated Saldin system: port p addresses outputs 2p
// and 2p + 1, every port on line as a single-output controller port, ports
// 14 and 15 as X-Y controller ports.
void BuildSaldinDemoInventory(Model& model);
