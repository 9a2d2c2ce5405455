// The log-file transfer and the memory and data-type requests of 0xA3.
#include <gtest/gtest.h>

#include <QFile>

#include "base/bytes.h"
#include "client_fixture.h"
#include "clients/client_file_data.h"
#include "support/write_file.h"

namespace {

// A complete 0xA3 request. u7 writes one seven-bit field, so kind and code must each stay below
// 128; finish closes the frame.
QByteArray FileDataRequest(int kind, int code) { return FrameBuilder(msgMemoryData).u7(kind).u7(code).finish(); }

// A file of size bytes counting up from first.
QByteArray Content(qsizetype size, int first = 0) {
    // The values wrap after 255, so content longer than 128 bytes has bytes with the top bit set,
    // which a seven-bit link cannot carry as they are.
    QByteArray data(size, '\0');
    for (qsizetype i = 0; i < size; ++i) data[i] = static_cast<char>((first + i) & 0xFF);
    return data;
}

}  // namespace

// Adds one connected client and short names for the recorders. The pacer holds the waits of a
// transfer until a test runs them, so five-second pauses take no real time.
struct FileTransfer : ClientFixture {
    int slot = addClient(ctKVT, true);
    // A reference to the recorder's own list: clearing it in a test clears what was recorded.
    std::vector<QByteArray>& toSwitcher = rec.switcher.written;
    RecordingPacer& pacer = rec.pacer;

    // WriteOnly replaces earlier content, and the file is closed when f goes out of scope, so a
    // request made afterwards reads it whole.
    void writeFile(const QString& name, const QByteArray& data) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    void request(int kind, int code) { DecodeClientFileData(model, io, FileDataRequest(kind, code), slot); }
    // Messages sent to the slot, in order.
    std::vector<QByteArray> packets(int to) const {
        // Looks the slot up without inserting it, and returns a copy that later sends do not
        // change. A slot that got nothing gives an empty list.
        auto it = rec.clients.received.find(to);
        return it == rec.clients.received.end() ? std::vector<QByteArray>{} : it->second;
    }
    // Lets every wait of the transfer pass, checking each is five seconds.
    void runWaits() {
        // Running one wait can send a packet and queue the next wait, so the list is tested again
        // each time round.
        while (!pacer.pending.empty()) {
            EXPECT_EQ(pacer.pending.front().ms, kFilePacketPauseMs);
            pacer.run();
        }
    }
};

// 0xC5 becomes 0x45 and 0x01, so the data doubles in size. The header gives the byte count before
// doubling, then the offset in seven-bit digits, lowest first: 65536 is 4 * 128 * 128, hence the 4
// in the third digit. A hundred bytes make 11 + 200 + 2 = 213.
TEST(FilePacket, CarriesEachByteAsItsLowSevenBitsAndItsTopBit) {
    const QByteArray packet = BuildClientFilePacket(30, 1, bytes({0xC5, 0x7F, 0x80}), 65536);
    EXPECT_EQ(packet.left(11), bytes({0xA3, 30, 1, 3, 0, 0, 0, 0, 0, 4, 0}));
    EXPECT_EQ(packet.mid(11, 6), bytes({0x45, 0x01, 0x7F, 0x00, 0x00, 0x01}));
    EXPECT_EQ(MessageChecksum(packet, 2), static_cast<uint8_t>(packet[packet.size() - 2]));
    EXPECT_EQ(static_cast<uint8_t>(packet.back()), 0xFF);
    EXPECT_EQ(BuildClientFilePacket(30, 1, Content(100), 0).size(), 213);
}

// A single or last packet has kind 30, the first of several 10, and those between 20. Exactly
// 65536 bytes still fit one packet; one byte more needs a second. 140000 bytes split into 65536,
// 65536 and 8928.
TEST_F(FileTransfer, AFileGoesInPacketsOf64KBFiveSecondsApart) {
    struct Case {
        qsizetype size;
        std::vector<int> kinds;
    } cases[] = {
        {100, {30}},
        {65536, {30}},
        {65537, {10, 30}},
        {140000, {10, 20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        rec.clients.received.clear();
        const QByteArray file = Content(c.size, static_cast<int>(c.size));
        writeFile(QStringLiteral("SwitcherErrorlog.txt"), file);
        request(0, 3);
        // Checked before any wait has run: the first packet is sent within the request itself.
        EXPECT_EQ(packets(slot).size(), 1u);  // the first at once
        runWaits();
        const std::vector<QByteArray> sent = packets(slot);
        ASSERT_EQ(sent.size(), c.kinds.size());
        for (size_t k = 0; k < sent.size(); ++k) {
            // mid stops at the end of the file, so the same expression also gives the shorter last
            // piece.
            const qsizetype offset = static_cast<qsizetype>(k) * kFilePacketBytes;
            EXPECT_EQ(sent[k], BuildClientFilePacket(c.kinds[k], 3, file.mid(offset, kFilePacketBytes), offset)) << k;
        }
        EXPECT_EQ(model.transfers.Count(), 0);
    }
    EXPECT_TRUE(toSwitcher.empty());
    EXPECT_TRUE(events.empty());
}

// Relay, event line and file are decided separately. The switcher type affects only the relay: a
// Brenfo or Saldin switcher gets no bytes, yet the line is still written and the event log still
// sent. Code 1 with kind 20 does all three on a Tolvex link.
TEST_F(FileTransfer, EachRequestKindAndCode) {
    writeFile(QStringLiteral("Eventlog.txt"), "events");
    struct Case {
        const char* what;
        int type;
        int kind;
        int code;
        bool relayed;
        const char* line;
        bool fileSent;
    } cases[] = {
        {"event log", 1301, 0, 1, false, nullptr, true},
        {"event log, kind 20", 1301, 20, 1, true, "Tolvex Data Type", true},
        {"data type", 1301, 0, 20, true, "Tolvex Data Type", false},
        {"memory request", 1301, 0, 10, true, "Tolvex Memory Request", false},
        {"another code", 1301, 0, 4, false, nullptr, false},
        {"another kind", 1301, 5, 1, false, nullptr, false},
        {"memory request, Brenfo switcher", 1201, 0, 10, false, "Tolvex Memory Request", false},
        {"data type, Saldin switcher", 1001, 0, 20, false, "Tolvex Data Type", false},
        {"event log, kind 20, Brenfo switcher", 1201, 20, 1, false, "Tolvex Data Type", true},
        {"event log, Brenfo switcher", 1201, 0, 1, false, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model.settings.SwitcherType = c.type;
        bindFamily();
        toSwitcher.clear();
        events.clear();
        rec.clients.received.clear();
        request(c.kind, c.code);
        EXPECT_EQ(toSwitcher,
                  c.relayed ? std::vector<QByteArray>{FileDataRequest(c.kind, c.code)} : std::vector<QByteArray>{});
        EXPECT_EQ(eventTexts(), c.line ? std::vector<QString>{QString::fromLatin1(c.line)} : std::vector<QString>{});
        EXPECT_EQ(packets(slot).size(), c.fileSent ? 1u : 0u);
        // A request waits while the same client has a transfer running, so one left over would
        // hold back the file of the next case.
        runWaits();
    }
}

TEST_F(FileTransfer, AMissingFileIsReportedAndAnEmptyOneSendsNothing) {
    // No file has been written yet, so this request takes the error path. No wait may be left
    // behind either.
    request(0, 3);
    EXPECT_TRUE(errorLogged("KVT Message Error", "Error Sending File Data"));
    EXPECT_TRUE(packets(slot).empty());
    EXPECT_TRUE(pacer.pending.empty());

    writeFile(QStringLiteral("SwitcherErrorlog.txt"), QByteArray());
    request(0, 3);
    EXPECT_TRUE(packets(slot).empty());
    EXPECT_TRUE(pacer.pending.empty());

    // Only the checksum byte is overwritten; kind and code still name a file that exists when this
    // is sent.
    QByteArray damaged = FileDataRequest(0, 3);
    damaged[damaged.size() - 2] = 0x7F;
    writeFile(QStringLiteral("SwitcherErrorlog.txt"), "x");
    request(0, 3);
    runWaits();
    DecodeClientFileData(model, io, damaged, slot);
    EXPECT_TRUE(errorLogged("KVT File Data", "KVT Check Sum Error"));
    // The one packet belongs to the valid request before it; the damaged one adds none.
    EXPECT_EQ(packets(slot).size(), 1u);
}

// Transfers are queued per client, and each is tied to the connection that asked for it, not just
// to the slot number.
TEST_F(FileTransfer, OneTransferAtATimePerClientAndNothingForTheNextConnectionInItsSlot) {
    writeFile(QStringLiteral("SwitcherErrorlog.txt"), Content(140000));
    writeFile(QStringLiteral("Eventlog.txt"), "events");
    const int other = addClient(ctKVT, true);
    request(0, 3);
    request(0, 1);                                                  // waits for the first
    DecodeClientFileData(model, io, FileDataRequest(0, 1), other);  // another client's goes at once
    EXPECT_EQ(packets(slot).size(), 1u);
    EXPECT_EQ(packets(other).size(), 1u);
    runWaits();
    // Three packets of the 140000-byte file, then the one of the event log. The queued file starts
    // only after the first has ended, so packets of two files never mix.
    ASSERT_EQ(packets(slot).size(), 4u);
    EXPECT_EQ(packets(slot)[3], BuildClientFilePacket(30, 1, "events", 0));

    // The client goes after the first packet; a new client takes its slot.
    rec.clients.received.clear();
    request(0, 3);
    // A new serial stands for another connection in the same slot. The two packets still due must
    // not reach it, and the transfer must be removed instead of staying in the count.
    client(slot).ConnectionSerial += 1;
    runWaits();
    EXPECT_EQ(packets(slot).size(), 1u);
    EXPECT_EQ(model.transfers.Count(), 0);
}
