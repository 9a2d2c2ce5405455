#pragma once
// Demonstration mode: the server runs without a switcher and simulates one.
//
// StartDemoMode builds the simulated switcher once, at start-up, on the state
// tables that the configured family's set-up has just created: it sizes and
// labels the state picture by switcher type, fills the frame inventory (for a
// Tolvex switcher from DemoConfig.sav, else DemoSetup.ini, else a built-in
// one-frame system; for the other families from a built-in system of theirs),
// gives the clock, gain offsets and LVDS map starting values, and leaves
// nothing outstanding, so the first switcher tick of the poll cycle counts the
// state picture as complete. From then on the simulation lives in the Tolvex
// command builders and the client reader, which feed commands back into the
// Tolvex decoders (tolvex/demo_loopback.h).
//
// Everything here runs on the event-loop thread during start-up (or in the
// menu handler, for the save) and never turns the event loop.
#include <QString>
#include <QtGlobal>

struct ServerContext;
struct DeviceRecord;
struct StatePicture;

// Builds the simulated switcher. Called once by start-up after the family
// set-up, when DemoMode is on. Its failures are logged here ("Error Starting
// Demo Mode" / "File Error"): what earlier steps stored stays, and start-up
// goes on.
void StartDemoMode(ServerContext& ctx);

// Writes the simulated Tolvex system (frame 0 and consoles 0 to 255) to
// DemoConfig.sav in the program folder; the "Save Demo Configuration" menu
// item calls it. Defined with the file format in demo/demo_config_file.cpp.
void SaveDemoConfig(ServerContext& ctx);

// ---- Counts and codes of the simulated systems ----------------------------

// Inputs and outputs of a simulated system of the switcher type; -1 for a
// type that has no demonstration size (its counts stay as they are).
int DemoChannelCount(int switcherType);

inline constexpr quint8 DemoOnLine = 1;     // State: on line
inline constexpr quint8 DemoPresent = 21;   // Status of frames, cards and devices of a simulated system
inline constexpr qint16 DemoNone = 0x3FFF;  // no card, no channel

inline constexpr qint16 PortTypeStandard = 2910;
inline constexpr qint16 PortTypeConsole = 2960;  // a port that carries console modules
inline constexpr qint16 PortTypeSaldin = 2900;

inline constexpr qint16 DeviceTypeNone = 3999;
inline constexpr qint16 ModuleInput = 3601;
inline constexpr qint16 ModuleReturn = 3605;
inline constexpr qint16 ModuleControlRoom = 3610;
inline constexpr qint16 ModuleStudioMonitor = 3612;
inline constexpr qint16 ModuleRemoteControl = 3616;
inline constexpr qint16 ModuleConsoleControl = 3620;
inline constexpr qint16 ModuleTurret = 3650;

// ---- Shared with the demonstration set-up file ------------------------------

// A default label: prefix and the 1-based number in the given digits
// ("Inpt0001", "Location 001").
QString DemoLabel(const char* prefix, int number, int digits);

// The defaults of one address of a simulated system: on line and present,
// no device (3999), "Not Defined", every channel, ID, location, aux and
// mix-minus field none, display lists, template, 32-bit value, extra bytes
// and key count 0. The 16-bit supplemental type and the poll pacing are not
// touched.
void SetDemoDeviceDefaults(DeviceRecord& d);

// Creates the source and destination label and sort tables anew with the
// current counts, then writes the default labels, sort orders, zero links,
// local labels, opto and relay labels and sort orders, empty inhibit strings
// ("0" per input) and crosspoint records (off, plain, unity first gain) of
// every input and output, and copies the labels to the by-number tables.
// Callers set the counts and resize the tables first.
void WriteDemoChannelDefaults(StatePicture& s);

// Unity gains and no opto configuration for inputs firstInput and up, unity
// gains for outputs firstOutput and up. Inputs above 8192 have no opto
// configuration record and keep only their gains.
void WriteDemoChannelStartValues(StatePicture& s, int firstInput, int firstOutput);

// ---- The built-in systems ----------------------------------------------------
// Each fills the frame inventory of its family; none traps its failures.

// One frame of 21 slots: six 17-port console cards of 56 modules each (slots
// 0-5), analogue and digital I/O cards, and a 52-module console on slot 18.
void BuildTolvexDemoSystem(ServerContext& ctx);
// One frame with two console cards; one console of 24 modules on slot 0.
void BuildMerethDemoSystem(ServerContext& ctx);
// Entry points for the Brenfo and Saldin families: their simulated inventory
// comes with those families' own state set-up. Until then they leave the
// inventory as the family set-up made it; the sizes, labels, display lists
// and crosspoints of a Brenfo or Saldin demonstration are written by
// StartDemoMode itself.
void BuildBrenfoDemoSystem(ServerContext& ctx);
void BuildSaldinDemoSystem(ServerContext& ctx);
