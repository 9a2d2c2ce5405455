#pragma once
// The settings held in memory. Field names are the setting names used across
// the server; defaults here are the values a server has before the settings
// file (storage/settings.h) is read.
#include <QString>
#include <QtGlobal>

// Switcher type codes.
enum SwitcherTypeCode : int {
    swPassThru = 0,
    swSaldin = 1001,
    swQuarnel = 1101,
    swBrenfo = 1201,
    swTolvex = 1301,
    swMereth = 1351,
};

// The client port the server listens on for a ClientPort setting: a value
// outside 1 to 65535 gives 1250.
inline qint32 ClientPortInUse(qint32 configured) { return configured < 1 || configured > 65535 ? 1250 : configured; }

// Default of MaxArchiveSize: 100 MiB of log archives.
inline constexpr qint32 kDefaultMaxArchiveSizeKb = 100 * 1024;

struct Settings {
    QString WindowTitle;
    qint16 SerialPortNumber = 1;
    QString BaudRate = QStringLiteral("57600");
    qint32 ClientPort = 1250;
    qint16 SwitcherLinkIsIP = 0;  // 1 = TCP, 0 = serial
    QString SwitcherIPAddress = QStringLiteral("127.0.0.1");
    qint32 SwitcherIPPort = 3001;
    qint16 PacketSize = 16383;  // largest byte index of one send piece
    bool QLTPortEnabled = false;
    qint32 QLTPort = 0;
    // Peers allowed on the QLT command port, which has no login: dotted-quad
    // addresses separated by commas or spaces; empty: every peer.
    QString QLTAllowedPeers;
    bool CVNConsolePortEnabled = false;
    qint32 CVNConsolePort = 0;
    bool LogitekPortEnabled = false;
    qint32 LogitekPort = 0;
    // Peers allowed on the Logitek port, whose login checks nothing: the same
    // form as QLTAllowedPeers; empty: every peer.
    QString LogitekAllowedPeers;
    qint16 SwitcherType = swTolvex;
    qint32 WindowZOrder = -1;  // -1 kept on top, -2 not
    qint16 MaxListSize = 25;
    bool LogFileEnabled = true;
    bool ErrorLogEnabled = true;
    bool RecordQLT = false;
    bool LogQLT = false;
    bool LogSwitcherErrors = true;
    bool LogGains = false;
    bool DisplayGains = true;
    bool LogInputTrimGains = false;
    bool LogOutputTrimGains = false;
    bool ArchiveLogFiles = true;
    qint32 MaxLogFileSize = 1000;  // KB, 0 or less: no limit
    bool ArchiveErrorFiles = true;
    qint32 MaxErrorLogSize = 1000;
    bool ArchiveSwitcherErrors = true;
    qint32 MaxSwitcherErrorLogSize = 1000;
    bool SoftPanelSupport = false;
    QString KVTPassword;
    QString PanelPassword;
    bool PassThroughMode = false;
    bool StartInTaskBar = false;
    bool DetailedStatusLogs = false;
    bool LogXpointChanges = false;
    bool LogXpointDetails = false;
    bool SaveMsgFragments = false;
    bool DemoMode = false;
    bool QBootMode = false;
    QString BindAddress;

    // Derived, no entry of its own.
    qint16 PasswordFailureLimit = 3;
    // The multi-panel profile name that a multi-panel client may always give
    // as its password; a setting so that a site can change it.
    QString DefaultProfileName = QStringLiteral("QRZStartup");
    // KB that the archive copies of the four logs may take together; when a
    // new copy goes beyond it the oldest copies are removed (0 or less: no
    // limit). Bounds the disk a peer can fill with reports of its garbage.
    qint32 MaxArchiveSize = kDefaultMaxArchiveSizeKb;
};
