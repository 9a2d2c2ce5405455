// Serial messages and demonstration commands: only their arrival is logged.
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "client_fixture.h"
#include "clients/client_serial_demo.h"

namespace {

// Builds the command byte, four zero bytes, the character count and two bytes for each character.
// The extra bytes come after the text and are not in the count, so the length is wrong while the
// checksum still fits.
QByteArray Serial(const QByteArray& text, int extra = 0) {
    FrameBuilder b(0xEC);
    b.u7(0).u7(0).u7(0).u7(0).u14(static_cast<int>(text.size()));
    for (char c : text) b.u14(c);
    for (int i = 0; i < extra; ++i) b.u7(0);
    return b.finish();
}

}  // namespace

// The wrong length is reported, yet the message is still logged as received. On switcher type 1001
// the same message leaves neither an event line nor an error.
TEST_F(ClientFixture, ASerialMessageIsLoggedOnATolvexSwitcherAndSentNowhere) {
    const int slot = addClient(ctKVT, true);
    struct Case {
        int type;
        QByteArray message;
        bool line;
        bool lengthError;
    } cases[] = {
        {1301, Serial("abc"), true, false},
        {1301, Serial("abc", 1), true, true},
        {1001, Serial("abc"), false, false},
    };
    for (const Case& c : cases) {
        model.settings.SwitcherType = c.type;
        bindFamily();
        events.clear();
        // The error log grows from case to case, so only the difference belongs to this one.
        const qsizetype before = errorLog().count("Length Error");
        DecodeClientSerialMessage(model, io, c.message, slot);
        EXPECT_EQ(eventTexts(), c.line ? std::vector<QString>{"Received Serial Message"} : std::vector<QString>{});
        EXPECT_EQ(errorLog().count("Length Error") - before, c.lengthError ? 1 : 0) << c.message.size();
    }
    EXPECT_TRUE(errorLogged("Serial Message", "Length Error"));
    // 1 command byte, 4 zeros, 2 for the count, 6 for three characters, then checksum and end
    // byte.
    EXPECT_EQ(Serial("abc").size(), 15);
    EXPECT_TRUE(rec.switcher.written.empty());

    // Announces 20 characters but carries none, so reading the text fails and the error is logged.
    DecodeClientSerialMessage(model, io, FrameBuilder(0xEC).u7(0).u7(0).u7(0).u7(0).u14(20).finish(), slot);
    EXPECT_TRUE(errorLogged("KVT Message Error", "Error Processing Serial Message"));
}

// Code 100 is logged as a take, 200 and 250 both as a gain, and 300 leaves no line.
TEST_F(ClientFixture, ADemonstrationCommandIsLoggedByItsKind) {
    const int slot = addClient(ctSoftPanel, true);
    struct Case {
        int subCode;
        const char* line;
    } cases[] = {
        {100, "Demo Take Received From Softpanel"},
        {200, "Demo Gain Received From Softpanel"},
        {250, "Demo Gain Received From Softpanel"},
        {300, nullptr},
    };
    for (const Case& c : cases) {
        events.clear();
        DecodeClientDemoMessage(model, io, FrameBuilder(0x82).u14(c.subCode).u7(1).finish(), slot);
        EXPECT_EQ(eventTexts(), c.line ? std::vector<QString>{QString::fromLatin1(c.line)} : std::vector<QString>{});
    }
    // The frame breaks off after the first of the two code bytes, so the decoder ends in its error
    // line.
    DecodeClientDemoMessage(model, io, bytes({0x82, 0x64}), slot);
    EXPECT_TRUE(errorLogged("Tolvex Message Error", "Error Receiving Demo Messasge"));
    EXPECT_TRUE(rec.switcher.written.empty());
}
