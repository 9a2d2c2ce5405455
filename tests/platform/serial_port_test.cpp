/*
 * Checks the serial port from its settings text up to a live line. The first tests need no device:
 * they parse settings, map port numbers to device paths and open ports that must fail. The rest
 * share a fixture that starts a socat pseudo-terminal pair, names one end in an environment
 * variable and lets the test play the remote device at the other. These tests turn the event loop
 * until a condition holds before they check, and turn it further where they must show that nothing
 * more comes.
 */
#include <gtest/gtest.h>

#include <QStandardPaths>

#include <cerrno>
#include <unistd.h>

#include "base/runtime_error.h"
#include "platform/serial_port.h"
#include "support/event_loop_turns.h"
#include "support/pty_pair.h"

namespace {

// The 256 bytes run upward from 0, so the first n of them are 0 to n-1. The counter is an int
// because an 8-bit one would wrap before it reached 256.
QByteArray allByteValues() {
    QByteArray out;
    for (int i = 0; i < 256; ++i) out.append(static_cast<char>(i));
    return out;
}

}  // namespace

TEST(SerialSettings, ParsesTheSettingsText) {
    struct Case {
        const char* text;
        bool ok;
        qint32 baud;
        char parity;
        int dataBits;
        // Counted in halves so that one and a half stays a whole number: "1" gives 2, "1.5" gives
        // 3 and "2" gives 4.
        int halfStopBits;
    } cases[] = {
        {"57600,n,8,1", true, 57600, 'n', 8, 2},
        {"9600,E,7,2", true, 9600, 'e', 7, 4},
        {"115200,o,8,1.5", true, 115200, 'o', 8, 3},
        {" 19200 , M , 5 , 1 ", true, 19200, 'm', 5, 2},
        {"300,s,6,1", true, 300, 's', 6, 2},
        {"", false, 0, 0, 0, 0},
        {"57600", false, 0, 0, 0, 0},
        {"57600,n,8", false, 0, 0, 0, 0},
        {"57600,n,8,1,1", false, 0, 0, 0, 0},
        {"fast,n,8,1", false, 0, 0, 0, 0},
        {"0,n,8,1", false, 0, 0, 0, 0},
        {"-9600,n,8,1", false, 0, 0, 0, 0},
        {"57600,x,8,1", false, 0, 0, 0, 0},
        {"57600,no,8,1", false, 0, 0, 0, 0},
        {"57600,n,4,1", false, 0, 0, 0, 0},
        {"57600,n,9,1", false, 0, 0, 0, 0},
        {"57600,n,8,3", false, 0, 0, 0, 0},
        {"57600,n,8,0", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SerialSettings s;
        ASSERT_EQ(ParseSerialSettings(QString::fromLatin1(c.text), &s), c.ok);
        // The zeros in the rejected rows only fill the table and are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(s.baudRate, c.baud);
        EXPECT_EQ(s.parity, c.parity);
        EXPECT_EQ(s.dataBits, c.dataBits);
        EXPECT_EQ(s.halfStopBits, c.halfStopBits);
    }

    // A port keeps its settings when given a text that does not parse.
    SerialPort port;
    port.setSettings(QStringLiteral("57600,n,8,1"));
    // A try block rather than EXPECT_THROW, because the error number is checked as well as the
    // type.
    try {
        port.setSettings(QStringLiteral("57600,n,8"));
        ADD_FAILURE() << "bad settings were taken";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), kErrInvalidCall);
    }
    EXPECT_EQ(port.settings(), QStringLiteral("57600,n,8,1"));
}

TEST(SerialDeviceForPort, EnvironmentNamesTheDeviceElseTtyS) {
    ScopedEnv com2("CVN_COM2", "/dev/ttyUSB0");
    ScopedEnv com3("CVN_COM3", QByteArray());
    ScopedEnv com12("CVN_COM12", "/dev/ttyACM1");
    // A port with no device in its variable falls back to a ttyS name numbered one below the port:
    // 1 gives ttyS0, 3 gives ttyS2.
    EXPECT_EQ(SerialDeviceForPort(1), QStringLiteral("/dev/ttyS0"));
    EXPECT_EQ(SerialDeviceForPort(2), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(SerialDeviceForPort(3), QStringLiteral("/dev/ttyS2"));
    EXPECT_EQ(SerialDeviceForPort(12), QStringLiteral("/dev/ttyACM1"));
    // Numbers below 1 give an empty string here and no error; it is opening such a port that
    // raises, as the next test shows for 0.
    EXPECT_EQ(SerialDeviceForPort(0), QString());
    EXPECT_EQ(SerialDeviceForPort(-1), QString());
}

TEST(SerialPort, OpeningAPortThatCannotBeOpenedRaises) {
    // A path that does not exist makes the outcome independent of the serial hardware in the
    // machine.
    ScopedEnv com9("CVN_COM9", "/nonexistent/ttyCVN");
    struct Case {
        const char* what;
        int number;
        int error;
    } cases[] = {
        {"device missing", 9, kErrFileNotFound},
        {"no such port number", 0, kErrBadFileName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SerialPort port;
        int events = 0;
        QObject::connect(&port, &SerialPort::commEvent, &port, [&](int) { ++events; });
        port.setPortNumber(c.number);
        try {
            port.open();
            ADD_FAILURE() << "open did not fail";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), c.error);
        }
        EXPECT_FALSE(port.isOpen());
        EXPECT_THROW(port.output("x"), RuntimeError);
        // An event posted by the failed open would come out only in a later turn, so the loop runs
        // before the count is checked.
        turnLoop(20);
        EXPECT_EQ(events, 0) << "a failed open is the caller's error, not a line event";
    }
}

class SerialPortOnPty : public ::testing::Test {
protected:
    // The device path is known only once the pair has started, so the variable is set after that,
    // and the tests open the port later still. A skip or a failed assertion here keeps the test
    // body from running.
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty()) GTEST_SKIP() << "socat is not installed";
        ASSERT_TRUE(pty.start()) << "socat gave no pseudo-terminal pair";
        env = std::make_unique<ScopedEnv>("CVN_COM7", pty.portDevice.toLocal8Bit());
        port.setPortNumber(7);
        port.setSettings(QStringLiteral("57600,n,8,1"));
        QObject::connect(&port, &SerialPort::commEvent, &port, [this](int code) { events.push_back(code); });
    }

    // Members are destroyed in reverse order, so the port goes while the pair it was opened on
    // still exists.
    PtyPair pty;
    std::unique_ptr<ScopedEnv> env;
    SerialPort port;
    std::vector<int> events;
};

TEST_F(SerialPortOnPty, ExchangesEveryByteValueBothWays) {
    port.setBufferSizes(32000, 32000);
    ASSERT_NO_THROW(port.open());
    EXPECT_TRUE(port.isOpen());
    EXPECT_THROW(port.open(), RuntimeError) << "a second open must fail";

    // Every byte value arrives unchanged: no flow-control or line editing.
    const QByteArray fromSwitcher = allByteValues();
    pty.send(fromSwitcher);
    QByteArray got;
    // The bytes may arrive in several pieces, so each turn adds what has come until all 256 are
    // there.
    ASSERT_TRUE(waitUntil([&] {
        got += port.input();
        return got.size() >= fromSwitcher.size();
    }));
    EXPECT_EQ(got, fromSwitcher);
    ASSERT_FALSE(events.empty());
    for (int code : events) EXPECT_EQ(code, SerialPort::kCommEventReceive);
    EXPECT_EQ(port.inBufferCount(), 0);

    // The count tells what waits; input takes it all.
    events.clear();
    // The length is given because the text holds a zero byte; without it the array would end after
    // the first byte.
    pty.send(QByteArray("\xF4\x00\xFF", 3));
    ASSERT_TRUE(waitUntil([&] { return port.inBufferCount() == 3; }));
    EXPECT_EQ(port.input(), QByteArray("\xF4\x00\xFF", 3));
    EXPECT_EQ(port.inBufferCount(), 0);
    EXPECT_TRUE(port.input().isEmpty());

    // 0x11 and 0x13 are XON and XOFF, which software flow control would swallow, and a terminal
    // that edits lines could rewrite the carriage return and line feed. With these four repeated
    // at the end, 260 bytes must arrive.
    const QByteArray toSwitcher = allByteValues() + QByteArray("\x11\x13\x0D\x0A", 4);
    port.output(toSwitcher);
    EXPECT_EQ(pty.receive(toSwitcher.size()), toSwitcher);

    // Close and open again.
    port.close();
    EXPECT_FALSE(port.isOpen());
    ASSERT_NO_THROW(port.open());
    pty.send("again");
    ASSERT_TRUE(waitUntil([&] { return port.inBufferCount() == 5; }));
    EXPECT_EQ(port.input(), QByteArray("again"));
}

TEST_F(SerialPortOnPty, FullReceiveBufferKeepsTheOldestBytesAndReportsOverflow) {
    port.setBufferSizes(16, 16);
    ASSERT_NO_THROW(port.open());
    const QByteArray data = allByteValues().left(40);
    pty.send(data);
    ASSERT_TRUE(waitUntil(
        [&] { return std::find(events.begin(), events.end(), SerialPort::kCommEventRxOver) != events.end(); }));
    // More turns give the rest of the 40 bytes time to arrive, to show that the count stays at 16.
    turnLoop(30);
    EXPECT_EQ(port.inBufferCount(), 16);
    // Bytes 0 to 15 are kept and the 24 after them are lost.
    EXPECT_EQ(port.input(), data.left(16));
    // The data event comes before the overflow, so a handler that takes the
    // bytes on the first finds the buffer empty on the second.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), SerialPort::kCommEventReceive);
    // A full buffer has its own code and must not show up as an overrun as well.
    EXPECT_EQ(std::count(events.begin(), events.end(), SerialPort::kCommEventOverrun), 0);

    // Once emptied, the buffer takes bytes again.
    events.clear();
    pty.send("ok");
    // A count of exactly 2 also shows that none of the 24 lost bytes turns up late.
    ASSERT_TRUE(waitUntil([&] { return port.inBufferCount() == 2; }));
    EXPECT_EQ(port.input(), QByteArray("ok"));
    EXPECT_EQ(std::count(events.begin(), events.end(), SerialPort::kCommEventRxOver), 0);
}

TEST_F(SerialPortOnPty, DeviceThatGoesAwayIsReportedOnceAndClosed) {
    ASSERT_NO_THROW(port.open());
    pty.socat.kill();
    pty.socat.waitForFinished(3000);
    ASSERT_TRUE(waitUntil([&] { return !events.empty(); }));
    // The first event ends the wait, so the loop turns on to catch a second report of the same
    // loss.
    turnLoop(100);
    EXPECT_EQ(std::count(events.begin(), events.end(), SerialPort::kCommEventOther), 1);
    EXPECT_FALSE(port.isOpen());
}
