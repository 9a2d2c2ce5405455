#pragma once
// A row of the settings file (tcpserve.ini) that a protocol contributes: its
// key, the setting it reads and writes, how the text is read, and the key it
// follows in the file. A console protocol lists the rows of its port
// (ConsolePortInfo::settingsRows); the server hands every protocol's rows to
// the settings file (storage/settings.h), which places each after its anchor.
#include <QString>
#include <QtGlobal>
#include <cstdint>

#include "model/settings.h"

// The three ways a "Yes"/"No" text becomes a flag.
enum class FlagRule : uint8_t {
    OnUnlessNo,   // on unless the value is exactly "No"
    OnlyWhenYes,  // on only when the value is exactly "Yes"
    YesAnyCase,   // on when the value is "yes" in any letter case
};

struct SettingsRow {
    enum class Kind : uint8_t {
        // A port's listening flag: written "Yes" or "No" and never read; once
        // the file is read it is on when its port number is 1 or more.
        Enable,
        // A console port number; a negative value reads as 1200. Without a
        // file (or when the value cannot be read) the number stays.
        Port,
        // A "Yes"/"No" flag read by its rule; without a file it takes
        // missingFileValue.
        Flag,
        // A text as written; without a file it is empty.
        Text,
        // A list of dotted-quad addresses (an allow list), kept as written
        // like Text; an entry that is not an address is told when the file
        // is read.
        AddressList,
    };

    const char* key = "";
    // The key the row follows in the file (its anchor): a key of the
    // settings file's own or of another row. Rows with the same anchor keep
    // the order they are handed in; null, or a key nothing has: at the end,
    // after the server's own keys.
    const char* after = nullptr;
    Kind kind = Kind::Text;
    bool Settings::*flag = nullptr;         // Enable, Flag
    qint32 Settings::*port = nullptr;       // Port; for Enable the port it follows
    QString Settings::*text = nullptr;      // Text, AddressList
    FlagRule rule = FlagRule::OnlyWhenYes;  // Flag
    bool missingFileValue = false;          // Flag

    static constexpr SettingsRow Enable(const char* key, const char* after, bool Settings::*flag,
                                        qint32 Settings::*port) {
        return {.key = key, .after = after, .kind = Kind::Enable, .flag = flag, .port = port};
    }
    static constexpr SettingsRow Port(const char* key, const char* after, qint32 Settings::*port) {
        return {.key = key, .after = after, .kind = Kind::Port, .port = port};
    }
    static constexpr SettingsRow Flag(const char* key, const char* after, bool Settings::*flag, FlagRule rule,
                                      bool missingFileValue) {
        // clang-format off
        return {.key = key, .after = after, .kind = Kind::Flag, .flag = flag, .rule = rule,
                .missingFileValue = missingFileValue};
        // clang-format on
    }
    static constexpr SettingsRow Text(const char* key, const char* after, QString Settings::*text) {
        return {.key = key, .after = after, .kind = Kind::Text, .text = text};
    }
    static constexpr SettingsRow AddressList(const char* key, const char* after, QString Settings::*text) {
        return {.key = key, .after = after, .kind = Kind::AddressList, .text = text};
    }
};
