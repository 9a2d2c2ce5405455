/*
 * Turns client and switcher actions into text lines and passes each to the activity list, then to
 * the event log. LogIPMessage and LogSerialMessage are the two ways in; the crosspoint functions
 * build their text and hand it to LogSerialMessage, which renders control characters first. State
 * that outlasts a call lives in logs.files: the line buffer, whether the event log is failing, and
 * the switcher location text. The two dump functions bypass list and event log and write files of
 * their own. Apart from AppendLogLine, the logging functions work inside trap, so a raised error
 * becomes an error-log line instead of reaching the caller.
 */
#include "storage/event_lines.h"

#include <QFile>
#include <QStringList>
#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/clock.h"
#include "model/model.h"
#include "storage/command_history.h"
#include "storage/logs.h"

namespace {

// One row at the end of the activity list, capped at MaxListSize rows: one
// old row goes per added row, so a list that is fuller after the limit was
// lowered keeps its length until it is cleared.
void addListRow(LogTarget& logs, const QString& address, const QString& text) {
    CommandHistory* list = logs.history;
    if (!list) return;
    // The count is tested before the append: with MaxListSize 100, the 100th row goes in without a
    // removal (99 > 99 is false) and the 101st first removes one. The second test keeps a limit of
    // 0 from removing out of an empty list; such a list holds one row.
    if (list->rowCount() > logs.model.settings.MaxListSize - 1 && list->rowCount() > 0) list->removeFirstRow();
    list->appendRow(address, text);
}

void addListRow(LogTarget& logs, const QString& address, QStringView text) {
    // The null test comes before toString, so no string is built when no list is shown.
    if (logs.history) addListRow(logs, address, text.toString());
}

// Writes one event line while the event log is on. Up to six appends are
// tried; the first that fails is reported as "Retry", and when all fail,
// failureWhere is reported, each with the reason of the last failure (the
// system's: "File too large", not a general file error). That is the start
// of an episode: while the log goes on failing, each line is tried once and
// nothing more is reported, until a line is written again.
void writeEventLine(LogTarget& logs, QStringView location, QStringView text, const QString& failureWhere) {
    if (!logs.model.settings.LogFileEnabled) return;
    // Taken once, before the attempts, so a line that succeeds on a later try still carries the
    // time of the event.
    const qint64 now = logs.clock.nowMs();
    LogLineBuilder b(logs.files.LineBuffer(LogKind::Event));
    // A view, not a copy: the event line buffer must not be refilled until the last attempt is
    // over.
    const QByteArrayView line =
        b.text(logs.files.DateText(logs.clock, now)).padTo(25).text(location).padTo(44).text(text).finish();
    // Read before the first append, so the whole call follows the state the log was in on entry,
    // whatever the attempts do to it.
    const bool failing = logs.files.Failing(LogKind::Event);
    PrepareLog(logs, LogKind::Event);
    const QString& path = logs.files.PathOf(LogKind::Event, logs.model.AppFolder);
    LogFiles::Failure failed;
    // For a log that was working, success on the third try leaves one error line ("Retry"); six
    // failures leave two, "Retry" and failureWhere.
    for (int attempt = 0; attempt < (failing ? 1 : 6); ++attempt) {
        failed = logs.files.Append(LogKind::Event, path, line, failureWhere);
        // Asked after each append and before the return, so held write failures are reported even
        // when this line itself was written.
        if (logs.files.HeldWriteFailed()) ReportHeldWriteFailures(logs);
        if (!failed) return;
        if (!failing && attempt == 0) LogRuntimeError(logs, QStringLiteral("Retry"), kMessageLogError, *failed);
    }
    // Reached only after a failed last attempt, so failed holds a value here.
    if (!failing) LogRuntimeError(logs, failureWhere, kMessageLogError, *failed);
}

// Four is a minimum width: 0 gives "0001", while 9999 gives "10000" uncut.
QString fourDigits(int zeroBased) { return QStringLiteral("%1").arg(zeroBased + 1, 4, 10, QLatin1Char('0')); }

QString outputPrefix(int output) { return QStringLiteral("Out [") + fourDigits(output) + QStringLiteral("] "); }

std::vector<int> plainSources(const CrosspointLogFields& r) {
    std::vector<int> out;
    // SumCount covers plain sources and DSP outputs together: with SumCount 3 and DspCount 1, the
    // first two entries of Source are taken. A count beyond the table raises in checkedAt, which
    // the callers' trap catches.
    for (int i = 0; i < r.SumCount - r.DspCount; ++i) out.push_back(checkedAt(r.Source, i));
    return out;
}

std::vector<int> dspSources(const CrosspointLogFields& r) {
    std::vector<int> out;
    for (int i = 0; i < r.DspCount; ++i) out.push_back(checkedAt(r.DspSource, i));
    return out;
}

// Entries of from that are not in other, in the order of from.
std::vector<int> missingFrom(const std::vector<int>& from, const std::vector<int>& other) {
    std::vector<int> out;
    // Compares by value, not by position or number of occurrences: {4, 4, 7} against {4} gives
    // {7}, and a mere reordering gives nothing.
    for (int n : from)
        if (std::find(other.begin(), other.end(), n) == other.end()) out.push_back(n);
    return out;
}

// Whether a text shows as it is: nothing in it for RenderControlCharacters
// to change.
bool showsAsItIs(QStringView text) {
    const char16_t* c = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    // Eight characters at a time: c - 32 (wrapping round) at most 93.
    for (; i + 8 <= n; i += 8) {
        // The subtraction lets one unsigned test cover both ends of the range: 32 becomes 0 and
        // 125 becomes 93, while 31 wraps to 65535.
        const __m128i v = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i)), _mm_set1_epi16(32));
        // Saturating subtraction leaves 0 for values up to 93 and something above 0 for the rest,
        // 126 giving 1.
        const __m128i over = _mm_subs_epu16(v, _mm_set1_epi16(93));
        // The mask has one bit per byte, two per character, so 0xFFFF means all eight characters
        // passed.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) != 0xFFFF) return false;
    }
#endif
    // Handles the up to seven characters left over, or the whole text without SSE2; the limits
    // must match those of the vector loop.
    for (; i < n; ++i)
        if (c[i] < 32 || c[i] > 125) return false;
    return true;
}

// SwitcherLocationText, kept with the log files and made again only when the
// settings it is made from change.
const QString& keptSwitcherLocation(LogTarget& logs, int port) {
    LogFiles::KeptLocation& kept = logs.files.SwitcherLocation();
    const Settings& s = logs.model.settings;
    const bool ip = s.SwitcherLinkIsIP != 0;
    // Only the setting in use counts: a new port does not remake the text on an IP link, nor a new
    // address on a serial one. A change of link type always does.
    if (!kept.made || kept.ip != ip || (ip ? kept.address != s.SwitcherIPAddress : kept.port != port)) {
        kept.text = SwitcherLocationText(logs.model, port);
        kept.made = true;
        kept.ip = ip;
        kept.port = port;
        kept.address = s.SwitcherIPAddress;
    }
    // Refers to the kept text itself, so it is good only until a later call remakes it.
    return kept.text;
}

}  // namespace

QString SwitcherLocationText(const Model& model, int port) {
    if (model.settings.SwitcherLinkIsIP == 0) return QStringLiteral("Switcher COM") + QString::number(port);
    return model.settings.SwitcherIPAddress;
}

QString RenderControlCharacters(const QString& text) {
    // The usual text has nothing to render: it is shown as it is.
    if (showsAsItIs(text)) return text;
    QString out;
    bool caretsOff = false;
    bool numberPending = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int c = text.at(i).unicode();
        // While either flag is set, control characters get no caret form.
        if (c >= 1 && c <= 31 && !caretsOff && !numberPending) {
            if (c != 13 && c != 10) {
                out += QLatin1Char('^');
                // Adding 64 gives the letter: 1 becomes ^A, 24 becomes ^X.
                out += QChar(c + 64);
            }
            if (c == 24 || c == 25) caretsOff = numberPending = true;
        }
        if (c >= 32 && c <= 125 && !numberPending) out += text.at(i);
        // The index test stops a CAN that opens the text from being taken as its own number: 24,
        // 7, "A" gives "^X7A".
        if (numberPending && i != 0) {
            out += QString::number(c);
            numberPending = false;
        }
    }
    return out;
}

bool AppendLogLine(LogTarget& logs, const QString& line, const QString& path) {
    // Makes a single attempt, and does not consult the event log's failing state.
    const LogFiles::Failure failed = AppendTextLine(path, line);
    if (!failed) return true;
    LogRuntimeError(logs, QStringLiteral("Retry"), kMessageLogError, *failed);
    return false;
}

void LogIPMessage(LogTarget& logs, const QString& text, const QString& address) {
    if (text.isEmpty()) return;
    const QString where = QStringLiteral("Error Logging IP Message");
    trap(logs, where, kMessageLogError, [&] {
        // The row goes in before the file is touched, so it shows even when the event log cannot
        // be written.
        addListRow(logs, address, text);
        writeEventLine(logs, address, text, where);
    });
}

void LogSerialMessage(LogTarget& logs, QStringView message, int port) {
    const QString where = QStringLiteral("Error Logging Serial Message");
    trap(logs, where, kMessageLogError, [&] {
        // Declared outside the branch because text becomes a view of it and is used until the end
        // of the call.
        QString rendered;
        QStringView text = message;
        if (!showsAsItIs(message)) {
            rendered = RenderControlCharacters(message.toString());
            text = rendered;
        }
        // Tested after rendering, since a message of only CR and LF is not empty until then.
        if (text.isEmpty()) return;
        const QString& location = keptSwitcherLocation(logs, port);
        addListRow(logs, location, text);
        writeEventLine(logs, location, text, where);
    });
}

void ShowActivity(LogTarget& logs, const QString& text, const QString& address) {
    if (logs.model.settings.RecordQLT) {
        LogIPMessage(logs, text, address);
        // LogIPMessage has already added the row; going on would show it twice.
        return;
    }
    if (text.isEmpty()) return;
    trap(logs, QStringLiteral("Error Displaying Message "), QStringLiteral("Display Error"),
         [&] { addListRow(logs, address, text); });
}

void LogCrosspointChange(LogTarget& logs, int output, const CrosspointLogFields& oldRecord,
                         const CrosspointLogFields& newRecord) {
    const int port = logs.model.settings.SerialPortNumber;
    trap(logs, QStringLiteral("Error Displaying Crosspoint Change"), QStringLiteral("File Error"), [&] {
        // Written before any comparison, so it appears even when the two records are equal.
        LogSerialMessage(logs, outputPrefix(output), port);
        // Any change of level is reported, so going from 1 to 2 writes "High" again.
        if (newRecord.PriorityLevel != oldRecord.PriorityLevel)
            LogSerialMessage(logs,
                             QStringLiteral("    New Priority Level - ") +
                                 (newRecord.PriorityLevel != 0 ? QStringLiteral("High") : QStringLiteral("Low")),
                             port);
        const std::vector<int> oldPlain = plainSources(oldRecord);
        const std::vector<int> newPlain = plainSources(newRecord);
        const std::vector<int> oldDsp = dspSources(oldRecord);
        const std::vector<int> newDsp = dspSources(newRecord);
        const auto writeList = [&](const QString& heading, const std::vector<int>& numbers) {
            if (numbers.empty()) return;
            QStringList parts;
            for (int n : numbers) parts << fourDigits(n);
            LogSerialMessage(logs, heading + parts.join(QStringLiteral(", ")), port);
        };
        // Old sources {4, 6} and new {6, 8} give "Sources Removed: 0005" and "Sources Added:
        // 0009".
        writeList(QStringLiteral("    Sources Removed: "), missingFrom(oldPlain, newPlain));
        writeList(QStringLiteral("    DSP Outputs Removed: "), missingFrom(oldDsp, newDsp));
        writeList(QStringLiteral("    Sources Added: "), missingFrom(newPlain, oldPlain));
        writeList(QStringLiteral("    DSP Outputs Added: "), missingFrom(newDsp, oldDsp));
    });
}

void LogCrosspointDetails(LogTarget& logs, int output, const CrosspointLogFields& record) {
    trap(logs, QStringLiteral("Error Displaying Crosspoint Details"), QStringLiteral("File Error"), [&] {
        QString text = QStringLiteral("Out [") + fourDigits(output) + QStringLiteral("] Ttl-") +
                       QString::number(record.SumCount) + QStringLiteral(": P") +
                       QString::number(record.PriorityLevel) + QStringLiteral(": ");
        const QString separator = QStringLiteral(", ");
        const std::vector<int> plain = plainSources(record);
        for (size_t i = 0; i < plain.size(); ++i) {
            text += fourDigits(plain[i]);
            // Measured against SumCount, not the plain count, so a comma also follows the last
            // plain source when DSP outputs come after it. With SumCount 3 and DspCount 1, indexes
            // 0 and 1 both get one.
            if (static_cast<int>(i) < record.SumCount - 1) text += separator;
        }
        const std::vector<int> dsp = dspSources(record);
        for (size_t i = 0; i < dsp.size(); ++i) {
            text += QLatin1Char('#') + fourDigits(dsp[i]);
            if (static_cast<int>(i) < record.DspCount - 1) text += separator;
        }
        LogSerialMessage(logs, text, logs.model.settings.SerialPortNumber);
    });
}

void LogMessageFragment(LogTarget& logs, const QByteArray& fragment) {
    trap(logs, QStringLiteral("Error Logging Message Fragment"), QStringLiteral("File Error"), [&] {
        QString line;
        // Five characters per byte: "0x", two digits and a space.
        line.reserve(fragment.size() * 5);
        // The cast to uchar keeps bytes from 0x80 up from turning negative where char is signed;
        // toUpper touches the digits only, leaving "0x" in lower case.
        for (char b : fragment)
            line += QStringLiteral("0x") +
                    QStringLiteral("%1").arg(static_cast<uchar>(b), 2, 16, QLatin1Char('0')).toUpper() +
                    QLatin1Char(' ');
        const QString path = logs.model.AppFolder + QStringLiteral("MessageFragment ") +
                             MinuteStamp(logs.clock.localNow()) + QStringLiteral(".txt");
        // Thrown so that trap logs it under this function's location.
        if (const LogFiles::Failure failed = AppendTextLine(path, line)) throw *failed;
    });
}

void SaveRawMessage(LogTarget& logs, const QByteArray& message) {
    trap(logs, QStringLiteral("Error Saving Message"), QStringLiteral("File Error"), [&] {
        QFile f(logs.model.AppFolder + QStringLiteral("Test.Txt"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            RaiseRuntimeError(f.error() == QFileDevice::PermissionsError ? kErrPermissionDenied : kErrPathFileAccess);
        // QFile buffers writes, so a full count from write alone does not show that the bytes went
        // out; the flush brings such a failure to light here.
        if (f.write(message) != message.size() || !f.flush()) RaiseRuntimeError(kErrPathFileAccess);
    });
}
