#pragma once
// Console messages as both sides of the server speak them: the console
// channel on/off events (0xD6) and the show control (0xD7).
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>
#include <cstdint>

#include <functional>

struct ConsoleConfigRecord;
struct Model;
struct Ports;
class FrameReader;

// 0xD6 byte 2 of a message that lists channel events; any other value is a
// command that is only relayed.
inline constexpr int kChannelEventsOrigin = 64;
// A console number of this or more names no console.
inline constexpr int kNoConsoleFrom = 256;

// Show control sub-types (byte 2 of 0xD7).
enum ShowSubType : int {
    kShowSaveRequest = 0,
    kShowRestoreRequest = 1,
    kShowRestored = 2,
    kShowAlphas = 5,
    kShowSaveData = 10,
    kShowSaveData2 = 11,
    kShowRestoreData = 20,
    kShowRestoreData2 = 21,
    kShowRestoreAbort = 50,
};

// The event text of one channel event: "Channel " and channel + 1 in four
// digits, ", Console " and console + 1 in three digits only for a console
// below 256, then the state's text (" Off", " On", " Cue Off", " Cue On",
// " Cough Off", " Cough"; nothing for any other state).
QString ChannelEventText(int channel, int console, int state);

// Tells the events of a channel on/off message (n at byte 3, then five
// bytes per event from byte 4) one by one, in message order: to whoever
// follows them while QLT connections are open (StateEvents::
// ChannelOnOffChanged), then as its event text to logLine. A message cut
// short raises "Subscript out of range" after the events it holds. Returns
// n.
int TellChannelEvents(Model& model, Ports& io, const FrameReader& r,
                      const std::function<void(const QString&)>& logLine);

// A number + 1 with at least `digits` digits ("007", "1234").
QString OneBased(int number, int digits);

// The restore data of a saved show: save data of sub-type 10 becomes restore
// data of sub-type 20 and 11 becomes 21, with the checksum moved by the same
// 10 so that the message stays valid; any other message is returned as it
// is. The message is a whole frame (command byte to end byte) of at least
// three bytes.
QByteArray ShowRestoreData(QByteArray saved);

// ---- Console configuration records (0xDA) ----------------------------------

// What a field of a console record accepts from the switcher; anything else
// is reported and replaced (ConsoleFieldReplacement).
enum class ConsoleFieldRange : uint8_t {
    Any,
    UpTo255,         // operation options: 0 to 255, else 0
    LocationOrNone,  // 0 to 256 or 0x3FFF, else 0x3FFF
    ChannelOrNone,   // 0 to 8196 or 0x3FFF, else 0x3FFF
    ZeroOrNone,      // auxiliary words: 0 or 0x3FFF, else 0x3FFF
    Percent,         // dim value: 0 to 100, else 0
    SourceOption,    // 0 to 15 or 255, else 0
    ZeroOr255,       // auxiliary bytes: 0 or 255, else 0
};
bool ConsoleFieldAccepts(ConsoleFieldRange range, int value);
int ConsoleFieldReplacement(ConsoleFieldRange range);

// One field of a console record: where the record keeps it, what it accepts
// and the start of its error line ("Invalid mic - Console "; the console
// number + 1, " (", the value and ")" follow).
struct ConsoleWordField {
    qint16& (*at)(ConsoleConfigRecord&);
    ConsoleFieldRange accepts;
    const char* invalidText;
};
struct ConsoleByteField {
    quint8& (*at)(ConsoleConfigRecord&);
    ConsoleFieldRange accepts;
    const char* invalidText;
};

inline constexpr int kConsoleRecordWords = 30;
inline constexpr int kConsoleRecordByteFields = 5;
// The words of a record in the order they travel (OperationOptions,
// ConsoleWord, ConsoleLocation, Mic, Speakers, TBSource, TBBusLocation,
// CueSource, CueBus, CueSpeaker, HPSource, HPOut, HPBus, meters 1 to 8, the
// five timer controls, AuxInt1 to AuxInt4), then its byte fields (DimValue,
// SourceOption, AuxByte2 to AuxByte4), each travelling as a 14-bit value.
const std::array<ConsoleWordField, kConsoleRecordWords>& ConsoleRecordWords();
const std::array<ConsoleByteField, kConsoleRecordByteFields>& ConsoleRecordByteFields();
