/*
 * Opens and releases console connection records, keeping the port's connection count in step, and
 * decides which peers a port accepts.
 */
#include "model/console_connections.h"

#include "base/runtime_error.h"
#include "model/ports.h"

#include <QRegularExpression>

void OpenConsoleRecord(ConsoleConnection& record, const QString& peerAddress) {
    record.InUse = true;
    record.Counted = true;
    record.PeerAddress = peerAddress;
    record.LoggedIn = false;
    record.ConnectionType = ctConsole;
    record.RxBuffer.clear();
    record.PeerClosed = false;
}

void CloseConsoleRecord(ConsoleConnection& record) {
    record.InUse = false;
    record.Counted = false;
    record.LoggedIn = false;
    record.PeerAddress.clear();
    record.RxBuffer.clear();
    record.PeerClosed = false;
}

bool ReleaseConsoleRecord(Ports& io, std::vector<ConsoleConnection>& table, int& connected, int slot) {
    ConsoleConnection& record = checkedAt(table, slot);
    connected -= 1;
    const bool counted = connected >= 0;
    // With connected at 0 the decrement gives -1, which is put back to 0; the record is still
    // closed below and only the result tells the caller.
    if (!counted) connected = 0;
    io.consoles.ConnectionCountsChanged();
    CloseConsoleRecord(record);
    return counted;
}

QStringList AllowedPeerEntries(const QString& allowList) {
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    return allowList.split(separators, Qt::SkipEmptyParts);
}

bool PeerIsAllowed(const QString& allowList, const QString& peerAddress) {
    const QStringList allowed = AllowedPeerEntries(allowList);
    // Entries are compared as whole text, so a peer matches only an identical address; a list of
    // separators alone has no entries and admits everyone.
    return allowed.isEmpty() || allowed.contains(peerAddress);
}
