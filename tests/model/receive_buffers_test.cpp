// Message cutting on the receive buffers and the bounded append.
#include <gtest/gtest.h>

#include <functional>

#include "model/receive_buffers.h"
#include "support/error_lines.h"
#include "support/front_cuts.h"
#include "support/protocol_fixture.h"
#include "support/test_support.h"

namespace {

// The cuts bound to a buffer, each seen as "buffer, cut(n)".
struct BoundCut {
    // The name labels failures. The two functions reach the same buffer from outside and through
    // the cut, so one test body can fill it, cut it and look at what is left for either kind of
    // buffer.
    const char* name;
    std::function<QByteArray&(ProtocolFixture&)> buffer;
    std::function<QByteArray(ProtocolFixture&, qint64)> cut;
};

std::vector<BoundCut> BoundCuts() {
    // The switcher cut is handed its buffer directly, while the client cut finds its buffer by
    // slot number. Slot 2 is used throughout, so a fixture needs at least three table entries
    // before either lambda touches it.
    return {
        {"switcher", [](ProtocolFixture& c) -> QByteArray& { return c.model.SwitcherRxBuffer; },
         [](ProtocolFixture& c, qint64 n) { return TakeSwitcherBytes(c.io, c.model.SwitcherRxBuffer, n); }},
        {"client", [](ProtocolFixture& c) -> QByteArray& { return c.model.ClientTable[2].RxBuffer; },
         [](ProtocolFixture& c, qint64 n) { return TakeClientBytes(c.model, c.io, n, 2); }},
    };
}

// Three entries make slots 0 to 2 valid. Slot 2 is thus the last good one, and slot 3 is the first
// beyond the table, which the failure cases rely on.
struct Sized : ProtocolFixture {
    Sized() {
        model.ClientTable.resize(3);
        model.ClientSlotCount = 2;
    }
};

}  // namespace

TEST(RxBuffers, BoundCutsTakeTheFrontAndKeepTheRestInOrder) {
    for (const BoundCut& bc : BoundCuts()) {
        for (const FrontCut& c : FrontCuts(bytes({0x80, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF}))) {
            // A new fixture for each cut keeps the bytes left over and the log lines of one case
            // out of the next.
            Sized t;
            bc.buffer(t) = c.before;
            const QByteArray taken = bc.cut(t, c.n);
            EXPECT_EQ(hex(taken), hex(c.taken)) << bc.name << " n=" << c.n;
            EXPECT_EQ(hex(bc.buffer(t)), hex(c.left)) << bc.name << " n=" << c.n;
        }
        Sized t;
        bc.cut(t, 3);
        EXPECT_TRUE(ErrorLog(t.log).isEmpty()) << bc.name << ": a good cut writes nothing";
    }
}

// Two kinds of bad argument are told apart by number: a slot outside the table (3 or -1 with three
// entries) gives error 9, and a count of 0 or less gives error 5. In both the result is empty and
// no byte is lost.
TEST(RxBuffers, FailedCutsLogAndLeaveTheBufferAlone) {
    const QByteArray content = bytes({0x90, 1, 2, 0x13, 0xFF});
    struct Case {
        const char* name;
        std::function<QByteArray&(ProtocolFixture&)> buffer;
        std::function<QByteArray(ProtocolFixture&)> cut;
        const char* line;
    };
    const Case cases[] = {
        {"client slot beyond the table",
         [](ProtocolFixture& c) -> QByteArray& { return c.model.ClientTable[2].RxBuffer; },
         [](ProtocolFixture& c) { return TakeClientBytes(c.model, c.io, 2, 3); }, "Error Trimming Buffer: Error # 9"},
        {"negative client slot", [](ProtocolFixture& c) -> QByteArray& { return c.model.ClientTable[2].RxBuffer; },
         [](ProtocolFixture& c) { return TakeClientBytes(c.model, c.io, 2, -1); }, "Error Trimming Buffer: Error # 9"},
        {"client n of 0", [](ProtocolFixture& c) -> QByteArray& { return c.model.ClientTable[2].RxBuffer; },
         [](ProtocolFixture& c) { return TakeClientBytes(c.model, c.io, 0, 2); }, "Error Trimming Buffer: Error # 5"},
        {"switcher negative n", [](ProtocolFixture& c) -> QByteArray& { return c.model.SwitcherRxBuffer; },
         [](ProtocolFixture& c) { return TakeSwitcherBytes(c.io, c.model.SwitcherRxBuffer, -4); },
         "Error Trimming Buffer: Error # 5"},
    };
    for (const Case& c : cases) {
        Sized t;
        // The buffer is filled before the bad call, so an unchanged buffer means the cut was
        // refused before anything was removed.
        c.buffer(t) = content;
        EXPECT_TRUE(c.cut(t).isEmpty()) << c.name;
        EXPECT_EQ(hex(c.buffer(t)), hex(content)) << c.name;
        const QString log = ErrorLog(t.log);
        EXPECT_TRUE(log.contains(QLatin1String(c.line))) << c.name << ": " << log.toStdString();
        // The client cuts log their failed arguments under the switcher category as well, so this
        // check holds for each row of the table.
        EXPECT_TRUE(log.contains(QLatin1String("Switcher Buffer Error"))) << c.name;
    }
}

// The count must be strictly smaller than the length. Asking for 10 of 10 bytes fails with error 5
// and leaves all ten in place, while asking for 9 succeeds and leaves the single byte 9.
TEST(RxBuffers, TakeLeadingBytesNeedsACountBelowTheLength) {
    ProtocolFixture t;
    QByteArray buffer = bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_TRUE(TakeLeadingBytes(t.io, buffer, 10).isEmpty());
    EXPECT_EQ(buffer.size(), 10);
    const QString log = ErrorLog(t.log);
    EXPECT_TRUE(log.contains(QLatin1String("Error Trimming Message: Error # 5"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("IP Message Error")));

    EXPECT_EQ(hex(TakeLeadingBytes(t.io, buffer, 9)), hex(bytes({0, 1, 2, 3, 4, 5, 6, 7, 8})));
    EXPECT_EQ(hex(buffer), hex(bytes({9})));
}

namespace {
// A clock on which every reading is two and a half minutes later than the one before: any
// cut looks as if it had stalled.
class StallingClock : public Clock {
public:
    // The first reading is 150000, the second 300000 and so on, so time passes without the test
    // having to wait. Code that reads the clock twice sees at least 150000 ms between the
    // readings.
    qint64 nowMs() const override { return now_ += 150000; }

private:
    // Mutable because nowMs is const in the interface, yet each reading has to advance the time.
    mutable qint64 now_ = 0;
};
}  // namespace

// A stall is treated differently from a bad argument: the bytes still waiting are thrown away
// along with the result, and the log names the place where the cut gave up.
TEST(RxBuffers, AStalledCutEmptiesBothResultAndBuffer) {
    struct Case {
        const char* name;
        std::function<QByteArray(ProtocolFixture&, Ports&, QByteArray&)> cut;  // fills the buffer it cuts
        const char* where;
        const char* category;
    };
    const Case cases[] = {
        {"client",
         [](ProtocolFixture& c, Ports& io, QByteArray& content) {
             // The content goes into the model's buffer and is copied back after the cut, so the
             // shared check sees what the cut left behind whichever buffer it worked on.
             c.model.ClientTable[2].RxBuffer = content;
             QByteArray out = TakeClientBytes(c.model, io, 3, 2);
             content = c.model.ClientTable[2].RxBuffer;
             return out;
         },
         "Error Processing IP Buffer", "IP Buffer Error"},
        {"switcher",
         [](ProtocolFixture& c, Ports& io, QByteArray& content) {
             c.model.SwitcherRxBuffer = content;
             QByteArray out = TakeSwitcherBytes(io, c.model.SwitcherRxBuffer, 3);
             content = c.model.SwitcherRxBuffer;
             return out;
         },
         "Error Processing Serial Buffer", "Switcher Buffer Error"},
        {"send piece",
         [](ProtocolFixture&, Ports& io, QByteArray& content) { return TakeLeadingBytes(io, content, 3); },
         "Error Processing Send Buffer", "Switcher Buffer Error"},
    };
    for (const Case& c : cases) {
        Sized t;
        StallingClock stalling;
        // These ports write to the fixture's log but read the stalling clock. The clock is
        // declared first so that it outlives the ports that use it.
        Ports io = WithClock(t.io, stalling);
        QByteArray content = bytes({1, 2, 3, 4, 5, 6});
        EXPECT_TRUE(c.cut(t, io, content).isEmpty()) << c.name;
        EXPECT_TRUE(content.isEmpty()) << c.name;
        const QString log = ErrorLog(t.log);
        EXPECT_TRUE(t.log.errors.contains(QLatin1String(c.category) + QStringLiteral(" | ") + QLatin1String(c.where)))
            << c.name << log.toStdString();
    }
}

TEST(RxBuffers, AppendIsBoundedToOneMebibyte) {
    ProtocolFixture t;
    // Ten bytes short of the limit, so the first append lands exactly on it and the next single
    // byte is the one too many.
    QByteArray buffer(kMaxRxBufferBytes - 10, 'a');
    EXPECT_TRUE(AppendToRxBuffer(t.io.log, buffer, QByteArray(10, 'b'), QStringLiteral("10.0.0.7"),
                                 QStringLiteral("IP Buffer Error")));
    EXPECT_EQ(buffer.size(), kMaxRxBufferBytes) << "a buffer of exactly the limit is kept";
    EXPECT_TRUE(ErrorLog(t.log).isEmpty());

    // An overflow drops everything, the new byte as well as the old ones, and returns false. A
    // caller must therefore not expect the earlier bytes to be there still.
    EXPECT_FALSE(AppendToRxBuffer(t.io.log, buffer, bytes({0x80}), QStringLiteral("10.0.0.7"),
                                  QStringLiteral("IP Buffer Error")));
    EXPECT_TRUE(buffer.isEmpty());
    const QString log = ErrorLog(t.log);
    EXPECT_TRUE(t.log.errors.contains(QStringLiteral("IP Buffer Error | Buffer Overflow(10.0.0.7)")))
        << log.toStdString();

    EXPECT_TRUE(AppendToRxBuffer(t.io.log, buffer, bytes({0xF5}), QStringLiteral("10.0.0.7"),
                                 QStringLiteral("IP Buffer Error")));
    EXPECT_EQ(hex(buffer), hex(bytes({0xF5}))) << "the emptied buffer takes new bytes again";
}
