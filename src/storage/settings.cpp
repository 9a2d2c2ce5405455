#include "storage/settings.h"

#include <QFile>
#include <QStringList>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

#include "base/runtime_error.h"
#include "model/console_connections.h"
#include "model/model.h"
#include "model/switcher_types.h"
#include "storage/atomic_file.h"  // FileCallError
#include "storage/file_write_watch.h"
#include "storage/ini.h"
#include "storage/logs.h"
#include "storage/settings_entry.h"
#include "storage/settings_line_notes.h"
#include "storage/settings_passwords.h"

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

}  // namespace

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
            Entry e{
                QStringLiteral("Switcher Type"),
                [&types](S& s, const QString& t) { s.SwitcherType = static_cast<qint16>(types.codeOfSettingsText(t)); },
                [](S& s) { s.SwitcherType = swTolvex; },
                [&types](const S& s) { return types.settingsText(s.SwitcherType); },
                nullptr,
                nullptr};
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

// Whether key is one the layout reads (letter case aside).
bool IsLayoutKey(const SettingsFileLayout& layout, const QString& key) {
    for (const Entry& e : layout.entries())
        if (e.key.compare(key, Qt::CaseInsensitive) == 0) return true;
    return false;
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

}  // namespace

SettingsFileLayout::SettingsFileLayout(const SwitcherTypeTable& types, const std::vector<SettingsRow>& rows)
    : types_(types), entries_(std::make_unique<const std::vector<Entry>>(SpliceRows(OwnEntries(types), rows))) {}

SettingsFileLayout::~SettingsFileLayout() = default;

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
