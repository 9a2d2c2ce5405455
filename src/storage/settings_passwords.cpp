/*
 * Shifts passwords into and out of their stored form, checks whether a new secret can be kept, and
 * changes one secret in the settings file. A single table ties each SecretSetting to its name,
 * key, field and shift, and the lookups, the field access and the file entry go through it.
 * PasswordEntry gives the general load and save of the file the same shift and range check that
 * SecretRefusal uses. StoreSecretSetting depends on its order: check, load, set, save.
 */
#include "storage/settings_passwords.h"

#include <cstddef>
#include <iterator>
#include <optional>

#include "model/client_password.h"
#include "model/model.h"
#include "storage/ini.h"
#include "storage/settings_entry.h"

namespace {

// The secret settings, one row each, in the order of SecretSetting: the
// name that chooses it (the command line, the password dialog's tag), its
// key in the file, its field, and the shift of a password (none: the value
// is stored as it is).
struct SecretRow {
    SecretSetting setting;
    const char* name;
    const char* key;
    QString Settings::*field;
    std::optional<PasswordKind> password;
};

constexpr SecretRow kSecretRows[] = {
    {SecretSetting::KVTPassword, "KVT", "KVT Password", &Settings::KVTPassword, PasswordKind::KVT},
    {SecretSetting::PanelPassword, "Panel", "Panel Password", &Settings::PanelPassword, PasswordKind::Panel},
    {SecretSetting::DefaultProfileName, "Profile", kDefaultProfileNameKey, &Settings::DefaultProfileName, std::nullopt},
};

// RowOf uses the enum value as an index, so a row out of place would read or write another secret;
// the static_assert stops the build instead. The loop walks the rows, not the enumerators: a new
// enumerator needs its row added as well.
constexpr bool SecretRowsInOrder() {
    for (size_t i = 0; i < std::size(kSecretRows); ++i)
        if (static_cast<size_t>(kSecretRows[i].setting) != i) return false;
    return true;
}
static_assert(SecretRowsInOrder());

const SecretRow& RowOf(SecretSetting setting) { return kSecretRows[static_cast<size_t>(setting)]; }

}  // namespace

// Only for a setting whose row has a PasswordKind: the profile name has none, and dereferencing
// its empty optional is undefined. The lambdas capture field and kind by value, so they stay valid
// after this returns. The initializers are positional, the last true being quiet, so a member
// added to Entry before quiet shifts them.
SettingsFileLayout::Entry PasswordEntry(SecretSetting setting) {
    const SecretRow& row = RowOf(setting);
    QString Settings::*const field = row.field;
    const PasswordKind kind = *row.password;
    return SettingsFileLayout::Entry{
        QString::fromLatin1(row.key),
        [field, kind](Settings& s, const QString& t) { s.*field = PasswordFromStoredText(kind, t); },
        [field](Settings& s) { (s.*field).clear(); },
        [field, kind](const Settings& s) { return StoredPasswordText(kind, s.*field); },
        [field, kind](const Settings& s) { return IsStorablePassword(kind, s.*field); },
        nullptr,
        nullptr,
        nullptr,
        true};
}

// Places count from 1. "abc" is stored as "bdf" for KVT (up 1, 2, 3) and as three backquotes for
// Panel (down 1, 2, 3).
QString StoredPasswordText(PasswordKind kind, const QString& password) {
    const int step = kind == PasswordKind::KVT ? 1 : -1;
    QString out;
    out.reserve(password.size());
    for (qsizetype i = 0; i < password.size(); ++i) {
        const int code = password[i].unicode() + step * static_cast<int>(i + 1);
        // The mask wraps modulo 65536, which keeps the shift reversible for any character: code 0
        // down 1 becomes 0xFFFF, and up 1 again gives 0.
        out += QChar(static_cast<char16_t>(code & 0xFFFF));
    }
    return out;
}

// The two kinds shift by the same amounts in opposite directions, so storing under the other kind
// undoes the shift.
QString PasswordFromStoredText(PasswordKind kind, const QString& stored) {
    return StoredPasswordText(kind == PasswordKind::KVT ? PasswordKind::Panel : PasswordKind::KVT, stored);
}

bool IsStorablePassword(PasswordKind kind, const QString& password) {
    const int step = kind == PasswordKind::KVT ? 1 : -1;
    for (qsizetype i = 0; i < password.size(); ++i) {
        // Without the 16-bit wrap: a code that leaves the range is refused.
        const int code = password[i].unicode() + step * static_cast<int>(i + 1);
        // For Panel, '!' (33) at place 23 becomes 10, a line feed that would break the line in the
        // file, and a space at place 32 becomes 0. For KVT, '~' (126) passes 255 from place 130
        // on.
        if (code < 1 || code == '\n' || code == '\r' || code > 255) return false;
    }
    return true;
}

std::optional<SecretSetting> SecretSettingNamed(const QString& name) {
    for (const SecretRow& row : kSecretRows)
        if (name.compare(QLatin1String(row.name), Qt::CaseInsensitive) == 0) return row.setting;
    return std::nullopt;
}

std::optional<SecretSetting> PasswordSettingTagged(const QString& tag) {
    // The test of row.password keeps the profile name out: "Profile" finds no setting here, though
    // SecretSettingNamed accepts it.
    for (const SecretRow& row : kSecretRows)
        if (row.password && tag == QLatin1String(row.name)) return row.setting;
    return std::nullopt;
}

QString SecretSettingKey(SecretSetting setting) { return QString::fromLatin1(RowOf(setting).key); }

QString& SecretSettingValue(Settings& settings, SecretSetting setting) { return settings.*RowOf(setting).field; }

const QString& SecretSettingValue(const Settings& settings, SecretSetting setting) {
    return settings.*RowOf(setting).field;
}

QString SecretRefusal(SecretSetting setting, const QString& value) {
    switch (ClientPasswordProblemOf(value)) {
    case ClientPasswordProblem::None: break;
    case ClientPasswordProblem::Character:
        return QStringLiteral(
            "it holds a character a client cannot send (clients send printable ASCII only: "
            "letters, digits, punctuation and space)");
    case ClientPasswordProblem::TooLong:
        return QStringLiteral("it is longer than the ") + QString::number(kMaxClientPasswordLength) +
               QStringLiteral(" characters a client can send");
    }
    // Reached only by a value a client can send. Whether it can be stored depends on the row: a
    // password is judged by its shifted codes, the profile name by the text itself.
    const SecretRow& row = RowOf(setting);
    const bool storable = row.password ? IsStorablePassword(*row.password, value) : IniFile::isStorableValue(value);
    if (storable) return QString();
    return QStringLiteral(
        "its stored form (each character shifted by its place) leaves the characters the "
        "settings file can hold: choose a shorter password or other characters");
}

bool IsStorableSecret(SecretSetting setting, const QString& value) { return SecretRefusal(setting, value).isEmpty(); }

bool StoreSecretSetting(Model& model, ErrorSink& log, const SettingsFileLayout& layout, SecretSetting setting,
                        const QString& value, FileWriteWatch* watch, SecretStoreReport* report) {
    // Checked before the load, so a refused value changes neither the model nor the file, and
    // report stays as the caller passed it.
    if (!IsStorableSecret(setting, value)) return false;
    SecretStoreReport own;
    SecretStoreReport& r = report ? *report : own;
    r.loaded = LoadSettings(model, log, layout);
    // A file that could not be read is not replaced (SaveSettings would
    // refuse it too, with its own line).
    if (r.loaded.fileFound && !r.loaded.unreadableReason.isEmpty()) return false;
    // Set after the load, which would otherwise put the file's old value back over it. A missing
    // file does not stop here: the save goes ahead. If the save fails, the model still holds the
    // new value.
    SecretSettingValue(model.settings, setting) = value;
    SaveSettings(model, log, layout, watch, nullptr, &r.saved);
    return r.saved.fileWritten;
}
