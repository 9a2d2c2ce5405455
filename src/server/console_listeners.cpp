#include "server/console_listeners.h"

#include <QString>
#include <cstring>

#include "base/runtime_error.h"
#include "server/connections.h"
#include "server/notices.h"
#include "server/server_context.h"

namespace {

const QString kConsoleSocketError = QStringLiteral("Console Socket Error");

quint16& ToldPort(ServerContext& ctx, int row) {
    std::vector<quint16>& told = ctx.consoleListenerOutages.told;
    if (told.size() <= static_cast<size_t>(row)) told.resize(static_cast<size_t>(row) + 1, 0);
    return told[static_cast<size_t>(row)];
}

QString PortText(const ServerContext& ctx, int row, quint16 number) {
    return QLatin1String(ctx.consoleProtocols.entries()[static_cast<size_t>(row)].info->setupPortName) +
           QStringLiteral(" port ") + QString::number(number);
}

// Why the listener could not be opened: the system's reason where the
// socket kept one (the runtime error's number is coarser: a port in use
// and a port not permitted are both "Permission denied").
QString ListenFailureReason(ServerContext& ctx, int row, const RuntimeError& e) {
    const int error = ctx.connections->listenError(Connections::ConsolePort(row));
    if (error != 0) return QString::fromLocal8Bit(std::strerror(error));
    return e.description();
}

}  // namespace

void ListenConsolePort(ServerContext& ctx, int row, quint16 number) {
    if (!ctx.connections) RaiseRuntimeError(kErrInvalidCall);
    try {
        ctx.connections->listen(Connections::ConsolePort(row), number);
    } catch (const RuntimeError& e) {
        quint16& told = ToldPort(ctx, row);
        if (told == 0) {
            told = number;
            WriteNoticeLine(
                ctx, kConsoleSocketError,
                PortText(ctx, row, number) + QStringLiteral(" cannot be opened: ") + ListenFailureReason(ctx, row, e));
        }
        throw;
    }
}

void ReopenConsoleListeners(ServerContext& ctx) {
    Connections* c = ctx.connections;
    if (!c) return;
    for (int row = 0; row < ctx.consoleProtocols.size(); ++row) {
        const ConsolePortInfo& info = *ctx.consoleProtocols.entry(row).info;
        const bool enabled = ctx.model.settings.*info.enabled;
        const qint32 number = ctx.model.settings.*info.portNumber;
        quint16& told = ToldPort(ctx, row);
        // A port that follows the server opens on its configured number; one
        // that start-up and the set-up alone open is tried again only while
        // its outage lasts, on the number that could not be opened.
        quint16 wanted = 0;
        if (enabled && !c->isListening(Connections::ConsolePort(row))) {
            if (!info.listensWithServer)
                wanted = told;
            else if (number >= 1 && number <= 65535)
                wanted = static_cast<quint16>(number);
        }
        if (wanted != 0) {
            try {
                ListenConsolePort(ctx, row, wanted);
            } catch (const RuntimeError&) {
                // Told once; tried again at the next complete tick.
            }
        }
        if (told == 0) continue;
        if (c->isListening(Connections::ConsolePort(row))) {
            WriteNoticeLine(
                ctx, kConsoleSocketError,
                PortText(ctx, row, c->localPort(Connections::ConsolePort(row))) + QStringLiteral(" is open"));
            told = 0;
        } else if (!enabled) {
            told = 0;
        }
    }
}
