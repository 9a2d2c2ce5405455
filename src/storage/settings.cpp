#include "storage/settings.h"

#include <QFile>
#include <functional>
#include <optional>
#include <vector>

#include "base/runtime_error.h"
#include "model/model.h"
#include "model/switcher_types.h"
#include "storage/ini.h"
#include "storage/logs.h"

namespace {

const QString kReadError = QStringLiteral("Error Reading tcpserve.ini file");
const QString kWriteError = QStringLiteral("Error Writing tcpserve.ini file");
const QString kFileError = QStringLiteral("File Error");

// The three ways a "Yes"/"No" text becomes a flag.
enum class FlagRule {
    OnUnlessNo,   // on unless the value is exactly "No"
    OnlyWhenYes,  // on only when the value is exactly "Yes"
    YesAnyCase,   // on when the value is "yes" in any letter case
};

bool ReadFlag(const QString& text, FlagRule rule) {
    switch (rule) {
    case FlagRule::OnUnlessNo: return text != QLatin1String("No");
    case FlagRule::OnlyWhenYes: return text == QLatin1String("Yes");
    case FlagRule::YesAnyCase: return text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
    }
    return false;
}

QString FlagText(bool on) { return on ? QStringLiteral("Yes") : QStringLiteral("No"); }

// One entry of the settings file. read turns the stored text into the
// setting and may raise RuntimeError for a value the setting cannot hold;
// fallback gives the value of a missing file (or of a value that could not
// be read); without one the setting keeps the value it had. read and write
// are handed the switcher type table (the switcher type's text is the one
// its row names).
struct Entry {
    using Types = SwitcherTypeTable;
    QString key;
    std::function<void(Settings&, const QString&, const Types&)> read;
    std::function<void(Settings&)> fallback;
    std::function<QString(const Settings&, const Types&)> write;
    // Whether the setting can be written; null: whether the file can hold
    // the written text.
    std::function<bool(const Settings&)> storable;
};

Entry FlagEntry(const char* key, bool Settings::*flag, FlagRule rule, bool missingFileValue) {
    return Entry{QString::fromLatin1(key), [flag, rule](Settings& s, const QString& t, const Entry::Types&) { s.*flag = ReadFlag(t, rule); },
                 [flag, missingFileValue](Settings& s) { s.*flag = missingFileValue; },
                 [flag](const Settings& s, const Entry::Types&) { return FlagText(s.*flag); }, nullptr};
}

// A port enable flag: its value in the file is not read (the flag follows
// its port), only written.
Entry EnableEntry(const char* key, bool Settings::*flag) {
    return Entry{QString::fromLatin1(key), [](Settings&, const QString&, const Entry::Types&) {}, nullptr,
                 [flag](const Settings& s, const Entry::Types&) { return FlagText(s.*flag); }, nullptr};
}

template <class T>
Entry NumberEntry(const char* key, T Settings::*field, std::function<T(T)> limit, std::optional<T> missingFileValue) {
    std::function<void(Settings&)> fallback;
    if (missingFileValue) fallback = [field, v = *missingFileValue](Settings& s) { s.*field = v; };
    return Entry{QString::fromLatin1(key),
                 [field, limit](Settings& s, const QString& t, const Entry::Types&) {
                     T v;
                     if constexpr (sizeof(T) == 2)
                         v = IniNumber16(t);
                     else
                         v = IniNumber32(t);
                     s.*field = limit ? limit(v) : v;
                 },
                 fallback, [field](const Settings& s, const Entry::Types&) { return QString::number(s.*field); }, nullptr};
}

// A text setting; emptyGives replaces an empty value when not null.
Entry TextEntry(const char* key, QString Settings::*field, const char* emptyGives, std::optional<QString> missingFileValue) {
    std::function<void(Settings&)> fallback;
    if (missingFileValue) fallback = [field, v = *missingFileValue](Settings& s) { s.*field = v; };
    return Entry{QString::fromLatin1(key),
                 [field, emptyGives](Settings& s, const QString& t, const Entry::Types&) {
                     s.*field = (t.isEmpty() && emptyGives) ? QString::fromLatin1(emptyGives) : t;
                 },
                 fallback, [field](const Settings& s, const Entry::Types&) { return s.*field; }, nullptr};
}

Entry PasswordEntry(const char* key, QString Settings::*field, PasswordKind kind) {
    return Entry{QString::fromLatin1(key),
                 [field, kind](Settings& s, const QString& t, const Entry::Types&) { s.*field = PasswordFromStoredText(kind, t); },
                 [field](Settings& s) { (s.*field).clear(); },
                 [field, kind](const Settings& s, const Entry::Types&) { return StoredPasswordText(kind, s.*field); },
                 [field, kind](const Settings& s) { return IsStorablePassword(kind, s.*field); }};
}

template <class T>
std::function<T(T)> AtLeastOne(T replacement) {
    return [replacement](T v) { return v <= 0 ? replacement : v; };
}

std::function<qint32(qint32)> ConsolePortLimit() {
    return [](qint32 v) { return v < 0 ? 1200 : v; };
}

// The entries in the order they are written, made once.
const std::vector<Entry>& Entries() {
    using S = Settings;
    using T = Entry::Types;
    static const std::vector<Entry> entries{
        TextEntry("Title", &S::WindowTitle, nullptr, QString()),
        NumberEntry<qint16>("Serial Port", &S::SerialPortNumber, AtLeastOne<qint16>(1), qint16(1)),
        TextEntry("Baud Rate", &S::BaudRate, "57600", QStringLiteral("57600")),
        NumberEntry<qint32>("TCP/IP Port", &S::ClientPort, AtLeastOne<qint32>(1250), 1250),
        Entry{QStringLiteral("Server Mode"),
              [](S& s, const QString& t, const T&) { s.SwitcherLinkIsIP = t == QLatin1String("IP Mode") ? 1 : 0; },
              [](S& s) { s.SwitcherLinkIsIP = 0; },
              [](const S& s, const T&) { return s.SwitcherLinkIsIP == 1 ? QStringLiteral("IP Mode") : QStringLiteral("Serial Mode"); },
              nullptr},
        TextEntry("Switcher IP Address", &S::SwitcherIPAddress, "127.0.0.1", QStringLiteral("127.0.0.1")),
        NumberEntry<qint32>("Switcher IP Port", &S::SwitcherIPPort, AtLeastOne<qint32>(3001), 3001),
        NumberEntry<qint16>("Packet Size", &S::PacketSize,
                            [](qint16 v) { return (v <= 1024 || v >= 16383) ? qint16(16383) : v; }, std::nullopt),
        EnableEntry("Enable QLT IP Port", &S::QLTPortEnabled),
        NumberEntry<qint32>("Console IP Port", &S::QLTPort, ConsolePortLimit(), std::nullopt),
        EnableEntry("Enable CVN IP Port", &S::CVNConsolePortEnabled),
        NumberEntry<qint32>("CVN IP Port", &S::CVNConsolePort, ConsolePortLimit(), std::nullopt),
        EnableEntry("Enable Logitek IP Port", &S::LogitekPortEnabled),
        NumberEntry<qint32>("Logitek IP Port", &S::LogitekPort, ConsolePortLimit(), std::nullopt),
        // The code as the table gives it; pass-through and the unsupported
        // family are settled once everything is read.
        Entry{QStringLiteral("Switcher Type"),
              [](S& s, const QString& t, const T& types) { s.SwitcherType = static_cast<qint16>(types.codeOfSettingsText(t)); },
              [](S& s) { s.SwitcherType = swTolvex; },
              [](const S& s, const T& types) { return types.settingsText(s.SwitcherType); }, nullptr},
        Entry{QStringLiteral("Stay On Top"),
              [](S& s, const QString& t, const T&) { s.WindowZOrder = ReadFlag(t, FlagRule::YesAnyCase) ? -1 : -2; },
              [](S& s) { s.WindowZOrder = -1; }, [](const S& s, const T&) { return FlagText(s.WindowZOrder == -1); },
              nullptr},
        NumberEntry<qint16>("Max List Size", &S::MaxListSize, AtLeastOne<qint16>(25), qint16(25)),
        FlagEntry("Maintain Log File", &S::LogFileEnabled, FlagRule::OnUnlessNo, true),
        FlagEntry("Maintain Error Log", &S::ErrorLogEnabled, FlagRule::OnUnlessNo, true),
        FlagEntry("Record QLT", &S::RecordQLT, FlagRule::OnlyWhenYes, false),
        FlagEntry("Log QLT", &S::LogQLT, FlagRule::OnlyWhenYes, false),
        FlagEntry("Log Switcher Errors", &S::LogSwitcherErrors, FlagRule::OnUnlessNo, true),
        FlagEntry("Log Gains", &S::LogGains, FlagRule::OnlyWhenYes, false),
        FlagEntry("Display Gains", &S::DisplayGains, FlagRule::OnUnlessNo, true),
        FlagEntry("Log Input Trim Gains", &S::LogInputTrimGains, FlagRule::YesAnyCase, false),
        FlagEntry("Log Output Trim Gains", &S::LogOutputTrimGains, FlagRule::YesAnyCase, false),
        FlagEntry("Archive Log Files", &S::ArchiveLogFiles, FlagRule::OnlyWhenYes, true),
        NumberEntry<qint32>("Maximum Log File Size", &S::MaxLogFileSize, nullptr, 1000),
        FlagEntry("Archive Error Files", &S::ArchiveErrorFiles, FlagRule::OnlyWhenYes, true),
        NumberEntry<qint32>("Maximum Error Log", &S::MaxErrorLogSize, nullptr, 1000),
        FlagEntry("Archive Switcher Error", &S::ArchiveSwitcherErrors, FlagRule::OnlyWhenYes, true),
        NumberEntry<qint32>("Maximum Switcher Error Log", &S::MaxSwitcherErrorLogSize, nullptr, 1000),
        FlagEntry("Maintain ndf", &S::SoftPanelSupport, FlagRule::OnlyWhenYes, false),
        PasswordEntry("KVT Password", &S::KVTPassword, PasswordKind::KVT),
        PasswordEntry("Panel Password", &S::PanelPassword, PasswordKind::Panel),
        FlagEntry("Pass Thru", &S::PassThroughMode, FlagRule::OnlyWhenYes, false),
        FlagEntry("Start in Task Bar", &S::StartInTaskBar, FlagRule::OnlyWhenYes, false),
        FlagEntry("Detailed Status Logs", &S::DetailedStatusLogs, FlagRule::YesAnyCase, false),
        FlagEntry("Log Crosspoint Changes", &S::LogXpointChanges, FlagRule::YesAnyCase, false),
        FlagEntry("Log Crosspoint Details", &S::LogXpointDetails, FlagRule::YesAnyCase, false),
        FlagEntry("Save Message Fragments", &S::SaveMsgFragments, FlagRule::YesAnyCase, false),
        FlagEntry("Demo Mode", &S::DemoMode, FlagRule::YesAnyCase, false),
        FlagEntry("Emergency Mode", &S::QBootMode, FlagRule::YesAnyCase, false),
        TextEntry("Bind Address", &S::BindAddress, nullptr, std::nullopt),
        // The server's own settings follow the 44 classic entries, so the
        // classic ones keep their places in a file the server wrote.
        // The addresses admitted on the QLT and Logitek ports (empty: all).
        TextEntry("Console Allowed Peers", &S::QLTAllowedPeers, nullptr, QString()),
        TextEntry("Logitek Allowed Peers", &S::LogitekAllowedPeers, nullptr, QString()),
        // The built-in multi-panel profile name that acts as a password.
        TextEntry(kDefaultProfileNameKey, &S::DefaultProfileName, "QRZStartup", std::nullopt),
        // The total size of the log archives: a file without the entry
        // keeps the default.
        Entry{QString::fromLatin1(kMaxArchiveSizeKey),
              [](S& s, const QString& t, const T&) {
                  s.MaxArchiveSize = t.trimmed().isEmpty() ? kDefaultMaxArchiveSizeKb : IniNumber32(t);
              },
              [](S& s) { s.MaxArchiveSize = kDefaultMaxArchiveSizeKb; },
              [](const S& s, const T&) { return QString::number(s.MaxArchiveSize); }, nullptr},
    };
    return entries;
}

QString SettingsPath(const Model& model) { return model.AppFolder + QString::fromLatin1(kSettingsFileName); }

}  // namespace

QString StoredPasswordText(PasswordKind kind, const QString& password) {
    const int step = kind == PasswordKind::KVT ? 1 : -1;
    QString out;
    out.reserve(password.size());
    for (qsizetype i = 0; i < password.size(); ++i) {
        const int code = password[i].unicode() + step * static_cast<int>(i + 1);
        out += QChar(static_cast<char16_t>(code & 0xFFFF));
    }
    return out;
}

QString PasswordFromStoredText(PasswordKind kind, const QString& stored) {
    return StoredPasswordText(kind == PasswordKind::KVT ? PasswordKind::Panel : PasswordKind::KVT, stored);
}

bool IsStorablePassword(PasswordKind kind, const QString& password) {
    const int step = kind == PasswordKind::KVT ? 1 : -1;
    for (qsizetype i = 0; i < password.size(); ++i) {
        // Without the 16-bit wrap: a code that leaves the range is refused.
        const int code = password[i].unicode() + step * static_cast<int>(i + 1);
        if (code < 32 || code == 127 || code > 255) return false;
    }
    return true;
}

LoadedSettings LoadSettings(Model& model, ErrorSink& log, const SwitcherTypeTable& types) {
    Settings& s = model.settings;
    LoadedSettings loaded;
    std::vector<RuntimeError> failures;

    IniFile ini;
    bool fromFile = false;
    try {
        fromFile = ini.load(SettingsPath(model));
    } catch (const RuntimeError& e) {
        // A file that exists but cannot be read is taken like a missing one;
        // SaveSettings will not replace it either (it cannot read it).
        failures.push_back(e);
    }

    const QString section = QString::fromLatin1(kSettingsSection);
    for (const Entry& e : Entries()) {
        if (!fromFile) {
            if (e.fallback) e.fallback(s);
            continue;
        }
        try {
            e.read(s, ini.get(section, e.key), types);
        } catch (const RuntimeError& err) {
            // One bad value never costs the others: this setting takes its
            // default and reading goes on.
            failures.push_back(err);
            if (e.fallback) e.fallback(s);
        }
    }

    s.QLTPortEnabled = s.QLTPort >= 1;
    s.CVNConsolePortEnabled = s.CVNConsolePort >= 1;
    s.LogitekPortEnabled = s.LogitekPort >= 1;

    if (s.BindAddress.isEmpty()) s.BindAddress = QStringLiteral("0.0.0.0");
    if (s.DemoMode) s.LogFileEnabled = false;
    s.PasswordFailureLimit = 3;

    // Written once the file's own error-log switch is known.
    for (const RuntimeError& err : failures) log.LogRuntimeError(kReadError, kFileError, err);

    if (s.SwitcherType == swPassThru) s.PassThroughMode = true;  // the type "PassThru"
    if (s.PassThroughMode) s.SwitcherType = swPassThru;
    loaded.typeRead = s.SwitcherType;
    if (const SwitcherTypeRow* row = types.find(s.SwitcherType); row && row->readAs != row->code) {
        s.SwitcherType = static_cast<qint16>(row->readAs);
        loaded.typeReplaced = true;
    }
    loaded.complete = failures.empty();
    return loaded;
}

bool SaveSettings(const Model& model, ErrorSink& log, const SwitcherTypeTable& types) {
    const Settings& s = model.settings;
    bool complete = true;
    const bool written = trap(log, kWriteError, kFileError, [&] {
        // The file is rewritten from a copy of itself so that sections and
        // keys of others survive; a file that cannot be read is not replaced.
        IniFile ini;
        ini.load(SettingsPath(model));
        const QString section = QString::fromLatin1(kSettingsSection);

        QList<IniFile::Entry> entries;
        entries.reserve(static_cast<qsizetype>(Entries().size()));
        for (const Entry& e : Entries()) {
            const QString text = e.write(s, types);
            const bool storable = e.storable ? e.storable(s) : IniFile::isStorableValue(text);
            if (storable) {
                entries.append({e.key, text});
                continue;
            }
            // Refused: the file keeps what it held for this key (or keeps
            // lacking it), and the line names no value.
            complete = false;
            log.LogRuntimeError(kWriteError, kFileError, RuntimeError(kErrInvalidCall));
            if (ini.contains(section, e.key)) entries.append({e.key, ini.get(section, e.key)});
        }
        if (!ini.setLeading(section, entries)) RaiseRuntimeError(kErrInvalidCall);
        ini.save(SettingsPath(model), FileAccess::OwnerOnly);
    });
    return written && complete;
}
