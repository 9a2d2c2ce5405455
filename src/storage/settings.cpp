#include "storage/settings.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include "base/runtime_error.h"
#include "model/client_password.h"
#include "model/console_connections.h"
#include "model/model.h"
#include "model/switcher_types.h"
#include "storage/atomic_file.h"  // FileCallError
#include "storage/file_write_watch.h"
#include "storage/ini.h"
#include "storage/logs.h"

namespace {

const QString kReadError = QStringLiteral("Error Reading tcpserve.ini file");
const QString kWriteError = QStringLiteral("Error Writing tcpserve.ini file");

bool ReadFlag(const QString& text, FlagRule rule) {
    switch (rule) {
    case FlagRule::OnUnlessNo: return text != QLatin1String("No");
    case FlagRule::OnlyWhenYes: return text == QLatin1String("Yes");
    case FlagRule::YesAnyCase: return text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
    }
    return false;
}

QString FlagText(bool on) { return on ? QStringLiteral("Yes") : QStringLiteral("No"); }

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

constexpr bool SecretRowsInOrder() {
    for (size_t i = 0; i < std::size(kSecretRows); ++i)
        if (static_cast<size_t>(kSecretRows[i].setting) != i) return false;
    return true;
}
static_assert(SecretRowsInOrder());

const SecretRow& RowOf(SecretSetting setting) { return kSecretRows[static_cast<size_t>(setting)]; }

}  // namespace

// One entry of the settings file. read turns the stored text into the
// setting and may raise RuntimeError for a value the setting cannot hold;
// fallback gives the value of a missing file (or of a value that could not
// be read); without one the setting keeps the value it had.
struct SettingsFileLayout::Entry {
    QString key;
    std::function<void(Settings&, const QString&)> read;
    std::function<void(Settings&)> fallback;
    std::function<QString(const Settings&)> write;
    // Whether the setting can be written; null: whether the file can hold
    // the written text.
    std::function<bool(const Settings&)> storable;
    // Run once the whole file is read (or found missing), in entry order.
    std::function<void(Settings&)> settle;
    // What the load tells of the value read (ValueNote): the text of the
    // value the server goes on with (null: write), and whether a value kept
    // as read is one the server can use (null: any is).
    std::function<QString(const Settings&)> used = nullptr;
    std::function<bool(const Settings&)> usable = nullptr;
    // Never named in a line: passwords and names that act as passwords.
    bool quiet = false;
    // Lines of its own on a value taken as read (null: none): what the
    // server makes of a value in a way the file does not show.
    std::function<QStringList(const QString& read, const Settings&)> notes = nullptr;
    // The line on the key missing from a file that is there (null: none):
    // what the server goes on with where that is not what a missing file
    // gives, and why; empty: nothing to tell.
    std::function<QString(const Settings&)> absent = nullptr;
};

namespace {

using Entry = SettingsFileLayout::Entry;

Entry FlagEntry(const char* key, bool Settings::*flag, FlagRule rule, bool missingFileValue) {
    return Entry{QString::fromLatin1(key),
                 [flag, rule](Settings& s, const QString& t) { s.*flag = ReadFlag(t, rule); },
                 [flag, missingFileValue](Settings& s) { s.*flag = missingFileValue; },
                 [flag](const Settings& s) { return FlagText(s.*flag); },
                 nullptr,
                 nullptr};
}

// A port enable flag: its value in the file is not read (the flag follows
// its port once the file is read), only written; a value that says
// otherwise than the port is told as replaced.
Entry EnableEntry(const char* key, bool Settings::*flag, qint32 Settings::*port) {
    return Entry{QString::fromLatin1(key),
                 [](Settings&, const QString&) {},
                 nullptr,
                 [flag](const Settings& s) { return FlagText(s.*flag); },
                 nullptr,
                 [flag, port](Settings& s) { s.*flag = s.*port >= 1; }};
}

template <class T>
Entry NumberEntry(const char* key, T Settings::*field, std::function<T(T)> limit, std::optional<T> missingFileValue) {
    std::function<void(Settings&)> fallback;
    if (missingFileValue) fallback = [field, v = *missingFileValue](Settings& s) { s.*field = v; };
    return Entry{QString::fromLatin1(key),
                 [field, limit](Settings& s, const QString& t) {
                     T v;
                     if constexpr (sizeof(T) == 2)
                         v = IniNumber16(t);
                     else
                         v = IniNumber32(t);
                     s.*field = limit ? limit(v) : v;
                 },
                 fallback,
                 [field](const Settings& s) { return QString::number(s.*field); },
                 nullptr,
                 nullptr};
}

// A text setting; emptyGives replaces an empty value when not null.
Entry TextEntry(const char* key, QString Settings::*field, const char* emptyGives,
                std::optional<QString> missingFileValue) {
    std::function<void(Settings&)> fallback;
    if (missingFileValue) fallback = [field, v = *missingFileValue](Settings& s) { s.*field = v; };
    return Entry{QString::fromLatin1(key),
                 [field, emptyGives](Settings& s, const QString& t) {
                     s.*field = (t.isEmpty() && emptyGives) ? QString::fromLatin1(emptyGives) : t;
                 },
                 fallback,
                 [field](const Settings& s) { return s.*field; },
                 nullptr,
                 nullptr};
}

Entry PasswordEntry(SecretSetting setting) {
    const SecretRow& row = RowOf(setting);
    QString Settings::*const field = row.field;
    const PasswordKind kind = *row.password;
    return Entry{QString::fromLatin1(row.key),
                 [field, kind](Settings& s, const QString& t) { s.*field = PasswordFromStoredText(kind, t); },
                 [field](Settings& s) { (s.*field).clear(); },
                 [field, kind](const Settings& s) { return StoredPasswordText(kind, s.*field); },
                 [field, kind](const Settings& s) { return IsStorablePassword(kind, s.*field); },
                 nullptr,
                 nullptr,
                 nullptr,
                 true};
}

// An entry whose kept value the server may be unable to use.
Entry Checked(Entry e, std::function<bool(const Settings&)> usable) {
    e.usable = std::move(usable);
    return e;
}

// An entry with lines of its own on the value it keeps.
Entry Noted(Entry e, std::function<QStringList(const QString& read, const Settings&)> notes) {
    e.notes = std::move(notes);
    return e;
}

// The line of a value kept as read that the server takes another way than
// it reads: "<key>: "<read>" read, <what the server does>".
QString TakenAs(const QString& key, const QString& read, const char* what) {
    return key + QStringLiteral(": \"") + read + QStringLiteral("\" read, ") + QLatin1String(what);
}

// A log size limit (KB): 0 or less is no limit, and a negative one is a typo
// the server still takes that way.
template <class T>
Entry SizeLimit(Entry e, T Settings::*field) {
    const QString key = e.key;
    return Noted(std::move(e), [key, field](const QString& read, const Settings& s) {
        return s.*field < 0 ? QStringList{TakenAs(key, read, "a negative size: no size limit")} : QStringList{};
    });
}

bool IsPortNumber(qint32 port) { return port >= 1 && port <= 65535; }

// A dotted-quad IPv4 address.
bool IsIPv4Address(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int v = part.toInt(&ok);
        if (!ok || part.isEmpty() || part.size() > 3 || v < 0 || v > 255 || part.startsWith(QLatin1Char('+')))
            return false;
    }
    return true;
}

template <class T>
std::function<T(T)> AtLeastOne(T replacement) {
    return [replacement](T v) { return v <= 0 ? replacement : v; };
}

std::function<qint32(qint32)> ConsolePortLimit() {
    return [](qint32 v) { return v < 0 ? 1200 : v; };
}

// An address list (console allowed peers): kept as written; each entry that
// is not a dotted-quad address matches no peer, and a list with no address
// in it lets no peer in.
Entry AddressListEntry(const SettingsRow& row) {
    const QString key = QString::fromLatin1(row.key);
    return Noted(TextEntry(row.key, row.text, nullptr, QString()),
                 [key, field = row.text](const QString&, const Settings& s) {
                     QStringList notes;
                     const QStringList entries = AllowedPeerEntries(s.*field);
                     for (const QString& entry : entries)
                         if (!IsIPv4Address(entry)) notes << TakenAs(key, entry, "not an address: no peer matches it");
                     if (!entries.isEmpty() && notes.size() == entries.size())
                         notes << key + QStringLiteral(": no address: every connection to this port is refused");
                     return notes;
                 });
}

// The entry of a protocol's row.
Entry RowEntry(const SettingsRow& row) {
    switch (row.kind) {
    case SettingsRow::Kind::Enable: return EnableEntry(row.key, row.flag, row.port);
    case SettingsRow::Kind::Port:
        // 0 keeps the port closed.
        return Checked(NumberEntry<qint32>(row.key, row.port, ConsolePortLimit(), std::nullopt),
                       [port = row.port](const Settings& s) { return s.*port == 0 || IsPortNumber(s.*port); });
    case SettingsRow::Kind::Flag: return FlagEntry(row.key, row.flag, row.rule, row.missingFileValue);
    case SettingsRow::Kind::Text: return TextEntry(row.key, row.text, nullptr, QString());
    case SettingsRow::Kind::AddressList: return AddressListEntry(row);
    }
    return TextEntry(row.key, row.text, nullptr, QString());
}

// Storage's own entries in the order they are written; the protocols' rows
// go in between.
std::vector<Entry> OwnEntries(const SwitcherTypeTable& types) {
    using S = Settings;
    return {
        TextEntry("Title", &S::WindowTitle, nullptr, QString()),
        NumberEntry<qint16>("Serial Port", &S::SerialPortNumber, AtLeastOne<qint16>(1), qint16(1)),
        Checked(TextEntry("Baud Rate", &S::BaudRate, "57600", QStringLiteral("57600")),
                [](const S& s) {
                    bool ok = false;
                    return s.BaudRate.trimmed().toInt(&ok) > 0 && ok;
                }),
        [] {
            Entry e = NumberEntry<qint32>("TCP/IP Port", &S::ClientPort, AtLeastOne<qint32>(1250), 1250);
            // A port beyond 16 bits is kept here and replaced at start-up.
            e.used = [](const S& s) { return QString::number(ClientPortInUse(s.ClientPort)); };
            return e;
        }(),
        Entry{QStringLiteral("Server Mode"),
              [](S& s, const QString& t) { s.SwitcherLinkIsIP = t == QLatin1String("IP Mode") ? 1 : 0; },
              [](S& s) { s.SwitcherLinkIsIP = 0; },
              [](const S& s) {
                  return s.SwitcherLinkIsIP == 1 ? QStringLiteral("IP Mode") : QStringLiteral("Serial Mode");
              },
              nullptr, nullptr},
        // A text that is not a dotted quad is looked up as a host name when
        // the link is made.
        Noted(TextEntry("Switcher IP Address", &S::SwitcherIPAddress, "127.0.0.1", QStringLiteral("127.0.0.1")),
              [](const QString& read, const S& s) {
                  return IsIPv4Address(s.SwitcherIPAddress)
                             ? QStringList{}
                             : QStringList{TakenAs(QStringLiteral("Switcher IP Address"), read,
                                                   "not an IPv4 address: looked up as a host name")};
              }),
        Checked(NumberEntry<qint32>("Switcher IP Port", &S::SwitcherIPPort, AtLeastOne<qint32>(3001), 3001),
                [](const S& s) { return IsPortNumber(s.SwitcherIPPort); }),
        NumberEntry<qint16>(
            "Packet Size", &S::PacketSize, [](qint16 v) { return (v <= 1024 || v >= 16383) ? qint16(16383) : v; },
            std::nullopt),
        // The CVN console port belongs to no protocol: nothing listens on
        // it, the file keeps its entries.
        EnableEntry("Enable CVN IP Port", &S::CVNConsolePortEnabled, &S::CVNConsolePort),
        NumberEntry<qint32>("CVN IP Port", &S::CVNConsolePort, ConsolePortLimit(), std::nullopt),
        // The code as the table gives it; pass-through and the unsupported
        // family are settled once everything is read. A file without the
        // key reads an empty type, which no row has: the fallback's family
        // runs, not the default of a missing file, and the start says so.
        [&types] {
            Entry e{QStringLiteral("Switcher Type"),
                    [&types](S& s, const QString& t) {
                        s.SwitcherType = static_cast<qint16>(types.codeOfSettingsText(t));
                    },
                    [](S& s) { s.SwitcherType = swTolvex; },
                    [&types](const S& s) { return types.settingsText(s.SwitcherType); }, nullptr, nullptr};
            e.absent = [&types](const S& s) {
                if (s.PassThroughMode) return QString();
                return QStringLiteral("Switcher Type: not in the file: \"") + types.settingsText(s.SwitcherType) +
                       QStringLiteral("\" used, as for a type the server does not know (a missing file gives \"") +
                       types.settingsText(swTolvex) + QStringLiteral("\")");
            };
            return e;
        }(),
        Entry{QStringLiteral("Stay On Top"),
              [](S& s, const QString& t) { s.WindowZOrder = ReadFlag(t, FlagRule::YesAnyCase) ? -1 : -2; },
              [](S& s) { s.WindowZOrder = -1; }, [](const S& s) { return FlagText(s.WindowZOrder == -1); }, nullptr,
              nullptr},
        NumberEntry<qint16>("Max List Size", &S::MaxListSize, AtLeastOne<qint16>(25), qint16(25)),
        FlagEntry("Maintain Log File", &S::LogFileEnabled, FlagRule::OnUnlessNo, true),
        FlagEntry("Maintain Error Log", &S::ErrorLogEnabled, FlagRule::OnUnlessNo, true),
        FlagEntry("Log Switcher Errors", &S::LogSwitcherErrors, FlagRule::OnUnlessNo, true),
        FlagEntry("Log Gains", &S::LogGains, FlagRule::OnlyWhenYes, false),
        FlagEntry("Display Gains", &S::DisplayGains, FlagRule::OnUnlessNo, true),
        FlagEntry("Log Input Trim Gains", &S::LogInputTrimGains, FlagRule::YesAnyCase, false),
        FlagEntry("Log Output Trim Gains", &S::LogOutputTrimGains, FlagRule::YesAnyCase, false),
        FlagEntry("Archive Log Files", &S::ArchiveLogFiles, FlagRule::OnlyWhenYes, true),
        SizeLimit(NumberEntry<qint32>("Maximum Log File Size", &S::MaxLogFileSize, nullptr, 1000), &S::MaxLogFileSize),
        FlagEntry("Archive Error Files", &S::ArchiveErrorFiles, FlagRule::OnlyWhenYes, true),
        SizeLimit(NumberEntry<qint32>("Maximum Error Log", &S::MaxErrorLogSize, nullptr, 1000), &S::MaxErrorLogSize),
        FlagEntry("Archive Switcher Error", &S::ArchiveSwitcherErrors, FlagRule::OnlyWhenYes, true),
        SizeLimit(NumberEntry<qint32>("Maximum Switcher Error Log", &S::MaxSwitcherErrorLogSize, nullptr, 1000),
                  &S::MaxSwitcherErrorLogSize),
        FlagEntry("Maintain ndf", &S::SoftPanelSupport, FlagRule::OnlyWhenYes, false),
        PasswordEntry(SecretSetting::KVTPassword),
        PasswordEntry(SecretSetting::PanelPassword),
        FlagEntry("Pass Thru", &S::PassThroughMode, FlagRule::OnlyWhenYes, false),
        FlagEntry("Start in Task Bar", &S::StartInTaskBar, FlagRule::OnlyWhenYes, false),
        FlagEntry("Detailed Status Logs", &S::DetailedStatusLogs, FlagRule::YesAnyCase, false),
        FlagEntry("Log Crosspoint Changes", &S::LogXpointChanges, FlagRule::YesAnyCase, false),
        FlagEntry("Log Crosspoint Details", &S::LogXpointDetails, FlagRule::YesAnyCase, false),
        FlagEntry("Save Message Fragments", &S::SaveMsgFragments, FlagRule::YesAnyCase, false),
        FlagEntry("Demo Mode", &S::DemoMode, FlagRule::YesAnyCase, false),
        FlagEntry("Emergency Mode", &S::QBootMode, FlagRule::YesAnyCase, false),
        // The switcher's socket binds an IPv4 address of this host: anything
        // else (an IPv6 address, say) is told as replaced, and the socket
        // binds none.
        [] {
            Entry e = TextEntry("Bind Address", &S::BindAddress, nullptr, std::nullopt);
            e.read = [](S& s, const QString& t) {
                const QString address = t.trimmed();
                s.BindAddress = address.isEmpty() || IsIPv4Address(address) ? t : QStringLiteral("0.0.0.0");
            };
            return e;
        }(),
        // The server's own settings follow the 44 classic entries (those
        // above and the console protocols' rows anchored among them), so the
        // classic ones keep their places in a file the server wrote.
        // The built-in multi-panel profile name that acts as a password.
        [] {
            Entry e = TextEntry(kDefaultProfileNameKey, &S::DefaultProfileName, "QRZStartup", std::nullopt);
            e.quiet = true;
            return e;
        }(),
        // The total size of the log archives: a file without the entry
        // keeps the default.
        SizeLimit(Entry{QString::fromLatin1(kMaxArchiveSizeKey),
                        [](S& s, const QString& t) {
                            s.MaxArchiveSize = t.trimmed().isEmpty() ? kDefaultMaxArchiveSizeKb : IniNumber32(t);
                        },
                        [](S& s) { s.MaxArchiveSize = kDefaultMaxArchiveSizeKb; },
                        [](const S& s) { return QString::number(s.MaxArchiveSize); }, nullptr, nullptr},
                  &S::MaxArchiveSize),
    };
}

// Storage's own entries with every row placed right after its anchor (after
// the rows placed there before it, and after their own followers); a row
// whose anchor no entry or row has, and a row without one, goes at the end.
std::vector<Entry> SpliceRows(std::vector<Entry> own, const std::vector<SettingsRow>& rows) {
    std::vector<Entry> out;
    out.reserve(own.size() + rows.size());
    std::vector<bool> placed(rows.size(), false);
    const auto place = [&](auto& self, Entry entry) -> void {
        const QString key = entry.key;
        out.push_back(std::move(entry));
        for (size_t i = 0; i < rows.size(); ++i) {
            if (placed[i] || !rows[i].after || key != QLatin1String(rows[i].after)) continue;
            placed[i] = true;
            self(self, RowEntry(rows[i]));
        }
    };
    for (Entry& e : own) place(place, std::move(e));
    const auto known = [&](const char* anchor) {
        if (!anchor) return false;
        for (const Entry& e : out)
            if (e.key == QLatin1String(anchor)) return true;
        for (const SettingsRow& r : rows)
            if (qstrcmp(r.key, anchor) == 0) return true;
        return false;
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        if (placed[i] || known(rows[i].after)) continue;
        placed[i] = true;
        place(place, RowEntry(rows[i]));
    }
    // Rows anchored only on one another in a circle: at the end as well.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (placed[i]) continue;
        placed[i] = true;
        place(place, RowEntry(rows[i]));
    }
    return out;
}

QString SettingsPath(const Model& model) { return model.AppFolder + QString::fromLatin1(kSettingsFileName); }

QString FourOctalDigits(mode_t mode) { return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0')); }

// The line on a settings file that other users could read or write until
// the save withdrew their access.
QString OthersAccessWithdrawnText(mode_t before) {
    return QStringLiteral("open to other users (mode ") + FourOctalDigits(before) +
           QStringLiteral(") until this save: now ") + FourOctalDigits(before & ~mode_t{0007}) +
           QStringLiteral(", for its owner and group only (it holds the passwords)");
}

// Runs write, a write of the file at path; tells watch (when given) whether
// it failed, and why, or succeeded. A failure goes on to the caller.
template <class F>
void WatchedWrite(FileWriteWatch* watch, const QString& path, F&& write) {
    try {
        write();
    } catch (const FileCallError& e) {
        if (watch) watch->Failed(path, e.reason());
        throw;
    } catch (const RuntimeError& e) {
        if (watch) watch->Failed(path, e.description());
        throw;
    }
    if (watch) watch->Written(path);
}

// How much of a text from the file a line shows: a name or a value of a
// damaged file may be megabytes long.
constexpr qsizetype kShownCharacters = 48;
// How many lines the file does not use are named one by one; the rest are
// counted in one line.
constexpr int kNamedUnusedLines = 5;
// How many line numbers a list names before it counts the rest.
constexpr size_t kNamedLineNumbers = 5;

// A text of the file as a line shows it: cut to kShownCharacters (its length
// said), control characters written as \xNN, so that a damaged file (a
// binary, UTF-16 read as another encoding) puts nothing on a terminal or
// into the journal but readable text.
QString Shown(QStringView text) {
    const QStringView head = text.size() > kShownCharacters ? text.first(kShownCharacters) : text;
    QString shown;
    shown.reserve(head.size() + 16);
    for (const QChar c : head) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F)) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            shown += QLatin1StringView("\\x");
            shown += QLatin1Char(kHex[u >> 4]);
            shown += QLatin1Char(kHex[u & 0xF]);
        } else {
            shown += c;
        }
    }
    if (head.size() < text.size())
        shown += QStringLiteral("... (") + QString::number(text.size()) + QStringLiteral(" characters)");
    return shown;
}

// The line on a value read that the server does not go on with as it was
// written, or that it keeps but cannot use; empty for a value taken as read
// (in any letter case, surrounding blanks aside).
QString ValueNote(const Entry& e, const QString& read, const Settings& s) {
    const QString used = e.used ? e.used(s) : e.write(s);
    const bool replaced = used.trimmed().compare(read.trimmed(), Qt::CaseInsensitive) != 0;
    if (replaced)
        return e.key + QStringLiteral(": \"") + Shown(read) + QStringLiteral("\" read, \"") + Shown(used) +
               QStringLiteral("\" used");
    if (e.usable && !e.usable(s))
        return e.key + QStringLiteral(": \"") + Shown(read) + QStringLiteral("\" read and used, not a valid value");
    return QString();
}

// "12", "12 and 30", "12, 30 and 41"; beyond kNamedLineNumbers, "12, 30,
// 41, 52, 60 and 7 more".
QString LineNumbers(const std::vector<int>& numbers) {
    const size_t named = numbers.size() > kNamedLineNumbers ? kNamedLineNumbers : numbers.size();
    QString text;
    for (size_t i = 0; i < named; ++i) {
        if (i > 0) text += i + 1 == numbers.size() ? QStringLiteral(" and ") : QStringLiteral(", ");
        text += QString::number(numbers[i]);
    }
    if (named < numbers.size())
        text += QStringLiteral(" and ") + QString::number(numbers.size() - named) + QStringLiteral(" more");
    return text;
}

// "3", "3 to 9", "1, 3 to 9 and 12": line numbers in order, runs joined;
// beyond kNamedLineNumbers runs, the lines left are counted.
QString LineRanges(const std::vector<int>& numbers) {
    QStringList runs;
    size_t i = 0;
    for (; i < numbers.size() && static_cast<size_t>(runs.size()) < kNamedLineNumbers;) {
        size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
        runs << (j == i ? QString::number(numbers[i])
                        : QString::number(numbers[i]) + QStringLiteral(" to ") + QString::number(numbers[j]));
        i = j + 1;
    }
    if (i < numbers.size()) runs << QString::number(numbers.size() - i) + QStringLiteral(" more");
    QString text;
    for (qsizetype k = 0; k < runs.size(); ++k) {
        if (k > 0) text += k + 1 == runs.size() ? QStringLiteral(" and ") : QStringLiteral(", ");
        text += runs[k];
    }
    return text;
}

// The layout's entries by their keys folded to one letter case.
QHash<QString, const Entry*> EntriesByKey(const SettingsFileLayout& layout) {
    QHash<QString, const Entry*> byKey;
    for (const Entry& e : layout.entries()) byKey.insert(e.key.toCaseFolded(), &e);
    return byKey;
}

// Whether key is one the layout reads (letter case aside).
bool IsLayoutKey(const SettingsFileLayout& layout, const QString& key) {
    for (const Entry& e : layout.entries())
        if (e.key.compare(key, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The lines on what the file holds that the server does not know or will
// not keep: a section other than its own; a key of its section that no
// entry reads (a misspelt one leaves its setting at the default); a line of
// its section that is not "key=value"; a key of the server given on more
// than one line (the first is read, and the next save writes the key once).
// Nothing here names a value, which may be a secret, and a line without
// '=' is named by its number alone: its text may be a password typed where
// "key=" was meant. The lines not used are named up to kNamedUnusedLines,
// the rest counted in one line (a file of a hundred thousand unknown keys
// is a few lines, not a hundred thousand); every name is Shown.
QStringList FileLineNotes(const IniFile& ini, const SettingsFileLayout& layout) {
    QStringList notes;
    const QString section = QString::fromLatin1(kSettingsSection);
    const QHash<QString, const Entry*> byKey = EntriesByKey(layout);
    const auto entryOf = [&byKey](const QString& key) { return byKey.value(key.toCaseFolded(), nullptr); };
    // Entries before any section line (a header line forgotten, a file read
    // whole as one section by another program) are no section's: named by
    // their line numbers, never their text.
    const std::vector<IniFile::EntryLine> outside = ini.entryLinesBeforeSections();
    if (!outside.empty()) {
        std::vector<int> numbers;
        bool ownKeys = false;
        for (const IniFile::EntryLine& line : outside) {
            numbers.push_back(line.number);
            ownKeys = ownKeys || (line.hasValue && entryOf(line.key));
        }
        notes << (numbers.size() == 1 ? QStringLiteral("line ") : QStringLiteral("lines ")) + LineRanges(numbers) +
                     QStringLiteral(": before the [") + section +
                     QStringLiteral("] line: not used (the settings are read under that line only)") +
                     (ownKeys ? QStringLiteral("; the server's keys among them become comments at the next save")
                              : QString());
    }
    QSet<QString> seen;
    const auto once = [&seen](const QString& name) {
        const QString folded = name.toCaseFolded();
        if (seen.contains(folded)) return false;
        seen.insert(folded);
        return true;
    };
    int unused = 0;  // lines of notes not used: beyond kNamedUnusedLines, counted
    const auto unusedNote = [&](const QString& note) {
        if (++unused <= kNamedUnusedLines) notes << note;
    };
    for (const QString& name : ini.sections())
        if (name.compare(section, Qt::CaseInsensitive) != 0 && once(QLatin1Char('[') + name + QLatin1Char(']')))
            unusedNote(QLatin1Char('[') + Shown(name) +
                       QStringLiteral("]: not a section of the server: kept in the file, not used"));
    const std::vector<IniFile::EntryLine> lines = ini.entryLines(section);
    // The lines of each key of the server, in file order.
    QHash<const Entry*, std::vector<int>> linesOfKey;
    for (const IniFile::EntryLine& line : lines) {
        const Entry* known = entryOf(line.key);
        const QString where = QStringLiteral("line ") + QString::number(line.number);
        if (known) linesOfKey[known].push_back(line.number);
        if (!line.hasValue) {
            // A line that is a key of the server alone reads as that key
            // without a value; the key's name is no secret.
            unusedNote(where + (known ? QStringLiteral(": not a \"key=value\" line: read as ") + known->key +
                                            QStringLiteral(" with no value")
                                      : QStringLiteral(": not a \"key=value\" line: kept in the file, not used")));
        } else if (line.key.isEmpty()) {
            unusedNote(where + QStringLiteral(": no key before \"=\": kept in the file, not used"));
        } else if (!known && once(line.key)) {
            unusedNote(Shown(line.key) + QStringLiteral(": not a key of the server: kept in the file, not used"));
        }
    }
    if (unused > kNamedUnusedLines)
        notes << QStringLiteral("and ") + QString::number(unused - kNamedUnusedLines) +
                     QStringLiteral(
                         " more sections, keys or lines the server does not know: kept in the file, not "
                         "used");
    for (const Entry& e : layout.entries()) {
        const auto found = linesOfKey.constFind(&e);
        if (found == linesOfKey.cend() || found->size() < 2) continue;
        const std::vector<int>& numbers = *found;
        const std::vector<int> dropped(numbers.begin() + 1, numbers.end());
        notes << e.key + QStringLiteral(": on lines ") + LineNumbers(numbers) + QStringLiteral(": line ") +
                     QString::number(numbers.front()) + QStringLiteral(" is used, ") +
                     (dropped.size() == 1 ? QStringLiteral("line ") : QStringLiteral("lines ")) + LineNumbers(dropped) +
                     (dropped.size() == 1 ? QStringLiteral(" is") : QStringLiteral(" are")) +
                     QStringLiteral(" dropped at the next save");
    }
    return notes;
}

// The lines on values of the server that hold a NUL, named by line number
// and key, never by their text: the value is read (and written at the next
// save) as the text before it.
QStringList NulValueNotes(const IniFile& ini, const SettingsFileLayout& layout) {
    QStringList notes;
    const QHash<QString, const Entry*> byKey = EntriesByKey(layout);
    QSet<const Entry*> read;
    for (const IniFile::EntryLine& line : ini.entryLines(QString::fromLatin1(kSettingsSection))) {
        const Entry* e = byKey.value(line.key.toCaseFolded(), nullptr);
        // The first line of a key is the one read.
        if (!e || read.contains(e)) continue;
        read.insert(e);
        if (line.nulInValue)
            notes << QStringLiteral("line ") + QString::number(line.number) + QStringLiteral(": the value of ") +
                         e->key +
                         QStringLiteral(
                             " holds a NUL byte (the file is damaged there): the text before it is used, "
                             "and written at the next save");
    }
    return notes;
}

}  // namespace

SettingsFileLayout::SettingsFileLayout(const SwitcherTypeTable& types, const std::vector<SettingsRow>& rows)
    : types_(types), entries_(std::make_unique<const std::vector<Entry>>(SpliceRows(OwnEntries(types), rows))) {}

SettingsFileLayout::~SettingsFileLayout() = default;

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
        if (code < 1 || code == '\n' || code == '\r' || code > 255) return false;
    }
    return true;
}

namespace {

// The baseline of the settings now held, as the file was read (or written).
void TakeBaseline(SettingsFileBaseline& baseline, const IniFile& ini, bool fileFound, const Settings& s,
                  const SettingsFileLayout& layout) {
    const QString section = QString::fromLatin1(kSettingsSection);
    baseline.known = true;
    baseline.fileFound = fileFound;
    baseline.inFile.clear();
    baseline.held.clear();
    for (const Entry& e : layout.entries()) {
        if (QStringList values = ini.values(section, e.key); !values.isEmpty())
            baseline.inFile[e.key] = std::move(values);
        baseline.held[e.key] = e.write(s);
    }
}

// The value the operator gave a key by changing its lines from was to now
// (both not the same): the last value of now that is not one of was's (a
// line added or changed; each line of was matches one of now); where there
// is none (lines were only removed), the first of now, which a load would
// read.
QString OperatorsValue(const QStringList& was, const QStringList& now) {
    QStringList unmatched = was;
    QString newest;
    bool added = false;
    for (const QString& value : now) {
        if (unmatched.removeOne(value)) continue;
        newest = value;
        added = true;
    }
    return added ? newest : now.value(0);
}

}  // namespace

LoadedSettings LoadSettings(Model& model, ErrorSink& log, const SettingsFileLayout& layout,
                            SettingsFileBaseline* baseline) {
    Settings& s = model.settings;
    LoadedSettings loaded;
    std::vector<RuntimeError> failures;

    IniFile ini;
    bool fromFile = false;
    try {
        fromFile = ini.load(SettingsPath(model));
        loaded.fileFound = fromFile;
    } catch (const RuntimeError& e) {
        // A file that exists but cannot be read is taken like a missing one;
        // SaveSettings will not replace it either (it cannot read it).
        failures.push_back(e);
        loaded.fileFound = true;
        const auto* systemError = dynamic_cast<const FileCallError*>(&e);
        loaded.unreadableReason = systemError ? systemError->reason() : e.description();
    }

    const QString section = QString::fromLatin1(kSettingsSection);
    for (const Entry& e : layout.entries()) {
        if (!fromFile) {
            if (e.fallback) e.fallback(s);
            continue;
        }
        try {
            e.read(s, ini.get(section, e.key));
        } catch (const RuntimeError& err) {
            // One bad value never costs the others: this setting takes its
            // default and reading goes on.
            failures.push_back(err);
            if (e.fallback) e.fallback(s);
        }
    }

    for (const Entry& e : layout.entries())
        if (e.settle) e.settle(s);

    if (fromFile) {
        for (const Entry& e : layout.entries()) {
            if (e.quiet) continue;
            if (!ini.contains(section, e.key)) {
                if (e.absent)
                    if (const QString note = e.absent(s); !note.isEmpty()) loaded.valueNotes.append(note);
                continue;
            }
            const QString read = ini.get(section, e.key);
            const QString note = ValueNote(e, read, s);
            if (!note.isEmpty())
                loaded.valueNotes.append(note);
            else if (e.notes)
                loaded.valueNotes.append(e.notes(read, s));
        }
        loaded.valueNotes.append(FileLineNotes(ini, layout));
        loaded.nulValues = NulValueNotes(ini, layout);
    }

    if (s.BindAddress.isEmpty()) s.BindAddress = QStringLiteral("0.0.0.0");
    if (s.DemoMode) s.LogFileEnabled = false;
    s.PasswordFailureLimit = 3;

    // Written once the file's own error-log switch is known.
    for (const RuntimeError& err : failures) log.LogRuntimeError(kReadError, kFileError, err);

    if (s.SwitcherType == swPassThru) s.PassThroughMode = true;  // the type "PassThru"
    if (s.PassThroughMode) s.SwitcherType = swPassThru;
    loaded.typeRead = s.SwitcherType;
    if (const SwitcherTypeRow* row = layout.types().find(s.SwitcherType); row && row->readAs != row->code) {
        s.SwitcherType = static_cast<qint16>(row->readAs);
        loaded.typeReplaced = true;
    }
    loaded.complete = failures.empty();
    if (baseline) TakeBaseline(*baseline, ini, fromFile, s, layout);
    return loaded;
}

bool SaveSettings(const Model& model, ErrorSink& log, const SettingsFileLayout& layout, FileWriteWatch* watch,
                  SettingsFileBaseline* baseline, SettingsSaved* saved) {
    const Settings& s = model.settings;
    bool complete = true;
    if (baseline) {
        baseline->kept.clear();
        baseline->writtenBack.clear();
        baseline->writtenAnew = false;
    }
    QStringList kept;
    QStringList writtenBack;
    const bool written = trap(log, kWriteError, kFileError, [&] {
        WatchedWrite(watch, SettingsPath(model), [&] {
            // The file is rewritten from a copy of itself so that sections and
            // keys of others survive; a file that cannot be read is not replaced.
            IniFile ini;
            const bool fileThere = ini.load(SettingsPath(model));
            const QString section = QString::fromLatin1(kSettingsSection);
            const bool compared = baseline && baseline->known;

            QList<IniFile::Entry> entries;
            entries.reserve(static_cast<qsizetype>(layout.entries().size()));
            for (const Entry& e : layout.entries()) {
                const QString text = e.write(s);
                // What the file holds for the key now, and whether the
                // operator changed it since the server read it (or last
                // wrote it): then the operator's value is the file's.
                const QStringList now = ini.values(section, e.key);
                QStringList before;
                bool serverChanged = true;
                if (compared) {
                    if (const auto was = baseline->inFile.find(e.key); was != baseline->inFile.end())
                        before = was->second;
                    const auto held = baseline->held.find(e.key);
                    serverChanged = held == baseline->held.end() || held->second != text;
                }
                const bool changed = compared && now != before;
                const QString inFile = changed ? OperatorsValue(before, now) : now.value(0);
                if (changed && !now.isEmpty() && !serverChanged) {
                    // The operator's change on disk, to a key the server did
                    // not change: the operator's value stays.
                    kept << e.key;
                    entries.append({e.key, inFile});
                    continue;
                }
                const bool storable = e.storable ? e.storable(s) : IniFile::isStorableValue(text);
                if (storable) {
                    entries.append({e.key, text});
                    if (changed && now.isEmpty() && fileThere) writtenBack << e.key;
                    continue;
                }
                // Refused: the file keeps what it held for this key (or keeps
                // lacking it), and the line names no value.
                complete = false;
                log.LogRuntimeError(kWriteError, kFileError, RuntimeError(kErrInvalidCall));
                if (!now.isEmpty()) entries.append({e.key, inFile});
            }
            if (!ini.setLeading(section, entries)) RaiseRuntimeError(kErrInvalidCall);
            // A key of the server before any section line would be in the file
            // twice: the line as the operator wrote it stays, as a comment.
            ini.commentOutEntriesBeforeSections([&layout](const QString& key) { return IsLayoutKey(layout, key); });
            const mode_t withdrawn = ini.save(SettingsPath(model), FileAccess::OwnerOnly);
            if (saved) {
                saved->fileWritten = true;
                if (withdrawn) saved->accessNote = OthersAccessWithdrawnText(withdrawn);
            }
            if (baseline) {
                // The keys written from the server's values are the file's now;
                // a key kept as the operator changed it stays the operator's
                // (its lines as the server read them are still the baseline).
                for (const IniFile::Entry& entry : entries) {
                    if (kept.contains(entry.first)) continue;
                    baseline->inFile[entry.first] = QStringList{entry.second};
                }
                for (const Entry& e : layout.entries())
                    if (!kept.contains(e.key)) baseline->held[e.key] = e.write(s);
                baseline->kept = kept;
                baseline->writtenBack = writtenBack;
                baseline->writtenAnew = compared && baseline->fileFound && !fileThere;
                baseline->fileFound = true;
            }
        });
    });
    return written && complete;
}

std::optional<SecretSetting> SecretSettingNamed(const QString& name) {
    for (const SecretRow& row : kSecretRows)
        if (name.compare(QLatin1String(row.name), Qt::CaseInsensitive) == 0) return row.setting;
    return std::nullopt;
}

std::optional<SecretSetting> PasswordSettingTagged(const QString& tag) {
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
    if (!IsStorableSecret(setting, value)) return false;
    SecretStoreReport own;
    SecretStoreReport& r = report ? *report : own;
    r.loaded = LoadSettings(model, log, layout);
    // A file that could not be read is not replaced (SaveSettings would
    // refuse it too, with its own line).
    if (r.loaded.fileFound && !r.loaded.unreadableReason.isEmpty()) return false;
    SecretSettingValue(model.settings, setting) = value;
    SaveSettings(model, log, layout, watch, nullptr, &r.saved);
    return r.saved.fileWritten;
}
