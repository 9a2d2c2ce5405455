#include "base/waits.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

#include "server/server_context.h"
#include "storage/logs.h"

namespace {

// A field's value: its leading decimal digits (0 when there are none), which
// must fit a signed 16-bit number.
int fieldValue(const QString& field) {
    int value = 0;
    for (QChar ch : field) {
        if (!ch.isDigit() || ch.unicode() > 127) break;
        value = value * 10 + (ch.unicode() - '0');
        if (value > 32767) RaiseRuntimeError(errOverflow);
    }
    return value;
}

// Removes and returns the value of the text before the first dot.
int takeField(QString& text) {
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0) RaiseRuntimeError(errInvalidCall);
    const int value = fieldValue(text.left(dot));
    text.remove(0, dot + 1);
    return value;
}

bool desktopPlatform() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

}  // namespace

bool DelayElapsed(const ServerContext& ctx, qint64 startMs, qint64 ms) {
    return ctx.clock->nowMs() - startMs > ms;
}

void WaitMilliseconds(ServerContext& ctx, qint64 ms, bool yieldLoop) {
    trap(ctx, QStringLiteral("Error Processing Wait"), QStringLiteral("Delay Error"), [&] {
        const qint64 start = ctx.clock->nowMs();
        while (!DelayElapsed(ctx, start, ms)) {
            if (yieldLoop) {
                QCoreApplication::processEvents();
                // Short sleeps between turns keep the loop from spinning the
                // processor while nothing is pending.
                if (!DelayElapsed(ctx, start, ms)) ctx.clock->sleepMs(1);
            } else {
                ctx.clock->sleepMs(ms + 1 - (ctx.clock->nowMs() - start));
            }
        }
    });
}

bool IsVersionNewer(ServerContext& ctx, const QString& version, const QString& threshold) {
    if (version.size() > threshold.size()) return true;
    if (version.isEmpty() || threshold.isEmpty()) return false;
    bool newer = false;
    trap(ctx, QStringLiteral("Error checking Switcher Version"), QStringLiteral("Data Error"), [&] {
        QString v = version;
        QString t = threshold;
        for (int field = 0; field < 3; ++field) {
            // The third field is compared only when both texts have more
            // than two fields.
            if (field == 2 && !(v.contains(QLatin1Char('.')) && t.contains(QLatin1Char('.')))) break;
            const int a = takeField(v);
            const int b = takeField(t);
            if (a != b) {
                newer = a > b;
                return;
            }
        }
        newer = fieldValue(v) > fieldValue(t);
    });
    return newer;
}

QString HelpFilePath(const ServerContext& ctx) {
    QString folder = ctx.AppFolder;
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder + QStringLiteral("Server.HLP");
}

void OpenHelpTopic(ServerContext& ctx, int contextId) {
    Q_UNUSED(contextId);
    const QString path = HelpFilePath(ctx);
    const QString where = QStringLiteral("Help");
    if (!QFileInfo::exists(path)) {
        WriteErrorLog(ctx, QStringLiteral("Help file not found: ") + path, 0, where);
        return;
    }
    if (!desktopPlatform()) {
        WriteErrorLog(ctx, QStringLiteral("No desktop help viewer to open ") + path, 0, where);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        WriteErrorLog(ctx, QStringLiteral("The desktop could not open ") + path, 0, where);
}

void CloseHelp(ServerContext&) {}
