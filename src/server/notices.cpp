/*
 * Writes notices to the error log and, on a headless server, makes up for the window by using
 * standard error or logging the text of message boxes.
 */
#include "server/notices.h"

#include "server/server_context.h"
#include "storage/file_write_watch.h"

void WriteNoticeLine(ServerContext& ctx, const QString& location, const QString& text) {
    ctx.io.log.WriteErrorLog(text, 0, location);
    if (ctx.headless) WriteStandardErrorLine(ctx.standardError, location + QStringLiteral(": ") + text);
}

void NoteUnreadBox(ServerContext& ctx, const QString& text, const QString& title) {
    if (!ctx.headless) return;
    // A log line is one line: the box's line breaks become spaces.
    QString line = text;
    // The pair is replaced first so that it becomes one space: "a\r\nb" gives "a b", not two
    // spaces between them.
    line.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    ctx.io.log.WriteErrorLog(line, 0, title);
}
