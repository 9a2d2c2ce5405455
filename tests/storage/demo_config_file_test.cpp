/*
 * Checks how the demo system configuration is saved to disk and loaded back, against a golden file
 * spelled out byte by byte. One helper fills a model with distinct values and another gives the
 * bytes a save of it must produce; damaged, cut and foreign inputs are made by patching or
 * trimming those bytes. Tests of failed loads first plant marker values in the model, then check
 * that the markers survived and which error line was logged. Model, layout and offsets describe
 * the same file, so a change to one of them has to be carried through the others.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QtEndian>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "model/demo_system.h"
#include "storage/demo_config_file.h"
#include "demo/demo_fixture.h"
#include "demo/demo_mode.h"
#include "support/error_lines.h"
#include "support/write_file.h"

namespace {

// A small saved system whose every value differs, so that a field written
// or read in the wrong place shows in the bytes: frame 0 with two slots, the
// first with two ports, one device on the first port; consoles 0 and 255.
void FillGoldenSystem(StatePicture& s) {
    // The golden bytes hold a frame count of 1, so this 3 also shows that the count is not copied
    // from the model.
    s.FrameCount = 3;  // only frame 0 is saved, whatever the count
    FrameRecord& frame = s.FrameTable[0];
    frame.SlotCount = 2;

    // A slot takes eight 16-bit words in the file, 16 bytes, followed by as many port records as
    // PortCount says.
    SlotRecord& card = frame.Slot[0];
    card.CardType = 6010;
    card.State = 1;
    card.Status = 21;
    card.FirstInput = 0;
    card.FirstOutput = 32;
    card.FirstOpto = 0x3FFF;
    card.FirstRelay = 64;
    card.PortCount = 2;

    // A port takes three words, 6 bytes, followed by AddressCount device records of 58 bytes each.
    PortRecord& modules = card.Port[0];
    modules.PortType = 2960;
    modules.State = 1;
    modules.AddressCount = 1;
    DeviceRecord& d = modules.Device[0];
    d.DeviceType = 3601;
    d.Input = 1;
    d.Output = 2;
    d.Opto = 3;
    d.Relay = 4;
    d.InputDisplayList = 5;
    d.OutputDisplayList = 6;
    d.Template = 7;
    d.SupplementalType = 8;
    d.DeviceLocation = 9;
    d.Console = 10;
    d.DeviceId1 = 11;
    d.DeviceId2 = 12;
    d.Aux1 = 13;
    d.Aux2 = 14;
    d.Aux3 = 15;
    d.Aux4 = 16;
    d.Aux5 = 17;
    d.Aux6 = 18;
    d.Aux7 = 19;
    d.Aux8 = 20;
    d.SupplementalInput = 21;
    // The only 32-bit value in the file; its four different bytes show the byte order, 78 56 34
    // 12.
    d.SupplementalValue = 0x12345678;
    // Negative values are stored in two's complement, so -2 becomes FE FF.
    d.MixMinusOnLine = -2;
    d.MixMinusOffline = 0x3FFF;
    // Stored as a full word, C8 00. A value above 127 shows that it is not sign-extended on the
    // way out or back.
    d.ExtraByte1 = 200;
    d.ExtraByte2 = 255;
    d.KeyCount = 12;
    d.PollPacing = 99;  // not in the file

    // With no addresses the port is just its 6 bytes, and the next slot follows directly.
    PortRecord& empty = card.Port[1];
    empty.PortType = 2910;
    empty.State = 0;
    empty.AddressCount = 0;

    // With PortCount 0 no port records follow, so the console part starts right after this slot's
    // 16 bytes.
    SlotRecord& noCard = frame.Slot[1];
    noCard.CardType = 0x3FFF;
    noCard.State = 1;
    noCard.Status = 0;
    noCard.FirstInput = noCard.FirstOutput = noCard.FirstOpto = noCard.FirstRelay = 0x3FFF;
    noCard.PortCount = 0;

    ConsoleConfigRecord& c = s.ConsoleConfigTable[0];
    c.ConsoleWord = -1;
    c.OperationOptions = 2;
    c.ConsoleLocation = 3;
    c.Mic = 4;
    c.Speakers = 5;
    c.TBSource = 6;
    c.TBBusLocation = 7;
    // The file puts the cue bus before the cue speaker and HP out before HP bus, unlike the order
    // here. The values 9, 10, 12 and 13 differ, so a swapped pair shows.
    c.CueSource = 8;
    c.CueSpeaker = 9;
    c.CueBus = 10;
    c.HPSource = 11;
    c.HPBus = 12;
    c.HPOut = 13;
    for (int m = 0; m < 8; ++m) c.Meters[static_cast<size_t>(m)] = static_cast<qint16>(14 + m);
    c.TimerStart = 22;
    c.TimerStop = 23;
    c.TimerHold = 24;
    c.TimerReset = 25;
    c.TimerExtStart = 26;
    c.AuxInt1 = 27;
    c.AuxInt2 = 28;
    c.AuxInt3 = 29;
    c.AuxInt4 = 30;
    // The last five console fields are the ones the file counts as bytes, yet each is written as a
    // 16-bit word: 100 becomes 64 00.
    c.DimValue = 100;
    c.SourceOption = 15;
    c.AuxByte2 = 255;
    c.AuxByte3 = 0;
    c.AuxByte4 = 255;
    // The last console saved. Mic is the fourth word of its record, so three zero words come
    // before 34 12.
    s.ConsoleConfigTable[255].Mic = 0x1234;
    s.ConsoleConfigTable[256].Mic = 0x2345;  // console 256 is not saved
}

// The golden file of FillGoldenSystem, value by value (little-endian).
QByteArray GoldenBytes() {
    // fromHex skips the spaces, which only group the digits. Each console record is 30 words plus
    // 5 byte fields widened to words, 60 + 10 = 70 bytes.
    QByteArray out = QByteArray::fromHex(
        "1505 0100 0100"                                     // 1301, 1, one frame
        "0200"                                               // slot count
        "7A17 0100 1500 0000 2000 FF3F 4000 0200"            // slot 0
        "900B 0100 0100"                                     // port 0
        "110E 0100 0200 0300 0400 0500 0600 0700 0800"       // device: type .. supplemental type
        "0900 0A00 0B00 0C00"                                // location, console, IDs
        "0D00 0E00 0F00 1000 1100 1200 1300 1400"            // Aux1 .. Aux8
        "1500 78563412 FEFF FF3F C800 FF00 0C00"             // input, 32-bit value, mix-minus, extras, keys
        "5E0B 0000 0000"                                     // port 1
        "FF3F 0100 0000 FF3F FF3F FF3F FF3F 0000"            // slot 1
        "1E00 0500"                                          // 30 words, 5 bytes per console
        "FFFF 0200 0300 0400 0500 0600 0700 0800"            // console 0 ..
        "0A00 0900 0B00 0D00 0C00"                           // cue bus, cue speaker, HP source, HP out, HP bus
        "0E00 0F00 1000 1100 1200 1300 1400 1500"            // meters
        "1600 1700 1800 1900 1A00 1B00 1C00 1D00 1E00"       // timers, aux words
        "6400 0F00 FF00 0000 FF00");                         // byte fields
    // These consoles were never filled, so their records are expected to be all zeros.
    out.append(QByteArray(254 * 70, '\0'));                  // consoles 1 to 254
    out.append(QByteArray::fromHex("0000 0000 0000 3412"));  // console 255: Mic
    // Eight bytes of console 255 are written above; 62 more complete its 70 and bring the file to
    // 114 + 256 * 70 = 18034 bytes.
    out.append(QByteArray(62, '\0'));
    return out;
}

// Offsets of values in the golden file.
constexpr int kFrameCountAt = 4;
// The header is three words, so the slot count is at 6 and slot 0 starts at 8, with its state in
// the second word. Changing the layout or the counts in FillGoldenSystem moves the offsets below.
constexpr int kSlotCountAt = 6;
constexpr int kSlotStateAt = 10;
constexpr int kPortCountAt = 22;
constexpr int kAddressCountAt = 28;
// The last word of the device record: it starts at 30 and is 58 bytes long, so 30 + 58 - 2 = 86.
constexpr int kKeyCountAt = 86;
// Sum of what comes before: header 6, slot count 2, slot 16, port 6, device 58, port 6, slot 16,
// together 110.
constexpr int kConsoleWordCountAt = 110;
constexpr int kConsoleByteCountAt = 112;
// Console 0 starts at 114, and its first byte field comes after 30 words: 114 + 60 = 174.
constexpr int kDimValueAt = 174;

// Overwrites the two bytes at the offset, low byte first. The array is taken by value, so the
// caller's golden bytes stay intact and can be patched again for the next case.
QByteArray WithValue(QByteArray data, int at, int value) {
    qToLittleEndian<qint16>(static_cast<qint16>(value), data.data() + at);
    return data;
}

QString SavName() { return QString::fromLatin1(kDemoConfigFileName); }

// Counts occurrences of the text in the whole log, so a text that appeared twice in one line would
// count twice.
int LineCount(const QString& log, const char* text) { return static_cast<int>(log.count(QLatin1String(text))); }

// Marks that a load must leave alone when it fails.
void SetMarkers(StatePicture& s) {
    // Each marker differs from what the golden file holds there (1, 6010, 12 and 4), and they span
    // the frame, slot, device and console parts, so a load that stored a part before failing is
    // noticed.
    s.FrameCount = 2;
    s.FrameTable[0].Slot[0].CardType = 4242;
    s.FrameTable[0].Slot[0].Port[0].Device[0].KeyCount = 77;
    s.ConsoleConfigTable[0].Mic = 777;
}
// The text names the case in the failure output, since the callers run this in loops.
void ExpectMarkers(StatePicture& s, const std::string& what) {
    EXPECT_EQ(s.FrameCount, 2) << what;
    EXPECT_EQ(s.FrameTable[0].Slot[0].CardType, 4242) << what;
    EXPECT_EQ(s.FrameTable[0].Slot[0].Port[0].Device[0].KeyCount, 77) << what;
    EXPECT_EQ(s.ConsoleConfigTable[0].Mic, 777) << what;
}

}  // namespace

TEST(DemoConfigFile, SavesTheGoldenFileAndReadsItBackByteForByte) {
    DemoContext saver;
    FillGoldenSystem(saver.state());
    SaveDemoConfig(saver.ctx().model, saver.log);
    const QByteArray saved = readFile(saver.path(SavName()));
    // Stops on a size mismatch before the long hex comparison.
    ASSERT_EQ(saved.size(), GoldenBytes().size());
    EXPECT_EQ(hex(saved), hex(GoldenBytes()));
    EXPECT_TRUE(ErrorLines(saver.log).isEmpty());

    DemoContext loader;
    // A value that is neither zero nor the saver's 0x2345, so the check at the end shows that the
    // load leaves console 256 alone.
    loader.state().ConsoleConfigTable[256].Mic = 5;
    loader.writeFile(SavName(), saved);
    ASSERT_TRUE(LoadDemoConfig(loader.ctx().model, loader.log));
    StatePicture& s = loader.state();
    // The saver's model said 3; the loaded count is that of the file.
    EXPECT_EQ(s.FrameCount, 1);
    const DeviceRecord& d = DeviceOf(s, 0, 0, 0, 0);
    EXPECT_EQ(d.SupplementalValue, 0x12345678);
    EXPECT_EQ(d.MixMinusOnLine, -2);
    EXPECT_EQ(d.ExtraByte1, 200);
    EXPECT_EQ(d.KeyCount, 12);
    EXPECT_EQ(d.Status, 21);     // a present device
    EXPECT_EQ(d.PollPacing, 0);  // not in the file
    EXPECT_EQ(s.ConsoleConfigTable[0].CueBus, 10);
    EXPECT_EQ(s.ConsoleConfigTable[0].CueSpeaker, 9);
    EXPECT_EQ(s.ConsoleConfigTable[0].HPOut, 13);
    EXPECT_EQ(s.ConsoleConfigTable[0].HPBus, 12);
    EXPECT_EQ(s.ConsoleConfigTable[255].Mic, 0x1234);
    EXPECT_EQ(s.ConsoleConfigTable[256].Mic, 5);

    // Everything the file carries came back: saving again gives the same bytes.
    ASSERT_TRUE(QFile::remove(loader.path(SavName())));
    // The earlier file was removed first, so the bytes compared here can only come from this save.
    SaveDemoConfig(loader.ctx().model, loader.log);
    EXPECT_EQ(hex(readFile(loader.path(SavName()))), hex(saved));
    EXPECT_TRUE(ErrorLines(loader.log).isEmpty());
}

TEST(DemoConfigFile, BuiltInTolvexSystemSavesToItsKnownSizeAndRestoresEveryDevice) {
    DemoContext original;
    StartDemoMode(original.ctx().model, original.ctx().io);
    SaveDemoConfig(original.ctx().model, original.log);
    const QByteArray saved = readFile(original.path(SavName()));
    // The console part takes 4 + 256 * 70 = 17924 bytes and the 472 devices counted below take 472
    // * 58 = 27376; the rest is the header and the frame, slot and port records.
    EXPECT_EQ(saved.size(), 48608);

    DemoContext restored;
    restored.writeFile(SavName(), saved);
    ASSERT_TRUE(LoadDemoConfig(restored.ctx().model, restored.log));
    int devices = 0;
    for (int slot = 0; slot < 21; ++slot) {
        const SlotRecord& a = SlotOf(original.state(), 0, slot);
        const SlotRecord& b = SlotOf(restored.state(), 0, slot);
        // Fatal checks, because the inner loops run on the original's counts and comparing further
        // records means little once the shapes differ.
        ASSERT_EQ(b.CardType, a.CardType) << slot;
        ASSERT_EQ(b.PortCount, a.PortCount) << slot;
        for (int p = 0; p < a.PortCount; ++p) {
            ASSERT_EQ(b.Port[static_cast<size_t>(p)].AddressCount, a.Port[static_cast<size_t>(p)].AddressCount);
            for (int k = 0; k < a.Port[static_cast<size_t>(p)].AddressCount; ++k, ++devices) {
                const DeviceRecord& da = DeviceOf(original.state(), 0, slot, p, k);
                const DeviceRecord& db = DeviceOf(restored.state(), 0, slot, p, k);
                EXPECT_EQ(db.DeviceType, da.DeviceType);
                EXPECT_EQ(db.KeyCount, da.KeyCount);
                EXPECT_EQ(db.DeviceId1, da.DeviceId1);
                EXPECT_EQ(db.Console, da.Console);
            }
        }
    }
    // 408 + 64 = 472 devices. Without this count the test would also pass if the loops found
    // nothing to compare.
    EXPECT_EQ(devices, 6 * 17 * 4 + 16 * 4);
}

// The device status is not in the file: the load sets it to 21 for a type it takes as present and
// otherwise leaves it as it was. The 7 planted before each load tells these two outcomes apart.
TEST(DemoConfigFile, OnlyPresentDevicesAreMarkedPresentOnLoad) {
    struct Case {
        qint16 deviceType;
        quint8 status;
    } cases[] = {{3601, 21}, {3650, 21}, {-5, 21}, {3999, 7}, {0, 7}, {0x3FFF, 7}};
    for (const Case& c : cases) {
        DemoContext saver;
        FillGoldenSystem(saver.state());
        DeviceOf(saver.state(), 0, 0, 0, 0).DeviceType = c.deviceType;
        SaveDemoConfig(saver.ctx().model, saver.log);

        DemoContext loader;
        DeviceOf(loader.state(), 0, 0, 0, 0).Status = 7;
        loader.writeFile(SavName(), readFile(saver.path(SavName())));
        ASSERT_TRUE(LoadDemoConfig(loader.ctx().model, loader.log)) << c.deviceType;
        EXPECT_EQ(DeviceOf(loader.state(), 0, 0, 0, 0).Status, c.status) << c.deviceType;
    }
}

// A file is foreign when its first word cannot be read or is not 1301. Such a load returns false
// without logging; once that word matches, failures are logged, as the tests below expect.
TEST(DemoConfigFile, ForeignOrMissingFilesAreRejectedWithoutALine) {
    struct Case {
        const char* what;
        bool present;
        QByteArray data;
    } cases[] = {
        {"missing", false, {}},
        {"empty", true, {}},
        {"one byte", true, QByteArray::fromHex("15")},
        {"a Brenfo file", true, WithValue(GoldenBytes(), 0, 1201)},
    };
    for (const Case& c : cases) {
        DemoContext t(swTolvex, false);
        SetMarkers(t.state());
        if (c.present) t.writeFile(SavName(), c.data);
        EXPECT_FALSE(LoadDemoConfig(t.ctx().model, t.log)) << c.what;
        ExpectMarkers(t.state(), c.what);
        EXPECT_TRUE(ErrorLines(t.log).isEmpty()) << c.what;
    }

    // The rejected file was closed again: the next save replaces it.
    DemoContext t;
    t.writeFile(SavName(), WithValue(GoldenBytes(), 0, 1201));
    EXPECT_FALSE(LoadDemoConfig(t.ctx().model, t.log));
    SaveDemoConfig(t.ctx().model, t.log);
    // 15 05 is 1301, whereas the rejected file began with 1201, so the new content is in place.
    EXPECT_EQ(readFile(t.path(SavName())).left(2), QByteArray::fromHex("1505"));
}

// Two kinds of failure are told apart. Error 6 is expected where a value does not fit its field,
// such as 300 slots or a key count of -1; error 9 where the value fits but the count is not
// accepted, such as 22 slots. With a frame count of 2, the second frame would be read from offset
// 110, where the word 30 stands as its slot count, again too many.
TEST(DemoConfigFile, DamagedFilesFailWithTheirLineAndChangeNothing) {
    const QByteArray golden = GoldenBytes();
    struct Case {
        const char* what;
        QByteArray data;
        int error;
    } cases[] = {
        {"no frames", WithValue(golden, kFrameCountAt, 0), 9},
        {"negative frame count", WithValue(golden, kFrameCountAt, -1), 9},
        {"13 frames", WithValue(golden, kFrameCountAt, 13), 9},
        {"a second frame the file does not hold", WithValue(golden, kFrameCountAt, 2), 9},
        {"22 slots", WithValue(golden, kSlotCountAt, 22), 9},
        {"300 slots", WithValue(golden, kSlotCountAt, 300), 6},
        {"33 ports", WithValue(golden, kPortCountAt, 33), 9},
        {"9 addresses", WithValue(golden, kAddressCountAt, 9), 9},
        {"slot state 256", WithValue(golden, kSlotStateAt, 256), 6},
        {"key count -1", WithValue(golden, kKeyCountAt, -1), 6},
        {"31 console words", WithValue(golden, kConsoleWordCountAt, 31), 9},
        {"4 console bytes", WithValue(golden, kConsoleByteCountAt, 4), 9},
        {"dim value 300", WithValue(golden, kDimValueAt, 300), 6},
    };
    for (const Case& c : cases) {
        // A fresh context for each case, so that exactly one error line can be expected below.
        DemoContext t(swTolvex, false);
        SetMarkers(t.state());
        t.writeFile(SavName(), c.data);
        EXPECT_FALSE(LoadDemoConfig(t.ctx().model, t.log)) << c.what;
        ExpectMarkers(t.state(), c.what);
        const QString log = ErrorLog(t.log);
        EXPECT_TRUE(log.contains(QStringLiteral("File Error"))) << c.what;
        // A failed load is logged with the same prefix as a failed save; only the error number
        // varies between the cases.
        const QByteArray line = "Error Saving Demo Configuration: Error # " + QByteArray::number(c.error) + " - ";
        EXPECT_EQ(LineCount(log, line.constData()), 1) << c.what << "\n" << log.toStdString();
    }
}

TEST(DemoConfigFile, AFileCutShortAnywhereIsReadOnlyToItsEnd) {
    const QByteArray golden = GoldenBytes();
    std::vector<int> cuts;
    // Starts at 2 because a shorter file is rejected without a line, which would upset the count
    // at the end.
    for (int n = 2; n <= 200; ++n) cuts.push_back(n);  // header, frame part, first consoles
    // The cuts around the last console: one byte short of 255 whole consoles, exactly 255, the
    // last word missing, and half of the last word missing.
    for (int n : {golden.size() - 71, golden.size() - 70, golden.size() - 2, golden.size() - 1})
        cuts.push_back(static_cast<int>(n));

    // One context serves all the cuts, so the markers must outlive every failed load and the log
    // gathers one line for each: 199 + 4 = 203.
    DemoContext t(swTolvex, false);
    SetMarkers(t.state());
    for (int n : cuts) {
        t.writeFile(SavName(), golden.left(n));
        EXPECT_FALSE(LoadDemoConfig(t.ctx().model, t.log)) << n;
        ExpectMarkers(t.state(), std::to_string(n));
    }
    EXPECT_EQ(LineCount(ErrorLog(t.log), "Error Saving Demo Configuration: Error # 9 - Subscript out of range"),
              static_cast<int>(cuts.size()));

    // Bytes after the layout are not read.
    t.writeFile(SavName(), golden + QByteArray("trailing"));
    // The same model still holds the markers, so the frame count going from 2 to 1 shows that this
    // load took effect.
    EXPECT_TRUE(LoadDemoConfig(t.ctx().model, t.log));
    EXPECT_EQ(t.state().FrameCount, 1);
}

TEST(DemoConfigFile, AFileThatDoesNotTellItsSizeIsReadToItsEnd) {
    // A named pipe in place of the file: its size reads as 0 while it holds
    // more than one piece of the read.
    DemoContext t(swTolvex, false);
    const QByteArray path = QFile::encodeName(t.path(SavName()));
    // mkfifo takes the path as the file system's own bytes, hence encodeName above.
    ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
    const QByteArray bytes = GoldenBytes() + QByteArray("trailing");
    ASSERT_GT(bytes.size(), 4096);
    // Opening a pipe for writing waits until the other end is opened for reading, so the writer
    // needs its own thread while the load reads on this one.
    std::thread writer([&] {
        const int fd = ::open(path.constData(), O_WRONLY);
        if (fd < 0) return;
        // A write to a pipe may take only part of the data, so it goes on from where the last one
        // stopped. Closing the descriptor afterwards is what gives the reader its end of file.
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.constData() + at, static_cast<size_t>(bytes.size() - at));
            if (n <= 0) break;
            at += n;
        }
        ::close(fd);
    });
    const bool loaded = LoadDemoConfig(t.ctx().model, t.log);
    // Joined before any check: destroying a thread that is still joinable ends the whole program.
    writer.join();
    EXPECT_TRUE(loaded) << ErrorLog(t.log).toStdString();
    EXPECT_EQ(t.state().FrameCount, 1);
    EXPECT_EQ(DeviceOf(t.state(), 0, 0, 0, 0).SupplementalValue, 0x12345678);
    EXPECT_EQ(t.state().ConsoleConfigTable[255].Mic, 0x1234);
}

TEST(DemoConfigFile, AddressesLoadOnlyIntoASizedFrame) {
    TestContext unsized;  // no frame has its address records yet
    QFile f(unsized.path(SavName()));
    // Written and closed by hand, so that the bytes are on disk before the load opens the file.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(GoldenBytes());
    f.close();
    QStringList calls;
    RecordingEventLog log(calls);
    EXPECT_FALSE(LoadDemoConfig(unsized.ctx.model, log));
    EXPECT_TRUE(ErrorLog(log).contains(QStringLiteral("Error Saving Demo Configuration: Error # 9")))
        << ErrorLog(log).toStdString();
    // The golden file has 2 here. The zero shows that the console part was not applied when the
    // frame part failed.
    EXPECT_EQ(unsized.ctx.model.state.ConsoleConfigTable[0].OperationOptions, 0);
}

TEST(DemoConfigFile, AFailedSaveLeavesThePreviousFileAsItWas) {
    struct Case {
        const char* what;
        // Lambdas without captures convert to a plain function pointer, so a new case has to reach
        // everything through its argument.
        void (*damage)(DemoContext&);
        const char* line;
    } cases[] = {
        {"22 slots", [](DemoContext& t) { t.state().FrameTable[0].SlotCount = 22; },
         "Error Saving Demo Configuration: Error # 9 - Subscript out of range"},
        {"33 ports", [](DemoContext& t) { t.state().FrameTable[0].Slot[0].PortCount = 33; },
         "Error Saving Demo Configuration: Error # 9 - Subscript out of range"},
        {"9 addresses", [](DemoContext& t) { t.state().FrameTable[0].Slot[0].Port[0].AddressCount = 9; },
         "Error Saving Demo Configuration: Error # 9 - Subscript out of range"},
    };
    for (const Case& c : cases) {
        DemoContext t;
        FillGoldenSystem(t.state());
        SaveDemoConfig(t.ctx().model, t.log);
        const QString file = t.path(SavName());
        const QByteArray before = readFile(file);
        // An empty result would make the comparison after the failed save pass without proving
        // anything.
        ASSERT_FALSE(before.isEmpty());

        c.damage(t);
        SaveDemoConfig(t.ctx().model, t.log);
        EXPECT_EQ(readFile(file), before) << c.what;
        const QString log = ErrorLog(t.log);
        EXPECT_EQ(LineCount(log, c.line), 1) << c.what << "\n" << log.toStdString();
        // The filter keeps names that contain the file's name, so a temporary file left beside it
        // under a longer name would raise the count above 1.
        EXPECT_EQ(QDir(t.path(QString())).entryList(QDir::Files).filter(SavName()).size(), 1) << c.what;
    }
}

TEST(DemoConfigFile, AFileThatCannotBeWrittenIsReported) {
    DemoContext t;
    // A directory that is not empty stands under the file's name, so it can neither be opened for
    // writing nor be replaced by renaming a file over it.
    ASSERT_TRUE(QDir(t.path(QString())).mkpath(SavName() + QStringLiteral("/inside")));
    SaveDemoConfig(t.ctx().model, t.log);
    EXPECT_TRUE(QFileInfo(t.path(SavName() + QStringLiteral("/inside"))).isDir());
    const QString log = ErrorLog(t.log);
    // The text stops before the error number, so the test requires one line but leaves the number
    // open.
    EXPECT_EQ(LineCount(log, "Error Saving Demo Configuration: Error # "), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("File Error")));
}
