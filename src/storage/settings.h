#pragma once
// The settings file tcpserve.ini (section "CONFIGURATION"): reading it into
// the settings values (model/settings.h) and writing them back. What the
// load says of the file's lines: storage/settings_line_notes.h; the
// passwords and their stored forms: storage/settings_passwords.h.
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "model/settings.h"
#include "model/settings_rows.h"

struct Model;
class ErrorSink;
class FileWriteWatch;
class SwitcherTypeTable;

// What reading the settings file found beside the values.
struct LoadedSettings {
    bool complete = true;       // every value (and the file) could be read
    int typeRead = swTolvex;    // the switcher type as read, before an unsupported one is replaced
    bool typeReplaced = false;  // a type no longer supported became the one that stands in for it
    // One text per value of the file that the load replaced (by its read
    // rule, or by the default of a value that could not be read) or kept
    // though the server cannot use it, naming the key, the value read and
    // the value used, in file-layout order:
    //   TCP/IP Port: "abc" read, "1250" used
    //   Switcher IP Port: "99999" read and used, not a valid value
    // or what the server makes of a value it keeps:
    //   Maximum Log File Size: "-5" read, a negative size: no size limit
    // or a key the file lacks where the server then runs otherwise than
    // without a file:
    //   Switcher Type: not in the file: "Brenfo" used, as for a type the server does not know (a missing file
    //   gives "Tolvex")
    // then one per section and key the server does not know (named without
    // its value), and one per line of the section that is not "key=value",
    // named by its line number alone (its text may be a secret typed on the
    // wrong line):
    //   Switcher IP Adress: not a key of the server: kept in the file, not used
    //   line 36: not a "key=value" line: kept in the file, not used
    // then one per key of the server given on more than one line (by line
    // numbers, never a value):
    //   KVT Password: on lines 35 and 52: line 35 is used, line 52 is dropped at the next save
    // Passwords and names that act as passwords are never named. A type
    // no longer supported is told by typeReplaced instead. Texts of the file
    // are shown cut to a readable length, control characters escaped; past
    // a few lines, the lines the server does not know are counted:
    //   and 99995 more sections, keys or lines the server does not know: kept in the file, not used
    QStringList valueNotes;
    // One text per value of the server that holds a NUL (what the file
    // cannot hold), by line number and key, never its text:
    //   line 5: the value of Title holds a NUL byte (the file is damaged there): the text before it is used, and
    //   written at the next save
    QStringList nulValues;
    // Whether the file was there; when it was there but could not be read,
    // the system's reason ("Permission denied"). A file missing or
    // unreadable leaves every setting at its default.
    bool fileFound = false;
    QString unreadableReason;
};

// The entries of the settings file in the order they are written: the 44
// classic ones, then the server's own, with the rows the protocols
// contribute (model/settings_rows.h) placed after their anchors. The rows
// are fixed for a process: the server makes one layout from its registries
// and hands it to every read and write of the file.
class SettingsFileLayout {
public:
    // types: the switcher types' texts ("Switcher Type"), kept by
    // reference; rows: the protocols' rows in the order the server serves
    // the protocols.
    SettingsFileLayout(const SwitcherTypeTable& types, const std::vector<SettingsRow>& rows);
    ~SettingsFileLayout();
    SettingsFileLayout(const SettingsFileLayout&) = delete;
    SettingsFileLayout& operator=(const SettingsFileLayout&) = delete;

    const SwitcherTypeTable& types() const { return types_; }
    // One entry's reading and writing (storage's own).
    struct Entry;
    const std::vector<Entry>& entries() const { return *entries_; }

private:
    const SwitcherTypeTable& types_;
    std::unique_ptr<const std::vector<Entry>> entries_;
};

// Reads tcpserve.ini from the program folder into model.settings, entry by
// entry of the layout, and derives the switcher type code, the "Switcher
// Type" value read by the layout's table of types (model/switcher_types.h).
// A value that cannot be read takes that setting's default with an
// error-log line (written once the file's own error-log switch is known)
// and the rest is still read. A type no longer
// supported is replaced by the one its row names. The window is the
// caller's to bring up to date.
//
// baseline (when given) keeps what the file held and what the server made of
// it, for the saves that follow.
struct SettingsFileBaseline;
LoadedSettings LoadSettings(Model& model, ErrorSink& log, const SettingsFileLayout& layout,
                            SettingsFileBaseline* baseline = nullptr);
// Writes every setting back to tcpserve.ini (owner-only permissions,
// replaced in one step; sections and keys of others are kept), the switcher
// type as its row names it. A value the file cannot hold keeps the text
// stored before, with an error-log line. Returns true when everything was
// written.
// watch (when given) is told whether the file could be written
// (storage/file_write_watch.h).
//
// With a baseline (of the load, kept up by every save since), a key the
// operator changed in the file while the server ran, and the server did not
// change itself, keeps the operator's value, written once: where the key is
// on several lines now, the newest of them (a line added or changed, the
// last such; where lines were only removed, the first left), so that a line
// appended (`echo 'Title=Studio B' >> tcpserve.ini`) takes effect;
// baseline.kept then names those keys (in layout order), for the caller to
// tell. A key the operator removed from the file is written back with the
// server's value, and baseline.writtenBack names it (the file removed
// whole: baseline.writtenAnew).
//
// A file that other users could read or write loses their access (it holds
// the passwords); saved (when given) says so, for the caller to tell once.
struct SettingsSaved;
bool SaveSettings(const Model& model, ErrorSink& log, const SettingsFileLayout& layout, FileWriteWatch* watch = nullptr,
                  SettingsFileBaseline* baseline = nullptr, SettingsSaved* saved = nullptr);
// What a save did beside the values.
struct SettingsSaved {
    // The file was written (a value it could not hold keeps its earlier
    // text, with an error-log line).
    bool fileWritten = false;
    // Other users' access withdrawn, or empty:
    //   open to other users (mode 0644) until this save: now 0640, for its owner and group only (it holds the
    //   passwords)
    QString accessNote;
};

// What the settings file held for each key of the layout when the server
// read it (or last wrote the key itself), and the text the server would
// have written for it then: a key whose lines in the file differ from the
// first is one the operator changed; one whose written text differs from
// the second, one the server changed.
struct SettingsFileBaseline {
    bool known = false;      // set by a load
    bool fileFound = false;  // the file was there (read or written)
    // key: the values of its lines in the file (a key not in the file is
    // absent)
    std::map<QString, QStringList> inFile;
    std::map<QString, QString> held;  // key: the server's text for it
    QStringList kept;                 // the keys the last save kept as the operator changed them
    QStringList writtenBack;          // the keys the last save wrote after the operator removed them
    bool writtenAnew = false;         // the last save wrote the file whole after it was removed
};

// The settings file's name in the program folder and its section.
inline constexpr const char* kSettingsFileName = "tcpserve.ini";
inline constexpr const char* kSettingsSection = "CONFIGURATION";
// Key of DefaultProfileName in the settings file.
inline constexpr const char* kDefaultProfileNameKey = "Default Profile Name";
// Key of MaxArchiveSize (KB) in the settings file.
inline constexpr const char* kMaxArchiveSizeKey = "Maximum Archive Size";
