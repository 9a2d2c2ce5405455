/*
 * Turns the settings into the rows of a console port form, and an accepted form back into settings
 * and listener state. Loading and saving share one row order, the registry's ports first and the
 * CVN row last, so a form fits only the registry it was loaded from. Saving runs in three passes:
 * the enable flags, then the port numbers, then the listeners. A changed number may restart its
 * listener already in the second pass, which reads the number back from the settings.
 */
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
    // Without boxes the port change question counts as accepted, so the save goes on and restarts
    // the listener.
    if (!ctx.boxes) return MessageBoxes::Ok;
    return ctx.boxes->show(text, title, buttons, MessageBoxes::NoIcon, MessageBoxes::Ok);
}

// The row's port as the dialog will store it: 0 for a disabled row; for an
// enabled one its box's value, or -1 after the row's "Port Error" box.
qint64 RowPort(ServerContext& ctx, const ConsoleSetupForm& form, size_t row, const char* portName) {
    // at() throws std::out_of_range for a form with too few rows instead of reading past its end.
    const ConsoleSetupRow& r = form.rows.at(row);
    // The box's text is not looked at here, so a bad entry in a disabled row does not hold up the
    // save.
    if (!r.enabled) return 0;
    const qint64 p = ConsolePortBoxValue(r.port);
    if (IsPortNumber(p)) return p;
    Ask(ctx,
        QStringLiteral("Invalid IP Port # for ") + QLatin1String(portName) +
            QStringLiteral(". Please reenter a number between 1 and 65535"),
        QStringLiteral("Port Error"), MessageBoxes::OkOnly);
    return -1;
}

// The CVN console port's row: a number kept for the consoles, belonging to
// no console protocol.
const char* const kCvnCaption = "CVN";
const char* const kCvnPortName = "CVN Console";
QString CvnHelpText() {
    return QStringLiteral(
        "Enter the IP Port to be used by the server module for CVN Consoles. "
        "This is the IP port that will be used by any "
        "CVN Consoles for a TCP/IP Connection.  ");
}

}  // namespace

// Rows count from 0, so the registry's size is the first index after its ports: with two ports in
// rows 0 and 1, the CVN row is 2.
int CvnConsoleRow(const ConsoleRegistry& registry) { return registry.size(); }

ConsoleSetupForm LoadConsoleSetupForm(const ConsoleRegistry& registry, const Settings& s) {
    ConsoleSetupForm form;
    for (const ConsolePortEntry& e : registry.entries()) {
        const ConsolePortInfo& info = *e.info;
        form.rows.push_back({QLatin1String(info.setupCaption), QLatin1String(info.setupHelp), s.*info.enabled,
                             QString::number(s.*info.portNumber)});
    }
    form.rows.push_back(
        {QLatin1String(kCvnCaption), CvnHelpText(), s.CVNConsolePortEnabled, QString::number(s.CVNConsolePort)});
    return form;
}

bool KeepsConsolePortKey(int characterCode) {
    return (characterCode >= '0' && characterCode <= '9') || characterCode == 8;
}

qint64 ConsolePortBoxValue(const QString& text) {
    // Text after the number is ignored and exponents are not read: "1200x" gives 1200 and "1e3"
    // gives 1. A sign is accepted, so "-5" gives -5, which the range check then refuses.
    static const QRegularExpression leading(QStringLiteral("^\\s*([+-]?(\\d+\\.?\\d*|\\.\\d+))"));
    const QRegularExpressionMatch m = leading.match(text);
    if (!m.hasMatch()) return 0;
    const double value = m.captured(1).toDouble();
    // Far beyond any port; kept there so that the conversion stays defined.
    constexpr double kLimit = 1e15;
    // Under the default rounding mode "80.5" gives 80 and "81.5" gives 82; "65535.5" gives 65536
    // and is no longer a port number.
    return static_cast<qint64>(std::nearbyint(std::clamp(value, -kLimit, kLimit)));
}

QString ConsoleSetupHelpText() {
    return QStringLiteral(
        "Enable the IP Ports for QLT, CVN and Logitek commands as required "
        "and select the desired IP Port for each port enabled.  "
        "These are the IP ports that will be used by any consoles "
        "or other devices for a TCP/IP Connection to the switcher.");
}

bool SaveConsoleSetup(ServerContext& ctx, const ConsoleSetupForm& form) {
    bool done = false;
    trap(ctx.io.log, QStringLiteral("Error Saving Console"), QStringLiteral("Serial/IP Error"), [&] {
        Settings& s = ctx.model.settings;
        const std::vector<ConsolePortEntry>& ports = ctx.consoleProtocols.entries();
        const auto cvnRow = static_cast<size_t>(CvnConsoleRow(ctx.consoleProtocols));
        // The flags stay stored even when a port check or the question below ends the save early;
        // the listeners are matched to them only in the last pass.
        for (size_t row = 0; row < ports.size(); ++row) s.*ports[row].info->enabled = form.rows.at(row).enabled;
        s.CVNConsolePortEnabled = form.rows.at(cvnRow).enabled;

        for (size_t row = 0; row < ports.size(); ++row) {
            const ConsolePortInfo& info = *ports[row].info;
            const qint64 p = RowPort(ctx, form, row, info.setupPortName);
            if (p < 0) return;
            // An unchanged number asks nothing and drops no connection. Disabling a row that had
            // 1200 stored makes p 0, which counts as a change, so a restarting port asks its
            // question then too.
            if (p == s.*info.portNumber) continue;
            if (info.setupPortChange == ConsolePortChange::RestartsListener) {
                if (Ask(ctx, QLatin1String(info.setupPortChangeQuestion), QStringLiteral("IP Port Change"),
                        MessageBoxes::OkCancel) != MessageBoxes::Ok)
                    return;
                s.*info.portNumber = static_cast<qint32>(p);
                // The new number has to be in the settings by now, because the restart takes it
                // from there and not from the form.
                RestartConsoleListener(ctx, static_cast<int>(row));
            } else {
                s.*info.portNumber = static_cast<qint32>(p);
            }
        }
        const qint64 cvn = RowPort(ctx, form, cvnRow, kCvnPortName);
        if (cvn < 0) return;
        s.CVNConsolePort = static_cast<qint32>(cvn);

        if (Connections* c = ctx.connections) {
            for (const ConsolePortEntry& e : ports) {
                const ConsolePortInfo& info = *e.info;
                const Connections::Port port = c->portOf(info.kind);
                const bool enabled = s.*info.enabled;
                const bool listening = c->isListening(port);
                // The number to open on: the stored one for a listener that
                // restarts on a change, else the one it was opened on (0: it
                // never had one, and stays closed).
                const qint32 stored = s.*info.portNumber;
                const quint16 number = info.setupPortChange == ConsolePortChange::RestartsListener
                                           ? (IsPortNumber(stored) ? static_cast<quint16>(stored) : 0)
                                           : c->listenerPort(port);
                // A listener restarted above is already open and is left alone here; one that is
                // still closed while enabled gets another attempt.
                if (enabled && !listening && number != 0)
                    c->listen(port, number);
                else if (!enabled && listening)
                    c->closeListener(port);
            }
        }
        // Reached only when no check, Cancel or raised error left the body earlier, so the dialog
        // stays open in those cases.
        done = true;
    });
    return done;
}

void RestartConsoleListener(ServerContext& ctx, int row) {
    trap(ctx.io.log, QStringLiteral("IP Port Error"), QStringLiteral("IP Error"), [&] {
        Connections* c = ctx.connections;
        if (!c) return;
        const ConsolePortInfo& info = *ctx.consoleProtocols.entry(row).info;
        c->closeConsoleConnections(row, QStringLiteral("Client Disconnected - Port Change"));
        UpdateTotalConnections(ctx);
        const Connections::Port port = c->portOf(info.kind);
        // The old listener must go first, since the same console port is then opened again on
        // another number.
        c->closeListener(port);
        const qint32 number = ctx.model.settings.*info.portNumber;
        // A stored 0, as a disabled row leaves it, keeps the listener closed. The check also
        // protects the cast: 70000 would otherwise wrap to port 4464.
        if (IsPortNumber(number)) c->listen(port, static_cast<quint16>(number));
    });
}
