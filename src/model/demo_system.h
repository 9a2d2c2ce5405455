#pragma once
// The simulated switcher of the demonstration mode, as far as it is the same
// for every family: the codes of its inventory, its default labels and
// starting values, written into the state picture. The family-specific
// built-in systems come from the families (FamilyDemo::BuildDemoSystem);
// the demonstration files (storage/demo_config_file.h,
// storage/demo_setup_file.h) describe a Tolvex system in these terms.
#include <QString>
#include <QtGlobal>

struct DeviceRecord;
struct StatePicture;

inline constexpr quint8 kDemoOnLine = 1;     // State: on line
inline constexpr quint8 kDemoPresent = 21;   // Status of frames, cards and devices of a simulated system
inline constexpr qint16 kDemoNone = 0x3FFF;  // no card, no channel

inline constexpr qint16 kPortTypeStandard = 2910;
inline constexpr qint16 kPortTypeConsole = 2960;  // a port that carries console modules
inline constexpr qint16 kPortTypeSaldin = 2900;

inline constexpr qint16 kDeviceTypeNone = 3999;
inline constexpr qint16 kModuleInput = 3601;
inline constexpr qint16 kModuleReturn = 3605;
inline constexpr qint16 kModuleControlRoom = 3610;
inline constexpr qint16 kModuleStudioMonitor = 3612;
inline constexpr qint16 kModuleRemoteControl = 3616;
inline constexpr qint16 kModuleConsoleControl = 3620;
inline constexpr qint16 kModuleTurret = 3650;

// Layout of a system's channels: the first channel of a card is
// 544 x frame + 32 x slot; the console number of a card is 20 x frame + slot.
inline constexpr int kChannelsPerSlot = 32;
inline constexpr int kChannelsPerFrame = 544;
inline constexpr int kConsoleSlotsPerFrame = 20;

// A default label: prefix and the 1-based number in the given digits
// ("Inpt0001", "Location 001").
QString DemoLabel(const char* prefix, int number, int digits);
// Sets label to DemoLabel(prefix, number, digits); a label that already reads
// so is kept as it is (no new text is made).
void WriteDemoLabel(QString& label, const char* prefix, int number, int digits);

// The defaults of one address of a simulated system: on line and present,
// no device (3999), "Not Defined", every channel, ID, location, aux and
// mix-minus field none, display lists, template, 32-bit value, extra bytes
// and key count 0. The 16-bit supplemental type and the poll pacing are not
// touched.
void SetDemoDeviceDefaults(DeviceRecord& d);

// Brings the source and destination label and sort tables to the current
// counts, then writes the default labels, sort orders, zero links,
// local labels, opto and relay labels and sort orders, empty inhibit strings
// ("0" per input) and crosspoint records (off, plain, unity first gain) of
// every input and output, and copies the labels to the by-number tables.
// Callers set the counts and resize the tables first.
void WriteDemoChannelDefaults(StatePicture& s);

// Unity gains and no opto configuration for inputs firstInput and up, unity
// gains for outputs firstOutput and up. Inputs above 8192 have no opto
// configuration record and keep only their gains.
void WriteDemoChannelStartValues(StatePicture& s, int firstInput, int firstOutput);

// Every source and destination display list named and filled with one empty
// item per eight channels.
void WriteDemoDisplayLists(StatePicture& s);

// The frame the server is attached to covers every output of the simulated
// system (first output 0, OutputCount outputs), as the Brenfo and Saldin
// set-ups describe theirs: the inhibit map is served for all of them. No
// simulated switcher reports a frame description that would say so. A table
// without the local frame is left alone.
void DescribeDemoLocalFrame(StatePicture& s);
