#include "storage/ini.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "base/runtime_error.h"

namespace {

bool IsBlank(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\v' || u == u'\f' || u == u'\r';
}

// Trims the blanks of the profile format only: Latin-1 characters such as
// 0xA0 are data (they occur in stored passwords), not white space.
QStringView TrimmedView(QStringView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.sliced(b, e - b);
}

bool IsQuote(QChar c) { return c == u'"' || c == u'\''; }

// A value as the classic profile functions read it: up to its first NUL.
QStringView UpToNul(QStringView raw) {
    const qsizetype nul = raw.indexOf(QChar(0));
    return nul < 0 ? raw : raw.first(nul);
}

// Whether the value of an entry line (after its first '=') holds a NUL.
bool NulInValue(QStringView line) {
    const qsizetype eq = line.indexOf(u'=');
    return eq >= 0 && line.sliced(eq + 1).contains(QChar(0));
}

QStringView DecodeValue(QStringView raw) {
    const QStringView v = TrimmedView(raw);
    if (v.size() >= 2 && IsQuote(v.front()) && v.back() == v.front()) return v.sliced(1, v.size() - 2);
    return v;
}

QString EncodeValue(const QString& v) {
    if (v.isEmpty()) return v;
    const bool needsQuotes =
        IsBlank(v.front()) || IsBlank(v.back()) || (v.size() >= 2 && IsQuote(v.front()) && v.back() == v.front());
    return needsQuotes ? QLatin1Char('"') + v + QLatin1Char('"') : v;
}

// Letter case is folded one character at a time: names of different
// lengths never match.
bool SameName(QStringView a, QStringView b) { return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0; }

bool IsStorableSection(const QString& name) { return IniFile::isStorableKey(name) && !name.contains(QLatin1Char(']')); }

}  // namespace

bool IniFile::isStorableValue(const QString& value) {
    for (QChar c : value) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == u'\n' || u == 0) return false;
    }
    return true;
}

bool IniFile::isStorableKey(const QString& key) {
    return !key.isEmpty() && isStorableValue(key) && !key.contains(QLatin1Char('=')) &&
           TrimmedView(key).size() == key.size() && !key.startsWith(QLatin1Char('[')) &&
           !key.startsWith(QLatin1Char(';'));
}

bool IniFile::load(const QString& path) {
    clear();
    // The system's own calls: a failure keeps its reason (errno), which
    // tells a file that is not there from one that may not be read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        throw FileCallError(errno);
    }
    QByteArray data;
    int error = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else {
        // The whole file at once, into a buffer of its size (more is read
        // when it grew meanwhile).
        data.resize(static_cast<qsizetype>(st.st_size));
        qsizetype have = 0;
        for (;;) {
            if (have == data.size()) data.resize(have + 4096);
            const ssize_t n = ::read(fd, data.data() + have, static_cast<size_t>(data.size() - have));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            if (n <= 0) break;
            have += n;
        }
        data.resize(have);
    }
    ::close(fd);
    if (error) throw FileCallError(error);
    parse(data);
    return true;
}

mode_t IniFile::save(const QString& path, FileAccess access) const {
    return WriteFileAtomically(path, toBytes(), access);
}

namespace {

// Whether data is UTF-8 with at least one character beyond ASCII: text an
// editor saved as UTF-8. Latin-1 text beyond ASCII is almost never valid
// UTF-8 (a letter with an accent alone is not).
bool LooksLikeUtf8(QByteArrayView data) {
    bool beyondAscii = false;
    for (const char c : data)
        if (static_cast<unsigned char>(c) >= 0x80) {
            beyondAscii = true;
            break;
        }
    if (!beyondAscii) return false;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = utf8.decode(data);
    return !utf8.hasError();
}

bool StartsWithMark(QByteArrayView data) {
    return data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF") || data.startsWith("\xEF\xBB\xBF");
}

enum class Utf16Guess { None, Little, Big };

// UTF-16 without its byte-order mark, as an editor's "Unicode" without a
// mark leaves it: the text of a settings file is mostly characters of the
// first 256, so one byte of most pairs is zero, always the same one. A
// Latin-1 file holds a zero byte only where it is damaged (a stray one, or
// a run of them left by a power cut, at both places of a pair alike).
Utf16Guess GuessUtf16WithoutMark(QByteArrayView data) {
    const qsizetype n = data.size();
    if (n < 2 || n % 2 != 0) return Utf16Guess::None;
    qsizetype zeroFirst = 0, zeroSecond = 0;
    for (qsizetype i = 0; i < n; i += 2) {
        zeroFirst += data[i] == 0;
        zeroSecond += data[i + 1] == 0;
    }
    const qsizetype pairs = n / 2;
    if (zeroSecond * 2 >= pairs && zeroFirst * 4 < zeroSecond) return Utf16Guess::Little;
    if (zeroFirst * 2 >= pairs && zeroSecond * 4 < zeroFirst) return Utf16Guess::Big;
    return Utf16Guess::None;
}

// The lines of bytes whose line ends are ASCII (Latin-1, UTF-8): for each
// line, in order, f(line, whether it goes beyond ASCII, the line end after
// it, as it was: CR, LF, or several of them; empty after the last line).
template <class F>
void ForEachByteLine(QByteArrayView data, F&& f) {
    for (qsizetype pos = 0; pos < data.size();) {
        qsizetype end = pos;
        bool beyondAscii = false;
        while (end < data.size() && data[end] != '\n' && data[end] != '\r') {
            beyondAscii = beyondAscii || static_cast<unsigned char>(data[end]) >= 0x80;
            ++end;
        }
        qsizetype next = end;
        while (next < data.size() && (data[next] == '\n' || data[next] == '\r')) ++next;
        f(data.sliced(pos, end - pos), beyondAscii, data.sliced(end, next - end));
        pos = next;
    }
}

// Latin-1 text, each line that is valid UTF-8 beyond ASCII read as UTF-8
// (a line a UTF-8 tool added to a Latin-1 file).
QString DecodeLatin1Lines(QByteArrayView data) {
    QString text;
    text.reserve(data.size());
    ForEachByteLine(data, [&text](QByteArrayView line, bool beyondAscii, QByteArrayView end) {
        text += beyondAscii && LooksLikeUtf8(line) ? QString::fromUtf8(line) : QString::fromLatin1(line);
        text += QString::fromLatin1(end);
    });
    return text;
}

// Whether Latin-1 bytes written for text would read back as other text: as
// UTF-8 (the whole, or a line), as UTF-16 without a mark, or after a mark.
bool Latin1ReadsBackOtherwise(QByteArrayView bytes) {
    if (StartsWithMark(bytes) || GuessUtf16WithoutMark(bytes) != Utf16Guess::None) return true;
    bool otherwise = false;
    ForEachByteLine(bytes, [&otherwise](QByteArrayView line, bool beyondAscii, QByteArrayView) {
        otherwise = otherwise || (beyondAscii && LooksLikeUtf8(line));
    });
    return otherwise;
}

}  // namespace

void IniFile::parse(const QByteArray& input) {
    clear();
    QByteArrayView data = input;
    // The text as the editor wrote it: UTF-16 with its byte-order mark,
    // UTF-8 (with one or more marks, or without), else Latin-1.
    const Utf16Guess unmarked = GuessUtf16WithoutMark(data);
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
        const bool little = data.startsWith("\xFF\xFE");
        encoding_ = little ? TextEncoding::Utf16LE : TextEncoding::Utf16BE;
        QStringDecoder utf16(little ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        text_ = utf16.decode(data.sliced(2));
        // Marks repeated are an editor's too, as in UTF-8 below.
        while (text_.startsWith(QChar(0xFEFF))) text_.remove(0, 1);
    } else if (unmarked != Utf16Guess::None && !data.startsWith("\xEF\xBB\xBF")) {
        const bool little = unmarked == Utf16Guess::Little;
        encoding_ = little ? TextEncoding::Utf16LEWithoutMark : TextEncoding::Utf16BEWithoutMark;
        QStringDecoder utf16(little ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        text_ = utf16.decode(data);
    } else {
        bool marked = false;
        while (data.startsWith("\xEF\xBB\xBF")) {
            data = data.sliced(3);
            marked = true;
        }
        if (LooksLikeUtf8(data)) {
            encoding_ = marked ? TextEncoding::Utf8WithMark : TextEncoding::Utf8;
            text_ = QString::fromUtf8(data);
        } else {
            // The marks of an editor that added one without looking are not
            // written back.
            encoding_ = TextEncoding::Latin1;
            text_ = DecodeLatin1Lines(data);
        }
    }
    const QStringView text = text_;
    // Lines end at CR LF, LF or CR alone; the end of the last line is its
    // end, not an empty line after it.
    const qsizetype n = text.size();
    // The lines are gathered first, each section's lines then copied into a
    // list of their exact size: one allocation per section and one for all.
    std::vector<Line> lines;
    lines.reserve(static_cast<size_t>(text.count(u'\n') + text.count(u'\r')) + 1);
    std::vector<size_t> starts;  // of each section in lines
    int number = 0;
    for (qsizetype pos = 0; pos < n;) {
        qsizetype rowEnd = pos;
        while (rowEnd < n && text[rowEnd] != u'\n' && text[rowEnd] != u'\r') ++rowEnd;
        qsizetype end = rowEnd;  // the last character of the line end
        if (end + 1 < n && text[end] == u'\r' && text[end + 1] == u'\n') ++end;
        Line line;
        line.read = true;
        line.number = ++number;
        line.at = pos;
        line.size = rowEnd - pos;
        const QStringView row = text.sliced(pos, rowEnd - pos);
        pos = end + 1;
        const QStringView t = TrimmedView(row);
        const qsizetype close = t.lastIndexOf(u']');
        if (t.startsWith(u'[') && close > 0) {
            Section s;
            s.name = TrimmedView(t.sliced(1, close - 1)).toString();
            starts.push_back(lines.size());
            lines.push_back(line);
            sections_.push_back(std::move(s));
            continue;
        }
        if (sections_.empty()) {
            Section pre;
            pre.preamble = true;
            starts.push_back(lines.size());
            sections_.push_back(std::move(pre));
        }
        if (!t.isEmpty() && !t.startsWith(u';')) {
            line.entry = true;
            const qsizetype eq = t.indexOf(u'=');
            const QStringView key = TrimmedView(eq < 0 ? t : t.first(eq));
            line.keyAt = key.data() - row.data();
            line.keySize = key.size();
        }
        lines.push_back(line);
    }
    starts.push_back(lines.size());
    for (size_t k = 0; k < sections_.size(); ++k)
        sections_[k].lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                                  lines.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]));
}

QByteArray IniFile::toBytes() const {
    qsizetype size = 0;
    for (const Section& s : sections_)
        for (const Line& l : s.lines) size += l.size + 2;
    QString out;
    out.reserve(size);
    for (const Section& s : sections_)
        for (const Line& l : s.lines) {
            out += textOf(l);
            out += u"\r\n";
        }
    // The whole file in one encoding: the one it was read in. Latin-1 text
    // that Latin-1 cannot hold, or whose bytes would read back as UTF-8,
    // is written as UTF-8 with its mark instead.
    switch (encoding_) {
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
        QStringEncoder utf16(encoding_ == TextEncoding::Utf16LE ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE,
                             QStringEncoder::Flag::WriteBom);
        return utf16.encode(out);
    }
    case TextEncoding::Utf16LEWithoutMark:
    case TextEncoding::Utf16BEWithoutMark: {
        const bool little = encoding_ == TextEncoding::Utf16LEWithoutMark;
        QStringEncoder utf16(little ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE);
        QByteArray bytes = utf16.encode(out);
        // Characters beyond the first 256 set since may leave too few zero
        // bytes to tell the encoding without the mark: it is written then.
        if (GuessUtf16WithoutMark(bytes) == (little ? Utf16Guess::Little : Utf16Guess::Big)) return bytes;
        return (little ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF")) + bytes;
    }
    case TextEncoding::Utf8: {
        QByteArray bytes = out.toUtf8();
        if (GuessUtf16WithoutMark(bytes) == Utf16Guess::None) return bytes;
        return QByteArray("\xEF\xBB\xBF") + bytes;
    }
    case TextEncoding::Utf8WithMark: return QByteArray("\xEF\xBB\xBF") + out.toUtf8();
    case TextEncoding::Latin1: break;
    }
    bool latin1 = true;
    for (const QChar c : out)
        if (c.unicode() > 0xFF) {
            latin1 = false;
            break;
        }
    if (latin1) {
        QByteArray bytes = out.toLatin1();
        if (!Latin1ReadsBackOtherwise(bytes)) return bytes;
    }
    return QByteArray("\xEF\xBB\xBF") + out.toUtf8();
}

bool IniFile::isKey(const Line& line, QStringView key) const {
    return line.entry && line.keySize == key.size() && keyOf(line).compare(key, Qt::CaseInsensitive) == 0;
}

QStringView IniFile::textOf(const Line& line) const {
    return line.read ? QStringView(text_).sliced(line.at, line.size) : QStringView(line.made);
}

const IniFile::Section* IniFile::findSection(const QString& name) const {
    for (const Section& s : sections_)
        if (!s.preamble && SameName(s.name, name)) return &s;
    return nullptr;
}

IniFile::Section* IniFile::findSection(const QString& name) {
    return const_cast<Section*>(static_cast<const IniFile*>(this)->findSection(name));
}

IniFile::Section& IniFile::sectionForWrite(const QString& name) {
    if (Section* s = findSection(name)) return *s;
    Section s;
    s.name = name;
    s.lines.push_back(madeLine(QLatin1Char('[') + name + QLatin1Char(']')));
    sections_.push_back(std::move(s));
    return sections_.back();
}

IniFile::Line IniFile::madeLine(QString text) {
    Line line;
    line.size = text.size();
    line.made = std::move(text);
    return line;
}

IniFile::Line IniFile::makeEntry(const QString& key, const QString& value) {
    Line line = madeLine(key + QLatin1Char('=') + EncodeValue(value));
    line.entry = true;
    line.keySize = key.size();  // a storable key has no blanks around it
    return line;
}

QString IniFile::valueOf(const Line& line) const {
    const QStringView text = textOf(line);
    const qsizetype eq = text.indexOf(u'=');
    return eq < 0 ? QString() : DecodeValue(UpToNul(text.sliced(eq + 1))).toString();
}

QString IniFile::get(const QString& section, const QString& key) const {
    // A name that occurs as several sections reads as one section.
    for (const Section& s : sections_) {
        if (s.preamble || !SameName(s.name, section)) continue;
        for (const Line& l : s.lines)
            if (isKey(l, key)) return valueOf(l);
    }
    return QString();
}

QStringList IniFile::values(const QString& section, const QString& key) const {
    QStringList found;
    for (const Section& s : sections_) {
        if (s.preamble || !SameName(s.name, section)) continue;
        for (const Line& l : s.lines)
            if (isKey(l, key)) found << valueOf(l);
    }
    return found;
}

bool IniFile::contains(const QString& section, const QString& key) const {
    for (const Section& s : sections_) {
        if (s.preamble || !SameName(s.name, section)) continue;
        for (const Line& l : s.lines)
            if (isKey(l, key)) return true;
    }
    return false;
}

bool IniFile::set(const QString& section, const QString& key, const QString& value) {
    if (!isStorableKey(key) || !isStorableValue(value) || !IsStorableSection(section)) return false;
    // The entry that get() reads is the one replaced; the key keeps the
    // letter case it has in the file.
    for (Section& s : sections_) {
        if (s.preamble || !SameName(s.name, section)) continue;
        for (Line& l : s.lines)
            if (isKey(l, key)) {
                l = makeEntry(keyOf(l).toString(), value);
                return true;
            }
    }
    Section& s = sectionForWrite(section);
    size_t at = s.lines.size();
    while (at > 1 && TrimmedView(textOf(s.lines[at - 1])).isEmpty()) --at;  // before trailing blank lines
    s.lines.insert(s.lines.begin() + static_cast<std::ptrdiff_t>(at), makeEntry(key, value));
    return true;
}

bool IniFile::setLeading(const QString& section, const QList<Entry>& entries) {
    if (!IsStorableSection(section)) return false;
    for (const Entry& e : entries)
        if (!isStorableKey(e.first) || !isStorableValue(e.second)) return false;
    for (const Entry& e : entries) remove(section, e.first);
    Section& s = sectionForWrite(section);
    std::vector<Line> lead;
    lead.reserve(static_cast<size_t>(entries.size()));
    for (const Entry& e : entries) lead.push_back(makeEntry(e.first, e.second));
    s.lines.insert(s.lines.begin() + 1, lead.begin(), lead.end());
    return true;
}

void IniFile::remove(const QString& section, const QString& key) {
    for (Section& s : sections_) {
        if (s.preamble || !SameName(s.name, section)) continue;
        std::erase_if(s.lines, [&](const Line& l) { return isKey(l, key); });
    }
}

void IniFile::removeSection(const QString& section) {
    std::erase_if(sections_, [&](const Section& s) { return !s.preamble && SameName(s.name, section); });
}

QStringList IniFile::sections() const {
    QStringList names;
    for (const Section& s : sections_)
        if (!s.preamble) names << s.name;
    return names;
}

QStringList IniFile::keys(const QString& section) const {
    QStringList names;
    for (const Section& s : sections_) {
        if (s.preamble || !SameName(s.name, section)) continue;
        for (const Line& l : s.lines)
            if (l.entry) names << keyOf(l).toString();
    }
    return names;
}

std::vector<IniFile::EntryLine> IniFile::entryLines(const QString& section) const {
    std::vector<EntryLine> lines;
    for (const Section& s : sections_) {
        if (s.preamble || !SameName(s.name, section)) continue;
        for (const Line& l : s.lines)
            if (l.entry && l.read)
                lines.push_back({l.number, keyOf(l).toString(), textOf(l).contains(u'='), NulInValue(textOf(l))});
    }
    return lines;
}

std::vector<IniFile::EntryLine> IniFile::entryLinesBeforeSections() const {
    std::vector<EntryLine> lines;
    if (sections_.empty() || !sections_.front().preamble) return lines;
    for (const Line& l : sections_.front().lines)
        if (l.entry && l.read)
            lines.push_back({l.number, keyOf(l).toString(), textOf(l).contains(u'='), NulInValue(textOf(l))});
    return lines;
}

void IniFile::commentOutEntriesBeforeSections(const std::function<bool(const QString& key)>& wanted) {
    if (sections_.empty() || !sections_.front().preamble) return;
    for (Line& l : sections_.front().lines)
        if (l.entry && wanted(keyOf(l).toString())) l = madeLine(QStringLiteral("; ") + textOf(l).toString());
}

namespace {
// The power of ten of the first significant digit of a number written as
// [-]digits[.digits][e[sign]digits] with at least one non-zero digit: 2 for
// "123", -3 for "0.00123", 0 for "0.001e3". Exponents too long for an int
// saturate; only the sign of the result matters to the caller.
long long DecimalExponent(const std::string& s) {
    size_t i = s[0] == '-' ? 1 : 0;
    long long position = 0;  // digits before the point minus one, up to the first significant one
    bool significant = false, point = false;
    for (; i < s.size() && s[i] != 'e'; ++i) {
        if (s[i] == '.') {
            point = true;
        } else if (!significant && s[i] == '0') {
            if (point) --position;
        } else if (!significant) {
            significant = true;
            if (point) --position;
        } else if (!point) {
            ++position;
        }
    }
    long long exponent = 0;
    if (i < s.size()) {
        ++i;
        const bool negative = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        for (; i < s.size() && exponent < 1'000'000'000; ++i) exponent = exponent * 10 + (s[i] - '0');
        if (negative) exponent = -exponent;
    }
    return position + exponent;
}
}  // namespace

double IniLeadingNumber(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
    std::string s;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        if (text[i] == u'-') s += '-';
        ++i;
    }
    auto isDigit = [&](qsizetype k) { return k < n && text[k] >= u'0' && text[k] <= u'9'; };
    bool digits = false;
    while (isDigit(i)) {
        s += static_cast<char>(text[i++].unicode());
        digits = true;
    }
    if (i < n && text[i] == u'.') {
        s += '.';
        ++i;
        while (isDigit(i)) {
            s += static_cast<char>(text[i++].unicode());
            digits = true;
        }
    }
    if (!digits) return 0.0;
    if (i < n && (text[i] == u'e' || text[i] == u'E' || text[i] == u'd' || text[i] == u'D')) {
        qsizetype k = i + 1;
        std::string exp = "e";
        if (k < n && (text[k] == u'+' || text[k] == u'-')) exp += static_cast<char>(text[k++].unicode());
        if (isDigit(k)) {
            while (isDigit(k)) exp += static_cast<char>(text[k++].unicode());
            s += exp;
        }
    }
    double v = 0.0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large gives infinity (an overflow for every caller); too small
        // is zero.
        if (DecimalExponent(s) < 0) return 0.0;
        return s.front() == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    return v;
}

namespace {
template <class T>
T RoundedNumber(const QString& text) {
    const double v = std::nearbyint(IniLeadingNumber(text));  // halves to even
    if (!std::isfinite(v) || v < static_cast<double>(std::numeric_limits<T>::min()) ||
        v > static_cast<double>(std::numeric_limits<T>::max()))
        RaiseRuntimeError(kErrOverflow);
    return static_cast<T>(v);
}
}  // namespace

qint16 IniNumber16(const QString& text) { return RoundedNumber<qint16>(text); }
qint32 IniNumber32(const QString& text) { return RoundedNumber<qint32>(text); }
