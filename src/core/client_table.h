#pragma once
// One record per client connection, indexed by the client socket index
// (slot 0 is the listening socket and is never addressed).
#include <QByteArray>
#include <QString>
#include <QtGlobal>

inline constexpr int ctUnknown = 0x3FFF;

struct ClientInfo {
    bool InUse = false;
    bool Admitted = false;  // login completed
    QString PeerAddress;
    int ClientType = ctUnknown;
    QByteArray RxBuffer;
    int IdleSeconds = 0;
    int PasswordFailures = 0;
    bool DescriptionSent = false;
    quint32 PendingMask1 = 0;
    quint32 PendingMask2 = 0;
    quint32 PendingMask3 = 0;
    quint32 PendingMask4 = 0;
    quint32 PendingMask5 = 0;
    bool RestoreMode = false;
    bool DeviceIdRequestPending = false;
    bool IdleTimeoutEnabled = true;
    bool Locked = false;
};
