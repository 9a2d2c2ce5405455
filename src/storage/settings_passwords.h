#pragma once
// The passwords of the settings file, and the names that act as passwords:
// their stored forms, the rows that name them, the check of a value before
// it is set, and the setting of one without the window (read the file, set
// the value, write the file: cvn-server --set-password).
#include <QString>
#include <optional>

#include "model/settings.h"
#include "storage/settings.h"

struct Model;
class ErrorSink;
class FileWriteWatch;

// Passwords are stored with every character shifted by its position
// (1, 2, ...): the router-control client password up, the soft-panel
// password down; reading shifts back. Character codes are 16-bit.
enum class PasswordKind { KVT, Panel };
QString StoredPasswordText(PasswordKind kind, const QString& password);
QString PasswordFromStoredText(PasswordKind kind, const QString& stored);
// True when the stored form of password fits a line of the settings file
// as Latin-1 characters (codes 1 to 255 but LF and CR); the password dialog
// and --set-password refuse other passwords before they are taken.
bool IsStorablePassword(PasswordKind kind, const QString& password);

// The settings that hold a password or a name that acts as one, for setting
// them without the window (cvn-server --set-password): the router-control
// client password ("KVT Password", stored shifted), the soft-panel password
// ("Panel Password", stored shifted the other way) and the multi-panel
// profile name ("Default Profile Name", stored as it is; empty reads as
// "QRZStartup").
enum class SecretSetting { KVTPassword, PanelPassword, DefaultProfileName };
// The setting a name on the command line chooses ("KVT", "Panel",
// "Profile", in any letter case); nothing for any other name.
std::optional<SecretSetting> SecretSettingNamed(const QString& name);
// The password setting the password dialog's tag chooses ("KVT" or
// "Panel", exactly); nothing for any other tag.
std::optional<SecretSetting> PasswordSettingTagged(const QString& tag);
// Its key in the settings file.
QString SecretSettingKey(SecretSetting setting);
// Its field in the settings.
QString& SecretSettingValue(Settings& settings, SecretSetting setting);
const QString& SecretSettingValue(const Settings& settings, SecretSetting setting);
// Why value cannot be set for the setting, in words that follow "<key>
// cannot be set: " (a client could not send it, or the settings file could
// not hold it: model/client_password.h); empty when it can. The one check of
// every place that sets a password; the reason never names the value.
QString SecretRefusal(SecretSetting setting, const QString& value);
// Whether value can be set for the setting (no refusal).
bool IsStorableSecret(SecretSetting setting, const QString& value);
// What storing a secret setting found: what reading the file found, and
// what the save did (SaveSettings).
struct SecretStoreReport {
    LoadedSettings loaded;
    SettingsSaved saved;
};
// Sets value in model.settings and writes the settings file as the password
// dialog does: the file is read first (so that everything else in it is
// kept as the server keeps it), then written whole (SaveSettings; watch is
// told whether the file could be written). Returns false, after log lines,
// when the file cannot be read or written, or the value cannot be stored;
// true when the file holds the value (another setting the file cannot hold
// keeps its earlier text, with its line). report (when given) keeps what
// was found.
bool StoreSecretSetting(Model& model, ErrorSink& log, const SettingsFileLayout& layout, SecretSetting setting,
                        const QString& value, FileWriteWatch* watch = nullptr, SecretStoreReport* report = nullptr);

// The layout's entry of a password setting (KVT or Panel: stored shifted,
// never named in a line); storage's own (storage/settings.cpp).
SettingsFileLayout::Entry PasswordEntry(SecretSetting setting);
