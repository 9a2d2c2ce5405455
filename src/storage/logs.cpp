#include "storage/logs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/clock.h"
#include "base/program_version.h"
#include "model/model.h"
#include "storage/atomic_file.h"  // FileCallError

namespace {

struct LogRow {
    const char* fileName;
    const char* archiveBase;
    const char* title;
    const char* columns;
};

const LogRow& rowOf(LogKind kind) {
    static const LogRow rows[] = {
        {"Eventlog.txt", "EventLog ", "CVN Server Module Event Logfile",
         " DATE     TIME           CLIENT ADDRESS      MESSAGE DESCRIPTION"},
        {"Errorlog.txt", "Errorlog ", "CVN Server Module Software Error Logfile",
         " DATE     TIME           LOCATION                           MESSAGE DESCRIPTION"},
        {"SwitcherErrorlog.txt", "SwitcherErrorlog ", "CVN Switcher Error Logfile",
         " DATE     TIME           LOCATION                       MESSAGE DESCRIPTION"},
        {"Systemlog.txt", "Systemlog ", "CVN System Logfile",
         " DATE     TIME          DESCRIPTION                         LOCATION"},
    };
    return rows[static_cast<int>(kind)];
}

// Size limit in KB (0 or less: none) and archive flag of a log, read from the
// settings at the moment of the entry. The system log shares the event log's
// limit and the switcher-error log's archive flag.
std::pair<qint64, bool> limitOf(const LogTarget& logs, LogKind kind) {
    const Settings& s = logs.model.settings;
    switch (kind) {
    case LogKind::Event: return {s.MaxLogFileSize, s.ArchiveLogFiles};
    case LogKind::Error: return {s.MaxErrorLogSize, s.ArchiveErrorFiles};
    case LogKind::SwitcherError: return {s.MaxSwitcherErrorLogSize, s.ArchiveSwitcherErrors};
    case LogKind::System: return {s.MaxLogFileSize, s.ArchiveSwitcherErrors};
    }
    return {0, false};
}

}  // namespace

QByteArray LogHeader(LogKind kind) {
    const LogRow& row = rowOf(kind);
    QStringList lines;
    lines << QString(13, QLatin1Char(' ')) + QStringLiteral("C A L V O R N") << QString()
          << QString(19, QLatin1Char(' ')) + QStringLiteral("Calvorn Audio Systems, 1200 Switcher Way")
          << QString(19, QLatin1Char(' ')) + QStringLiteral("Northfield, MN 55057")
          << QString(19, QLatin1Char(' ')) + QStringLiteral("Tel. 507-555-0100   www.calvorn.example") << QString()
          << QString() << QString::fromLatin1(row.title);
    if (kind == LogKind::Event) lines << QStringLiteral("Version: ") + kProgramVersionText;
    lines << QString() << QString::fromLatin1(row.columns) << QString(80, QLatin1Char('-'));
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1();
}

namespace {

// Starts a log afresh with its header (kept open for the lines that follow);
// the failure, if any.
LogFiles::Failure writeHeader(LogTarget& logs, LogKind kind) {
    return logs.files.Create(kind, logs.files.PathOf(kind, logs.model.AppFolder), LogHeader(kind));
}

// Creates a log with its header; a failure is reported under where/category,
// once while the log keeps failing.
bool createLog(LogTarget& logs, LogKind kind, const QString& where, const QString& category) {
    const bool failing = logs.files.Failing(kind);
    const LogFiles::Failure failed = writeHeader(logs, kind);
    if (!failed) return true;
    if (!failing) LogRuntimeError(logs, where, category, *failed);
    return false;
}

// The common write step: size limit and archive copy, header when the file is
// missing, then the line. Raises RuntimeError when the line is not written;
// failureWhere is where the writer reports that (for a held line whose write
// fails later).
// A log that keeps failing raises nothing more after the line that began
// its episode.
void writeEntry(LogTarget& logs, LogKind kind, QByteArrayView line, const QString& failureWhere) {
    const bool failing = logs.files.Failing(kind);
    PrepareLog(logs, kind);
    const LogFiles::Failure failed =
        logs.files.Append(kind, logs.files.PathOf(kind, logs.model.AppFolder), line, failureWhere);
    if (logs.files.HeldWriteFailed()) ReportHeldWriteFailures(logs);
    if (failed && !failing) throw *failed;
}

// Copies src to dst; when dst exists already, src is appended to it.
bool copyOrAppend(const QString& src, const QString& dst) {
    if (!QFileInfo::exists(dst)) return QFile::copy(src, dst);
    QFile in(src);
    QFile out(dst);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::Append)) return false;
    const QByteArray data = in.readAll();
    return out.write(data) == data.size() && out.flush();
}

QString fiveDigitCode(int code) {
    const QString digits = QStringLiteral("%1").arg(qAbs(code), 5, 10, QLatin1Char('0'));
    return code < 0 ? QStringLiteral("-") + digits : digits;
}

// Writes a switcher-error or system-log line: date column and location, the
// code column after it, then the text.
void writeCodeLine(LogTarget& logs, LogKind kind, int code, const QString& location, const QString& text,
                   const QString& failureWhere) {
    const qint64 now = logs.clock.nowMs();
    LogLineBuilder b(logs.files.LineBuffer(kind));
    b.text(logs.files.DateText(logs.clock, now)).padTo(24).text(location);
    if (b.size() >= 56)
        b.text(QStringLiteral(" "));
    else
        b.padTo(56);
    writeEntry(logs, kind, b.text(fiveDigitCode(code)).text(QStringLiteral(" ")).text(text).finish(), failureWhere);
}

const QRegularExpression& archiveNamePattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^(EventLog|Errorlog|SwitcherErrorlog|Systemlog) [0-9]{6} [0-9]{4}\\.txt$"));
    return pattern;
}

}  // namespace

QString LogFileName(LogKind kind) { return QString::fromLatin1(rowOf(kind).fileName); }

QString LogFilePath(const Model& model, LogKind kind) { return model.AppFolder + LogFileName(kind); }

QString GeneralDateTimeText(const QDateTime& when) { return when.toString(QStringLiteral("M/d/yyyy h:mm:ss AP")); }

QString GeneralDateTimeText(const Clock& clock) { return GeneralDateTimeText(clock.localNow()); }

QString MinuteStamp(const QDateTime& when) { return when.toString(QStringLiteral("MMddyy HHmm")); }

QString LogArchiveName(LogKind kind, const QDateTime& when) {
    return QString::fromLatin1(rowOf(kind).archiveBase) + MinuteStamp(when) + QStringLiteral(".txt");
}

void PrepareLog(LogTarget& logs, LogKind kind) {
    const auto [limitKb, archive] = limitOf(logs, kind);
    const QString& path = logs.files.PathOf(kind, logs.model.AppFolder);
    qint64 size = logs.files.Size(kind, path);
    const qint64 limit = static_cast<qint64>(limitKb) * 1024;
    if (limitKb > 0 && size >= limit) {
        logs.files.Close(kind);
        // The file at the name now: one that a rotation from outside began
        // afresh meanwhile is not the full one.
        const QFileInfo atPath(path);
        size = atPath.exists() ? atPath.size() : -1;
    }
    if (limitKb > 0 && size >= limit) {
        // A failed copy does not keep the full file: the limit bounds the
        // disk space the log takes.
        if (archive) {
            // The first copy of a minute is the file itself, renamed: no
            // descriptor, no copy (so it is kept also when descriptors run
            // out); a second rotation within the minute appends to it.
            const QString archivePath = logs.model.AppFolder + LogArchiveName(kind, logs.clock.localNow());
            if (QFileInfo::exists(archivePath) || !QFile::rename(path, archivePath)) copyOrAppend(path, archivePath);
            LimitLogArchives(logs.model.AppFolder, logs.model.settings.MaxArchiveSize);
        }
        if (QFileInfo::exists(path) && !QFile::remove(path)) RaiseRuntimeError(kErrPermissionDenied);
        size = -1;
    }
    if (size >= 0) return;
    // The header follows every line written so far.
    logs.files.WriteHeld();
    switch (kind) {
    case LogKind::Event: CreateEventLog(logs); break;
    case LogKind::Error: CreateErrorLog(logs); break;
    case LogKind::SwitcherError: CreateSwitcherErrorLog(logs); break;
    case LogKind::System: CreateSystemLog(logs); break;
    }
}

bool IsLogArchiveName(const QString& fileName) { return archiveNamePattern().match(fileName).hasMatch(); }

void LimitLogArchives(const QString& folder, qint64 limitKb) {
    if (limitKb <= 0) return;
    QFileInfoList archives;
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files))
        if (IsLogArchiveName(f.fileName())) archives.push_back(f);
    // Oldest first; copies of one minute by name.
    std::sort(archives.begin(), archives.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime ta = a.lastModified();
        const QDateTime tb = b.lastModified();
        return ta != tb ? ta < tb : a.fileName() < b.fileName();
    });
    qint64 total = 0;
    for (const QFileInfo& f : archives) total += f.size();
    const qint64 limit = limitKb * 1024;
    for (const QFileInfo& f : archives) {
        if (total <= limit) break;
        if (QFile::remove(f.absoluteFilePath())) total -= f.size();
    }
}

namespace {

#if defined(__SSE2__)
// Eight characters into eight Latin-1 bytes when all of them are Latin-1;
// false (nothing written) when one is not.
bool narrowEight(const char16_t* c, char* d) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    const __m128i high = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF00)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF) return false;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(v, v));
    return true;
}
#endif

}  // namespace

LogLineBuilder& LogLineBuilder::text(QStringView s) {
    const qsizetype n = s.size();
    char* d = room(n);
    const char16_t* c = s.utf16();
    qsizetype i = 0;
#if defined(__SSE2__)
    // Eight characters at a time while all of them are Latin-1; the last
    // eight overlap the ones before.
    while (i + 8 <= n && narrowEight(c + i, d + i)) i += 8;
    if (i < n && n >= 8 && i + 8 > n && narrowEight(c + n - 8, d + n - 8)) i = n;
#endif
    for (; i < n; ++i) d[i] = c[i] < 256 ? static_cast<char>(c[i]) : '?';
    return *this;
}

LogLineBuilder& LogLineBuilder::padTo(qsizetype column) {
    if (size_ < column) {
        const qsizetype n = column - size_;
        std::memset(room(n), ' ', static_cast<size_t>(n));
    }
    return *this;
}

QByteArrayView LogLineBuilder::finish() {
    char* d = room(2);
    d[0] = '\r';
    d[1] = '\n';
    return size_ <= kInline ? QByteArrayView(inline_, size_) : QByteArrayView(spill_);
}

char* LogLineBuilder::spill(qsizetype at) {
    if (at <= kInline) {
        spill_.resize(0);
        spill_.append(inline_, at);
    }
    spill_.resize(size_);
    return spill_.data() + at;
}

bool CreateEventLog(LogTarget& logs) {
    return createLog(logs, LogKind::Event, QStringLiteral("Error creating logfile"), QStringLiteral("Log File Error"));
}

bool CreateErrorLog(LogTarget& logs) { return !writeHeader(logs, LogKind::Error); }

bool CreateSwitcherErrorLog(LogTarget& logs) {
    return createLog(logs, LogKind::SwitcherError, QStringLiteral("Error creating Switcher Error file"), kFileError);
}

bool CreateSystemLog(LogTarget& logs) {
    return createLog(logs, LogKind::System, QStringLiteral("Error Creating System Log"), kFileError);
}

LogFiles::Failure AppendTextLine(const QString& path, const QString& text) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return FileCallError(errno);
    const QByteArray data = (text + QStringLiteral("\r\n")).toLatin1();
    qsizetype done = 0;
    int error = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    ::close(fd);
    if (error) return FileCallError(error);
    return std::nullopt;
}

void WriteErrorLog(LogTarget& logs, const QString& text, int slot, const QString& location) {
    if (!logs.model.settings.ErrorLogEnabled) return;
    try {
        QString where = location;
        // A slot outside the table leaves the location column blank rather
        // than losing the entry.
        if (where.isEmpty() && slot >= 0 && slot < static_cast<int>(logs.model.ClientTable.size()))
            where = logs.model.ClientTable[static_cast<size_t>(slot)].PeerAddress;
        const qint64 now = logs.clock.nowMs();
        LogLineBuilder b(logs.files.LineBuffer(LogKind::Error));
        b.text(logs.files.DateText(logs.clock, now)).padTo(24).text(where).padTo(60).text(text);
        writeEntry(logs, LogKind::Error, b.finish(), QString());
    } catch (...) {
        // Silently abandoned: a report would go through the error log again.
    }
}

QString RuntimeErrorText(const QString& location, const RuntimeError& err) {
    // A condition with no reason says what happened and nothing more: an
    // empty "Error # 0 - " would only look like a failure without a cause.
    if (err.number() == 0 && err.description().isEmpty()) return location;
    return location + QStringLiteral(": Error # ") + QString::number(err.number()) + QStringLiteral(" - ") +
           err.description();
}

void LogRuntimeError(LogTarget& logs, const QString& location, const QString& category, const RuntimeError& err) {
    WriteErrorLog(logs, RuntimeErrorText(location, err), 0, category);
}

void LogTarget::LogRuntimeError(const QString& location, const QString& category, const RuntimeError& err) {
    ::LogRuntimeError(*this, location, category, err);
}

void LogCondition(LogTarget& logs, const QString& location, const QString& category) {
    LogRuntimeError(logs, location, category, RuntimeError(0));
}

std::optional<QString> MessageTextFor(int code) {
    struct Entry {
        int code;
        const char* text;
    };
    static constexpr Entry table[] = {
        {14000, "Operational Message"},
        {15000, "Receive Buffer Overflow"},
        {15001, "Receiver Overun"},
        {15002, "Receive Parity Error"},
        {15003, "Receive Framing Error"},
        {15004, "Receive Fifo Error"},
        {15010, "Transmit Buffer Overflow"},
        {15020, "UART Receiver Won't Empty"},
        {15030, "Invalid Serial Port Specified To Function"},
        {15040, "TCP/IP Server Connection Socket Error"},
        {15041, "TCP/IP Socket Send Error"},
        {15042, "TCP/IP Socket Receive Error"},
        {15060, "Can't set IP/netmask/gateway"},
        {15061, "Can't start TCP/IP stack "},
        {15062, "Can't start QLT or admin TCP server"},
        {15063, "Can't program MAC EEPROM or  hardware not supported"},
        {15100, "Checksum Error"},
        {15105, "Basic Msg Size Error"},
        {15106, "Advanced Msg Size Error"},
        {15110, "Invalid Data Size Value In Received Msg"},
        {15111, "Invalid Data Type Value Received In Msg"},
        {15112, "Data Received With No Ctl-Char"},
        {15113, "Unknown Ctl-Char"},
        {15114, "Received EOM With Unknown Ctl-Char"},
        {15115, "Received Partial Msg, But No EOM Before Timeout"},
        {15116, "Received incorrect Control Character"},
        {15120, "Invalid Data Size Value Passed To Function"},
        {15121, "Invalid Data Type Value Passed To Function"},
        {15130, "Module Ack To Wrong Current Address"},
        {15131, "Module Reply received From Module At Our Address"},
        {15200, "DSP Insufficient internal resources"},
        {15201, "DSP Insufficient supporting resources"},
        {15210, "DSP Read Error"},
        {15211, "DSP Write Error"},
        {15212, "DSP Mapping Error"},
        {15220, "DSP AES Recvr Error"},
        {15222, "Keyblock Mode Active"},
        {15240, "Required audio channel not available"},
        {15250, "Duplicate Source Provision"},
        {15260, "Incorrect Source Provision List Output Count"},
        {15270, "Double Punch Attempt"},
        {15280, "Cnsl module button lockout for excessive activity"},
        {15281, "Cnsl module button lockout released"},
        {15300, "Insufficient LVDS resources to accept req'd source"},
        {15305, "Invalid LVDS struct info"},
        {15306, "Insufficient LVDS resources"},
        {15310, "Insufficient Nexim resources to broadcast req'd source"},
        {15311, "Invalid LAN packet count"},
        {15312, "Invalid LAN packet source count"},
        {15313, "Source not listed in expected packet"},
        {15315, "Invalid RxMap Address"},
        {15320, "Invalid Source Info (frame)"},
        {15321, "Invalid Source Info (packet)"},
        {15322, "Invalid Source Info (LVDS Bus)"},
        {15323, "Invalid Source Info (LVDS TimeSlot)"},
        {15324, "Invalid Source Info (Active Status)"},
        {15330, "LAN msg Data in wrong RxBuffer"},
        {15331, "Unauthorized control request"},
        {15350, "Conflicting Output Channel Assignment"},
        {15355, "Conflicting Input Channel Assignment"},
        {15500, "Channel Out Of Range"},
        {15505, "Failed To Complete Because In System Restore Mode"},
        {15510, "Channel Not Found"},
        {15520, "Invalid Data Read From External Device"},
        {15530, "Unrecognized Data Read From Data Struct"},
        {15540, "Change of Slot Address"},
        {15545, "Change of Frame Address"},
        {15550, "Internal Data Structure Overflow"},
        {15590, "Memory Test Error"},
        {15600, "Invalid Event Specified"},
        {15610, "Invalid Total Events Count"},
        {15611, "Invalid Opto Event Count"},
        {15612, "Invalid Relay Event Count"},
        {15613, "Invalid Specific Xpoint Count"},
        {15614, "Invalid Any Xpoint Count"},
        {15620, "Invalid Opto Number Specified"},
        {15621, "Invalid Relay Number Specified"},
        {15623, "Invalid Output Number Specified"},
        {15624, "Invalid Input Number Specified"},
        {15650, "Unrecognized Automation Command"},
        {15999, "Unknown Error"},
        {16383, "NOT DEFINED"},
    };
    static_assert(std::size(table) == 82, "the message-text table holds 82 texts");
    for (const Entry& e : table)
        if (e.code == code) return QString::fromLatin1(e.text);
    return std::nullopt;
}

void WriteSwitcherErrorLog(LogTarget& logs, int code, const QString& location) {
    const QString where = QStringLiteral("Error writing to Switcher Error Log");
    trap(logs, where, kFileError, [&] {
        const QString text = MessageTextFor(code).value_or(*MessageTextFor(15999));
        writeCodeLine(logs, LogKind::SwitcherError, code, location, text, where);
    });
}

void WriteSystemLog(LogTarget& logs, int code, const QString& location) {
    const QString where = QStringLiteral("Error writing to System Log");
    trap(logs, where, kFileError, [&] {
        const QString text = code == 14000 ? QString() : MessageTextFor(code).value_or(*MessageTextFor(14000));
        writeCodeLine(logs, LogKind::System, code, location, text, where);
    });
}

void ReportHeldWriteFailures(LogTarget& logs) {
    // All of them are taken before any is reported: a report is a line too.
    std::array<LogFiles::HeldFailure, 4> failures;
    for (size_t k = 0; k < failures.size(); ++k) failures[k] = logs.files.TakeHeldFailure(static_cast<LogKind>(k));
    for (size_t k = 0; k < failures.size(); ++k) {
        const LogFiles::HeldFailure& f = failures[k];
        const auto kind = static_cast<LogKind>(k);
        // The error log's own failures go unreported, as when they happen at
        // once.
        if (!f.error || kind == LogKind::Error) continue;
        LogRuntimeError(logs, f.where, kind == LogKind::Event ? kMessageLogError : kFileError, *f.error);
    }
}
