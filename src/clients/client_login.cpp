/*
 * Takes a connected client from its type message to admission, a password exchange or
 * disconnection. The type decoder stores the announced type in the client's record and looks up
 * how that type is admitted; where a password is needed it sends a request, and the password
 * decoder later judges the reply by the stored type. The record therefore carries the state
 * between messages: type, admission and failure count. Outgoing messages are made by pure builders
 * and sent through one guarded helper. A send or a disconnect can release the slot, so record
 * fields are written before it.
 */
#include "clients/client_login.h"

#include <functional>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_fields.h"
#include "model/request_masks.h"  // reqPassword
#include "model/model.h"
#include "model/ports.h"
#include "model/switcher_family.h"

namespace {

// Kind byte of a password reply that stores a new profile name (admin panel).
constexpr int kProfileNameKind = 5;

// The answer bytes of msgPassword to a multi-panel.
constexpr int kPasswordAccepted = 0x15;
constexpr int kPasswordRefused = 0x14;

// A profile name travels with a one-byte length.
constexpr int kMaxProfileNameLength = 127;

// One row per recognised connection type: the code announced, the text for the event line and the
// way in. Types without a row are handled by the fallback in DescribeClientType.
struct KnownType {
    int code;
    const char* eventText;
    Admission admission;
};

constexpr KnownType knownTypes[] = {
    {ctUDPServer, "UDP Server Connection", Admission::AtOnce},
    {ctKVT, "KVT Connection", Admission::ByKVTPassword},
    {ctAutomation, "Automation Connection", Admission::AtOnce},
    {ctSoftPanel, "Unknown Softpanel", Admission::AtOnce},
    {ctOlvikPanel, "Olvik-8 SoftPanel Connection", Admission::ByPanelPassword},
    {ctPemraPanel, "Pemra-8 SoftPanel Connection", Admission::ByPanelPassword},
    {ctMultiSoftPanel, "Multi SoftPanel Connection", Admission::ByPanelPassword},
    {ctMiniPanel, "Mini SoftPanel Connection", Admission::ByPanelPassword},
    {ctIntercomPanel, "Intercom SoftPanel Connection", Admission::ByPanelPassword},
    {ctIMPanel, "IM SoftPanel Connection", Admission::ByPanelPassword},
    {ctTurretPanel, "Turret SoftPanel Connection", Admission::ByPanelPassword},
    {ctOutputLevelControl, "Output Level Control Connection", Admission::ByPanelPassword},
    {ctRepeater, "CVN Repeater Connection", Admission::AtOnce},
    {ctQuorrelEx, "Quorrel EX Connection", Admission::AtOnce},
    {ctAdminPanel, "Admin Panel Connection", Admission::AtOnce},
    {ctConsole, "Console Connection", Admission::AtOnce},
    {ctOutputStatus, "Output Status Connection", Admission::AtOnce},
    {ctMemoryRecall, "Memory Recall Connection", Admission::AtOnce},
};

// Slots count from 1, so 0 and negative numbers raise the subscript error before the table is
// indexed.
ClientInfo& ClientAt(Model& model, int slot) {
    if (slot < 1) RaiseRuntimeError(kErrSubscript);
    return checkedAt(model.ClientTable, slot);
}

void EventLine(Ports& io, const QString& text, const QString& address) { io.log.LogIPMessage(text, address); }

// Compares a received secret with the configured one without stopping at the
// first differing character.
bool SameSecret(const QString& given, const QString& expected) {
    // Different lengths end the comparison at once; only texts of equal length are compared in
    // full.
    if (given.size() != expected.size()) return false;
    unsigned diff = 0;
    // Differing bits are collected with OR, so a later match cannot erase them: 'a' against 'c'
    // gives 0x61 ^ 0x63 = 2, and diff stays nonzero to the end.
    for (qsizetype i = 0; i < given.size(); ++i) diff |= given[i].unicode() ^ expected[i].unicode();
    return diff == 0;
}

// A wrong password: counted; at the limit the client is disconnected,
// below it (where the type is asked again) a new request goes out.
void PasswordFailure(Model& model, Ports& io, int slot, bool askAgain) {
    // The failure is counted before the limit is tested, so with a limit of 3 two wrong replies
    // pass and the third disconnects. The count belongs to the record and is not reset by a
    // correct password here.
    ClientInfo& c = ClientAt(model, slot);
    EventLine(io, QStringLiteral("Incorrect Password"), c.PeerAddress);
    ++c.PasswordFailures;
    if (c.PasswordFailures >= model.settings.PasswordFailureLimit) {
        if (io.clients.IsConnected(slot)) {
            EventLine(io, QStringLiteral("Client Disconnected - Password Failure"), c.PeerAddress);
            // The event line comes first because it needs PeerAddress; disconnecting releases the
            // slot, and c must not be used after that.
            io.clients.Disconnect(slot);
        }
    } else if (askAgain) {
        SendClientPasswordRequest(model, io, slot);
    }
}

void SendOne(Model& model, Ports& io, const QString& where, const QString& category, int slot,
             const std::function<QByteArray()>& build) {
    // The slot is checked before build() runs, and both happen inside the trap. A bad slot or a
    // failing build thus ends the step before anything is sent, and is reported under the caller's
    // texts.
    trap(io.log, where, category, [&] {
        if (slot < 1) RaiseRuntimeError(kErrSubscript);
        checkedAt(model.ClientTable, slot);
        io.clients.SendToClient(build(), slot);
    });
}

}  // namespace

ClientTypeInfo DescribeClientType(int type) {
    for (const KnownType& k : knownTypes)
        if (k.code == type) return {QString::fromLatin1(k.eventText), k.admission};
    // An unlisted code from ctSoftPanel upwards is treated as a panel and can get in by the panel
    // password; a lower one is never admitted. ctSoftPanel itself has a row and does not come
    // here.
    return {QStringLiteral("Unknown Connection Request"),
            type >= ctSoftPanel ? Admission::ByPanelPassword : Admission::Never};
}

// --- Builders ---

QByteArray BuildClientTypeRequest() { return FrameBuilder(msgConnectionType).u14(100).finish(); }

QByteArray BuildClientSwitcherType(int switcherType) {
    // The mask keeps the value within the 14 bits the field can carry: 0x4001 would go out as 1.
    return FrameBuilder(msgVersion).u7(1).u7(1).u7(0).u14(switcherType & 0x3FFF).u7(0).u7(0).finish();
}

// A 14-bit value travels as two 7-bit bytes, low part first: code 150 is 1 * 128 + 22 and goes as
// 0x16 0x01.
QByteArray BuildClientNotice(int code) { return FrameBuilder(msgNotice).u14(code & 0x3FFF).u14(0).finish(); }

// Sets only the password bit in the request mask. The length is 1 type byte, 4 mask bytes, three
// pairs, the checksum and 0xFF: 13 bytes.
QByteArray BuildClientPasswordRequest() {
    return FrameBuilder(msgInfoRequest)
        .mask28(1u << reqPassword)  // request word 1
        .u14(0)                     // request word 2, low 14 bits
        .u14(0)
        .u14(0)  // the two parameters
        .finish();
}

QByteArray BuildClientPasswordResponse(bool accepted) {
    return FrameBuilder(msgPassword).u7(accepted ? kPasswordAccepted : kPasswordRefused).u7(0).finish();
}

// Uses the layout DecodeClientPassword reads: "AB" becomes 0x80, 5, 2, 0x41, 0x42, checksum, 0xFF.
// The cut to 127 characters keeps the length within one 7-bit byte.
QByteArray BuildClientProfileName(const QString& name) {
    // One data byte per character: a character that is not a 7-bit code
    // other than 0 would break the frame (or disagree with the length byte),
    // so it goes as a blank.
    const QString shown = name.left(kMaxProfileNameLength);
    FrameBuilder b(msgPassword);
    b.u7(kProfileNameKind).u7(static_cast<int>(shown.size()));
    for (QChar ch : shown) {
        const char16_t u = ch.unicode();
        // Replacing instead of dropping a character keeps the text as long as the length byte
        // already written says: "Zürich" goes as "Z rich", still 6.
        b.u7(u >= 0x01 && u <= 0x7F ? u : ' ');
    }
    return b.finish();
}

// --- Senders ---

void SendClientTypeRequest(Model& model, Ports& io, int slot) {
    SendOne(model, io, QStringLiteral("Error Sending Type Request"), QStringLiteral("IP Message Error"), slot,
            [] { return BuildClientTypeRequest(); });
}

void SendClientSwitcherType(Model& model, Ports& io, int slot) {
    SendOne(model, io, QStringLiteral("Error Sending Switcher Type"), QStringLiteral("KVT Message Error"), slot,
            [&] { return BuildClientSwitcherType(model.settings.SwitcherType); });
}

void SendClientNotice(Model& model, Ports& io, int slot, int code) {
    SendOne(model, io, QStringLiteral("Error Sending Notification Message"), QStringLiteral("KVT Message Error"), slot,
            [&] { return BuildClientNotice(code); });
}

void SendClientPasswordRequest(Model& model, Ports& io, int slot) {
    SendOne(model, io, QStringLiteral("Error Sending Password Rqst"), QStringLiteral("IP Message Error"), slot,
            [] { return BuildClientPasswordRequest(); });
}

void SendClientPasswordResponse(Model& model, Ports& io, bool accepted, int slot) {
    SendOne(model, io, QStringLiteral("Error Sending Password response"), QStringLiteral("KVT Message Error"), slot,
            [&] { return BuildClientPasswordResponse(accepted); });
}

void SendClientProfileName(Model& model, Ports& io, int slot) {
    SendOne(model, io, QStringLiteral("Error Sending Password response"), QStringLiteral("KVT Message Error"), slot,
            [&] { return BuildClientProfileName(model.panels.QuorrelProfileName); });
}

// --- Decoders ---

void DecodeClientConnectionType(Model& model, Ports& io, const QByteArray& message, int slot) {
    trap(io.log, QStringLiteral("Error Prcessing Login Type"), QStringLiteral("KVT Message Error"), [&] {
        ClientInfo& c = ClientAt(model, slot);
        const FrameReader r(io.log, message);
        const QString where = QStringLiteral("Login Message");
        if (r.size() != 5 && r.size() != 4)
            io.log.WriteErrorLog(QStringLiteral("KVT Message Length Error"), slot, where);
        // A damaged message leaves the stored type and the admission as they were.
        if (!r.checksumOk()) {
            io.log.WriteErrorLog(QStringLiteral("KVT Check Sum Error"), slot, where);
            return;
        }
        // Five-byte form: a 14-bit pair. Four-byte form: one raw byte (0..255).
        const int type = r.size() == 5 ? r.u14(1) : r.byte(1);
        // Stored even when the client is not admitted, because DecodeClientPassword picks the
        // secret to compare by this type.
        c.ClientType = type;

        const ClientTypeInfo info = DescribeClientType(type);
        EventLine(io, info.eventText, c.PeerAddress);

        bool admit = false;
        switch (info.admission) {
        case Admission::AtOnce: admit = true; break;
        case Admission::ByKVTPassword: admit = model.settings.KVTPassword.isEmpty(); break;
        case Admission::ByPanelPassword: admit = model.settings.PanelPassword.isEmpty(); break;
        case Admission::Never: admit = false; break;
        }
        // Overwritten on each announcement: an admitted client that announces a password type
        // again loses its admission while that password is set. PasswordFailures is left alone, so
        // announcing again gives no fresh attempts.
        c.Admitted = admit;
        // Sent last, since a send may release the slot. Types that can never be admitted are asked
        // as well.
        if (!admit) SendClientPasswordRequest(model, io, slot);
    });
}

void DecodeClientPassword(Model& model, Ports& io, const QByteArray& message, int slot) {
    trap(io.log, QStringLiteral("Error Receiving Password"), QStringLiteral("IP Message Error"), [&] {
        ClientInfo& c = ClientAt(model, slot);
        const FrameReader r(io.log, message);

        // Frame: [1] kind, [2] length L, L text bytes, checksum, 0xFF.
        if (r.size() < 5 || r.size() != r.byte(2) + 5) {
            // A reply of 4 characters must be 4 + 5 = 9 bytes long. The minimum of 5 is tested
            // first so that the length byte exists. A malformed reply is asked for again and not
            // counted as a wrong password.
            SendClientPasswordRequest(model, io, slot);
            return;
        }
        const int length = r.byte(2);
        // Because an empty reply ends here, the comparisons below see at least one character, and
        // an empty configured secret cannot match.
        if (length == 0) {  // the user cancelled the login
            if (io.clients.IsConnected(slot)) {
                EventLine(io, QStringLiteral("Connection Cancelled"), c.PeerAddress);
                io.clients.Disconnect(slot);
            }
            return;
        }
        if (!r.checksumOk()) {
            SendClientPasswordRequest(model, io, slot);
            return;
        }
        // Latin-1 maps each byte to one character, so the text has exactly as many characters as
        // the length byte says.
        const QString text = QString::fromLatin1(r.mid(3, length));
        const int type = c.ClientType;

        if (type == ctKVT) {
            if (SameSecret(text, model.settings.KVTPassword)) {
                c.Admitted = true;
                EventLine(io, QStringLiteral("Correct Password"), c.PeerAddress);
            } else {
                PasswordFailure(model, io, slot, true);
            }
        } else if (type == ctQuorrelEx) {
            // Either the current profile name or the default one is accepted.
            const bool ok = SameSecret(text, model.panels.QuorrelProfileName) ||
                            SameSecret(text, model.settings.DefaultProfileName);
            if (ok) {
                c.Admitted = true;
                EventLine(io, QStringLiteral("Correct Password"), c.PeerAddress);
            }
            // The answer goes out in both cases and before the failure is counted, so a refused
            // client hears of it before a possible disconnect.
            SendClientPasswordResponse(model, io, ok, slot);
            // The send may have lost the client and released its slot.
            if (!ok && c.InUse) PasswordFailure(model, io, slot, true);
        } else if (type == ctAdminPanel) {
            // Replies of another kind from an admin panel are ignored.
            if (r.byte(1) == kProfileNameKind) {
                model.panels.QuorrelProfileName = text;
                // Called after the assignment because the handler is not passed the name and can
                // only find it in the model.
                io.events.ProfileNameChanged(model, io);
            }
        } else if (IsPanelType(type)) {
            // A wrong reply has no effect on a panel that is already admitted, or while no panel
            // password is set.
            if (SameSecret(text, model.settings.PanelPassword)) {
                c.Admitted = true;
                EventLine(io, QStringLiteral("Correct Password"), c.PeerAddress);
            } else if (!c.Admitted && !model.settings.PanelPassword.isEmpty()) {
                // A panel waiting for its password is not asked again (it
                // prompts by itself), but its wrong replies count like any
                // other, so the panel password cannot be guessed without end.
                PasswordFailure(model, io, slot, false);
            }
        }
        // Other types below 130 have no password that a reply could match.
    });
}
