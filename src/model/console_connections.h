#pragma once
// Records of the console connections: one table per console port, indexed
// by the connection's socket index in its socket array (index 0 never holds
// a connection: the port's listener is apart). The record holds the
// fields every port uses; what one protocol keeps beyond them is its own
// part of the record (ConsoleRecordPart).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>
#include <vector>

#include "model/client_table.h"  // ctConsole: the connection type of every console record

struct Ports;

// Upper bound of each console table: indexes 1 to kMaxConsoleSlots. A
// connection offered while every index is live is refused with an event line.
inline constexpr int kMaxConsoleSlots = 256;

// The part of a console connection's record that only its protocol knows
// (settings, login fields, channel tables). The record holds it by value:
// it is created at the protocol's first use of the slot, copied with the
// record, and left alone by the open and the close, so it lasts as long as
// the slot does. Each protocol reaches it through get<T>() with its own type
// (a table only ever holds one protocol's part).
class ConsoleRecordPart {
public:
    // The base of a protocol's part type T (struct T : ConsoleRecordPart::Of<T>).
    class Base {
    public:
        virtual ~Base() = default;
        virtual std::unique_ptr<Base> Clone() const = 0;
    };
    template <class T>
    class Of : public Base {
    public:
        std::unique_ptr<Base> Clone() const override { return std::make_unique<T>(static_cast<const T&>(*this)); }
    };

    ConsoleRecordPart() = default;
    ConsoleRecordPart(const ConsoleRecordPart& other) : part_(other.part_ ? other.part_->Clone() : nullptr) {}
    ConsoleRecordPart& operator=(const ConsoleRecordPart& other) {
        if (this != &other) part_ = other.part_ ? other.part_->Clone() : nullptr;
        return *this;
    }
    ConsoleRecordPart(ConsoleRecordPart&&) noexcept = default;
    ConsoleRecordPart& operator=(ConsoleRecordPart&&) noexcept = default;
    ~ConsoleRecordPart() = default;

    // The part, made with T's defaults at the first call.
    template <class T>
    T& get() {
        if (!part_) part_ = std::make_unique<T>();
        Q_ASSERT(dynamic_cast<const T*>(part_.get()) != nullptr);
        return static_cast<T&>(*part_);
    }
    // The part as it is; T's defaults when none was made yet.
    template <class T>
    const T& get() const {
        static const T none;
        if (!part_) return none;
        Q_ASSERT(dynamic_cast<const T*>(part_.get()) != nullptr);
        return static_cast<const T&>(*part_);
    }

private:
    std::unique_ptr<Base> part_;
};

struct ConsoleConnection {
    bool LoggedIn = false;  // Logitek: login frame received; always false for QLT
    bool InUse = false;     // the record holds a live connection
    // Counted in its port's connection count: from the accept to the
    // release, whatever the protocol does with InUse meanwhile (a Logitek
    // logout clears InUse while the connection stays open).
    bool Counted = false;
    QString PeerAddress;     // dotted quad, taken at accept
    int ConnectionType = 0;  // ctConsole from the accept on
    QByteArray RxBuffer;     // bytes received, not yet decoded (bounded)
    // The peer has closed while bytes it sent wait in RxBuffer: the record
    // is released once they are decoded (its socket stays open until then).
    bool PeerClosed = false;

    // What the connection's protocol keeps beyond these fields (its own
    // record type, defined in its folder).
    ConsoleRecordPart Part;
};

// Fills the fields that the accept of either port sets: live and counted,
// the peer's address, not logged in, console type, empty buffer, peer not
// closed. Other fields keep what the previous connection left.
void OpenConsoleRecord(ConsoleConnection& record, const QString& peerAddress);

// Clears what a closing connection leaves behind: live, counted,
// logged-in and peer-closed flags, address and receive buffer.
void CloseConsoleRecord(ConsoleConnection& record);

// Whether a peer may connect to a port whose allow-list setting is
// allowList: dotted-quad addresses separated by commas, semicolons or white
// space; an empty (or blank) list allows every peer.
bool PeerIsAllowed(const QString& allowList, const QString& peerAddress);
// The entries of an allow list, in the order written.
QStringList AllowedPeerEntries(const QString& allowList);

// Releases the record of slot in table: lowers the connection count, brings
// the connection total up to date (ConsoleOut::ConnectionCountsChanged) and
// closes the record. Returns false when the count would have gone below 0
// (it stays at 0). Raises "Subscript out of range" for a slot outside table.
bool ReleaseConsoleRecord(Ports& io, std::vector<ConsoleConnection>& table, int& connected, int slot);
