#include "server/console_setup.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "base/runtime_error.h"
#include "model/settings.h"
#include "platform/message_boxes.h"
#include "server/connections.h"
#include "server/server_context.h"

namespace {

constexpr qint64 kHighestPort = 65535;

bool IsPortNumber(qint64 p) { return p >= 1 && p <= kHighestPort; }

// The box's answer; without boxes (no window, no headless stand-in) the
// default button.
int Ask(ServerContext& ctx, const QString& text, const QString& title, MessageBoxes::Buttons buttons) {
    if (!ctx.boxes) return MessageBoxes::Ok;
    return ctx.boxes->show(text, title, buttons, MessageBoxes::NoIcon, MessageBoxes::Ok);
}

// The row's port as the dialog will store it: 0 for a disabled row; for an
// enabled one its box's value, or -1 after the row's "Port Error" box.
qint64 RowPort(ServerContext& ctx, const ConsoleSetupForm& form, int row, const char* portName) {
    if (!form.enabled[static_cast<size_t>(row)]) return 0;
    const qint64 p = ConsolePortBoxValue(form.ports[static_cast<size_t>(row)]);
    if (IsPortNumber(p)) return p;
    Ask(ctx,
        QStringLiteral("Invalid IP Port # for ") + QLatin1String(portName) +
            QStringLiteral(". Please reenter a number between 1 and 65535"),
        QStringLiteral("Port Error"), MessageBoxes::OkOnly);
    return -1;
}

}  // namespace

ConsoleSetupForm LoadConsoleSetupForm(const Settings& s) {
    ConsoleSetupForm form;
    form.enabled = {s.QLTPortEnabled, s.LogitekPortEnabled, s.CVNConsolePortEnabled};
    form.ports = {QString::number(s.QLTPort), QString::number(s.LogitekPort), QString::number(s.CVNConsolePort)};
    return form;
}

bool KeepsConsolePortKey(int characterCode) { return (characterCode >= '0' && characterCode <= '9') || characterCode == 8; }

qint64 ConsolePortBoxValue(const QString& text) {
    static const QRegularExpression leading(QStringLiteral("^\\s*([+-]?(\\d+\\.?\\d*|\\.\\d+))"));
    const QRegularExpressionMatch m = leading.match(text);
    if (!m.hasMatch()) return 0;
    const double value = m.captured(1).toDouble();
    // Far beyond any port; kept there so that the conversion stays defined.
    constexpr double kLimit = 1e15;
    return static_cast<qint64>(std::nearbyint(std::clamp(value, -kLimit, kLimit)));
}

QString ConsoleSetupHelpText() {
    return QStringLiteral("Enable the IP Ports for QLT, CVN and Logitek commands as required "
                          "and select the desired IP Port for each port enabled.  "
                          "These are the IP ports that will be used by any consoles "
                          "or other devices for a TCP/IP Connection to the switcher.");
}

QString ConsolePortHelpText(int row) {
    switch (row) {
    case kQltConsoleRow:
        return QStringLiteral("Enter the IP Port to be used by the server module for QLT/Consoles. "
                              "This is the IP port that will be used by any "
                              "Consoles or other Devices that use standard CVN "
                              "QLT Commands over a TCP/IP Connection.  ");
    case kLogitekConsoleRow:
        return QStringLiteral("Enter the IP Port to be used by the server module for Logitek Consoles. "
                              "This is the IP port that will be used by any "
                              "Logitek Consoles for a TCP/IP Connection. ");
    case kCvnConsoleRow:
        return QStringLiteral("Enter the IP Port to be used by the server module for CVN Consoles. "
                              "This is the IP port that will be used by any "
                              "CVN Consoles for a TCP/IP Connection.  ");
    default: return QString();
    }
}

bool SaveConsoleSetup(ServerContext& ctx, const ConsoleSetupForm& form) {
    bool done = false;
    trap(ctx.io.log, QStringLiteral("Error Saving Console"), QStringLiteral("Serial/IP Error"), [&] {
        Settings& s = ctx.model.settings;
        s.QLTPortEnabled = form.enabled[kQltConsoleRow];
        s.LogitekPortEnabled = form.enabled[kLogitekConsoleRow];
        s.CVNConsolePortEnabled = form.enabled[kCvnConsoleRow];

        const qint64 qlt = RowPort(ctx, form, kQltConsoleRow, "QLT commands");
        if (qlt < 0) return;
        if (qlt != s.QLTPort) {
            const QString text = QStringLiteral("You have entered a new QLT IP Port#\r\n"
                                                "This will disconnect any users currently attached\r\n"
                                                "Please Confirm");
            if (Ask(ctx, text, QStringLiteral("IP Port Change"), MessageBoxes::OkCancel) != MessageBoxes::Ok) return;
            s.QLTPort = static_cast<qint32>(qlt);
            RestartQLTListener(ctx);
        }
        const qint64 logitek = RowPort(ctx, form, kLogitekConsoleRow, "Logitek Console");
        if (logitek < 0) return;
        s.LogitekPort = static_cast<qint32>(logitek);
        const qint64 cvn = RowPort(ctx, form, kCvnConsoleRow, "CVN Console");
        if (cvn < 0) return;
        s.CVNConsolePort = static_cast<qint32>(cvn);

        if (Connections* c = ctx.connections) {
            const Connections::Port qltPort = c->portOf(kQltConsoles);
            const Connections::Port logitekPort = c->portOf(kLogitekConsoles);
            const bool qltListening = c->isListening(qltPort);
            if (s.QLTPortEnabled && !qltListening && IsPortNumber(s.QLTPort))
                c->listen(qltPort, static_cast<quint16>(s.QLTPort));
            else if (!s.QLTPortEnabled && qltListening)
                c->closeListener(qltPort);

            const bool logitekListening = c->isListening(logitekPort);
            const quint16 logitekListenerPort = c->listenerPort(logitekPort);
            if (s.LogitekPortEnabled && !logitekListening && logitekListenerPort != 0)
                c->listen(logitekPort, logitekListenerPort);
            else if (!s.LogitekPortEnabled && logitekListening)
                c->closeListener(logitekPort);
        }
        done = true;
    });
    return done;
}

void RestartQLTListener(ServerContext& ctx) {
    trap(ctx.io.log, QStringLiteral("IP Port Error"), QStringLiteral("IP Error"), [&] {
        Connections* c = ctx.connections;
        if (!c) return;
        c->closeConsoleConnections(ctx.consoleProtocols.rowOf(kQltConsoles),
                                   QStringLiteral("Client Disconnected - Port Change"));
        UpdateTotalConnections(ctx);
        const Connections::Port qltPort = c->portOf(kQltConsoles);
        c->closeListener(qltPort);
        const qint32 port = ctx.model.settings.QLTPort;
        if (IsPortNumber(port)) c->listen(qltPort, static_cast<quint16>(port));
    });
}
