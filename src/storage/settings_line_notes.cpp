#include "storage/settings_line_notes.h"

#include <QHash>
#include <QSet>
#include <QStringView>
#include <vector>

#include "storage/ini.h"

namespace {

using Entry = SettingsFileLayout::Entry;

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

}  // namespace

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
