#include "model/console_connections.h"

void OpenConsoleRecord(ConsoleConnection& record, const QString& peerAddress) {
    record.InUse = true;
    record.PeerAddress = peerAddress;
    record.LoggedIn = false;
    record.ConnectionType = ctConsole;
    record.RxBuffer.clear();
}

void SetQLTDefaults(ConsoleConnection& record, int inputCount, int outputCount) {
    record.Replies = true;
    record.TallyMode = 9;
    record.TallyProtocol = (inputCount > 999 || outputCount > 999) ? 2 : 0;
}

void CloseConsoleRecord(ConsoleConnection& record) {
    record.InUse = false;
    record.LoggedIn = false;
    record.PeerAddress.clear();
    record.RxBuffer.clear();
}
