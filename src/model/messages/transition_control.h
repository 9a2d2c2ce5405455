#pragma once
// The transition control message (0xD2) as the switcher link and the client
// link both carry it: the crosspoint transition settings of each output,
// kept in StatePicture::TransitionTable.
//
// Two forms, told apart by byte 1:
//   table (10):  0xD2, 10, n (14-bit), first output (14-bit), record size s,
//                then n records of s bytes: ControlByte, TransitionType,
//                FadeInTime, FadeOutTime and s - 4 further bytes; checksum,
//                0xFF. 9 + n * s bytes.
//   changes (0): 0xD2, 0, n (14-bit), then n change records; checksum,
//                0xFF. 6 bytes plus 6 per record, 8 for a record of kind 255.
// A change record is laid out as its length counts it: the kind byte, the
// output (14-bit), for kind 255 a further 14-bit word, the value byte, and
// two bytes that are not read. The kind names the field the value replaces
// (TransitionKind below); any other kind changes nothing.
#include <QtGlobal>

class FrameReader;
struct Model;

inline constexpr int kTransitionTableForm = 10;
inline constexpr int kTransitionChangesForm = 0;
// Record size of the tables the server builds.
inline constexpr int kTransitionRecordSize = 4;

enum TransitionKind : int {
    tkControlByte = 0,
    tkTransitionType = 10,
    tkFadeInTime = 15,
    tkFadeOutTime = 16,
    tkWithWord = 255,  // carries a further word, changes nothing
};

// Applies the n change records that start at byte 4 of data (the message
// without its checksum and end byte) to TransitionTable, in message order,
// each as soon as it is read, and returns the length the whole message
// should have. A record whose kind names a field and whose output lies
// beyond the table, or a record that runs past data, raises "Subscript out
// of range"; the records before it stay applied.
qint64 ApplyTransitionChanges(Model& model, const FrameReader& data, int n);
