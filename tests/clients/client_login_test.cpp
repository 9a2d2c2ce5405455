// Identification and login of clients on the client port.
#include <gtest/gtest.h>

#include <algorithm>

#include "client_fixture.h"
#include "clients/client_login.h"
#include "clients/client_reader.h"
#include "base/bytes.h"
#include "support/client_messages.h"

namespace {

// Compared against whole sends in the tests below. The byte before the closing 0xFF is the sum of
// the bytes after the header, modulo 128: here 0x02 plus zeros gives 0x02.
const QByteArray kPasswordRequest =
    bytes({0xF2, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xFF});

// The expected bytes are written out by hand, so a change in a builder cannot hide behind the same
// change in a helper. Numbers above 127 travel low seven bits first: 1301 is 10 * 128 + 21 and
// becomes 0x15, 0x0A; 1001 is 7 * 128 + 105 and becomes 0x69, 0x07.
TEST(ClientLoginMessages, ByteStrings) {
    struct Case {
        const char* what;
        QByteArray built;
        QByteArray expected;
    } cases[] = {
        {"type request", BuildClientTypeRequest(), bytes({0x81, 0x64, 0x00, 0x64, 0xFF})},
        {"switcher type 1301", BuildClientSwitcherType(1301),
         bytes({0xE5, 0x01, 0x01, 0x00, 0x15, 0x0A, 0x00, 0x00, 0x21, 0xFF})},
        {"switcher type 1001", BuildClientSwitcherType(1001),
         bytes({0xE5, 0x01, 0x01, 0x00, 0x69, 0x07, 0x00, 0x00, 0x72, 0xFF})},
        {"demo notice", BuildClientNotice(ncDemoMode), bytes({0xA4, 0x16, 0x01, 0x00, 0x00, 0x17, 0xFF})},
        {"emergency notice", BuildClientNotice(ncEmergencyMode), bytes({0xA4, 0x1B, 0x01, 0x00, 0x00, 0x1C, 0xFF})},
        {"password request", BuildClientPasswordRequest(), kPasswordRequest},
        {"accepted", BuildClientPasswordResponse(true), bytes({0x80, 0x15, 0x00, 0x15, 0xFF})},
        {"refused", BuildClientPasswordResponse(false), bytes({0x80, 0x14, 0x00, 0x14, 0xFF})},
        {"profile name", BuildClientProfileName(QStringLiteral("QRZ1")),
         bytes({0x80, 0x05, 0x04, 'Q', 'R', 'Z', '1', (5 + 4 + 'Q' + 'R' + 'Z' + '1') & 0x7F, 0xFF})},
        // Characters that are no 7-bit data byte would break the frame.
        {"profile name, non-ASCII", BuildClientProfileName(QString::fromUtf8("A\xC3\xA9") + QChar(0) + QChar(0x20AC)),
         bytes({0x80, 0x05, 0x04, 'A', ' ', ' ', ' ', (5 + 4 + 'A' + 3 * ' ') & 0x7F, 0xFF})},
    };
    // Comparing hex text instead of raw arrays makes a failure readable, and the case label says
    // which builder differs.
    for (const Case& c : cases) EXPECT_EQ(hex(c.built), hex(c.expected)) << c.what;

    // A name longer than a length byte can say is cut to 127 characters.
    const QByteArray longName = BuildClientProfileName(QString(300, QLatin1Char('x')));
    // Byte 2 is the length, and 127 is the largest value that still fits seven bits; a larger one
    // could be taken for a header or the end byte.
    EXPECT_EQ(static_cast<uint8_t>(longName[2]), 127);
    // Five bytes surround the text: header, kind, length, checksum and 0xFF. The length byte
    // therefore agrees with the text that really follows.
    EXPECT_EQ(longName.size(), 127 + 5);
}

using ClientLogin = ClientFixture;

// The type alone decides which password counts. Type 120 is held back by KVTPassword, 131, 138 and
// 200 by PanelPassword, and an empty password admits at once. Types such as 125 or 140 are
// admitted although both passwords are set, and 100 is refused although both are empty. In the
// four-byte form the checksum is the type reduced to seven bits: 0x82 gives 0x02.
TEST_F(ClientLogin, ConnectionTypeAdmitsByTypeAndPasswords) {
    struct Case {
        QByteArray message;
        // Both passwords are set in most cases, so a type that looked at the wrong one, or at one
        // it should not need, would show up as a wrong admission.
        QString kvtPassword;
        QString panelPassword;
        int type;
        const char* event;
        bool admitted;
    } cases[] = {
        {bytes({0x81, 0x78, 0x00, 0x78, 0xFF}), "", "pp", 120, "KVT Connection", true},
        {bytes({0x81, 0x78, 0x00, 0x78, 0xFF}), "kk", "", 120, "KVT Connection", false},
        // Four-byte form: the type as one raw byte, 130 travels as 0x82.
        {bytes({0x81, 0x82, 0x02, 0xFF}), "kk", "pp", 130, "Unknown Softpanel", true},
        {ConnectionType(131), "kk", "pp", 131, "Olvik-8 SoftPanel Connection", false},
        {ConnectionType(131), "kk", "", 131, "Olvik-8 SoftPanel Connection", true},
        {ConnectionType(138), "", "pp", 138, "Output Level Control Connection", false},
        {ConnectionType(115), "kk", "pp", 115, "UDP Server Connection", true},
        {ConnectionType(125), "kk", "pp", 125, "Automation Connection", true},
        {ConnectionType(139), "kk", "pp", 139, "CVN Repeater Connection", true},
        {ConnectionType(140), "kk", "pp", 140, "Quorrel EX Connection", true},
        {ConnectionType(145), "kk", "pp", 145, "Admin Panel Connection", true},
        {ConnectionType(150), "kk", "pp", 150, "Console Connection", true},
        {ConnectionType(160), "kk", "pp", 160, "Output Status Connection", true},
        {ConnectionType(170), "kk", "pp", 170, "Memory Recall Connection", true},
        // Unknown types: 130 and above as a password panel, below 130 never.
        {ConnectionType(100), "", "", 100, "Unknown Connection Request", false},
        {ConnectionType(200), "kk", "pp", 200, "Unknown Connection Request", false},
        {ConnectionType(200), "kk", "", 200, "Unknown Connection Request", true},
        // Any other length: "KVT Message Length Error", then byte 1 is the type.
        {bytes({0x81, 0x7D, 0x00, 0x00, 0x7D, 0xFF}), "kk", "pp", 125, "Automation Connection", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.message).toStdString());
        model.settings.KVTPassword = c.kvtPassword;
        model.settings.PanelPassword = c.panelPassword;
        // Each case logs in on a client of its own, so neither the type nor the admission of the
        // case before carries over.
        const int slot = addClient();
        // The event list is shared by the whole loop. It is emptied after the client is added, so
        // the count of one below covers the decode alone.
        events.clear();
        DecodeClientConnectionType(model, io, c.message, slot);
        EXPECT_EQ(client(slot).ClientType, c.type);
        EXPECT_EQ(client(slot).Admitted, c.admitted);
        // An assertion rather than an expectation, because the next lines index events[0] and must
        // not run on an empty list.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].text, QString::fromLatin1(c.event));
        EXPECT_EQ(events[0].address, client(slot).PeerAddress);
        // Admission and the password request exclude each other: an admitted client hears nothing,
        // and a refused one gets exactly one request. sentTo(slot) selects by client, so the sends
        // of earlier cases need no clearing.
        EXPECT_EQ(hex(sentTo(slot)), c.admitted ? QString() : hex(kPasswordRequest));
    }
    // Comes from the six-byte case at the end of the table. That case is admitted all the same, so
    // a length error is logged but does not stop the decoding, unlike a checksum error.
    EXPECT_TRUE(errorLogged("Login Message", "KVT Message Length Error"));
}

// The checksum byte is 0x77 where 0x78 would be right. The message is dropped before the type is
// stored, so the client keeps ctUnknown, and no event and no password request follow.
TEST_F(ClientLogin, DamagedConnectionTypeChangesNothing) {
    const int slot = addClient();
    DecodeClientConnectionType(model, io, bytes({0x81, 0x78, 0x00, 0x77, 0xFF}), slot);
    EXPECT_TRUE(errorLogged("Login Message", "KVT Check Sum Error"));
    EXPECT_EQ(client(slot).ClientType, ctUnknown);
    EXPECT_FALSE(client(slot).Admitted);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(sent.empty());
}

// Admission is worked out afresh from each type message, not kept from before. An admitted panel
// that now calls itself type 120 loses its admission because KVTPassword is set, and is asked for
// the password like a new client.
TEST_F(ClientLogin, NewConnectionTypeCanTakeAdmissionBack) {
    model.settings.KVTPassword = "kk";
    const int slot = addClient(ctSoftPanel, true);
    DecodeClientConnectionType(model, io, ConnectionType(120), slot);
    EXPECT_EQ(client(slot).ClientType, 120);
    EXPECT_FALSE(client(slot).Admitted);
    EXPECT_EQ(hex(sentTo(slot)), hex(kPasswordRequest));
}

// How a reply is judged and answered depends on the type. Type 120 is checked against KVTPassword
// with case mattering, and 131 and 134 belong to the panel password. Type 140 is checked against
// profile names and alone gets an explicit accepted or refused message; it is admitted beforehand
// and a wrong name does not take that away.
TEST_F(ClientLogin, PasswordRepliesByClientType) {
    model.settings.KVTPassword = "Kvt-Secret";
    model.settings.PanelPassword = "Panel-Secret";
    struct Case {
        const char* what;
        int type;
        bool admittedBefore;
        QByteArray reply;
        // Expected state after the reply. It can equal admittedBefore even for a wrong password,
        // as with type 140, so the events and the failure count carry the real verdict.
        bool admitted;
        std::vector<QString> events;
        QByteArray sent;
        // Counts wrong passwords only. Damaged replies leave it at 0, so line noise cannot use up
        // the three attempts that lead to a disconnect.
        int failures;
    } cases[] = {
        // clang-format off
        {"KVT right", 120, false, PasswordReply("Kvt-Secret"), true, {"Correct Password"}, {}, 0},
        {"KVT wrong case", 120, false, PasswordReply("kvt-secret"), false, {"Incorrect Password"}, kPasswordRequest, 1},
        {"multi-panel default profile", 140, true, PasswordReply("QRZStartup"), true, {"Correct Password"},
         bytes({0x80, 0x15, 0x00, 0x15, 0xFF}), 0},
        {"multi-panel stored profile", 140, true, PasswordReply("Studio A"), true, {"Correct Password"},
         bytes({0x80, 0x15, 0x00, 0x15, 0xFF}), 0},
        {"multi-panel wrong", 140, true, PasswordReply("Studio B"), true, {"Incorrect Password"},
         bytes({0x80, 0x14, 0x00, 0x14, 0xFF}) + kPasswordRequest, 1},
        // clang-format on
        {"panel right", 131, false, PasswordReply("Panel-Secret"), true, {"Correct Password"}, {}, 0},
        // A waiting panel is not asked again, but its wrong replies count.
        {"panel wrong", 134, false, PasswordReply("guess"), false, {"Incorrect Password"}, {}, 1},
        {"admitted panel, wrong", 134, true, PasswordReply("guess"), true, {}, {}, 0},
        {"admin panel, other kind", 145, true, PasswordReply("Anything", 1), true, {}, {}, 0},
        {"unknown type below 130", 100, false, PasswordReply("Kvt-Secret"), false, {}, {}, 0},
        // A damaged or malformed reply only brings a new request.
        {"bad checksum", 120, false, bytes({0x80, 0x01, 0x02, 'a', 'b', 0x00, 0xFF}), false, {}, kPasswordRequest, 0},
        {"bad length", 120, false, bytes({0x80, 0x01, 0x05, 'a', 'b', 0x68, 0xFF}), false, {}, kPasswordRequest, 0},
        {"too short", 120, false, bytes({0x80, 0xFF}), false, {}, kPasswordRequest, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new client starts without failures, which is why the expected counts are 0 or 1 and do
        // not add up over the table.
        const int slot = addClient(c.type, c.admittedBefore);
        events.clear();
        DecodeClientPassword(model, io, c.reply, slot);
        EXPECT_EQ(client(slot).Admitted, c.admitted);
        EXPECT_EQ(eventTexts(), c.events);
        EXPECT_EQ(hex(sentTo(slot)), hex(c.sent));
        EXPECT_EQ(client(slot).PasswordFailures, c.failures);
        // One failure stays below the limit, so no case may close the connection.
        EXPECT_TRUE(disconnected.empty());
    }
    // Covers the admin panel case as well: its reply of kind 1 is ignored, while kind 5 would have
    // stored the text as a profile name.
    EXPECT_TRUE(storedProfiles.empty());
}

// Runs the limit for the three ways of answering a wrong password. The count belongs to the client
// and applies to type 140 too, although that client is already admitted.
TEST_F(ClientLogin, ThirdWrongPasswordDisconnects) {
    model.settings.KVTPassword = "Kvt-Secret";
    model.settings.PanelPassword = "Panel-Secret";
    for (int type : {120, 140, 131}) {
        SCOPED_TRACE(type);
        // Only 140 starts admitted, as it would after its type message. An admitted ordinary panel
        // would have its wrong replies ignored and never reach the limit.
        const int slot = addClient(type, type == 140);
        // Read before the replies, because the slot is released by the third one and the
        // disconnect event must still name the address the client had.
        const QString address = client(slot).PeerAddress;
        events.clear();
        // The count of requests below looks at all sends without regard to the slot, so those of
        // the previous type have to go first.
        sent.clear();
        for (int i = 0; i < 3; ++i) DecodeClientPassword(model, io, PasswordReply("wrong"), slot);
        EXPECT_EQ(disconnected.back(), slot);
        EXPECT_EQ(eventTexts().back(), "Client Disconnected - Password Failure");
        EXPECT_EQ(events.back().address, address);
        // A new request after the first and second failure, none after the third.
        const int requests = static_cast<int>(
            std::count_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.bytes == kPasswordRequest; }));
        // Types 120 and 140 are asked again after failures one and two, giving 2; the waiting
        // panel is not asked again, giving 0. For 140 the refusal and the request must go out as
        // separate sends, since one joined array would not compare equal.
        EXPECT_EQ(requests, type == 131 ? 0 : 2);
        EXPECT_FALSE(client(slot).InUse);
    }
}

// Two failures are preset, so a single wrong reply reaches the limit. With the socket already
// closed the reply is still logged as incorrect, but there is no disconnect, no disconnect event
// and no new request.
TEST_F(ClientLogin, FailureLimitLeavesAClosedSocketAlone) {
    model.settings.KVTPassword = "Kvt-Secret";
    const int slot = addClient(ctKVT);
    client(slot).PasswordFailures = 2;
    rec.clients.socketsConnected = false;
    DecodeClientPassword(model, io, PasswordReply("wrong"), slot);
    EXPECT_EQ(eventTexts(), std::vector<QString>{"Incorrect Password"});
    EXPECT_TRUE(disconnected.empty());
    EXPECT_TRUE(sent.empty());
}

// An empty password means the user gave up. The client is disconnected at once whatever its type,
// without counting failures. The checksum 0x7E is deliberately wrong, as 0x01 + 0x00 gives 0x01; a
// damaged reply with text would have brought a new request instead.
TEST_F(ClientLogin, EmptyReplyCancelsTheConnection) {
    for (int type : {120, 125, ctUnknown}) {
        SCOPED_TRACE(type);
        const int slot = addClient(type);
        // Taken before the decode, since the event has to show the address of a connection that is
        // closed by then.
        const QString address = client(slot).PeerAddress;
        events.clear();
        // Cancelled before any checksum test.
        DecodeClientPassword(model, io, bytes({0x80, 0x01, 0x00, 0x7E, 0xFF}), slot);
        EXPECT_EQ(eventTexts(), std::vector<QString>{"Connection Cancelled"});
        EXPECT_EQ(events[0].address, address);
        EXPECT_EQ(disconnected.back(), slot);
    }
    // Checked once for all three types; the list is not cleared in the loop, so any send on the
    // way would still be here.
    EXPECT_TRUE(sent.empty());
}

// The second argument of PasswordReply is the kind byte. Kind 5 from an admin panel carries a
// profile name instead of a password, so it is stored without an event, an answer or a failure.
TEST_F(ClientLogin, AdminPanelStoresProfileNameThatIsServedBack) {
    const int admin = addClient(ctAdminPanel, true);
    DecodeClientPassword(model, io, PasswordReply("NewProf1", 5), admin);
    EXPECT_EQ(storedProfiles, std::vector<QString>{"NewProf1"});
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(sent.empty());

    SendClientProfileName(model, io, admin);
    EXPECT_EQ(hex(sentTo(admin)), hex(BuildClientProfileName("NewProf1")));
    // The length byte counts the characters of the name, eight for NewProf1.
    EXPECT_EQ(static_cast<uint8_t>(sentTo(admin)[2]), 8);

    // A multi-panel may now log in with the new name.
    const int panel = addClient(ctQuorrelEx, true);
    // The same text now arrives as a password. It passes because type 140 is checked against the
    // stored names, which include the one just added.
    DecodeClientPassword(model, io, PasswordReply("NewProf1"), panel);
    EXPECT_EQ(hex(sentTo(panel)), hex(bytes({0x80, 0x15, 0x00, 0x15, 0xFF})));
}

// Sends right, wrong and damaged replies from four kinds of client and then searches both logs.
// The passwords share the word Secret, so one search finds any of them, even if only part of a
// reply was logged.
TEST_F(ClientLogin, SecretsNeverReachTheLogs) {
    model.settings.KVTPassword = "Kvt-Secret";
    model.settings.PanelPassword = "Panel-Secret";
    for (int type : {120, 131, 140, 145}) {
        const int slot = addClient(ctUnknown);
        // All messages lie in the buffer at once, as they may after a single read, and the reader
        // takes them off one by one. The type message comes first because it decides how the
        // replies after it are judged.
        client(slot).RxBuffer = ConnectionType(type) + PasswordReply("Kvt-Secret-guess") +
                                PasswordReply("Panel-Secret") + PasswordReply("Kvt-Secret") +
                                PasswordReply("Profile-Secret", 5) +
                                bytes({0x80, 0x01, 0x03, 'K', 'v', 't', 0x00, 0xFF});  // damaged
        for (int i = 0; i < 10 && !client(slot).RxBuffer.isEmpty(); ++i) DecodeClientMessage(model, io, slot);
    }
    // Error lines and events are searched together, addresses included, so a secret cannot escape
    // by landing in a different field.
    QByteArray everything = errorLog();
    for (const Event& e : events) everything += e.text.toLatin1() + e.address.toLatin1();
    // The fragments are chosen to miss legitimate text: the search minds case, so Kvt does not
    // match the KVT in event names, and the hyphen in Panel- keeps SoftPanel Connection from
    // matching.
    for (const char* secret : {"Secret", "Kvt", "Panel-", "Profile"})
        EXPECT_FALSE(everything.contains(secret)) << secret << "\n" << everything.constData();
    // Shows that the buffers really were read as far as the fifth message. Of the four types only
    // the admin panel stores the name, so it appears once.
    EXPECT_EQ(storedProfiles, std::vector<QString>{"Profile-Secret"});
}

// The client is added without admission and still receives all three messages, since the login
// itself depends on them. They must arrive in the order of the calls.
TEST_F(ClientLogin, SendersAddressOneClientBeforeAdmission) {
    model.settings.SwitcherType = 1351;
    bindFamily();
    const int slot = addClient();
    SendClientTypeRequest(model, io, slot);
    SendClientSwitcherType(model, io, slot);
    SendClientNotice(model, io, slot, ncDemoMode);
    EXPECT_EQ(hex(sentTo(slot)),
              hex(BuildClientTypeRequest() + BuildClientSwitcherType(1351) + BuildClientNotice(ncDemoMode)));

    // A slot that does not exist is a runtime error of the sender.
    SendClientPasswordRequest(model, io, 99);
    EXPECT_TRUE(errorLogged("IP Message Error", "Error Sending Password Rqst: Error # 9 - Subscript out of range"));
    // Slot 0 fails like slot 99. This sender logs under another heading than the password request,
    // so each has its own expectation.
    SendClientSwitcherType(model, io, 0);
    EXPECT_TRUE(errorLogged("KVT Message Error", "Error Sending Switcher Type: Error # 9"));
}

// The whole exchange through the reader, as the bytes arrive from a client.
TEST_F(ClientLogin, KVTLogsInThroughTheReader) {
    model.settings.KVTPassword = "Kvt-Secret";
    // The switcher data is ready from the start, so admission is the one thing that changes
    // between the unanswered 0xF5 bytes and the answered one.
    model.SwitcherDataReady = true;
    model.AwaitingSwitcherData = false;
    const int slot = addClient();
    // Appends bytes and runs the reader until the buffer is empty. There is no limit on the
    // rounds, so the reader has to consume something on each call or the test would hang.
    auto feed = [&](const QByteArray& b) {
        client(slot).RxBuffer += b;
        while (!client(slot).RxBuffer.isEmpty()) DecodeClientMessage(model, io, slot);
    };
    feed(bytes({0xF5}));  // not admitted: dropped
    feed(ConnectionType(120));
    feed(bytes({0xF5}));  // still waiting for the password
    feed(PasswordReply("Kvt-Secret"));
    feed(bytes({0xF5}));
    // Three 0xF5 bytes went in and one 0xF4 came out. The two sent before admission are dropped
    // without an answer and without a second password request.
    EXPECT_EQ(hex(sentTo(slot)), hex(kPasswordRequest + bytes({0xF4})));
    EXPECT_EQ(eventTexts(), (std::vector<QString>{"KVT Connection", "Correct Password"}));
    EXPECT_TRUE(client(slot).Admitted);
}

}  // namespace
