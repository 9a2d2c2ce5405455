#pragma once
// The state picture of a Brenfo switcher: a fixed router of 256 sources,
// 256 destinations, 256 optos and 256 relays, with up to 16 frames and one
// controller.
//
// Its hardware is shown to clients as frame 0 of FrameTable: slots 0 to 15
// stand for the system's 16 frames (8 ports of two devices each), slots 16
// to 19 for input modules, slot 20 for the controller (6 ports of four
// devices). The set-up gives them their counts; the version, active-device
// and activity messages fill in names, types, states and status codes.
#include <QtGlobal>

struct Model;

inline constexpr int kBrenfoChannelCount = 256;
inline constexpr int kBrenfoPollRetryLimit = 40;
// The request codes a Brenfo switcher answers (2, 3, 4, 7 to 14, 16, 17).
inline constexpr quint32 kBrenfoRequestWord1 = 0x00037F9C;

inline constexpr int kBrenfoTemplateCount = 64;      // button templates 0 to 63
inline constexpr int kBrenfoTemplateRowCount = 64;   // rows 0 to 63 of a template
inline constexpr qint16 kBrenfoTemplateNumber = 64;  // every output's template at set-up

inline constexpr int kBrenfoFrames = 16;  // slots 0 to 15
inline constexpr int kBrenfoFramePorts = 8;
inline constexpr int kBrenfoFramePortDevices = 2;
inline constexpr int kBrenfoFirstInputSlot = 16;  // slots 16 to 19
inline constexpr int kBrenfoLastInputSlot = 19;
inline constexpr int kBrenfoControllerSlot = 20;
inline constexpr int kBrenfoControllerPorts = 6;
inline constexpr int kBrenfoControllerPortDevices = 4;

// Type codes of the inventory (keys of the device and card type texts).
inline constexpr qint16 kBrenfoFrameType = 1201;  // the family's single-frame system
inline constexpr qint16 kBrenfoControllerCard = 2001;
inline constexpr qint16 kBrenfoControllerPortType = 2900;  // XY-controller port
inline constexpr qint16 kBrenfoInputModuleCard = 4999;     // input module of unspecified type
inline constexpr qint16 kBrenfoFramePortType = 5999;       // DSP module of unspecified type
inline constexpr qint16 kBrenfoVMQFrameCard = 5110;        // a frame whose name begins "VMQ"
inline constexpr qint16 kBrenfoOtherFrameCard = 5120;

// Status codes are held as this plus the code (20 inactive, 21 active).
inline constexpr int kBrenfoStatusBase = 20;

// Sets up the state picture for a Brenfo switcher (start-up, or a change of
// switcher type): the four counts 256; the names, display orders, links,
// inhibits, template numbers (64) and crosspoint records (one source, unity
// gain) made anew, the other per-channel tables sized; PollRetryLimit 40
// (a hundred times that in a beta build); request word 1 and its "All" word
// 0x37F9C, the other words empty (a switcher of this family never answers
// their codes, and codes left from an earlier set-up would keep the state
// from ever completing); both button tables 64 x 64 with row r selecting
// input r; the inventory's counts, frame 0 the local frame with outputs 0 to
// 255; no salvos. The salvo names, the names by
// number and the relay and opto records are kept. No trap: a failure goes
// to the caller's.
void SetupBrenfoState(Model& model);

// The built-in system of a Brenfo demonstration, in frame 0: the 16 frames
// on line with every device present, the controller's ports on line.
void BuildBrenfoDemoInventory(Model& model);
