#pragma once
// Console show files: the snapshots a console saves through the switcher,
// one file per show number, "Show" + (show number + 1, at least three
// digits) + ".shw" in the folder "Shows" of the program folder (show 0:
// Shows/Show001.shw, show 1233: Shows/Show1234.shw). The console number is
// not part of the name: a show number names one file whichever console
// saved it.
//
// A file holds exactly one show-control message of save data, byte for byte
// as the switcher sent it: command byte 0xD7 to end byte 0xFF, no header, no
// length field, nothing else.
//
// The name is built from the number alone, so a show number from a peer
// names a file inside the shows folder and nowhere else; numbers outside the
// 14-bit range name no file. Failures raise RuntimeError for the caller's
// trap.
#include <QByteArray>
#include <QString>

inline constexpr const char* kShowFolderName = "Shows";
inline constexpr int kLastShowNumber = 0x3FFF;  // show numbers travel as 14-bit values

// "Show001.shw" for show 0. A number outside 0 to 16383 raises 52 "Bad file
// name or number".
QString ShowFileName(int showNumber);
// Whether name is the file name of a show (exactly as ShowFileName builds it).
bool IsShowFileName(const QString& name);
// The shows folder in the program folder appFolder (ending in '/').
QString ShowFolder(const QString& appFolder);
// The file of a show in the program folder appFolder (ending in '/').
QString ShowFilePath(const QString& appFolder, int showNumber);

// Keeps message as the show's file: the shows folder is created when it is
// missing and the file is replaced whole in one step (a reader never sees a
// half-written file; a failed write leaves the old file as it was). Raises
// 75 "Path/File access error" when the folder cannot be made, and the write's
// own error (61, 70, 76, 75) when the file cannot be written.
void SaveShowFile(const QString& appFolder, int showNumber, const QByteArray& message);

// Reads the show's file into message and returns true; returns false, with
// message untouched, when the show has no file. A file that cannot be read
// raises 75 "Path/File access error"; one that does not hold one whole
// show-control message (0xD7 first, 0xFF last and nowhere else, no other
// byte with bit 7 set, a checksum that matches, the header through the show
// number present) raises 13 "Type mismatch", so that nothing damaged reaches
// the switcher.
bool ReadShowFile(const QString& appFolder, int showNumber, QByteArray& message);
