/*
 * Builds the help file's path and hands it to the desktop, each obstacle ending in one error-log
 * line.
 */
#include "server/help.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

#include "server/server_context.h"

namespace {

bool desktopPlatform() {
    // The cast gives null for a console application and for no application object at all.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

}  // namespace

QString HelpFilePath(const ServerContext& ctx) {
    QString folder = ctx.model.AppFolder;
    // "/opt/app" and "/opt/app/" both give "/opt/app/Server.HLP"; an empty folder gets no slash,
    // which would point at the root.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder + QStringLiteral("Server.HLP");
}

void OpenHelpTopic(ServerContext& ctx, int contextId) {
    Q_UNUSED(contextId);
    const QString path = HelpFilePath(ctx);
    const QString where = QStringLiteral("Help");
    // Checked before the platform, so a missing file is logged without a desktop too.
    if (!QFileInfo::exists(path)) {
        ctx.io.log.WriteErrorLog(QStringLiteral("Help file not found: ") + path, 0, where);
        return;
    }
    if (!desktopPlatform()) {
        ctx.io.log.WriteErrorLog(QStringLiteral("No desktop help viewer to open ") + path, 0, where);
        return;
    }
    // fromLocalFile keeps characters such as # in the path from being read as URL syntax.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        ctx.io.log.WriteErrorLog(QStringLiteral("The desktop could not open ") + path, 0, where);
}

void CloseHelp(ServerContext&) {}
