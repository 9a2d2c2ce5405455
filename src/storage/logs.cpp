#include "storage/logs.h"

#include <QFile>

#include "core/server_context.h"

// Provisional writer: the full log layout (headers, rotation, archives)
// replaces this.
void WriteErrorLog(ServerContext& ctx, const QString& text, int slot, const QString& location) {
    if (!ctx.settings.ErrorLogEnabled) return;
    QString where = location;
    if (where.isEmpty() && slot >= 0 && slot < static_cast<int>(ctx.ClientTable.size()))
        where = ctx.ClientTable[static_cast<size_t>(slot)].PeerAddress;
    QFile f(ctx.AppFolder + QStringLiteral("Errorlog.txt"));
    if (!f.open(QIODevice::Append)) return;
    const QString line = ctx.clock->localNow().toString(QStringLiteral("M/d/yyyy h:mm:ss AP")).leftJustified(24) +
                         where.leftJustified(60 - 24) + text + QStringLiteral("\r\n");
    f.write(line.toLatin1());
}

void LogRuntimeError(ServerContext& ctx, const QString& location, const QString& category,
                     const RuntimeError& err) {
    WriteErrorLog(ctx,
                  location + QStringLiteral(": Error # ") + QString::number(err.number()) +
                      QStringLiteral(" - ") + err.description(),
                  0, category);
}

void LogCondition(ServerContext& ctx, const QString& location, const QString& category) {
    WriteErrorLog(ctx, location + QStringLiteral(": Error # 0 - "), 0, category);
}
