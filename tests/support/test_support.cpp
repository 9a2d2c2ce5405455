/*
 * Builds messages, scratch contexts, ports and files for the tests, and turns what the server
 * holds or wrote back into bytes and text they can compare. A context's folder path is set while
 * it is constructed, and the settings and log helpers work on paths built from it. The settling
 * helper instead drives the running event loop, watching the model's receive buffer and the decode
 * timer.
 */
#include "support/test_support.h"

#include "base/bytes.h"
#include "server/decode_timers.h"
#include "storage/settings.h"
#include "support/recording_ports.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    // The mask keeps the low eight bits, so -1 becomes FF and 0x1FE becomes FE.
    for (int v : values) out.append(static_cast<char>(v & 0xFF));
    return out;
}

QByteArray framed(const QByteArray& data) {
    QByteArray f = data;
    // The checksum has to be taken before the end byte goes on, so that it covers the data alone.
    f.append(static_cast<char>(MessageChecksum(f, 0)));
    f.append(static_cast<char>(kEndOfMessage));
    return f;
}

QByteArray framed(std::initializer_list<int> data) { return framed(bytes(data)); }

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QByteArray logEntries(const QByteArray& logText) {
    const QByteArray rule = QByteArray(80, '-') + "\r\n";
    // Only the first rule is cut at; a later one stays in the entries.
    const qsizetype at = logText.indexOf(rule);
    return at < 0 ? logText : logText.mid(at + rule.size());
}

QString hex(const QByteArray& data) { return QString::fromLatin1(data.toHex(' ').toUpper()); }

void SettleSwitcherDecode(const Model& model, const DecodeTimers& timers) {
    int quiet = 0;
    QElapsedTimer guard;
    guard.start();
    while (quiet < 5 && guard.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
        const bool idle = model.SwitcherRxBuffer.isEmpty() && !timers.turnTimer().isActive();
        // One busy round sets the count back to 0, so the five idle rounds must be consecutive.
        // Running out of time returns just the same, so a test must check the outcome itself.
        quiet = idle ? quiet + 1 : 0;
    }
}

TestContext::TestContext(RecordingEventLog* log) : ctx(&clock, log) {
    // path() joins folder and name directly, so without this slash files would land beside the
    // folder.
    ctx.model.AppFolder = dir.path() + QLatin1Char('/');
    if (log) {
        log->next = &ctx.ports.log;
        log->forwardEvents = true;
        log->model = &ctx.model;
    }
}

quint16 FreePort() {
    // The port stays bound, not listening, while the test process lives:
    // the system gives it to no other socket meanwhile (a test running
    // beside this one that listens on a port of its choice would get it
    // otherwise), and a listener that reuses addresses, as the server's
    // does, still takes it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Linux shares the port only if both sockets set this before binding.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Port 0 asks bind to choose; getsockname then reads the choice.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);  // the server listens on every address
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

std::vector<QByteArray> InhibitRows(const InhibitMap& map) {
    std::vector<QByteArray> rows;
    for (int o = 0; o < map.OutputCount(); ++o) rows.push_back(map.Row(o));
    return rows;
}

void SetInhibitRows(InhibitMap& map, const std::vector<QByteArray>& rows) {
    // Sizing comes first so that each row has an output to go to.
    map.Resize(static_cast<int>(rows.size()));
    for (size_t o = 0; o < rows.size(); ++o) map.SetRow(static_cast<int>(o), rows[o]);
}

bool WriteSettings(const TestContext& t, const std::map<QString, QString>& values) {
    return WriteSettingsFile(t.path(QString::fromLatin1(kSettingsFileName)), values);
}

bool WriteSettingsFile(const QString& path, const std::map<QString, QString>& values) {
    QByteArray text = "[CONFIGURATION]\r\n";
    // Values go in unescaped, in key order.
    for (const auto& [key, value] : values) text += (key + QLatin1Char('=') + value).toLatin1() + "\r\n";
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

QString ServerProgram() {
    // <build>/tests/<folder>_tests -> <build>/cvn-server
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../cvn-server")).absolutePath();
}
