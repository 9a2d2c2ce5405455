// Crosspoint maps and takes sent to clients, and crosspoint maps a client
// sends: the bytes of the maps the server builds, who receives them and
// which request bit goes, maps around damaged records, and the relay or
// layout check of a client's map.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <vector>

#include "client_tables_fixture.h"
#include "clients/client_maps.h"
#include "switchers/tolvex/builders.h"
#include "model/request_masks.h"

namespace {

// A whole map frame as a client receives it.
QByteArray mapFrame(int first, int count, const QByteArray& blocks) {
    // On the wire the count comes before the first output, the reverse of the arguments. In 0x4A
    // the 0x40 bit announces a kind byte in front of each entry, and the remaining 10 is the
    // layout. Without blocks the frame is 8 bytes long.
    return framed(bytes({0xF6, 0x4A}) + pair14(count) + pair14(first) + blocks);
}
// One output block: entry count, priority level, then the entries.
QByteArray block(int entries, int priority, const QByteArray& data = {}) {
    // The header takes three bytes even when the output has no entries. The count is passed
    // separately from the data so that tests can declare more entries than they supply.
    return pair14(entries) + bytes({priority}) + data;
}
// Seven bytes: one for the kind and three 14-bit numbers, low seven bits first, so a gain of 1024
// travels as 0, 8. Kind 0 marks a source and kind 10 a DSP-fed output.
QByteArray entry(int kind, int number, int gain, int extra) {
    return bytes({kind}) + pair14(number) + pair14(gain) + pair14(extra);
}

}  // namespace

// Begins with four empty outputs. Tests fill the records directly and then compare the frames sent
// or built from them.
struct MapFixture : TablesFixture {
    MapFixture() { setOutputs(4); }

    // Sets the count and the table size together, since they must agree, and replaces each record
    // with a fresh one. Tests with damaged records call it per case to wipe the damage of the
    // last; a reference from out() should not be kept across it.
    void setOutputs(int n) {
        model.state.OutputCount = static_cast<qint16>(n);
        model.state.CrosspointMap.assign(static_cast<size_t>(n), CrosspointRecord{});
    }
    CrosspointRecord& out(int o) { return model.state.CrosspointMap[static_cast<size_t>(o)]; }
    // Output o fed by one source.
    void feed(int o, int source, int gain = 1024, int extra = 0) {
        // Writes only the first source entry. Priority level, DSP entries and the priority set
        // stay as they are, so those may be set before or after.
        CrosspointRecord& r = out(o);
        r.SumCount = 1;
        r.Source[0] = static_cast<qint16>(source);
        r.SourceGain[0] = static_cast<qint16>(gain);
        r.SourceExtra[0] = static_cast<qint16>(extra);
    }
};

// The entry count on the wire includes both kinds. Frame size is 8 + 3 per output + 7 per entry,
// so one output with one source takes 18 bytes. Its checksum is 0x4A + 1 + 3 + 1 + 2 + 5 + 8 = 94,
// or 0x5E.
TEST_F(MapFixture, BuiltMapsDescribeEachOutputsEntries) {
    setOutputs(6);
    feed(3, 5);
    out(3).PriorityLevel = 2;
    // Output 1: two sources and one DSP-fed output, the DSP entry last.
    CrosspointRecord& mixed = out(1);
    // SumCount is the total, DspCount the part of it that is DSP entries: 3 and 1 leave two
    // sources.
    mixed.SumCount = 3;
    mixed.DspCount = 1;
    mixed.Source[0] = 7;
    mixed.SourceGain[0] = 1000;
    mixed.SourceExtra[0] = 1;
    mixed.Source[1] = 300;
    mixed.SourceGain[1] = 1024;
    // The largest number that two 7-bit bytes can carry; it must pass unchanged, while 0x4000 is
    // refused.
    mixed.SourceExtra[1] = 0x3FFF;
    mixed.DspSource[0] = 4;
    mixed.DspGain[0] = 512;
    mixed.DspExtra[0] = 2;
    const QByteArray mixedBlock =
        block(3, 0, entry(0, 7, 1000, 1) + entry(0, 300, 1024, 0x3FFF) + entry(10, 4, 512, 2));

    struct Case {
        const char* what;
        int first;
        int count;
        QByteArray expected;
    };
    const std::vector<Case> cases = {
        {"one output, one source: 18 bytes", 3, 1,
         bytes({0xF6, 0x4A, 1, 0, 3, 0, 1, 0, 2, 0, 5, 0, 0, 8, 0, 0, 0x5E, 0xFF})},
        {"sources first, then the DSP entry", 1, 1, mapFrame(1, 1, mixedBlock)},
        {"an empty output takes three bytes", 0, 1, mapFrame(0, 1, block(0, 0))},
        {"no outputs: 8 bytes", 5, 0, mapFrame(5, 0, {})},
        {"a range of outputs in order", 0, 4,
         mapFrame(0, 4, block(0, 0) + mixedBlock + block(0, 0) + block(1, 2, entry(0, 5, 1024, 0)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hex(BuildClientCrosspointMap(model, io.log, c.first, c.count)), hex(c.expected));
    }
    // The builder reports trouble through the log it is given, so an empty log confirms that empty
    // outputs and an empty range are ordinary input.
    EXPECT_TRUE(errorLogEmpty());
}

// Output 0 holds a normal source 5 and a priority source 9, and the number seen in the map tells
// which set was used.
TEST_F(MapFixture, PrioritySetIsDescribedOnlyInDemonstrationMode) {
    feed(0, 5);
    out(0).PrioritySumCount = 1;
    out(0).PrioritySource[0] = 9;
    // The entry's source number stands at bytes 10-11 of a one-output map.
    const auto firstSource = [&] {
        // The number follows 6 bytes of frame start, 3 of block header and 1 kind byte, hence
        // offset 10. The low seven bits come first.
        const QByteArray m = BuildClientCrosspointMap(model, io.log, 0, 1);
        return static_cast<uint8_t>(m[10]) + 128 * static_cast<uint8_t>(m[11]);
    };
    EXPECT_EQ(firstSource(), 5);
    model.settings.DemoMode = true;
    EXPECT_EQ(firstSource(), 9);
    out(0).PrioritySumCount = 0;
    // Demonstration mode is still on here, so an empty priority set falls back to the normal
    // sources instead of describing an output without any.
    EXPECT_EQ(firstSource(), 5);
}

// One bad record spoils the whole requested range: the builder returns an empty array rather than
// a shortened map, and logs once. SendClientCrosspointMap relies on that to find the ranges it can
// still send.
TEST_F(MapFixture, RecordThatCannotBeDescribedGivesNoMapAndItsErrorLine) {
    struct Case {
        const char* what;
        void (*damage)(CrosspointRecord&);
    };
    const std::vector<Case> cases = {
        {"more than 65 sources", [](CrosspointRecord& r) { r.SumCount = 70; }},
        {"more DSP entries than entries",
         [](CrosspointRecord& r) {
             // More DSP entries than entries in total would leave a source count of -1.
             r.SumCount = 1;
             r.DspCount = 2;
         }},
        {"more than 32 DSP entries",
         [](CrosspointRecord& r) {
             // The total of 40 is within the limit of 65, so this case fails on the DSP limit of
             // 32 alone.
             r.SumCount = 40;
             r.DspCount = 33;
         }},
        {"a negative source number",
         [](CrosspointRecord& r) {
             r.SumCount = 1;
             r.Source[0] = -1;
         }},
        {"a gain beyond 14 bits",
         [](CrosspointRecord& r) {
             r.SumCount = 1;
             r.SourceGain[0] = 0x4000;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setOutputs(2);
        c.damage(out(1));
        // The log is not cleared between cases, so each one is measured by the increase.
        const int before = errorLines(QStringLiteral("Error Sending Crosspoint Map"));
        EXPECT_TRUE(BuildClientCrosspointMap(model, io.log, 0, 2).isEmpty());
        EXPECT_EQ(errorLines(QStringLiteral("Error Sending Crosspoint Map")), before + 1);
        // Output 0 alone still builds, so the failure depends on the range asked for and not on
        // the state of the table.
        EXPECT_FALSE(BuildClientCrosspointMap(model, io.log, 0, 1).isEmpty());
    }
    EXPECT_TRUE(errorLogged(QStringLiteral("KVT Message Error"), QStringLiteral("Error Sending Crosspoint Map")));
}

// Two clients want the map and only one is served. Further requests are pending in the same mask
// word and in another, to show that a single bit is cleared and not a word or the whole mask.
TEST_F(MapFixture, WholeMapGoesToTheOneClientAndClearsOnlyItsMapBit) {
    feed(2, 11);
    const int other = addClient(ctKVT, true);
    client(other).PendingMask.word(1) = RequestWordFor(1, {reqCrosspointMap});
    client(kvt).PendingMask.word(1) = RequestWordFor(1, {reqCrosspointMap, reqInputAlphas});
    client(kvt).PendingMask.word(2) = RequestWordFor(2, {reqDeviceIDInfo});
    model.SwitcherLinkFlags[0] = 0;  // the caller decides when the map is due

    SendClientCrosspointMap(model, io, kvt);

    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].slot, kvt);
    // The sender covers all outputs from 0 up to OutputCount, four here, in one frame.
    EXPECT_EQ(hex(sent[0].bytes), hex(BuildClientCrosspointMap(model, io.log, 0, 4)));
    EXPECT_EQ(client(kvt).PendingMask.word(1), RequestWordFor(1, {reqInputAlphas}));
    EXPECT_EQ(client(kvt).PendingMask.word(2), RequestWordFor(2, {reqDeviceIDInfo}));
    EXPECT_EQ(client(other).PendingMask.word(1), RequestWordFor(1, {reqCrosspointMap}));
}

// The map is split at the bad records, and each unbroken run of good outputs becomes a frame with
// its own first number and count. With outputs 0 and 4 bad, one frame starting at 1 with count 3
// remains.
TEST_F(MapFixture, BadRecordsAreLeftOutAndTheRestOfTheMapStillGoes) {
    struct Case {
        const char* what;
        std::vector<int> badOutputs;
        std::vector<QByteArray> expected;  // the maps the client receives, in order
    };
    // Outputs 0..4; output o is fed by source 10 + o unless damaged.
    const auto good = [](int o) { return block(1, 0, entry(0, 10 + o, 1024, 0)); };
    const std::vector<Case> cases = {
        {"one in the middle", {2}, {mapFrame(0, 2, good(0) + good(1)), mapFrame(3, 2, good(3) + good(4))}},
        {"the first and the last", {0, 4}, {mapFrame(1, 3, good(1) + good(2) + good(3))}},
        {"two apart", {1, 3}, {mapFrame(0, 1, good(0)), mapFrame(2, 1, good(2)), mapFrame(4, 1, good(4))}},
        {"every output", {0, 1, 2, 3, 4}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setOutputs(5);
        for (int o = 0; o < 5; ++o) feed(o, 10 + o);
        // 99 entries exceed the 65 an output can hold, which makes the record impossible to
        // describe.
        for (int o : c.badOutputs) out(o).SumCount = 99;
        sent.clear();
        // Set again for each case, because the send in the previous case has cleared it.
        SetClientPending(client(kvt), reqCrosspointMap);

        SendClientCrosspointMap(model, io, kvt);

        std::vector<QString> got;
        for (const Sent& s : sent) got.push_back(hex(s.bytes));
        std::vector<QString> want;
        for (const QByteArray& m : c.expected) want.push_back(hex(m));
        EXPECT_EQ(got, want);
        // The request counts as served even when every output is bad and nothing was sent;
        // otherwise it would stay pending for a map that cannot be built.
        EXPECT_FALSE(IsClientPending(client(kvt), reqCrosspointMap));
    }
    EXPECT_TRUE(errorLogged(QStringLiteral("KVT Message Error"), QStringLiteral("Error Sending Crosspoint Map")));
}

// The arguments travel in reverse order: 3, 7, 4 goes out as 4, 7, 3, each as two bytes, with
// checksum 14 or 0x0E. A take is broadcast, so it shows up in sentToAll and not in the per-client
// list.
TEST_F(MapFixture, TakeGoesToEveryConnectionAsNineBytes) {
    SendClientTake(model, io, 3, 7, 4);
    ASSERT_EQ(sentToAll.size(), 1u);
    EXPECT_EQ(hex(sentToAll[0]), hex(bytes({0xFE, 4, 0, 7, 0, 3, 0, 0x0E, 0xFF})));
    EXPECT_TRUE(sent.empty());

    // A number beyond 14 bits would break the frame: nothing goes.
    SendClientTake(model, io, 3, 0x4000, 4);
    // Still the one take from above: the number is refused before anything is written, not cut
    // down to 14 bits.
    EXPECT_EQ(sentToAll.size(), 1u);
    EXPECT_TRUE(errorLogged(QStringLiteral("KVT Message Error"), QStringLiteral("Error Sending Take: Error # 6")));
}

// The client's frame goes to the switcher byte for byte, followed by a request for the switcher's
// own map. That order matters, as the request is meant to return the state after the change. The
// second message has a right checksum but no usable content and is relayed just the same.
TEST_F(MapFixture, ClientMapOnTolvexFamilyIsRelayedAndAskedBack) {
    const QByteArray map = mapFrame(2, 1, block(1, 0, entry(0, 5, 1024, 0)));
    const QByteArray askBack = BuildTolvexInfoRequest(0x80, 0, 0, kRequestParameterNone, 0);
    for (int family : {swTolvex, swMereth}) {
        SCOPED_TRACE(family);
        useSwitcher(family);
        rec.switcher.written.clear();
        events.clear();
        // Not checked for its layout on this path: the switcher does.
        for (const QByteArray& m : {map, framed({0xF6, 0x4A, 0x05})}) {
            rec.switcher.written.clear();
            DecodeClientCrosspointMap(model, io, m, kvt);
            EXPECT_EQ(hex(switcherBytes()), hex(m + askBack));
        }
        // One event for each of the two messages; the list is cleared per family, not per message.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].text, QStringLiteral("Received Crosspoint Map"));
        EXPECT_EQ(events[0].address, client(kvt).PeerAddress);
        // The map asked back is also recorded as an outstanding request, not merely written to the
        // switcher.
        EXPECT_TRUE(IsRequestOutstanding(model.requests, reqCrosspointMap));
    }
    EXPECT_TRUE(errorLogEmpty());
}

// On these families a client's map changes nothing and is not passed on; the walk through it can
// only leave an error line. The entry size follows from the second byte: layout 10 has three
// numbers and layout 0 two, and 0x40 adds a kind byte, which gives 7, 6, 5 or 4 bytes.
TEST_F(MapFixture, ClientMapOnBrenfoAndSaldinIsOnlyCheckedForItsLayout) {
    struct Case {
        const char* what;
        QByteArray message;
        const char* error;  // null: no trace at all
    };
    const QByteArray srcEntry = entry(0, 5, 1024, 0);
    const QByteArray dspEntry = entry(10, 3, 1024, 0);
    QByteArray fullSources;  // 65 source entries: the most an output holds
    for (int i = 0; i < 65; ++i) fullSources += srcEntry;
    QByteArray fullDsp;  // 32 DSP entries
    for (int i = 0; i < 32; ++i) fullDsp += dspEntry;
    // Contains both entry kinds and ends with an output without entries, so the walk has to step
    // over a block that is only a header.
    const QByteArray twoOutputs = mapFrame(0, 2, block(2, 0, srcEntry + dspEntry) + block(0, 1));
    const QByteArray plain6 =  // layout 10 without kind bytes: 6-byte entries
        framed(bytes({0xF6, 0x0A, 1, 0, 0, 0}) +
               block(2, 0, pair14(1) + pair14(2) + pair14(3) + pair14(4) + pair14(5) + pair14(6)));
    const QByteArray plain4 = framed(bytes({0xF6, 0x00, 1, 0, 0, 0}) + block(1, 0, pair14(1) + pair14(2)));
    const QByteArray kind5 = framed(bytes({0xF6, 0x40, 1, 0, 0, 0}) + block(1, 0, bytes({10}) + pair14(1) + pair14(2)));
    // Removes checksum and end byte, adds one data byte and frames again. The checksum is right
    // once more, so the length is the only thing wrong.
    const auto oneMore = [](QByteArray m) { return framed(m.left(m.size() - 2) + bytes({0})); };
    // Three bytes go: end byte, checksum and the last data byte. For twoOutputs that is the
    // priority level of the empty last output, which is reported as a wrong length and not as a
    // failed walk.
    const auto oneLess = [](QByteArray m) { return framed(m.left(m.size() - 3)); };

    // Limits are tested at the last value that passes and the first that fails: 65 and 66 sources,
    // 32 and 33 DSP entries. A DSP entry behind 32 sources fails too, although it is the only one,
    // so its position in the output's list counts and not the number of DSP entries.
    const std::vector<Case> cases = {
        {"two outputs, kind bytes", twoOutputs, nullptr},
        {"layout 10 without kind bytes", plain6, nullptr},
        {"layout 0 without kind bytes", plain4, nullptr},
        {"kind bytes, layout 0", kind5, nullptr},
        {"65 sources", mapFrame(0, 1, block(65, 0, fullSources)), nullptr},
        {"32 DSP outputs", mapFrame(0, 1, block(32, 0, fullDsp)), nullptr},
        {"no outputs", mapFrame(0, 0, {}), nullptr},
        {"one byte more", oneMore(twoOutputs), "Message Length Error"},
        {"one byte less", oneLess(twoOutputs), "Message Length Error"},
        {"256 entries declared", mapFrame(0, 1, block(256, 0)), "Error Processing Crosspoint Map: Error # 9"},
        {"a 66th source", mapFrame(0, 1, block(66, 0, fullSources + srcEntry)),
         "Error Processing Crosspoint Map: Error # 9"},
        {"a 33rd DSP output", mapFrame(0, 1, block(33, 0, fullDsp + dspEntry)),
         "Error Processing Crosspoint Map: Error # 9"},
        {"DSP entry after 32 sources", mapFrame(0, 1, block(33, 0, fullSources.left(32 * 7) + dspEntry)),
         "Error Processing Crosspoint Map: Error # 9"},
        {"blocks beyond the message", mapFrame(0, 1, block(3, 0, srcEntry)),
         "Error Processing Crosspoint Map: Error # 9"},
        {"outputs beyond the message", mapFrame(0, 4, block(0, 0)), "Error Processing Crosspoint Map: Error # 9"},
        {"bad checksum", withBadChecksum(twoOutputs), "KVT Check Sum Error"},
    };
    for (int family : {swBrenfo, swSaldin}) {
        useSwitcher(family);
        for (const Case& c : cases) {
            SCOPED_TRACE(QStringLiteral("%1 on %2").arg(QString::fromLatin1(c.what)).arg(family).toStdString());
            // Cleared for each case so that the counts of exactly one line hold for this message
            // alone.
            rec.log.errors.clear();
            DecodeClientCrosspointMap(model, io, c.message, kvt);
            EXPECT_TRUE(switcherBytes().isEmpty());
            EXPECT_TRUE(events.empty());
            EXPECT_TRUE(sent.empty());
            if (!c.error) {
                EXPECT_TRUE(errorLogEmpty()) << errorLog().toStdString();
            } else {
                EXPECT_EQ(errorLines(QString::fromLatin1(c.error)), 1);
                // A failed walk writes no length line.
                const int lines = errorLines(QStringLiteral("Error Processing")) +
                                  errorLines(QStringLiteral("Length Error")) + errorLines(QStringLiteral("Check Sum"));
                EXPECT_EQ(lines, 1);
            }
        }
    }
    // The checksum is tested first on every family.
    useSwitcher(swTolvex);
    // A Tolvex switcher gets its maps without a layout check, but not without a checksum check:
    // the damaged frame is neither relayed nor followed by a request.
    DecodeClientCrosspointMap(model, io, withBadChecksum(twoOutputs), kvt);
    EXPECT_TRUE(switcherBytes().isEmpty());
    EXPECT_TRUE(errorLogged(QStringLiteral("Crosspoint Map"), QStringLiteral("KVT Check Sum Error")));
}
