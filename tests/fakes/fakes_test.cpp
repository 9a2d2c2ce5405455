// The fake Brenfo and Saldin switchers, driven as the server's switcher link
// would drive them: by a plain TCP client on loopback, or from the far end of
// a pseudo-terminal pair. Expected bytes are built here, by hand, from the
// message layouts, not with the fakes' own builders.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "support/fake_brenfo_switcher.h"
#include "support/fake_saldin_switcher.h"
#include "support/pty_pair.h"
#include "support/test_support.h"

namespace {

// --- Bytes built by hand ---

QByteArray pairOf(int v) { return bytes({v & 0x7F, v >> 7}); }

// Each value takes two bytes, low seven bits first, so 300 becomes 0x2C 0x02 and 0xFF becomes 0x7F
// 0x01. Values must stay below 16384, or the second byte would reach 0x80 and no longer look like
// data.
QByteArray pairsOf(const std::vector<int>& values) {
    QByteArray out;
    for (int v : values) out += pairOf(v);
    return out;
}

// 7-bit sum of every step-th byte from the first: step 2 over pairs sums
// their low bytes, which is the sum of their values.
int sum7(const QByteArray& b, int step = 1) {
    // The sum is cut to seven bits at every addition, which gives the same result as cutting it
    // once at the end. For the pair 0x48 0x01 (200), step 1 gives 0x49 and step 2 gives 0x48; the
    // two differ only when a high byte is not zero.
    int s = 0;
    for (qsizetype i = 0; i < b.size(); i += step) s = (s + static_cast<quint8>(b[i])) & 0x7F;
    return s;
}

// The check byte is passed in, not worked out here, because some messages sum only part of their
// body.
QByteArray message(int code, const QByteArray& body, int check) { return bytes({code}) + body + bytes({check, 0xFF}); }
// The step of 2 starts at the first byte, so the body must consist of pairs alone. A body with
// single bytes in front, such as a 0xF8 row, has to sum its pairs itself and call message().
QByteArray valueMessage(int code, const QByteArray& pairs) { return message(code, pairs, sum7(pairs, 2)); }
QByteArray rawMessage(int code, const QByteArray& body) { return message(code, body, sum7(body)); }

// The Brenfo information request for a request word.
QByteArray brenfoRequest(quint32 word) {
    // The word goes out as four groups of seven bits, lowest first, each followed by a zero; bits
    // 28 and up are dropped. 1 << 14 gives 00 00 00 00 01 00 00 00, and 0x30000 puts 0x0C in the
    // third group. Because the high bytes are zero, the raw sum and the value sum agree.
    QByteArray body;
    for (int k = 0; k < 4; ++k) body += bytes({static_cast<int>((word >> (7 * k)) & 0x7F), 0});
    return message(0xDF, body, sum7(body));
}

// Numbers start at 1 and have four digits: "Inpt%" gives "Inpt0001" and "Out%" gives "Out0001 ".
// Entry i, counted from 0, starts at byte 8 * i, which the callers use to overwrite single names.
// The format may have at most four characters besides the "%", since padding does not shorten a
// longer name.
QByteArray names(const char* format, int count) {
    QByteArray out;
    for (int n = 1; n <= count; ++n)
        out += QByteArray(format).replace("%", QByteArray::number(n).rightJustified(4, '0')).leftJustified(8, ' ');
    return out;
}

// Splitting at 0xFF works because data bytes stay below 0x80. Each piece keeps its end byte, and
// bytes after the last 0xFF are left out of the result.
QList<QByteArray> framesOf(const QByteArray& stream) {
    QList<QByteArray> out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < stream.size(); ++i)
        if (static_cast<quint8>(stream[i]) == 0xFF) {
            out << stream.mid(start, i + 1 - start);
            start = i + 1;
        }
    return out;
}

// Every piece from framesOf() holds at least its 0xFF, so reading the first byte is always in
// range.
QList<int> codesOf(const QByteArray& stream) {
    QList<int> out;
    for (const QByteArray& f : framesOf(stream)) out << static_cast<quint8>(f[0]);
    return out;
}

QByteArray joined(const QList<QByteArray>& frames) {
    QByteArray out;
    for (const QByteArray& f : frames) out += f;
    return out;
}

// --- The line between a test and a fake ---

enum class Line { Tcp, Serial };
// GoogleTest finds this function by argument-dependent lookup and uses it to print the test
// parameter, so it has to stay in the same namespace as Line.
void PrintTo(Line line, std::ostream* os) { *os << (line == Line::Tcp ? "TCP" : "serial"); }

// The server's end of the switcher link: a TCP client, or the device end of a
// pseudo-terminal pair whose other end the fake is attached to.
class Wire {
public:
    // Failure is left in ready_ instead of being asserted, since GoogleTest's fatal assertions
    // cannot be used in a constructor. The caller then decides between skipping and failing.
    Wire(FakeSwitcherPeer& fake, Line line) : fake_(fake) {
        if (line == Line::Tcp) {
            // Both ends live on this thread, so connecting only starts here. The fake must have
            // taken the connection and the client must have seen it complete before the first
            // write.
            client_.connectToHost(QHostAddress::LocalHost, fake.port());
            ready_ = fake.waitForConnection() &&
                     fake.waitFor([this] { return client_.state() == QAbstractSocket::ConnectedState; });
            return;
        }
        if (!pty_.start()) return;
        // O_NONBLOCK lets pump() read until nothing is left and lets write() come back when the
        // line is full; a blocking call would stop the thread the fake also runs on. O_NOCTTY
        // keeps the device from becoming the test's controlling terminal.
        fd_ = ::open(pty_.portDevice.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) return;
        // In the terminal's default mode the line would echo, translate line ends and act on
        // control bytes such as 0x03, 0x04 and 0x11, which occur in these messages as data. Raw
        // mode is set before the fake is attached, so no message crosses the line without it.
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
        ready_ = fake.attachSerial(pty_.peer);
    }
    // The body runs before the members are destroyed, so the device is closed while the
    // pseudo-terminal pair still exists.
    ~Wire() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ready() const { return ready_; }
    QTcpSocket& client() { return client_; }

    // On TCP, flush() hands over what the socket will take now and the event loop sends the rest.
    // On the serial line the call returns once every byte is written or the wait has failed, which
    // marks the test as failed.
    void write(const QByteArray& data) {
        if (fd_ < 0) {
            client_.write(data);
            client_.flush();
            return;
        }
        qsizetype done = 0;
        // The fake reads on this thread, so keep its events turning while
        // the line is full.
        EXPECT_TRUE(fake_.waitFor([&] {
            // A full line makes write() return -1, which must not be added to the count: that
            // would step back and send a byte twice. A partial write moves the start forward, and
            // the next pass carries on from there.
            const ssize_t n = ::write(fd_, data.constData() + done, static_cast<size_t>(data.size() - done));
            if (n > 0) done += n;
            return done == data.size();
        }));
    }

    // Everything the fake sends before the answer to a poll sent now. The
    // fake answers units in order and never sends 0xF4 inside a frame, so
    // what comes before that 0xF4 is all it sent for the units before it.
    QByteArray fence() {
        // The poll also ends whatever unit is still open, since 0xF5 is a command byte; the cases
        // for cut-short frames depend on this. Each fence adds one unit to received() and, when
        // answered, one to pollsAnswered(), so tests that count must include them.
        write(bytes({0xF5}));
        EXPECT_TRUE(fake_.waitFor([this] {
            pump();
            return in_.contains(static_cast<char>(0xF4));
        })) << "no poll answer";
        const qsizetype at = in_.indexOf(static_cast<char>(0xF4));
        const QByteArray before = in_.left(at);
        // The poll answer is removed along with the bytes before it, or the next fence would stop
        // at the old 0xF4. Bytes that came after it stay for the next call.
        in_.remove(0, at + 1);
        return before;
    }

private:
    // Moves what has arrived into in_ without waiting. On the serial line the loop ends when the
    // non-blocking read finds nothing and returns -1.
    void pump() {
        if (fd_ < 0) {
            in_ += client_.readAll();
            return;
        }
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) in_.append(buf, n);
    }

    // Held by reference, so the fake must outlive the wire; the tests get this by declaring the
    // fake first.
    FakeSwitcherPeer& fake_;
    QTcpSocket client_;
    PtyPair pty_;
    // Stays -1 on a TCP line, and write(), pump() and the destructor choose their branch by it.
    int fd_ = -1;
    bool ready_ = false;
    // Bytes received but not yet handed out by fence().
    QByteArray in_;
};

// Each TEST_P of this suite runs once per line, so a fake has to behave the same over TCP and over
// a serial device.
class FakeSwitchers : public ::testing::TestWithParam<Line> {};

// A macro, because the wire must live in the test's own scope and GTEST_SKIP and FAIL return from
// the function they stand in. Inside a loop over cases they therefore end the whole test, not just
// one case. A missing pseudo-terminal pair is a skip, while a missing TCP connection is a failure.
#define WIRE_UP(wire, fake)                                                                \
    Wire wire(fake, GetParam());                                                           \
    if (!wire.ready()) {                                                                   \
        if (GetParam() == Line::Serial) GTEST_SKIP() << "no pseudo-terminal pair (socat)"; \
        FAIL() << "no connection";                                                         \
    }

// A unit the fake must record as damaged, and not act on.
struct DamageCase {
    const char* name;
    QByteArray sent;
    // The units as the fake is expected to split them, which can be more than one for a single
    // write.
    QList<QByteArray> damaged;
};

// Returns void because GTEST_SKIP and FAIL need that, and they leave only this function, not the
// calling test. Every case gets a new fake, so the damage recorded for one cannot show up in the
// next.
template <class Fake>
void ExpectDamaged(Line line, const QList<DamageCase>& cases) {
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fake fake;
        Wire wire(fake, line);
        if (!wire.ready()) {
            if (line == Line::Serial) GTEST_SKIP() << "no pseudo-terminal pair (socat)";
            FAIL() << "no connection";
        }
        wire.write(c.sent);
        EXPECT_TRUE(wire.fence().isEmpty());
        EXPECT_EQ(fake.damaged(), c.damaged);
        EXPECT_TRUE(fake.executedSalvos().isEmpty());
        // The damaged takes in both families' cases aim at output 1, so a take that was acted on
        // would show here as input 5.
        EXPECT_EQ(fake.state().crosspoints[1], 0);
        QString why;
        EXPECT_FALSE(fake.verify(&why));
        EXPECT_TRUE(why.startsWith(QStringLiteral("damaged"))) << why.toStdString();
    }
}

// --- Brenfo ---

// A small scripted system and its whole download, built by hand.
void ScriptBrenfo(BrenfoState& s) {
    // Every value set here has its counterpart in BrenfoDownload(), so the two must be changed
    // together. The button value 200 and the 300 in the salvo events need a high byte that is not
    // zero, which tests the pair encoding as well.
    s.frameNames[0] = QStringLiteral("Main VMQ");
    s.versionText = QStringLiteral("Ctrl 1.5");
    s.framesActive[1] = false;
    s.controllerPortStatus[2] = 3;
    s.crosspoints[5] = 17;
    s.sourceNames[2] = "Mic 3   ";
    s.destinationNames[0] = "Studio A";
    s.sourceLinks[1] = true;         // channels 2 and 3
    s.destinationLinks[127] = true;  // channels 254 and 255
    s.inhibits[3][9] = true;
    s.inhibits[255][255] = true;
    s.templateNumbers[2] = 7;
    s.buttons[64 * 1 + 2] = 200;
    s.salvoNames = {"Morning ", "Evening "};
    s.salvoEvents = {{0, 3, 1, 2, 3, 0x21}, {1, 4, 300, 0, 0, 0}};
    s.relayStates = {{7, 1}};
}

// The order of the appends is the order in which the fake must send. Everything not set by
// ScriptBrenfo() is written out as the fake's expected default, such as "VMQ Frame 02" or
// "Inpt0001".
QByteArray BrenfoDownload() {
    QByteArray out;
    QByteArray version;
    // Sixteen frame names and then the controller's text, each padded to 20 characters with one
    // pair per character, make a body of 17 * 20 * 2 = 680 bytes.
    for (int d = 0; d < 17; ++d) {
        const QByteArray text = d == 0    ? "Main VMQ"
                                : d == 16 ? "Ctrl 1.5"
                                          : "VMQ Frame " + QByteArray::number(d + 1).rightJustified(2, '0');
        for (char c : text.leftJustified(20, ' ')) version += pairOf(c);
    }
    out += valueMessage(0xE5, version);
    // 0xFD is a full byte with bit 1 cleared, for the frame that was set inactive. The six values
    // after the two frame bytes are the controller port statuses, with the scripted 3 at index 2.
    std::vector<int> activity(32, 0xFF);
    activity.insert(activity.end(), {0xFD, 0xFF, 1, 1, 3, 1, 1, 1});
    out += valueMessage(0xE0, pairsOf(activity));
    out += valueMessage(0xF0, pairsOf({0xFD, 0xFF, 0x3F}));
    std::vector<int> map(256, 0);
    map[5] = 17;
    out += valueMessage(0xF6, pairsOf(map));
    out += rawMessage(0xFC, names("Inpt%", 256).replace(16, 8, "Mic 3   "));
    out += rawMessage(0xFB, names("Out%", 256).replace(0, 8, "Studio A"));
    // Eight links share one value, lowest bit first. Link 1 is bit 1 of value 0, giving 0x02, and
    // link 127 is bit 7 of value 15, giving 0x80.
    std::vector<int> links(16, 0);
    links[0] = 0x02;
    out += valueMessage(0xFA, pairsOf(links));
    links[0] = 0;
    links[15] = 0x80;
    out += valueMessage(0xF9, pairsOf(links));
    // The 256 template numbers come first, then 64 templates of 64 buttons. An unscripted button
    // holds its own position within its template.
    std::vector<int> buttons(256, 0);
    buttons[2] = 7;
    for (int t = 0; t < 64; ++t)
        for (int r = 0; r < 64; ++r) buttons.push_back(t == 1 && r == 2 ? 200 : r);
    out += valueMessage(0xFD, pairsOf(buttons));
    out += valueMessage(0xE9, pairsOf({0, 2, 2}));
    out += rawMessage(0xEC, "Morning Evening ");
    out += valueMessage(0xEB, pairsOf({0, 3, 1, 2, 3, 0x21, 1, 4, 300, 0, 0, 0}));
    // A count pair follows the leading byte. The first message carries one entry, relay 7 with
    // state 1; the second has a count of 0 and nothing after it.
    out += rawMessage(0xE4, bytes({40}) + pairOf(1) + pairOf(7) + bytes({1}));
    out += rawMessage(0xE4, bytes({30}) + pairOf(0));
    // All 256 rows are sent, even those without an inhibit. Input 9 is bit 1 of value 1, giving
    // 0x02, and input 255 is bit 7 of value 31, giving 0x80. The two bytes that carry the output
    // number are left out of the check sum.
    for (int o = 0; o < 256; ++o) {
        std::vector<int> row(32, 0);
        if (o == 3) row[1] = 0x02;
        if (o == 255) row[31] = 0x80;
        const QByteArray values = pairsOf(row);
        out += message(0xF8, bytes({o / 16, o % 16}) + values, sum7(values, 2));
    }
    return out;
}

TEST_P(FakeSwitchers, BrenfoAnswersAFullStateRequestWithItsWholeStateInDownloadOrder) {
    FakeBrenfoSwitcher fake;
    ScriptBrenfo(fake.state());
    WIRE_UP(wire, fake);
    const QByteArray expected = BrenfoDownload();

    wire.write(bytes({0xF2}));
    const QByteArray got = wire.fence();
    EXPECT_EQ(got.size(), expected.size());
    // The comparison is reduced to a bool so that a failure prints the offset of the first
    // difference. The inhibit rows alone are 256 * 69 = 17664 bytes, too much to read in a test
    // log.
    EXPECT_TRUE(got == expected) << "first difference at "
                                 << std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first -
                                        got.begin();

    // The information request for everything gets the same download.
    wire.write(brenfoRequest(1));
    EXPECT_TRUE(wire.fence() == expected);
    // 0xF2 and an information request with bit 0 set are both recorded as code 0. The two polls
    // counted below are the two fences.
    EXPECT_EQ(fake.requestedCodes(), QList<int>({0, 0}));
    EXPECT_EQ(fake.pollsAnswered(), 2);
    QString why;
    EXPECT_TRUE(fake.verify(&why)) << why.toStdString();
}

TEST_P(FakeSwitchers, BrenfoAnswersEachRequestCodeAskedFor) {
    struct Case {
        const char* name;
        // Bit n of the word asks for code n, so 0x1C asks for codes 2, 3 and 4, and 0x30000 for 16
        // and 17.
        quint32 word;
        QList<int> codes;  // of the frames answered, in order
        bool clean;        // nothing for verify() to report
    };
    const QList<Case> cases = {
        {"crosspoint map and inhibits, inhibits last", (1u << 7) | (1u << 12),
         QList<int>({0xF6}) + QList<int>(256, 0xF8), true},
        {"version, status and state", 0x1C, {0xE5, 0xE0, 0xF0}, true},
        {"salvos without any", 1u << 14, {0xE9}, true},
        {"relay and opto states", 0x30000, {0xE4, 0xE4}, true},
        {"a code the family does not answer", 1u << 5, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBrenfoSwitcher fake;
        WIRE_UP(wire, fake);
        wire.write(brenfoRequest(c.word));
        EXPECT_EQ(codesOf(wire.fence()), c.codes);
        EXPECT_EQ(fake.verify(), c.clean);
    }

    // A switcher set not to answer relay and opto states stays silent, yet the codes asked for
    // must still be recorded.
    FakeBrenfoSwitcher fake;
    fake.state().answersRelayOptoStates = false;
    WIRE_UP(wire, fake);
    wire.write(brenfoRequest(0x30000));
    EXPECT_TRUE(wire.fence().isEmpty());
    EXPECT_EQ(fake.requestedCodes(), QList<int>({16, 17}));
}

TEST_P(FakeSwitchers, BrenfoAppliesTakesAndRelayCommandsAndReportsThem) {
    struct Case {
        const char* name;
        QByteArray command;
        QByteArray report;
    };
    // In a take the output is 16 times the second byte plus the low four bits of the third: 0x04
    // 0x11 is 4 * 16 + 1 = 65. The input follows as a pair, and the check byte covers that pair
    // only. Relay commands carry 0x30 and their reports 0x20; a momentary command is reported
    // twice, first latched and then released.
    const QList<Case> cases = {
        {"take of input 5 to output 65", bytes({0xFE, 0x04, 0x11, 0x05, 0x00, 0x05, 0xFF}),
         bytes({0xFE, 0x04, 0x11, 0x05, 0x00, 0x05, 0xFF})},
        {"take of input 200 to output 255", bytes({0xFE, 0x0F, 0x1F, 0x48, 0x01, 0x48, 0xFF}),
         bytes({0xFE, 0x0F, 0x1F, 0x48, 0x01, 0x48, 0xFF})},
        {"latch relay 7", bytes({0xFE, 0x30, 0x10, 0x07, 0x00, 0x07, 0xFF}),
         bytes({0xFE, 0x20, 0x10, 0x07, 0x00, 0x07, 0xFF})},
        {"release relay 7", bytes({0xFE, 0x30, 0x00, 0x07, 0x00, 0x07, 0xFF}),
         bytes({0xFE, 0x20, 0x00, 0x07, 0x00, 0x07, 0xFF})},
        {"momentary relay 7", bytes({0xFE, 0x30, 0x20, 0x07, 0x00, 0x07, 0xFF}),
         bytes({0xFE, 0x20, 0x10, 0x07, 0x00, 0x07, 0xFF, 0xFE, 0x20, 0x00, 0x07, 0x00, 0x07, 0xFF})},
    };
    // All cases share one fake, so the state checked after the loop is the sum of them. Relay 7
    // must end as an entry with state 0, not as a missing one.
    FakeBrenfoSwitcher fake;
    WIRE_UP(wire, fake);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wire.write(c.command);
        EXPECT_EQ(hex(wire.fence()), hex(c.report));
    }
    EXPECT_EQ(fake.state().crosspoints[65], 5);
    EXPECT_EQ(fake.state().crosspoints[255], 200);
    EXPECT_EQ(fake.state().relayStates, (std::map<int, int>{{7, 0}}));

    // Not reported, then not applied either.
    fake.setReportTakes(false);
    wire.write(bytes({0xFE, 0x00, 0x11, 0x09, 0x00, 0x09, 0xFF}));
    EXPECT_TRUE(wire.fence().isEmpty());
    EXPECT_EQ(fake.state().crosspoints[1], 9);
    // Reports are still switched off here. Output 1 keeping input 9 from the step before shows
    // that the take of input 10 changed nothing.
    fake.setApplyCommands(false);
    wire.write(bytes({0xFE, 0x00, 0x11, 0x0A, 0x00, 0x0A, 0xFF}));
    EXPECT_TRUE(wire.fence().isEmpty());
    EXPECT_EQ(fake.state().crosspoints[1], 9);

    // Changes made at the switcher itself.
    fake.switchTake(3, 4);
    fake.switchOpto(9, true);
    // The arguments of switchTake() are output and then input: 0x00 0x13 is output 3, and 0x04 the
    // input. Both changes are reported although command handling and take reports are still off,
    // since those settings concern what the server sends.
    EXPECT_EQ(hex(wire.fence()),
              hex(bytes({0xFE, 0x00, 0x13, 0x04, 0x00, 0x04, 0xFF, 0xFE, 0x10, 0x10, 0x09, 0x00, 0x09, 0xFF})));
    // Five cases with a fence each make 10 units, the two silent takes with theirs make 4, and the
    // last fence makes 1: 15 in all.
    EXPECT_EQ(fake.received().size(), 2 * cases.size() + 2 * 2 + 1);  // commands and poll fences
    QString why;
    EXPECT_TRUE(fake.verify(&why)) << why.toStdString();
}

TEST_P(FakeSwitchers, BrenfoGivesBackWhatTheServerUploadedWhenAskedForIt) {
    std::vector<int> linkWords(16, 0);
    linkWords[3] = 0x81;
    std::vector<int> buttons(256, 64);
    // 251 is not a multiple or a divisor of 64, so neighbouring templates get different contents,
    // and a table stored with an offset would not compare equal.
    for (int i = 0; i < 4096; ++i) buttons.push_back(i % 251);
    QByteArray rows;
    for (int o = 0; o < 256; ++o) {
        std::vector<int> row(32, 0);
        // Output 10, for example, sets bit 2 of value 1, which is 0x04.
        row[o / 8] = 1 << (o % 8);  // each output inhibits its own input
        const QByteArray values = pairsOf(row);
        rows += message(0xF8, bytes({o / 16, o % 16}) + values, sum7(values, 2));
    }
    // The second value is the number of events and the third the number of names: three events of
    // six values and two names follow.
    const QByteArray salvoCount = valueMessage(0xE9, pairsOf({0, 3, 2}));
    const QByteArray salvoEvents =
        valueMessage(0xEB, pairsOf({0, 5, 1, 2, 3, 0x12, 0, 5, 4, 5, 6, 0, 1, 9, 7, 8, 9, 0}));
    const QByteArray salvoNames = rawMessage(0xEC, "Late    Early   ");

    struct Case {
        const char* name;
        QByteArray upload;
        quint32 word;
        QByteArray answer;
    };
    // Each word asks for just the table that was uploaded. The salvo case also shows that the
    // order of the answer is fixed by the switcher: events were uploaded before names, but names
    // come back first.
    const QList<Case> cases = {
        {"source names", rawMessage(0xFC, names("Src %", 256)), 1u << 8, rawMessage(0xFC, names("Src %", 256))},
        {"destination links", valueMessage(0xF9, pairsOf(linkWords)), 1u << 11, valueMessage(0xF9, pairsOf(linkWords))},
        {"buttons", valueMessage(0xFD, pairsOf(buttons)), 1u << 13, valueMessage(0xFD, pairsOf(buttons))},
        {"inhibit rows", rows, 1u << 12, rows},
        {"frame activity", valueMessage(0xF0, pairsOf({0x0F, 0x80, 0x21})), 1u << 4,
         valueMessage(0xF0, pairsOf({0x0F, 0x80, 0x21}))},
        {"salvos",
         salvoCount + salvoEvents + valueMessage(0xE8, pairsOf({9, 5})) + valueMessage(0xED, pairsOf({1, 0})) +
             salvoNames,
         1u << 14, salvoCount + salvoNames + salvoEvents},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBrenfoSwitcher fake;
        WIRE_UP(wire, fake);
        wire.write(c.upload);
        EXPECT_TRUE(wire.fence().isEmpty());  // uploads are not answered
        wire.write(brenfoRequest(c.word));
        const QByteArray got = wire.fence();
        EXPECT_EQ(got.size(), c.answer.size());
        EXPECT_TRUE(got == c.answer);
        QString why;
        EXPECT_TRUE(fake.verify(&why)) << why.toStdString();
        // The 0xE8 and 0xED tables are not part of the answer, so the fake's state is the only
        // place to see that they were kept.
        if (QByteArray(c.name) == "salvos") {
            EXPECT_EQ(fake.state().salvoKeys, (std::vector<int>{9, 5}));
            EXPECT_EQ(fake.state().salvoSortOrder, (std::vector<int>{1, 0}));
        }
    }
}

TEST_P(FakeSwitchers, BrenfoRecordsDamagedUnitsAndActsOnNone) {
    // With 200 sent as 0x48 0x01, the raw sum is 0x49 and the value sum 0x48. Brenfo's 0xEF table
    // must close with the value sum, whereas Saldin's must close with the raw sum.
    std::vector<int> sortValues(256, 0);
    sortValues[0] = 200;  // a high byte: the raw sum differs from the value sum
    // The units without an end byte of their own are closed by the poll that fence() sends. The
    // link word case has a correct check byte and length: 256 fits a pair as 0x00 0x02, but a link
    // word holds only eight bits.
    ExpectDamaged<FakeBrenfoSwitcher>(
        GetParam(),
        {
            {"take with a wrong check byte",
             bytes({0xFE, 0x00, 0x11, 0x05, 0x00, 0x06, 0xFF}),
             {bytes({0xFE, 0x00, 0x11, 0x05, 0x00, 0x06, 0xFF})}},
            {"take one byte short",
             bytes({0xFE, 0x00, 0x11, 0x05, 0x05, 0xFF}),
             {bytes({0xFE, 0x00, 0x11, 0x05, 0x05, 0xFF})}},
            {"frame cut short by the next command byte", bytes({0xFE, 0x01, 0x02}), {bytes({0xFE, 0x01, 0x02})}},
            {"data bytes outside a frame", bytes({0x01, 0x02, 0x03}), {bytes({0x01, 0x02, 0x03})}},
            {"stray end byte", bytes({0xFF}), {bytes({0xFF})}},
            {"request with a wrong check byte",
             bytes({0xDF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x02, 0xFF}),
             {bytes({0xDF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x02, 0xFF})}},
            {"link word above 255",
             valueMessage(0xFA, pairsOf(std::vector<int>(16, 256))),
             {valueMessage(0xFA, pairsOf(std::vector<int>(16, 256)))}},
            {"input sort table closed with the raw sum",
             rawMessage(0xEF, pairsOf(sortValues)),
             {rawMessage(0xEF, pairsOf(sortValues))}},
        });
}

// --- Saldin ---

void ScriptSaldin(SaldinState& s) {
    // SaldinDownload() spells out the same values, so a change here needs one there. The port
    // value 1000 goes out as 0x68 0x07.
    s.crosspoints[0] = 4;
    s.crosspoints[31] = 31;
    s.sourceNames[1] = "CD 2    ";
    s.destinationNames[31] = "Air     ";
    s.sourceLinks[0] = true;        // inputs 0 and 1
    s.destinationLinks[15] = true;  // outputs 30 and 31
    s.inhibits[0][0] = s.inhibits[0][31] = true;
    s.templateNumbers[0] = 3;
    s.buttons[32 * 31 + 31] = 5;
    s.salvoNames = {"Show    "};
    s.salvoEvents = {{0, 200, 1, 2, 3, 0x12}};
    s.portActive[3] = false;
    s.portFirst[0] = 1000;
}

QByteArray SaldinDownload() {
    // Sixteen first channels, sixteen second channels and four bytes of port flags. By default
    // port p carries channels 2 * p and 2 * p + 1; only port 0's first channel is scripted.
    std::vector<int> ports;
    for (int p = 0; p < 16; ++p) ports.push_back(p == 0 ? 1000 : 2 * p);
    for (int p = 0; p < 16; ++p) ports.push_back(2 * p + 1);
    ports.insert(ports.end(), {0x00, 0xC0, 0xF7, 0xFF});  // ports 14 and 15 X-Y; port 3 inactive
    std::vector<int> map(32, 0);
    map[0] = 4;
    map[31] = 31;
    std::vector<int> buttons(32, 0);
    buttons[0] = 3;
    for (int t = 0; t < 32; ++t)
        for (int r = 0; r < 32; ++r) buttons.push_back(t == 31 && r == 31 ? 5 : r);
    // Four values per output hold one bit for each of 32 inputs. Output 0 therefore uses values 0
    // to 3, where input 0 is 0x01 in the first and input 31 is 0x80 in the last.
    std::vector<int> inhibits(128, 0);
    inhibits[0] = 0x01;
    inhibits[3] = 0x80;
    // Unlike Brenfo, Saldin sends both kinds of link in one 0xFA message, destinations in the
    // first two values and sources in the last two, and all inhibits in one 0xF7 message at the
    // end.
    return valueMessage(0xF0, pairsOf(ports)) + valueMessage(0xF6, pairsOf(map)) +
           rawMessage(0xFC, names("Inpt%", 32).replace(8, 8, "CD 2    ")) +
           rawMessage(0xFB, names("Out%", 32).replace(248, 8, "Air     ")) +
           valueMessage(0xFA, pairsOf({0, 0x80, 0x01, 0})) + valueMessage(0xFD, pairsOf(buttons)) +
           valueMessage(0xE9, pairsOf({0, 1, 1})) + rawMessage(0xEC, "Show    ") +
           valueMessage(0xEB, pairsOf({0, 200, 1, 2, 3, 0x12})) + valueMessage(0xF7, pairsOf(inhibits));
}

TEST_P(FakeSwitchers, SaldinAnswersTheDoubledFullStateRequestWithOneDownload) {
    FakeSaldinSwitcher fake;
    ScriptSaldin(fake.state());
    WIRE_UP(wire, fake);
    const QByteArray expected = SaldinDownload();

    wire.write(bytes({0xF2, 0xF2}));
    const QByteArray got = wire.fence();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_EQ(hex(got), hex(expected));
    EXPECT_TRUE(joined(fake.stateFrames()) == expected);

    // A request after anything else is answered again.
    wire.write(bytes({0xF2}));
    EXPECT_TRUE(wire.fence() == expected);
    // Both bytes of the doubled request are recorded, although the pair brings one download; the
    // third entry is the later single request.
    EXPECT_EQ(fake.requestedCodes(), QList<int>({0, 0, 0}));
    QString why;
    EXPECT_TRUE(fake.verify(&why)) << why.toStdString();
}

TEST_P(FakeSwitchers, SaldinAppliesTakesAndRecordsSalvoExecutes) {
    FakeSaldinSwitcher fake;
    WIRE_UP(wire, fake);
    // The output is split as in a Brenfo take, but the third byte carries no 0x10: 0x01 0x0F is 16
    // + 15 = 31.
    wire.write(bytes({0xFE, 0x00, 0x00, 0x04, 0x00, 0x04, 0xFF}));  // input 4 to output 0
    EXPECT_EQ(hex(wire.fence()), hex(bytes({0xFE, 0x00, 0x00, 0x04, 0x00, 0x04, 0xFF})));
    wire.write(bytes({0xFE, 0x01, 0x0F, 0x1F, 0x00, 0x1F, 0xFF}));  // input 31 to output 31
    EXPECT_EQ(hex(wire.fence()), hex(bytes({0xFE, 0x01, 0x0F, 0x1F, 0x00, 0x1F, 0xFF})));
    EXPECT_EQ(fake.state().crosspoints[0], 4);
    EXPECT_EQ(fake.state().crosspoints[31], 31);

    // Salvo 200's check byte is the number's low 7 bits.
    wire.write(bytes({0xE7, 0x03, 0x00, 0x03, 0xFF, 0xE7, 0x48, 0x01, 0x48, 0xFF}));
    // Salvo executes bring no answer, so the fake's own record, kept in order of arrival, is what
    // shows they were received.
    EXPECT_TRUE(wire.fence().isEmpty());
    EXPECT_EQ(fake.executedSalvos(), QList<int>({3, 200}));

    fake.switchTake(2, 7);
    EXPECT_EQ(hex(wire.fence()), hex(bytes({0xFE, 0x00, 0x02, 0x07, 0x00, 0x07, 0xFF})));
    QString why;
    EXPECT_TRUE(fake.verify(&why)) << why.toStdString();

    // A take beyond the 32 channels is refused and noted.
    wire.write(bytes({0xFE, 0x01, 0x01, 0x48, 0x01, 0x48, 0xFF}));
    EXPECT_TRUE(wire.fence().isEmpty());
    // Output 17 exists; it is input 200 (0x48 0x01) that is out of range. The frame itself is well
    // formed, so verify() names the take instead of calling the unit damaged.
    EXPECT_FALSE(fake.verify(&why));
    EXPECT_TRUE(why.contains(QStringLiteral("input 200 to output 17"))) << why.toStdString();
}

TEST_P(FakeSwitchers, SaldinSendsUploadedTablesInItsNextDownload) {
    std::vector<int> inhibits(128, 0);
    // Each output inhibits its own input. For output 10 that is value 4 * 10 + 1 = 41, bit 2.
    for (int o = 0; o < 32; ++o) inhibits[static_cast<size_t>(4 * o + o / 8)] = 1 << (o % 8);
    std::vector<int> buttons(32, 1);
    for (int i = 0; i < 1024; ++i) buttons.push_back(i % 32);
    std::vector<int> ports;
    for (int p = 0; p < 32; ++p) ports.push_back(100 + p);
    ports.insert(ports.end(), {0xFF, 0x00, 0x0F, 0xF0});
    const QByteArray salvoCount = valueMessage(0xE9, pairsOf({0, 2, 2}));
    const QByteArray salvoEvents = valueMessage(0xEB, pairsOf({0, 1, 2, 3, 4, 0x21, 1, 7, 8, 9, 10, 0}));
    const QByteArray salvoNames = rawMessage(0xEC, "Alpha   Beta    ");

    struct Case {
        const char* name;
        QByteArray upload;
        QList<QByteArray> inDownload;
    };
    const QList<Case> cases = {
        {"destination names", rawMessage(0xFB, names("Dst %", 32)), {rawMessage(0xFB, names("Dst %", 32))}},
        {"inhibit map", valueMessage(0xF7, pairsOf(inhibits)), {valueMessage(0xF7, pairsOf(inhibits))}},
        {"links",
         valueMessage(0xFA, pairsOf({0x01, 0x80, 0x03, 0})),
         {valueMessage(0xFA, pairsOf({0x01, 0x80, 0x03, 0}))}},
        {"buttons", valueMessage(0xFD, pairsOf(buttons)), {valueMessage(0xFD, pairsOf(buttons))}},
        {"port map", valueMessage(0xF0, pairsOf(ports)), {valueMessage(0xF0, pairsOf(ports))}},
        {"salvos",
         salvoCount + valueMessage(0xE8, pairsOf({1, 7})) + rawMessage(0xED, pairsOf({0, 1})) + salvoEvents +
             salvoNames,
         {salvoCount, salvoNames, salvoEvents}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSaldinSwitcher fake;
        WIRE_UP(wire, fake);
        wire.write(c.upload);
        EXPECT_TRUE(wire.fence().isEmpty());
        wire.write(bytes({0xF2, 0xF2}));
        const QList<QByteArray> download = framesOf(wire.fence());
        // Each uploaded table must come back byte for byte, at any place in the download; the
        // full-state test checks the order.
        for (const QByteArray& f : c.inDownload) EXPECT_TRUE(download.contains(f)) << hex(f.left(12)).toStdString();
        QString why;
        EXPECT_TRUE(fake.verify(&why)) << why.toStdString();
    }

    // Display orders are kept (they carry the raw sum); an inhibit map of
    // fewer rows changes only those rows.
    FakeSaldinSwitcher fake;
    WIRE_UP(wire, fake);
    std::vector<int> order(32, 0);
    for (int i = 0; i < 32; ++i) order[static_cast<size_t>(i)] = 31 - i;
    // Eight values make two rows of four: 0x80 in the last value of row 0 is input 31, and 0x01 in
    // the first value of row 1 is input 0.
    wire.write(rawMessage(0xEF, pairsOf(order)) + valueMessage(0xF7, pairsOf({0, 0, 0, 0x80, 0x01, 0, 0, 0})));
    EXPECT_TRUE(wire.fence().isEmpty());
    EXPECT_EQ(fake.state().inputSortOrder, order);
    EXPECT_TRUE(fake.state().inhibits[0][31]);
    EXPECT_TRUE(fake.state().inhibits[1][0]);
    EXPECT_TRUE(fake.verify());
}

TEST_P(FakeSwitchers, SaldinRecordsDamagedUnitsAndActsOnNone) {
    // In the last salvo execute case, value 255 goes out as 0x7F 0x01 with 0xFF as its check byte.
    // The first 0xFF already ends the unit one byte early, so the second is recorded as a stray
    // unit of its own.
    std::vector<int> order(32, 0);
    order[0] = 200;  // a high byte: the value sum differs from the raw sum
    // Dropping the last byte takes one space from the final "Out0032 ". The check byte is worked
    // out afterwards, so only the length, 255 instead of 256, gives the message away.
    QByteArray shortNames = names("Out%", 32);
    shortNames.remove(255, 1);  // one 7-character entry
    // clang-format off
    ExpectDamaged<FakeSaldinSwitcher>(GetParam(), {
        {"take with a wrong check byte", bytes({0xFE, 0x00, 0x01, 0x05, 0x00, 0x06, 0xFF}), {bytes({0xFE, 0x00, 0x01, 0x05, 0x00, 0x06, 0xFF})}},
        {"frame cut short by the next command byte", bytes({0xFE, 0x00, 0x01}), {bytes({0xFE, 0x00, 0x01})}},
        {"destination names with a 7-character entry", rawMessage(0xFB, shortNames), {rawMessage(0xFB, shortNames)}},
        {"input display order closed with the value sum", valueMessage(0xEF, pairsOf(order)), {valueMessage(0xEF, pairsOf(order))}},
        {"salvo execute with a wrong check byte", bytes({0xE7, 0x03, 0x00, 0x04, 0xFF}), {bytes({0xE7, 0x03, 0x00, 0x04, 0xFF})}},
        {"salvo execute whose check byte is the end byte", bytes({0xE7, 0x7F, 0x01, 0xFF, 0xFF}),
         {bytes({0xE7, 0x7F, 0x01, 0xFF}), bytes({0xFF})}},
        {"inhibit map of a part row", valueMessage(0xF7, pairsOf({1, 2, 3})), {valueMessage(0xF7, pairsOf({1, 2, 3}))}},
    });
    // clang-format on
}

// --- Both families: the common behaviour ---

TEST_P(FakeSwitchers, PollsExpectationsNacksAndUnexpectedUnits) {
    FakeBrenfoSwitcher fake;
    WIRE_UP(wire, fake);
    EXPECT_TRUE(wire.fence().isEmpty());
    EXPECT_EQ(fake.pollsAnswered(), 1);

    // A scripted answer replaces the usual handling: the take is refused.
    const QByteArray take = bytes({0xFE, 0x00, 0x12, 0x05, 0x00, 0x05, 0xFF});
    fake.expect(take, bytes({0xF3}));
    // This expectation matches by command code alone and has no scripted answer.
    fake.expectCommand(0xE7);
    wire.write(take);
    EXPECT_EQ(hex(wire.fence()), hex(bytes({0xF3})));
    EXPECT_EQ(fake.state().crosspoints[2], 0);
    QString why;
    EXPECT_FALSE(fake.verify(&why));
    // The take has met its expectation and is no longer listed, so the text names only the command
    // still outstanding.
    EXPECT_EQ(why, QStringLiteral("expected, never received: command E7"));
    // Without an answer the expectation only checks, and the switcher acts.
    wire.write(bytes({0xE7, 0x02, 0x00, 0x02, 0xFF}));
    EXPECT_TRUE(wire.fence().isEmpty());
    EXPECT_EQ(fake.executedSalvos(), QList<int>({2}));
    EXPECT_TRUE(fake.verify(&why)) << why.toStdString();

    fake.sendNack();
    EXPECT_EQ(hex(wire.fence()), hex(bytes({0xF3})));

    // A message only the switcher sends, then a poll left unanswered.
    wire.write(valueMessage(0xF6, pairsOf(std::vector<int>(256, 0))));
    // The message is well formed, so it is recorded as unexpected and not as damaged, and it gets
    // no answer.
    EXPECT_TRUE(wire.fence().isEmpty());
    EXPECT_FALSE(fake.verify(&why));
    EXPECT_TRUE(why.startsWith(QStringLiteral("unexpected: F6 00 00"))) << why.toStdString();
    fake.setAnswerPolls(false);
    wire.write(bytes({0xF5}));
    // A fence would wait in vain with polls unanswered, so the test watches the fake's record. The
    // nine units are five fences, the take, the salvo execute, the 0xF6 message and this last
    // poll.
    EXPECT_TRUE(fake.waitFor([&] { return fake.received().last() == bytes({0xF5}) && fake.received().size() == 9; }));
    EXPECT_TRUE(fake.verify(&why) == false && why.endsWith(QStringLiteral("unexpected: F5"))) << why.toStdString();
}

TEST_P(FakeSwitchers, ABusySwitcherHoldsItsAnswersUntilReleased) {
    FakeSaldinSwitcher fake;
    WIRE_UP(wire, fake);
    const QList<QByteArray> download = fake.stateFrames();  // as it stands before the take
    fake.holdAnswers(true);
    wire.write(bytes({0xF2, 0xF2, 0xFE, 0x00, 0x01, 0x02, 0x00, 0x02, 0xFF}));
    EXPECT_TRUE(wire.fence().isEmpty());  // poll answers are never held
    // Every frame of the download counts as one held answer, and the report of the take adds one
    // more. The doubled request still brings a single download.
    EXPECT_EQ(fake.heldAnswers(), download.size() + 1);
    QString why;
    EXPECT_FALSE(fake.verify(&why));
    EXPECT_EQ(why, QStringLiteral("%1 answers still held").arg(download.size() + 1));

    // Held answers go out oldest first, so these are the first two frames of the download.
    fake.releaseAnswers(2);
    EXPECT_TRUE(wire.fence() == download[0] + download[1]);
    // Holding is switched off before the rest is released. The take's report, seven bytes long,
    // must come last because the take was sent after the request.
    fake.holdAnswers(false);
    fake.releaseAnswers();
    const QByteArray rest = wire.fence();
    EXPECT_TRUE(rest.endsWith(bytes({0xFE, 0x00, 0x01, 0x02, 0x00, 0x02, 0xFF})));
    EXPECT_EQ(rest.size(), joined(download).size() - download[0].size() - download[1].size() + 7);
    EXPECT_TRUE(fake.verify(&why)) << why.toStdString();
}

// The returned text becomes the end of each test's name, where GoogleTest allows no spaces or
// other special characters.
INSTANTIATE_TEST_SUITE_P(Lines, FakeSwitchers, ::testing::Values(Line::Tcp, Line::Serial),
                         [](const ::testing::TestParamInfo<Line>& info) {
                             return info.param == Line::Tcp ? "Tcp" : "Serial";
                         });

// A plain TEST, since it picks its lines itself: the reconnect is tried over TCP and the dead line
// over the serial device.
TEST(FakeSwitcherLink, ADroppedConnectionIsTakenAgainAndADeadLineSendsNothing) {
    FakeBrenfoSwitcher fake;
    {
        // The inner scope destroys the first client before the second connects to the same fake. A
        // dropped connection alone must leave nothing for verify() to report.
        Wire wire(fake, Line::Tcp);
        ASSERT_TRUE(wire.ready());
        fake.dropConnection();
        EXPECT_TRUE(fake.waitFor([&] { return wire.client().state() == QAbstractSocket::UnconnectedState; }));
        EXPECT_FALSE(fake.connected());
    }
    Wire again(fake, Line::Tcp);
    ASSERT_TRUE(again.ready());
    EXPECT_TRUE(again.fence().isEmpty());
    EXPECT_TRUE(fake.verify());

    FakeSaldinSwitcher serial;
    Wire line(serial, Line::Serial);
    if (!line.ready()) GTEST_SKIP() << "no pseudo-terminal pair (socat)";
    EXPECT_TRUE(line.fence().isEmpty());
    serial.dropConnection();
    EXPECT_FALSE(serial.connected());
    // Sending on the dropped line must leave a note that verify() reports, so that a test cannot
    // miss bytes that were never sent.
    serial.send(bytes({0xF4}));
    QString why;
    EXPECT_FALSE(serial.verify(&why));
    EXPECT_TRUE(why.startsWith(QStringLiteral("send without a connection"))) << why.toStdString();
}

}  // namespace
