#pragma once
// What the Brenfo and Saldin stand-ins share (families/brenfo.h,
// families/saldin.h): the family set-up of counts and request words, the
// cutting and dropping of one unit of switcher bytes, and the one
// "not supported yet" line of the senders. Not for use outside this folder.
#include <QString>
#include <QtGlobal>

struct Model;
struct Ports;

// A switcher buffer holding more than this without a complete message is
// emptied: nothing would ever take it apart.
inline constexpr qsizetype kFamilyBufferLimit = 350000;

// Counts (inputs = outputs = channels; no optos or relays), tables sized to
// them, PollRetryLimit (times 100 in a beta build), request word 1 and its
// "All" word = word1; request words 2 to 5 and their "All" words emptied.
void SetupFamilyState(Model& model, int channels, int pollRetryLimit, quint32 word1);

// Takes one unit off the front of SwitcherRxBuffer and drops it with an
// error-log line located at "<family> Switcher": a run of data bytes before
// the next command byte, a single byte (0xF1 to 0xF5, 0xFF), or a whole
// message up to its end byte. An incomplete message stays (unless the buffer
// has outgrown kFamilyBufferLimit, when it is emptied with a line).
void DropFamilyUnit(Model& model, Ports& io, const QString& family);

// Writes the family's "not supported yet" line the first time any of its
// senders is called (logged tells whether it was written already).
void NoteFamilyNotSupported(Ports& io, bool& logged, const QString& family, const char* sender);
