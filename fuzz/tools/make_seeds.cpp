// Writes the seed corpora (corpus/<harness>/) and the dictionaries
// (dict/<harness>.dict) of the harnesses: frames and files as the tests build
// them, one small frame for every command byte of the switcher and client
// command tables, and the files the server itself writes. Run it from the
// fuzz build (fuzz/make_seeds <fuzz folder>) after a reader gains a message
// kind or a file gains a field; the seeds it writes are kept in the
// repository beside the inputs of fixed findings.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <cstdio>
#include <initializer_list>

#include "base/bytes.h"
#include "clients/client_reader.h"
#include "consoles/qlt/qlt_fields.h"
#include "consoles/logitek/logitek_frames.h"
#include "model/messages/console_messages.h"
#include "server/console_registry.h"
#include "storage/demo_config_file.h"
#include "storage/demo_setup_file.h"
#include "storage/quorrel.h"
#include "storage/settings.h"
#include "storage/soft_panel_files.h"
#include "support/fuzz_world.h"
#include "switchers/tolvex/frame_reader.h"

namespace {

// The fuzz folder given on the command line, empty until main sets it. Write and WriteDictionary
// put it in front of their paths, so main must fill it before it calls a seed function.
QString g_root;

// Keeps the low eight bits of each int, so command codes, situation bytes and plain numbers can
// stand in one list: B({0xF4}) is the single byte F4, and a zero is a byte like the others, not an
// end of text.
QByteArray B(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(static_cast<char>(v));
    return out;
}

// Replaces a seed of the same name, so a second run refreshes the corpus in place; a seed whose
// name is no longer written here stays in the folder. A file that cannot be opened or takes too
// few bytes ends the process with status 1, leaving the seeds already written.
void Write(const QString& harness, const QString& name, const QByteArray& bytes) {
    const QString folder = g_root + QStringLiteral("/corpus/") + harness;
    QDir().mkpath(folder);
    QFile f(folder + QLatin1Char('/') + name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
        std::exit(1);
    }
}

// The padding keeps two digits after the \x, as the fuzzer's dictionary syntax wants them: 0x0A
// gives \x0a, not \xa.
QByteArray Hex(uint8_t b) { return QByteArrayLiteral("\\x") + QByteArray::number(b, 16).rightJustified(2, '0'); }

// Writes one quoted entry a line, without a keyword name. The entry "[SYSTEM]" stays readable,
// while CR LF becomes "\x0d\x0a".
void WriteDictionary(const QString& harness, const QList<QByteArray>& entries) {
    QDir().mkpath(g_root + QStringLiteral("/dict"));
    QFile f(g_root + QStringLiteral("/dict/") + harness + QStringLiteral(".dict"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::exit(1);
    for (const QByteArray& e : entries) {
        QByteArray quoted;
        for (char c : e) {
            const auto b = static_cast<uint8_t>(c);
            // The quote and the backslash are printable but are escaped too, since either would
            // change where the quoted entry ends or how it is read.
            quoted += (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') ? QByteArray(1, c) : Hex(b);
        }
        f.write("\"" + quoted + "\"\n");
    }
}

// The payload is one byte value repeated, not fields a message of this code would carry:
// Frame(0xFE, 6) holds six zero bytes. It gives the fuzzer a frame to start from for a code that
// has no hand-built seed.
QByteArray Frame(uint8_t code, int payloadBytes, int fill = 0) {
    return FrameBuilder(code).raw(QByteArray(payloadBytes, static_cast<char>(fill))).finish();
}

// A file that cannot be opened gives empty bytes, the same as an empty file does.
QByteArray ReadBack(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Situation bytes (support/fuzz_world.h): a switcher of the type, its state
// complete, with or without the clients; or demonstration mode.
int Situation(int switcherType, bool clients = false) {
    // The fields not set here keep WorldSetup's defaults. In its layout the result is the type's
    // number in bits 0-2 plus 0x10, and with clients another 0x20.
    WorldSetup s;
    s.switcherType = switcherType;
    s.stateComplete = true;
    s.clients = clients;
    return s.ToByte();
}
int DemoSituation(int switcherType) {
    // Sets bit 3 only beside the type: the state picture is not marked complete and no clients are
    // admitted.
    WorldSetup s;
    s.switcherType = switcherType;
    s.demoMode = true;
    return s.ToByte();
}
// The type bits are a position in FuzzedSwitcherTypes(), which follows the family registry's
// order. When that order changes, seeds already written select another switcher, and the tool has
// to be run again. These are initialised ahead of main's call of InitFuzzProcess, so ToByte must
// not come to need the application object.
const int kTolvexComplete = Situation(swTolvex), kMerethComplete = Situation(swMereth), kBrenfo = Situation(swBrenfo),
          kSaldin = Situation(swSaldin), kTolvexClients = Situation(swTolvex, true),
          kMerethClients = Situation(swMereth, true), kDemoTolvex = DemoSituation(swTolvex);

// Each seed is the situation byte followed by what the switcher sent. The Tolvex message table
// supplies the codes for the Mereth seeds as well, so a new table entry yields two seeds and a
// dictionary word with no change here.
void SwitcherSeeds() {
    const QString h = QStringLiteral("switcher_frames");
    QList<QByteArray> dict = {B({0xFF}), B({0xF4}), B({0xF5})};
    for (const TolvexMessageEntry& e : TolvexMessageTable()) {
        // Two hex digits, zero-padded: code 0xFE gives the files code_fe and code_fe_mereth.
        const QString name = QStringLiteral("code_%1").arg(e.code, 2, 16, QLatin1Char('0'));
        Write(h, name, B({kTolvexComplete}) + Frame(e.code, 8));
        Write(h, name + QStringLiteral("_mereth"), B({kMerethComplete}) + Frame(e.code, 16, 1));
        dict << B({e.code});
    }
    // As the tests build them: takes, tallies, requests, and two frames with a poll between.
    Write(h, "take", B({kTolvexComplete}) + FrameBuilder(0xFE).u14(4).u14(1).u14(2).finish());
    Write(h, "take_gain", B({kTolvexComplete}) + FrameBuilder(0xFE).u14(0x204).u14(7).u14(3).u14(512).finish());
    Write(h, "sums",
          B({kTolvexComplete}) + FrameBuilder(0xFE).u14(4).u14(7).u14(3).u14(1).raw(QByteArray(22, 0x11)).finish());
    Write(h, "info_request",
          B({kTolvexClients}) + FrameBuilder(0xF2).mask28(0x80).mask28(0).u14(0).u14(0x3FFF).u14(0).finish());
    Write(h, "dd_links", B({kTolvexComplete}) + FrameBuilder(0xDD).u7(0).u14(1).u14(2).u7(2).u14(31).u14(32).finish());
    Write(h, "e6", B({kTolvexClients}) + FrameBuilder(0xE6).u7(0).u7(0).u14(1).u14(2).raw(B({1, 2, 0, 0, 0})).finish());
    Write(h, "dc", B({kTolvexComplete}) + FrameBuilder(0xDC).u7(0).u7(0).u7(0).u7(9).u7(12).u14(0).finish());
    Write(h, "show_restore",
          B({kTolvexClients}) + FrameBuilder(0xD7).u7(0).u7(kShowRestoreRequest).u7(0).u14(1).u14(2).finish());
    Write(h, "pair_poll",
          B({kTolvexComplete}) + FrameBuilder(0xFE).u14(4).u14(1).u14(2).finish() + B({0xF4}) +
              FrameBuilder(0xD8).u7(0).u7(16).u14(0).finish());
    // The same frame as "take"; only the situation byte differs, so the pair starts the fuzzer on
    // both sides of the demonstration mode branches.
    Write(h, "demo_take", B({kDemoTolvex}) + FrameBuilder(0xFE).u14(4).u14(1).u14(2).finish());
    Write(h, "brenfo", B({kBrenfo}) + Frame(0xFE, 6));
    Write(h, "saldin", B({kSaldin}) + Frame(0xFE, 6));
    WriteDictionary(h, dict);
}

// Two bytes stand before the client's own here: the situation and a second one (0, 1 or 3). A seed
// added without the second byte would lose the first byte of its frame to it.
void ClientSeeds() {
    const QString h = QStringLiteral("client_frames");
    QList<QByteArray> dict = {B({0xFF})};
    for (const ClientCommand& c : ClientCommandTable()) {
        const QString name = QStringLiteral("code_%1").arg(c.code, 2, 16, QLatin1Char('0'));
        Write(h, name, B({kTolvexClients, 0}) + Frame(c.code, 8));
        Write(h, name + QStringLiteral("_mereth_panel"), B({kMerethClients, 1}) + Frame(c.code, 12, 2));
        dict << B({c.code});
    }
    // The two login seeds use the situation without admitted clients, unlike the command seeds
    // above.
    Write(h, "login_type", B({kTolvexComplete, 3}) + FrameBuilder(0x81).u14(100).finish());
    // The 4 equals the number of characters after it; change both together.
    Write(h, "password", B({kTolvexComplete, 3}) + FrameBuilder(0x80).u7(1).u7(4).raw("QRZ1").finish());
    // Spelled out from 0xF2 to the closing 0xFF without FrameBuilder, so nothing adjusts the other
    // bytes when one is edited.
    Write(h, "password_request", B({kTolvexClients, 0, 0xF2, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0xFF}));
    Write(h, "take", B({kTolvexClients, 0}) + FrameBuilder(0xFE).u14(4).u14(1).u14(2).finish());
    Write(h, "info_request",
          B({kTolvexClients, 0}) + FrameBuilder(0xF2).mask28(0x80).mask28(0).u14(0).u14(0x3FFF).u14(0).finish());
    Write(h, "notice", B({kTolvexClients, 0}) + FrameBuilder(0xA4).u14(70).u14(0).finish());
    Write(h, "polls", B({kTolvexClients, 0, 0xF5, 0xF4, 0xF5}));
    // Only the first four bytes of the take frame, so its end never arrives. This is the case
    // where a decode call takes nothing and DrainClientBuffer has to stop with bytes still in the
    // buffer.
    Write(h, "fragments", B({kTolvexClients, 0}) + FrameBuilder(0xFE).u14(4).u14(1).u14(2).finish().left(4));
    // 0x20 is the clients bit of WorldSetup, which DemoSituation leaves clear.
    Write(h, "demo_take", B({kDemoTolvex | 0x20, 0}) + FrameBuilder(0xFE).u14(4).u14(1).u14(2).finish());
    WriteDictionary(h, dict);
}

void ConsoleSeeds() {
    const QString h = QStringLiteral("console_frames");
    // The second byte separates the two console kinds: 0 leads the QLT seeds, 1 the Logitek ones.
    const QByteArray qlt = B({kTolvexComplete, 0});
    // clang-format off
    Write(h, "qlt_take", qlt + "\x14" "001002");
    // The literals are split because a hex escape swallows every hex digit after it: "\x09012"
    // would be one escape, too large for a char, instead of the byte 09 and the text 012.
    Write(h, "qlt_inquiry", qlt + "\x09" "012");
    Write(h, "qlt_names", qlt + "\x18" "001" "\x19" "002");
    Write(h, "qlt_extended", qlt + "\x05" "T001002003" "\x05" "I00001" "\x05" "V00");
    // After 0x1A come nineteen '0' characters (two and seventeen), not zero bytes.
    Write(h, "qlt_enhanced", qlt + QByteArray("\x1a") + "00" + QByteArray(17, '0'));
    Write(h, "qlt_prompt_help", qlt + "\r\x08");
    Write(h, "qlt_salvo_relay_opto", qlt + "\x13" "0001" "\x12" "0001" "\x0f" "0001" "\x06" "012");
    // clang-format on
    // Logitek frames as the scripted console of the tests sends them.
    const QByteArray lgk = B({kTolvexComplete, 1});
    // Each Logitek seed begins with this login, so the frames behind it reach a console connection
    // that has already sent one.
    const QByteArray login = lgkLoginStart + QByteArray(16, 'A') + QByteArray(16, 'B');
    // Builds the four header bytes, a count, the command and its data. The count includes the
    // command: engine(lgkFader, {12, 200}) has two data bytes, so the count is 3, followed by the
    // command, 0C and C8.
    const auto engine = [](int command, std::initializer_list<int> data) {
        return QByteArray::fromHex("01030002") + B({static_cast<int>(data.size()) + 1, command}) + B(data);
    };
    Write(h, "logitek_login_poll", lgk + login + QByteArray::fromHex("0103000203F00106"));
    Write(h, "logitek_controls",
          lgk + login + engine(lgkInputAssign, {10, 0, 3}) + engine(lgkChannelOn, {11, 0}) +
              engine(lgkFader, {12, 200}) + engine(lgkTrim, {10, 6, 64}) + engine(lgkChannelState, {10, 1}) +
              engine(lgkChannelOff, {11, 0}));
    Write(h, "logitek_name", lgk + login + QByteArray::fromHex("010300020EF501000101") + QByteArray(8, 0x22));
    Write(h, "logitek_logout", lgk + login + lgkLogout);
    QList<QByteArray> dict = {"\r\n"};
    for (char c : {kQltCR, kQltTake, kQltHexCommand, kQltInquiry, kQltInputName, kQltOutputName, kQltExtended,
                   kQltSalvo, kQltRelay, kQltFeedback, kQltHelp, kQltOpto, kQltLink, kQltTransition, kQltEnhanced})
        dict << QByteArray(1, c);
    for (const char* s : {"T", "I", "X", "Y", "S", "R", "V", "O", "00", "10", "20", "21", "30", "50"}) dict << s;
    dict << B({0xBC}) << QByteArray::fromHex("01030002") << QByteArray::fromHex("BC030002");
    for (uint8_t c : {lgkStatusPoll, lgkReady, lgkInputAssign, lgkChannelOn, lgkChannelOff, lgkFader, lgkTrim,
                      lgkChannelState, lgkChannelName})
        dict << B({c});
    WriteDictionary(h, dict);
}

void FileSeeds() {
    // Files as the server writes them, read back from a scratch world.
    WorldSetup setup;
    setup.demoMode = true;
    // w holds the world only until this function returns; its destructor then resets the model.
    // Everything that reads the model or its saved files must therefore happen in here.
    auto w = FuzzWorld::Start(setup);
    const ConsoleRegistry consoles;
    const SettingsFileLayout layout(w->families().types(), consoles.settingsRows());
    SaveSettings(w->model, w->log(), layout);
    // The settings file's seeds are the INI codec's too, with the
    // demonstration set-up files below.
    const auto settingsSeed = [](const QString& name, const QByteArray& text) {
        Write("settings_file", name, text);
        Write("ini_file", name, text);
    };
    // Must follow SaveSettings, which writes the file read here.
    settingsSeed("saved", ReadBack(w->model.AppFolder + QString::fromLatin1(kSettingsFileName)));
    settingsSeed("two_sections", "[CONFIGURATION]\r\nSwitcher Type=Tolvex\r\nDemo Mode=Yes\r\n[OTHER]\r\nx=1\r\n");
    // Number edge cases: 1e309 is beyond the largest double (about 1.8e308), the port is a
    // negative value next to zero, and the last has a leading space and trailing letters.
    settingsSeed("numbers", "[CONFIGURATION]\r\nPoll Rate=1e309\r\nTCP Port=-0.0000000000000000001\r\nx= 12abc\r\n");
    settingsSeed("bom", "\xEF\xBB\xBF[CONFIGURATION]\r\nKey=Value\r\n");
    // Damaged and odd files: a NUL in a value (a power cut during an edit),
    // UTF-16 without its mark, a line a UTF-8 tool added to a Latin-1 file.
    settingsSeed("nul_value", QByteArray("[CONFIGURATION]\r\nTitle=Studio") + '\0' + " 3\r\nKVT Password=bdf\r\n");
    settingsSeed(
        "utf16_unmarked",
        QStringEncoder(QStringEncoder::Utf16LE).encode(QStringLiteral("[CONFIGURATION]\r\nTitle=Caf\u00E9\r\n")));
    // The same key twice: C3 A9 is the accented letter in UTF-8, while a lone E9 is that letter in
    // Latin-1 and is not valid UTF-8, so no single encoding reads both lines as meant.
    settingsSeed("mixed_lines", "[CONFIGURATION]\r\nTitle=Caf\xC3\xA9\r\nTitle=Caf\xE9\r\n");
    QFile examples(QStringLiteral(CVN_SOURCE_DIR "/examples/demo/tcpserve.ini"));
    // The example is optional: if it cannot be opened, its seed is left out and the run goes on.
    if (examples.open(QIODevice::ReadOnly)) settingsSeed("example", examples.readAll());
    const QList<QByteArray> iniWords = {"[",  "]", "=", "\r\n", ";", "[CONFIGURATION]", "Yes", "No", "\xEF\xBB\xBF",
                                        "e+", "."};
    WriteDictionary("settings_file", iniWords);
    WriteDictionary("ini_file", iniWords + QList<QByteArray>{"\"", "\n", " ", "\t", "-"});

    SaveQuorrelData(w->model, w->log());
    const QByteArray profile = ReadBack(w->model.AppFolder + QString::fromLatin1(kQuorrelFileName));
    Write("profile_file", "saved", B({kTolvexComplete}) + profile);
    Write("profile_file", "saved_mereth", B({kMerethComplete}) + profile);
    // Cuts the profile in the middle, as an interrupted write might; the situation byte is added
    // after the cut and always remains.
    Write("profile_file", "short", B({kTolvexComplete}) + profile.left(profile.size() / 2));

    // The leading byte is 0 before the configuration bytes and 1 before the set-up texts. The
    // ini_file copies of those texts carry no such byte.
    Write("demo_files", "config_saved", B({0}) + BuildDemoConfigBytes(w->model));
    const QByteArray setupFrames = "[SYSTEM]\r\nFrame Count=2\r\n[SLOT 2-21]\r\nType=Corbix\r\n";
    const QByteArray setupConsoles =
        "[SYSTEM]\r\nConsole Count=2\r\n[CONSOLE 1]\r\nSize=12\r\n"
        "[CONSOLE 2]\r\nPort=2\r\nConsole#=9\r\n[Module 1-69]\r\nID=99\r\n";
    Write("demo_files", "setup_frames", B({1}) + setupFrames);
    Write("demo_files", "setup_consoles", B({1}) + setupConsoles);
    Write("ini_file", "setup_frames", setupFrames);
    Write("ini_file", "setup_consoles", setupConsoles);
    WriteDictionary("demo_files", {"[SYSTEM]", "[CONSOLE ", "[SLOT ", "[Module ", "Frame Count=", "Console Count=",
                                   "Size=", "Port=", "Console#=", "Type=", "ID=", "\r\n"});

    Write("take_requests", "byte_form", B({kTolvexComplete, 1, 2}));
    // 0x80 is WorldSetup's flag bit, left to each harness. With it this seed has four bytes after
    // the situation where the byte form has two, and "short" below stops after one.
    Write("take_requests", "word_form", B({kTolvexComplete | 0x80, 3, 0, 4, 0}));
    Write("take_requests", "turn_off_mereth", B({kMerethComplete, 32, 0}));
    Write("take_requests", "short", B({kTolvexComplete | 0x80, 1}));

    const QByteArray saved =
        FrameBuilder(0xD7).u7(0).u7(kShowSaveData).u7(0).u14(1).u14(2).raw(QByteArray(20, 0x21)).finish();
    Write("show_files", "saved", B({kTolvexClients, 2}) + saved);
    Write("show_files", "saved_mereth", B({kMerethClients, 2}) + saved);
    // Replaces the last two bytes of the good frame with 0 and 0xFF. The closing 0xFF stays in
    // place, so the frame still looks finished and only the byte before it can be wrong.
    Write("show_files", "bad_checksum", B({kTolvexClients, 2}) + saved.left(saved.size() - 2) + B({0, 0xFF}));
    WriteDictionary("show_files", {B({0xFF}), B({0xD7}), B({kShowSaveData}), B({kShowRestoreRequest})});
}

}  // namespace

// InitFuzzProcess comes first, so the application object exists before the seed functions start a
// world. The status is 2 for a wrong argument count, and 1 when a writer gives up. A relative
// folder is taken from the current directory.
int main(int argc, char** argv) {
    InitFuzzProcess(&argc, &argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <fuzz folder>\n");
        return 2;
    }
    g_root = QString::fromLocal8Bit(argv[1]);
    SwitcherSeeds();
    ClientSeeds();
    ConsoleSeeds();
    FileSeeds();
    return 0;
}
