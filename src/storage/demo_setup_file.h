#pragma once
// DemoSetup.ini: the description of a simulated Tolvex system that an
// operator writes by hand (the server only reads it).
//
//   [SYSTEM]            Inputs, Outputs (1 to 8196; 0 or less: 256),
//                       Frame Count (1 to 8), Console Count (0 to 256)
//   [SLOT f-s]          Type (card name), In Chan, Out Chan, Relay, Opto
//                       (1-based first channels; frames 1.., slots 1..21)
//   [CONSOLE c]         Size (modules, at least 8), Frame, Slot, Port
//                       (1-based place of the first module), Console#
//   [Module c-m]        Type (module name), ID (0: numbered in file order),
//                       Template
//
// Section and key names ignore letter case; a missing key reads as empty;
// numbers are the leading number of the text rounded half to even, and one
// outside 16 bits makes the whole file fail. The system is built aside and
// replaces the state picture's counts, default labels and frame inventory
// only when the whole file has been read.
#include <QString>
#include <QtGlobal>

struct Model;
class ErrorSink;

inline constexpr const char* kDemoSetupFileName = "DemoSetup.ini";

// The program folder's DemoSetup.ini.
QString DemoSetupPath(const Model& model);

// Card and module names of the file (letter case ignored), with what they
// give: card type and port count; device type and key count. Unknown
// names, and empty text, give 0x3FFF with 0 ports or keys.
struct DemoCardType {
    qint16 cardType;
    quint8 portCount;
};
DemoCardType DemoCardTypeForName(const QString& name);
struct DemoModuleType {
    qint16 deviceType;
    quint8 keyCount;
};
DemoModuleType DemoModuleTypeForName(const QString& name);

// Reads DemoSetup.ini and, when the whole file has been read, sets the
// counts, the default labels, link, inhibit and crosspoint tables, FrameCount
// and the frames it describes, and returns true. Any failure (a number
// beyond 16 bits, a console placed in a frame the file does not have, a
// file that cannot be read) is logged as "Error Reading Demo ini" / "File
// Error" and gives false with the state picture untouched. A missing file
// gives false without a line (the caller looks for it first).
bool LoadDemoSetup(Model& model, ErrorSink& log);
