#pragma once
// The set-up dialog's logic without its widgets: what the dialog shows when
// it opens (SetupEntriesFrom), the speed advice, and the applying of the
// operator's entries when OK is pressed (SetupApplier::apply).
//
// Applying runs a fixed sequence of steps. Each step compares one entry with
// the live setting it edits, asks before it changes the COM port, the speed,
// the switcher's TCP port or the client port, stores the new value and
// restarts what it affects (the serial port, the TCP link to the switcher,
// the family's state tables, the client listener). A confirmation runs its
// own event loop, so the server goes on serving meanwhile; every step
// therefore reads the settings as they stand when it runs, never a copy
// taken earlier. A Cancel, an invalid port or a serial port that will not
// open stops the sequence: the dialog stays open, what earlier steps stored
// stays stored, and a second OK starts again from the first step.
//
// The settings change in memory only; they reach tcpserve.ini when the
// settings are written back (shutdown, password change).
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

#include "model/settings.h"
#include "server/operator_prompts.h"

struct ServerContext;
class SwitcherTypeTable;

// The entries of the dialog's controls. A list without a selection is -1
// (COM port, family) or an empty text (speed): OK then leaves that setting
// as it is.
struct SetupEntries {
    int comPortIndex = -1;            // cmboComPort: position 0..15 = COM 1..16
    QString baudRate;                 // cmboBaudRate: the entry's text
    bool linkIsIP = false;            // optMode(1) "IP"
    QString switcherIPAddress;        // txtSwitcherIPAddr
    QString switcherIPPort;           // txtSwitcherIPPort
    int familyIndex = -1;             // cmboSwitcher: position in the types' set-up list
    QString clientPort;               // txtIpPort
    QString maxDisplay;               // txtMaxDisplay
    QString maxLogSize;               // txtMaxSize
    QString maxErrorLogSize;          // txtMaxErrorLog
    QString maxSwitcherErrorLogSize;  // txtMaxErrorSwitcherLog

    // The check boxes.
    bool logFile = false;               // chkLogFile: LogFileEnabled
    bool errorFile = false;             // chkError: ErrorLogEnabled
    bool switcherErrorLog = false;      // chkSwitcherErrorLog: LogSwitcherErrors
    bool logQLT = false;                // chkLogQLT: RecordQLT
    bool displayQLT = false;            // chkDisplayQLT: LogQLT
    bool logGain = false;               // chkLogGain: LogGains
    bool displayGain = false;           // chkDisplayGain: DisplayGains
    bool panelMode = false;             // chkPanelMode: SoftPanelSupport
    bool stayOnTop = false;             // chkStayOnTop: WindowZOrder -1
    bool logStatus = false;             // chkLogStatus: DetailedStatusLogs
    bool xpointChanges = false;         // chkLogXpointChanges: LogXpointChanges
    bool xpointDetails = false;         // chkLogXpointDetails: LogXpointDetails
    bool msgFragments = false;          // chkLogMsgFragments: SaveMsgFragments
    bool inGains = false;               // chkLogInGains: LogInputTrimGains
    bool outGains = false;              // chkLogOutGains: LogOutputTrimGains
    bool archive = false;               // chkArchive: ArchiveLogFiles
    bool archiveError = false;          // chkArchiveError: ArchiveErrorFiles
    bool archiveSwitcherError = false;  // chkArchiveSwictherError: ArchiveSwitcherErrors
};

// The list entries: "Com  1" to "Com  16"; the eight speeds.
QStringList ComPortEntries();
QStringList BaudRateEntries();

// What the dialog shows for the settings; the family list is the set-up
// list of types (model/switcher_types.h). Raises RuntimeError "Subscript out
// of range" when the stored COM port has no entry (below 1 or above 16); the
// entries filled before that point are in *partial.
SetupEntries SetupEntriesFrom(const Settings& settings, const SwitcherTypeTable& types,
                              SetupEntries* partial = nullptr);

// The speed the dialog moves to when the family at familyIndex of the list
// is chosen, as its row names it; empty when the row names none (pass-through)
// or there is no such entry.
QString AdvisedBaudRate(const SwitcherTypeTable& types, int familyIndex);
// Whether a speed suits a family; true when it advises none.
bool BaudRateSuits(const SwitcherTypeTable& types, int familyIndex, const QString& baudRate);

// A number box read as the number its text begins with (blanks before it
// and a sign allowed), rounded to a whole number with a half going to the
// even neighbour; no number reads as 0. Values beyond the 32-bit signed
// range are held to its ends.
qint32 ReadNumberBox(const QString& text);

// Normalises a dotted address: four parts split at the first three points,
// each read as a number (an empty part is 0), rounded and held to 0..255,
// joined again ("192.168.001.010" -> "192.168.1.10"). False, with *result
// untouched, when there are fewer than three points or nothing follows the
// third.
bool FormatIP(const QString& text, QString* result);

class SetupApplier {
public:
    // startDemoMode rebuilds the simulated switcher after a family change in
    // demonstration mode (the demonstration start by default).
    SetupApplier(ServerContext& ctx, OperatorPrompts& prompts, std::function<void(ServerContext&)> startDemoMode = {});

    // The COM port the dialog showed when it opened; put back when a new one
    // cannot be opened. Taken at construction (the dialog's loading).
    qint16 loadedSerialPort() const { return loadedSerialPort_; }

    // cmdOk_Click: applies the entries. True when every step went through
    // (the dialog then closes); false when a step stopped it.
    bool apply(const SetupEntries& entries);

    // Reopens the switcher's serial port with SerialPortNumber and BaudRate
    // and shows them on the main window. While the server is disabled or in
    // demonstration mode the port is left alone (enabling the server opens
    // the link). False, after the "Serial Error" box, when it cannot be
    // opened: SerialPortNumber is then the one shown at loading again.
    bool ReopenSerialPort();

    // Drops every client connection (event line "Client Disconnected - Port
    // Change" for each live one; locked slots are closed and unlocked), and
    // listens on ClientPort again. Failure: "IP Port Error" / "IP Error";
    // no client listener is left open when the new listen failed.
    void RestartClientListener();

private:
    // Asks the operator; false for Cancel and after a shutdown meanwhile.
    bool confirm(OperatorPrompts::Question question);
    bool applyFamily(int familyIndex);
    bool applyClientPort(const SetupEntries& entries);

    ServerContext& ctx_;
    OperatorPrompts& prompts_;
    std::function<void(ServerContext&)> startDemoMode_;
    qint16 loadedSerialPort_;
};
