#pragma once
// INI files with the behaviour of the classic Windows profile functions, for
// tcpserve.ini, DemoSetup.ini and any other file the server reads as INI.
//
// - Sections ("[NAME]") and keys ("Key=Value") are looked up ignoring letter
//   case; the first matching section and the first matching key win.
// - A missing section or key reads as empty text.
// - Spaces and tabs around keys and values are not part of them; a value
//   wrapped in a pair of matching quotes ('...' or "...") reads without them.
//   Values that would lose something that way are written wrapped in double
//   quotes, so every storable value reads back exactly as it was set.
// - Lines starting with ';' are comments. Lines end CR LF when written; CR
//   LF, LF or CR alone end a line when read.
// - Text is read as an editor wrote it: UTF-16 (little or big end first)
//   with its byte-order mark, or without one (text with a zero byte in most
//   of its pairs, all at the same place in the pair: characters of the
//   first 256 in UTF-16); UTF-8 with one or more marks, or without one
//   (text that is valid UTF-8 and goes beyond ASCII); else Latin-1 (one byte
//   per character, characters 0 to 255), where marks at the start, as
//   editors that add one without looking leave, are skipped, and where a
//   line that is valid UTF-8 beyond ASCII (one added by a UTF-8 tool) is
//   read as UTF-8. A file is written whole in the encoding it was read in
//   (a new one in Latin-1), so that it reads back as it was read: text
//   that Latin-1 cannot hold, or whose bytes would read back otherwise (as
//   UTF-8, as UTF-16, as a byte-order mark), is written as UTF-8 with its
//   mark; UTF-16 text that would no longer read as UTF-16 without its mark
//   is written with it.
// - A value reads up to its first NUL character, as the classic profile
//   functions read it: a file cannot hold one (what a power cut during an
//   in-place edit leaves). The line stays as it was until its key is set.
// - Everything not changed through this class (unknown sections and keys,
//   comments, blank lines, letter case of names) is written back as read.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>
#include <functional>
#include <vector>

#include "storage/atomic_file.h"

class IniFile {
public:
    using Entry = QPair<QString, QString>;  // key, value

    // Reads path. Returns false (and leaves an empty document) when the file
    // does not exist; raises FileCallError (the runtime error with the
    // system's reason) when it cannot be read: no permission, a folder in
    // its place, a failed read.
    bool load(const QString& path);
    // Writes the document to path: atomically (temporary file renamed over
    // the old one), with the given permissions. Raises RuntimeError on
    // failure; the old file is then unchanged. Returns what
    // WriteFileAtomically returns: the mode of a replaced file whose access
    // for others was withdrawn, else 0.
    mode_t save(const QString& path, FileAccess access = FileAccess::Default) const;

    void parse(const QByteArray& text);
    QByteArray toBytes() const;
    void clear() {
        sections_.clear();
        text_.clear();
        encoding_ = TextEncoding::Latin1;
    }

    // The encodings a file is read in and written back in.
    enum class TextEncoding { Latin1, Utf8, Utf8WithMark, Utf16LE, Utf16BE, Utf16LEWithoutMark, Utf16BEWithoutMark };
    TextEncoding encoding() const { return encoding_; }

    // The value of key in section; empty when either is missing.
    QString get(const QString& section, const QString& key) const;
    bool contains(const QString& section, const QString& key) const;
    // The values of every line of key in section, in file order (get()
    // reads the first); empty when there is none.
    QStringList values(const QString& section, const QString& key) const;
    // Sets key in section, creating either when missing (a new key goes
    // after the last entry of its section, a new section at the end of the
    // file). Returns false and changes nothing when the section name, the
    // key or the value cannot be stored (see isStorableKey / isStorableValue;
    // a section name also has no ']').
    bool set(const QString& section, const QString& key, const QString& value);
    // Sets the given entries as the first ones of section, in the given
    // order; every earlier entry with one of these keys goes, all other lines
    // of the section follow unchanged. Returns false and changes nothing when
    // one of them cannot be stored.
    bool setLeading(const QString& section, const QList<Entry>& entries);
    // Removes every entry of key in section.
    void remove(const QString& section, const QString& key);
    void removeSection(const QString& section);

    // Section names and the keys of one section, in file order.
    QStringList sections() const;
    QStringList keys(const QString& section) const;

    // An entry line of a section as read: its number in the file (1 for
    // the first line), its key (trimmed), whether it has an '=', and whether
    // its value holds a NUL (it reads as the text before it). A line without
    // '=' is an entry of its whole text with no value (it reads as a missing
    // key), so its key may be anything the line holds.
    struct EntryLine {
        int number = 0;
        QString key;
        bool hasValue = false;
        bool nulInValue = false;
    };
    // The entry lines of section that were read from the file, in file
    // order; entries set since are not among them.
    std::vector<EntryLine> entryLines(const QString& section) const;
    // The entry lines read before the first section line (no section's:
    // profile look-ups never see them).
    std::vector<EntryLine> entryLinesBeforeSections() const;
    // Turns the entry lines before the first section line whose key
    // wanted accepts into comments ("; " and the line as it was), so that
    // the key they name is in the file once, in its section.
    void commentOutEntriesBeforeSections(const std::function<bool(const QString& key)>& wanted);

    // A value can be stored when it fits one line: no CR, LF or NUL.
    static bool isStorableValue(const QString& value);
    // A key can be stored when it is a storable value that is not empty, has
    // no '=' and no surrounding blanks, and does not start with '[' or ';'.
    static bool isStorableKey(const QString& key);

private:
    // A line as read is a stretch of the text read (text_); a line this
    // class made holds its own text. Reading a file therefore makes no text
    // per line.
    struct Line {
        QString made;         // the text of a line made here; empty for a line as read
        qsizetype at = 0;     // a line as read: where its text starts in text_
        qsizetype size = 0;   // the line's length, without its end
        qsizetype keyAt = 0;  // an entry: its trimmed key, within the line
        qsizetype keySize = 0;
        int number = 0;      // a line as read: its number in the file, from 1
        bool entry = false;  // a key line (with or without '=')
        bool read = false;   // a line as read (its text is in text_)
    };
    struct Section {
        QString name;             // trimmed name; null for lines before any header
        std::vector<Line> lines;  // header line first (absent for the preamble)
        bool preamble = false;
    };

    QStringView textOf(const Line& line) const;
    QStringView keyOf(const Line& line) const { return textOf(line).sliced(line.keyAt, line.keySize); }
    // Whether line is an entry of key (letter case aside).
    bool isKey(const Line& line, QStringView key) const;
    // The value of an entry line, as get() reads it.
    QString valueOf(const Line& line) const;
    const Section* findSection(const QString& name) const;
    Section* findSection(const QString& name);
    Section& sectionForWrite(const QString& name);
    static Line madeLine(QString text);
    static Line makeEntry(const QString& key, const QString& value);

    QString text_;  // the text parse() read, which its lines refer to
    TextEncoding encoding_ = TextEncoding::Latin1;
    std::vector<Section> sections_;
};

// Numbers in INI values: the leading number of the text (0 when it has
// none; blanks before it, a sign, digits, a fraction and an exponent are
// taken), rounded to the nearest whole number with halves to the even
// neighbour. A value outside the range of the result raises RuntimeError 6
// ("Overflow").
qint16 IniNumber16(const QString& text);
qint32 IniNumber32(const QString& text);
// The leading number before rounding (0 when there is none; infinite when
// it is beyond the range of a double, 0 when it is below it).
double IniLeadingNumber(const QString& text);
