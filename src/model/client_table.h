#pragma once
// One record per client connection, indexed by the client socket index
// (slot 0 is the listening socket and is never addressed).
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "model/request_words.h"

inline constexpr int ctUnknown = 0x3FFF;  // not identified yet

// The connection type a client announces (kept in ClientInfo::ClientType).
enum ClientTypeCode : int {
    ctUDPServer = 115,
    ctKVT = 120,  // router-control client
    ctAutomation = 125,
    ctSoftPanel = 130,
    ctOlvikPanel = 131,
    ctPemraPanel = 132,
    ctMultiSoftPanel = 133,
    ctMiniPanel = 134,
    ctIntercomPanel = 135,
    ctIMPanel = 136,
    ctTurretPanel = 137,
    ctOutputLevelControl = 138,
    ctRepeater = 139,
    ctQuorrelEx = 140,  // multi-panel
    ctAdminPanel = 145,
    ctConsole = 150,
    ctOutputStatus = 160,
    ctMemoryRecall = 170,
};

// Every type from the first soft panel up counts as a panel (ctUnknown
// aside); the window's count of soft-panel connections takes the types from
// the first up to the last, below the console type.
inline constexpr int kFirstPanelClientType = ctSoftPanel;
inline constexpr int kLastSoftPanelClientType = 149;
// True when a panel widening reaches this type (130 and above).
inline bool IsPanelType(int type) { return type >= kFirstPanelClientType; }

// Upper bound of the client table: slots 1 to kMaxClientSlots. A connection
// offered while every slot is live (or locked) is refused with an event line;
// the bound keeps one busy peer from exhausting descriptors and memory.
inline constexpr int kMaxClientSlots = 1024;

// A flag of a client record that decides whether the client gets the
// messages sent to all clients (InUse, Admitted, RestoreMode, Locked). It
// reads and is set like a bool; every record made and every change of one
// moves a counter on, so a sender that saw the same count before knows, in
// one comparison instead of a pass over the table, that no client's share
// of the messages to all has changed meanwhile. The count is the process's
// (the records of every table move it): a change elsewhere only makes such
// a sender look again.
class RosterFlag {
public:
    RosterFlag() { ++revision_; }
    RosterFlag(const RosterFlag& other) : value_(other.value_) { ++revision_; }
    RosterFlag& operator=(const RosterFlag& other) { return *this = other.value_; }
    RosterFlag& operator=(bool value) {
        if (value != value_) {
            value_ = value;
            ++revision_;
        }
        return *this;
    }
    operator bool() const { return value_; }
    // Moves on with every change of any flag of this kind.
    static quint64 revision() { return revision_; }

private:
    bool value_ = false;
    static inline quint64 revision_ = 0;
};

struct ClientInfo {
    RosterFlag InUse;     // the slot holds a live connection
    RosterFlag Admitted;  // connection type (and password) accepted
    QString PeerAddress;  // dotted quad, taken at accept
    int ClientType = ctUnknown;
    QByteArray RxBuffer;  // bytes received, not yet decoded (bounded)
    int IdleSeconds = 0;  // counted by the poll cycle, reset by reads
    int PasswordFailures = 0;
    bool DescriptionSent = false;
    RequestWords PendingMask;  // request bits asked for and not yet sent
    RosterFlag RestoreMode;    // reloading the whole state: no live changes
    // The switcher's state changed in a way no message tells it unasked (a
    // re-read after a silence): the next poll is answered "not ready", so
    // that the client loads the picture again at the "ready" after it.
    bool ReloadOwed = false;
    bool DeviceIdRequestPending = false;  // owned by the client protocol
    bool IdleTimeoutEnabled = true;
    // A send could not get through: the slot has been released but may not
    // be reused until the locked sockets are closed by the operator.
    RosterFlag Locked;
    // The peer has closed (perhaps only its sending side) while bytes it sent
    // wait in RxBuffer: its close is finished once they are decoded
    // (Connections::clientDrained), and the slot is not reused meanwhile.
    bool PeerClosed = false;

    // --- Connection serial (read by the information-request engine) ---
    // Raised by one at every accept into this slot and never reset (a
    // release keeps it), so work that gives the event loop a turn can tell
    // whether the slot still holds the connection it began for.
    quint64 ConnectionSerial = 0;

    // --- Answers owed (kept by the information-request engine) ---
    // The kinds (as request words) that a request of this connection waiting
    // in the engine (or in a pass that has not reached them) is still to be
    // answered with, in the order of the engine's kinds. A table that goes to
    // many clients (a sender's walk, a switcher message passed on) skips the
    // client for such a kind: it gets that kind once, in its answer's place.
    // They count only while AnswersOwedConnection is ConnectionSerial: a new
    // connection in the slot is owed nothing.
    RequestWords AnswersOwed;
    quint64 AnswersOwedConnection = 0;
};
