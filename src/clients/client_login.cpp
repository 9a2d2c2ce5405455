#include "clients/client_login.h"

#include <functional>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "server/server_context.h"
#include "storage/logs.h"
#include "model/request_masks.h"  // reqPassword

namespace {

// Shared message bytes (laid out with the switcher messages).
constexpr uint8_t msgInfoRequest = 0xF2;
constexpr uint8_t msgVersion = 0xE5;
// Kind byte of a password reply that stores a new profile name (admin panel).
constexpr int kindProfileName = 5;

// The answer bytes of msgPassword to a multi-panel.
constexpr int passwordAccepted = 0x15;
constexpr int passwordRefused = 0x14;

// A profile name travels with a one-byte length.
constexpr int maxProfileNameLength = 127;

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

ClientInfo& ClientAt(ServerContext& ctx, int slot) {
    if (slot < 1) RaiseRuntimeError(errSubscript);
    return checkedAt(ctx.ClientTable, slot);
}

void EventLine(ServerContext& ctx, const QString& text, const QString& address) {
    ctx.clientLinks.eventLine(ctx, text, address);
}

// Compares a received secret with the configured one without stopping at the
// first differing character.
bool SameSecret(const QString& given, const QString& expected) {
    if (given.size() != expected.size()) return false;
    unsigned diff = 0;
    for (qsizetype i = 0; i < given.size(); ++i) diff |= given[i].unicode() ^ expected[i].unicode();
    return diff == 0;
}

// A wrong password: counted; at the limit the client is disconnected,
// below it (where the type is asked again) a new request goes out.
void PasswordFailure(ServerContext& ctx, int slot, bool askAgain) {
    ClientInfo& c = ClientAt(ctx, slot);
    EventLine(ctx, QStringLiteral("Incorrect Password"), c.PeerAddress);
    ++c.PasswordFailures;
    if (c.PasswordFailures >= ctx.settings.PasswordFailureLimit) {
        if (ctx.clientLinks.clientConnected(ctx, slot)) {
            EventLine(ctx, QStringLiteral("Client Disconnected - Password Failure"), c.PeerAddress);
            ctx.clientLinks.disconnectClient(ctx, slot);
        }
    } else if (askAgain) {
        SendClientPasswordRequest(ctx, slot);
    }
}

void SendOne(ServerContext& ctx, const QString& where, const QString& category, int slot,
             const std::function<QByteArray()>& build) {
    trap(ctx, where, category, [&] {
        if (slot < 1) RaiseRuntimeError(errSubscript);
        checkedAt(ctx.ClientTable, slot);
        ctx.clientLinks.sendToClient(ctx, build(), slot);
    });
}

}  // namespace

ClientTypeInfo DescribeClientType(int type) {
    for (const KnownType& k : knownTypes)
        if (k.code == type) return {QString::fromLatin1(k.eventText), k.admission};
    return {QStringLiteral("Unknown Connection Request"),
            type >= ctSoftPanel ? Admission::ByPanelPassword : Admission::Never};
}

// --- Builders ---

QByteArray BuildClientTypeRequest() { return FrameBuilder(msgConnectionType).u14(100).finish(); }

QByteArray BuildClientSwitcherType(int switcherType) {
    return FrameBuilder(msgVersion).u7(1).u7(1).u7(0).u14(switcherType & 0x3FFF).u7(0).u7(0).finish();
}

QByteArray BuildClientNotice(int code) { return FrameBuilder(msgNotice).u14(code & 0x3FFF).u14(0).finish(); }

QByteArray BuildClientPasswordRequest() {
    return FrameBuilder(msgInfoRequest)
        .mask28(1u << reqPassword)  // request word 1
        .u14(0)                     // request word 2, low 14 bits
        .u14(0)
        .u14(0)  // the two parameters
        .finish();
}

QByteArray BuildClientPasswordResponse(bool accepted) {
    return FrameBuilder(msgPassword).u7(accepted ? passwordAccepted : passwordRefused).u7(0).finish();
}

QByteArray BuildClientProfileName(const QString& name) {
    // One data byte per character: a character that is not a 7-bit code
    // other than 0 would break the frame (or disagree with the length byte),
    // so it goes as a blank.
    const QString shown = name.left(maxProfileNameLength);
    FrameBuilder b(msgPassword);
    b.u7(kindProfileName).u7(static_cast<int>(shown.size()));
    for (QChar ch : shown) {
        const char16_t u = ch.unicode();
        b.u7(u >= 0x01 && u <= 0x7F ? u : ' ');
    }
    return b.finish();
}

// --- Senders ---

void SendClientTypeRequest(ServerContext& ctx, int slot) {
    SendOne(ctx, QStringLiteral("Error Sending Type Request"), QStringLiteral("IP Message Error"), slot,
            [] { return BuildClientTypeRequest(); });
}

void SendClientSwitcherType(ServerContext& ctx, int slot) {
    SendOne(ctx, QStringLiteral("Error Sending Switcher Type"), QStringLiteral("KVT Message Error"), slot,
            [&] { return BuildClientSwitcherType(ctx.settings.SwitcherType); });
}

void SendClientNotice(ServerContext& ctx, int slot, int code) {
    SendOne(ctx, QStringLiteral("Error Sending Notification Message"), QStringLiteral("KVT Message Error"), slot,
            [&] { return BuildClientNotice(code); });
}

void SendClientPasswordRequest(ServerContext& ctx, int slot) {
    SendOne(ctx, QStringLiteral("Error Sending Password Rqst"), QStringLiteral("IP Message Error"), slot,
            [] { return BuildClientPasswordRequest(); });
}

void SendClientPasswordResponse(ServerContext& ctx, bool accepted, int slot) {
    SendOne(ctx, QStringLiteral("Error Sending Password response"), QStringLiteral("KVT Message Error"), slot,
            [&] { return BuildClientPasswordResponse(accepted); });
}

void SendClientProfileName(ServerContext& ctx, int slot) {
    SendOne(ctx, QStringLiteral("Error Sending Password response"), QStringLiteral("KVT Message Error"), slot,
            [&] { return BuildClientProfileName(ctx.clientLinks.profileName(ctx)); });
}

// --- Decoders ---

void DecodeClientConnectionType(ServerContext& ctx, const QByteArray& message, int slot) {
    trap(ctx, QStringLiteral("Error Prcessing Login Type"), QStringLiteral("KVT Message Error"), [&] {
        ClientInfo& c = ClientAt(ctx, slot);
        const FrameReader r(ctx, message);
        const QString where = QStringLiteral("Login Message");
        if (r.size() != 5 && r.size() != 4) WriteErrorLog(ctx, QStringLiteral("KVT Message Length Error"), slot, where);
        if (!r.checksumOk()) {
            WriteErrorLog(ctx, QStringLiteral("KVT Check Sum Error"), slot, where);
            return;
        }
        // Five-byte form: a 14-bit pair. Four-byte form: one raw byte (0..255).
        const int type = r.size() == 5 ? r.u14(1) : r.byte(1);
        c.ClientType = type;

        const ClientTypeInfo info = DescribeClientType(type);
        EventLine(ctx, info.eventText, c.PeerAddress);

        bool admit = false;
        switch (info.admission) {
        case Admission::AtOnce: admit = true; break;
        case Admission::ByKVTPassword: admit = ctx.settings.KVTPassword.isEmpty(); break;
        case Admission::ByPanelPassword: admit = ctx.settings.PanelPassword.isEmpty(); break;
        case Admission::Never: admit = false; break;
        }
        c.Admitted = admit;
        if (!admit) SendClientPasswordRequest(ctx, slot);
    });
}

void DecodeClientPassword(ServerContext& ctx, const QByteArray& message, int slot) {
    trap(ctx, QStringLiteral("Error Receiving Password"), QStringLiteral("IP Message Error"), [&] {
        ClientInfo& c = ClientAt(ctx, slot);
        const FrameReader r(ctx, message);

        // Frame: [1] kind, [2] length L, L text bytes, checksum, 0xFF.
        if (r.size() < 5 || r.size() != r.byte(2) + 5) {
            SendClientPasswordRequest(ctx, slot);
            return;
        }
        const int length = r.byte(2);
        if (length == 0) {  // the user cancelled the login
            if (ctx.clientLinks.clientConnected(ctx, slot)) {
                EventLine(ctx, QStringLiteral("Connection Cancelled"), c.PeerAddress);
                ctx.clientLinks.disconnectClient(ctx, slot);
            }
            return;
        }
        if (!r.checksumOk()) {
            SendClientPasswordRequest(ctx, slot);
            return;
        }
        const QString text = QString::fromLatin1(r.mid(3, length));
        const int type = c.ClientType;

        if (type == ctKVT) {
            if (SameSecret(text, ctx.settings.KVTPassword)) {
                c.Admitted = true;
                EventLine(ctx, QStringLiteral("Correct Password"), c.PeerAddress);
            } else {
                PasswordFailure(ctx, slot, true);
            }
        } else if (type == ctQuorrelEx) {
            const bool ok = SameSecret(text, ctx.clientLinks.profileName(ctx)) ||
                            SameSecret(text, ctx.settings.DefaultProfileName);
            if (ok) {
                c.Admitted = true;
                EventLine(ctx, QStringLiteral("Correct Password"), c.PeerAddress);
            }
            SendClientPasswordResponse(ctx, ok, slot);
            // The send may have lost the client and released its slot.
            if (!ok && c.InUse) PasswordFailure(ctx, slot, true);
        } else if (type == ctAdminPanel) {
            if (r.byte(1) == kindProfileName) ctx.clientLinks.storeProfileName(ctx, text);
        } else if (IsPanelType(type)) {
            if (SameSecret(text, ctx.settings.PanelPassword)) {
                c.Admitted = true;
                EventLine(ctx, QStringLiteral("Correct Password"), c.PeerAddress);
            } else if (!c.Admitted && !ctx.settings.PanelPassword.isEmpty()) {
                // A panel waiting for its password is not asked again (it
                // prompts by itself), but its wrong replies count like any
                // other, so the panel password cannot be guessed without end.
                PasswordFailure(ctx, slot, false);
            }
        }
        // Other types below 130 have no password that a reply could match.
    });
}
