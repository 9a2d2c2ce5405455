#pragma once
// DemoConfig.sav: the saved inventory of a simulated Tolvex system, so that
// changes made while a demonstration runs (clients' configuration messages
// reach the Tolvex decoders) survive a restart.
//
// The file is a flat sequence of little-endian values without padding,
// lengths or text; every value is 16-bit signed except one 32-bit value per
// device, and byte fields are written as 16-bit values 0 to 255:
//
//   1301, 1, frame count F (the saver writes 1: frame 0 only)
//   per frame:   SlotCount S
//   per slot:    CardType, State, Status, FirstInput, FirstOutput, FirstOpto,
//                FirstRelay, PortCount P
//   per port:    PortType, State, AddressCount A
//   per address: DeviceType, Input, Output, Opto, Relay, InputDisplayList,
//                OutputDisplayList, Template, SupplementalType,
//                DeviceLocation, Console, DeviceId1, DeviceId2, Aux1..Aux8,
//                SupplementalInput, SupplementalValue (32-bit),
//                MixMinusOnLine, MixMinusOffline, ExtraByte1, ExtraByte2,
//                KeyCount                                       (58 bytes)
//   30, 5 (16-bit and byte fields of a console record)
//   per console 0..255: ConsoleWord, OperationOptions, ConsoleLocation, Mic,
//                Speakers, TBSource, TBBusLocation, CueSource, CueBus,
//                CueSpeaker, HPSource, HPOut, HPBus, Meters 1..8, TimerStart,
//                TimerStop, TimerHold, TimerReset, TimerExtStart,
//                AuxInt1..AuxInt4, DimValue, SourceOption, AuxByte2..AuxByte4
//
// Labels, counts, crosspoints and gains are not in the file; they come from
// the demonstration start. SaveDemoConfig writes the file (the "Save Demo
// Configuration" menu item); LoadDemoConfig reads it.
#include <QByteArray>
#include <QString>

struct Model;
class ErrorSink;

inline constexpr const char* kDemoConfigFileName = "DemoConfig.sav";
inline constexpr int kDemoConfigFileId = 1301;  // first value of every file
inline constexpr int kDemoConfigVersion = 1;    // second value; not read back
inline constexpr int kDemoConfigConsoleWords = 30;
inline constexpr int kDemoConfigConsoleBytes = 5;
inline constexpr int kDemoConfigConsoles = 256;  // consoles 0 to 255 are saved

// The program folder's DemoConfig.sav.
QString DemoConfigPath(const Model& model);

// The file's bytes for frame 0 and consoles 0 to 255 as they stand. The
// loops follow the counts in the frame table, each read once; a count beyond
// its table (more than 21 slots, 32 ports, or the port's address records)
// raises "Subscript out of range".
QByteArray BuildDemoConfigBytes(const Model& model);

// Reads DemoConfig.sav into the frame inventory, FrameCount and console
// records 0 to 255. True when the whole file was read and stored. False with
// nothing changed when the file is missing, is not a demonstration
// configuration (first value not 1301), or is damaged: a count beyond the
// frame table (frame count outside 1 to 12, more than 21 slots, 32 ports, or
// more addresses than the port has records), console record counts other
// than 30 and 5, a byte field outside 0 to 255, or a file that ends before
// its layout does. A damaged file is reported as "Error Saving Demo
// Configuration" / "File Error". The file is parsed whole into a copy
// before anything is stored, and nothing is allocated from its counts.
bool LoadDemoConfig(Model& model, ErrorSink& log);

// Writes the simulated Tolvex system (frame 0 and consoles 0 to 255) to
// DemoConfig.sav in the program folder, replacing the file in one step.
// Failure: "Error Saving Demo Configuration" / "File Error".
void SaveDemoConfig(const Model& model, ErrorSink& log);
