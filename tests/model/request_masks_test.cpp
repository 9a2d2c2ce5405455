/*
 * Checks the bookkeeping of information requests, in which codes map to bits of five words and the
 * words record what is still to be answered. The tests go from the numbering and its captions to
 * the words themselves, then to what marking a sent request adds, the advanced request list built
 * from the words, and the countdown that re-sends or gives up. The outstanding words are the
 * shared state: sending fills them, the countdown reads them, and the state picture counts as
 * complete once the first two are empty. Version checks decide which codes are listed and whether
 * word 5 is kept.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "base/runtime_error.h"
#include "base/waits.h"
#include "model/family/request_rules.h"
#include "support/error_lines.h"
#include "support/protocol_fixture.h"
#include "support/test_support.h"
#include "model/demo_system.h"
#include "model/request_masks.h"
#include "model/state_picture.h"

namespace {

// A word built bit by bit from (code - first code of the word), written out
// here independently of the code under test.
quint32 Bits(std::initializer_list<int> bits) {
    // For example, {0, 12} gives 0x1 | 0x1000 = 0x1001. Bit numbers must stay below 32, or the
    // shift is undefined.
    quint32 w = 0;
    for (int b : bits) w |= quint32{1} << b;
    return w;
}

// Keeps the list's order, since the tests compare order as well as content.
std::vector<int> ListedCodes(const Model& model) {
    std::vector<int> codes;
    for (const AdvancedRequestEntry& e : model.requests.AdvancedRequestList) codes.push_back(e.RequestCode);
    return codes;
}

// Both ends are included, so Range(101, 106) holds six codes, and a first above last gives an
// empty vector.
std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int c = first; c <= last; ++c) v.push_back(c);
    return v;
}

// The first vector is taken by value, so the caller's lists can be joined again in another row.
// Order is kept and duplicates are not removed.
std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A Tolvex switcher that has answered: the re-send countdown runs.
struct AnsweredTolvex : ProtocolFixture {
    explicit AnsweredTolvex(int type = swTolvex, const char* version = "02.03.0001") : ProtocolFixture(type) {
        // Types other than Mereth are set up with the Tolvex tables. The table set-up comes before
        // the version is written, because frame 0 must exist by then.
        if (type == swMereth)
            SetupMerethState(model);
        else
            InitTolvexTables(model);
        model.state.FrameTable[0].VersionText = QString::fromLatin1(version);
        model.AwaitingSwitcherData = false;
        // Clears whatever the set-up left in the words, so a test starts with nothing outstanding
        // except what it sets itself.
        SetWords(0, 0, 0, 0, 0);
    }
    // Binds the family of the SwitcherType setting.
    void bindFamily() { families.Bind(io, model.settings.SwitcherType); }
    void SetWords(quint32 w1, quint32 w2, quint32 w3, quint32 w4, quint32 w5) {
        model.requests.InfoRequestMask = RequestWords(w1, w2, w3, w4, w5);
    }
};

}  // namespace

// ---- Numbering -------------------------------------------------------------

TEST(RequestCodes, MapToTheirWordAndBitAndBack) {
    // Each word holds 28 codes, in bits 0 to 27. Words 1 to 4 run on from code 0 to code 111, and
    // word 5 starts again at 196. Code 33 is thus 33 - 28 = bit 5 of word 2, and code 210 is 210 -
    // 196 = bit 14 of word 5.
    const struct {
        int code, word, bit;
    } cases[] = {
        {reqAll, 1, 0},
        {reqVersion, 1, 2},
        {reqCrosspointMap, 1, 7},
        {reqSalvos, 1, 14},
        {reqLVDSMap, 1, 19},
        {reqLocationAlphas, 1, 27},
        {reqConsoleAlphas, 2, 0},
        {reqCData, 2, 5},
        {reqDeviceIDInfo, 2, 8},
        {reqMixMinusInfo, 2, 11},
        {reqRemoteCrosspointMap, 2, 14},
        {reqSampleRateConversion, 2, 15},
        {44, 2, 16},
        {reqTemplateAlphas, 2, 17},
        {reqMACAddressPort, 2, 27},
        {reqIPConnectStatusSlot, 3, 0},
        {reqPanelRelayDisplayLists, 3, 7},
        {83, 3, 27},
        {84, 4, 0},
        {reqSilenceDetectConfig, 4, 6},
        {reqSilenceDetectStatus, 4, 7},
        {reqPluginBundles, 4, 16},
        {reqDSPEffectLocation, 4, 22},
        {111, 4, 27},
        {196, 5, 0},
        {reqLocalZORConfig, 5, 4},
        {reqRemoteOutputAssoc, 5, 6},
        {reqRemoteZORDefine, 5, 9},
        {reqSystemAlphas, 5, 14},
        {223, 5, 27},
    };
    for (const auto& c : cases) {
        const RequestCodeBit b = RequestBitOf(c.code);
        EXPECT_EQ(b.word, c.word) << c.code;
        EXPECT_EQ(b.bit, c.bit) << c.code;
        EXPECT_EQ(b.mask(), quint32{1} << c.bit) << c.code;
        EXPECT_EQ(RequestCodeOf(c.word, c.bit), c.code) << c.word << "." << c.bit;
    }
}

TEST(RequestCodes, CodesOutsideTheWordsHaveNoBit) {
    // The values sit at the edges: 112 and 195 bound the gap between words 4 and 5, and 224 is the
    // first code past word 5. A code without a bit has mask 0, so or-ing it into a word changes
    // nothing.
    for (int code : {-1, 112, 150, 195, 224, 1000}) {
        EXPECT_FALSE(RequestBitOf(code).valid()) << code;
        EXPECT_EQ(RequestBitOf(code).mask(), 0u) << code;
    }
    // Covers word numbers either side of 1 to 5 and bit numbers either side of 0 to 27. Bits 28
    // and up exist in the 32-bit word but stand for no code.
    const struct { int word, bit; } bad[] = {{0, 0}, {6, 0}, {-1, 3}, {1, 28}, {5, 28}, {2, -1}};
    for (const auto& b : bad) EXPECT_EQ(RequestCodeOf(b.word, b.bit), -1) << b.word << "." << b.bit;
    // Every code with a bit comes back from its word and bit.
    for (int code = -5; code < 300; ++code) {
        // The loop starts below zero and ends past 223, so it crosses both outer edges and the
        // gap. Codes without a bit are passed over here, as the lists above deal with them.
        const RequestCodeBit b = RequestBitOf(code);
        if (b.valid()) {
            EXPECT_EQ(RequestCodeOf(b.word, b.bit), code);
        }
    }
}

TEST(RequestCodes, TableHoldsTheSeventyCaptionsInWindowOrder) {
    std::vector<int> captioned;
    // Entries without a caption are skipped, as a code may be in the table for its log text alone;
    // code 58 is one.
    for (const RequestCodeInfo& info : RequestCodeTable())
        if (info.caption) captioned.push_back(info.code);
    // The groups add up to 44 + 13 + 2 + 7 + 4 = 70. Code 44 is left out between the first two
    // ranges, although it has a bit.
    const std::vector<int> expected =
        Join(Join(Join(Range(0, 43), Range(45, 57)), {90, 91}), Join(Range(100, 106), {200, 202, 205, 210}));
    EXPECT_EQ(captioned, expected);
    EXPECT_EQ(captioned.size(), 70u);
}

TEST(RequestCodes, CaptionsAndClientLogTextsAreExact) {
    // Caption and log text are independent: code 1 has only a caption, code 63 only a log text,
    // and code 44 neither. A text that is absent comes back as an empty string. The comparison is
    // character for character, so any change of wording or spelling in the table fails here.
    const struct {
        int code;
        const char* caption;
        const char* logText;
    } cases[] = {
        {0, "All", "System Info Request"},
        {1, "Password", ""},
        {11, "Ouput Links", "Destination Links Request"},
        {23, "Opto/Relay Configuration", "Opto and Relay Config Request"},
        {33, "CDATA", "CData Request"},
        {38, "Console Snapshot Alphas", "Snapshot Alphas Request"},
        {42, "Remote Crosspoint Map", ""},
        {44, "", ""},
        {51, "IP Addr Config(Port)", ""},
        {56, "IP Connect Status(Slot)", "IP COnnections Status Request"},
        {58, "", "User Group Data Request"},
        {63, "", "Panel Relay Display Lists Request"},
        {64, "", ""},
        {100, "Plugin Bundles", ""},
        {104, "Bundle Info", "FX Bundle Compliment Request"},
        {202, "Remote Output Assoc", "Remote Output Assoc. Request"},
        {210, "System Alphas", "System Alpha Request"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RequestCaption(c.code), QString::fromLatin1(c.caption)) << c.code;
        EXPECT_EQ(RequestLogText(c.code), QString::fromLatin1(c.logText)) << c.code;
    }
    // Having a bit does not mean having a table entry: code 44 maps to word 2, bit 16, but the
    // lookup returns null, so callers must check the pointer.
    EXPECT_EQ(FindRequestCode(44), nullptr);
    ASSERT_NE(FindRequestCode(reqSystemAlphas), nullptr);
}

// ---- Words ---------------------------------------------------------------------

TEST(RequestWords, FamilySetUpsLoadTheirInitialAndAllWords) {
    RequestMasks m;
    // Filled beforehand to show that loading overwrites this word with 0 and does not leave or
    // merge what was there.
    m.OutputsGrownRequestMask.word(2) = 0xFFFF;
    LoadTolvexRequestWords(m);
    // The bits can be read back as codes. Word 4, 0x007E00C0, has bits 6, 7 and 17 to 22, which
    // are codes 90, 91 and 101 to 106. Word 5, 0x4250, has bits 4, 6, 9 and 14, which are codes
    // 200, 202, 205 and 210.
    const quint32 tolvex[5] = {0x0FFFFFFC, 0x055E9F9F, 0, 0x007E00C0, 0x00004250};
    for (int w = 1; w <= 5; ++w) {
        EXPECT_EQ(m.InfoRequestMask.word(w), tolvex[w - 1]) << "word " << w;
        EXPECT_EQ(m.AllRequestMask.word(w), tolvex[w - 1]) << "word " << w;
    }
    EXPECT_EQ(m.InputsGrownRequestMask.word(1), 0x019A1480u);   // codes 7 10 12 17 19 20 23 24
    EXPECT_EQ(m.InputsGrownRequestMask.word(2), 0x00080804u);   // codes 30 39 47
    EXPECT_EQ(m.OutputsGrownRequestMask.word(1), 0x00100818u);  // codes 3 4 11 20
    EXPECT_EQ(m.OutputsGrownRequestMask.word(2), 0u);

    // Loaded over the Tolvex words on purpose. The Mereth set-up leaves word 5 untouched, so
    // 0x4250 is still there, while the other four words are replaced. Word 1 differs by bit 14, so
    // code 14 is not asked for.
    LoadMerethRequestWords(m);
    const quint32 mereth[5] = {0x0FFFBFFC, 0x001E9F9F, 0, 0x003E0000, 0x00004250};  // word 5 as it was
    for (int w = 1; w <= 5; ++w) {
        EXPECT_EQ(m.InfoRequestMask.word(w), mereth[w - 1]) << "word " << w;
        EXPECT_EQ(m.AllRequestMask.word(w), mereth[w - 1]) << "word " << w;
    }
    EXPECT_EQ(m.InputsGrownRequestMask.word(1), 0x019A1480u);
}

// The words are numbered from 1, and a wrong number throws instead of reaching a neighbouring
// word. The masks of a client follow the same rule as those of the model.
TEST(RequestWords, WordNumbersOutsideOneToFiveAreSubscriptErrors) {
    RequestMasks m;
    ClientInfo c;
    for (int w : {0, 6, -1}) {
        EXPECT_THROW(m.InfoRequestMask.word(w), RuntimeError) << w;
        EXPECT_THROW(m.AllRequestMask.word(w), RuntimeError) << w;
        EXPECT_THROW(c.PendingMask.word(w), RuntimeError) << w;
    }
    c.PendingMask.word(3) = 0x12;
    c.PendingMask.word(5) = 0x34;
    EXPECT_EQ(c.PendingMask.word(3), 0x12u);
    EXPECT_EQ(c.PendingMask.word(5), 0x34u);
}

TEST(RequestWords, CodesSetAndClearOnlyTheirOwnBit) {
    // Takes in the first and last code of word 1, the first of word 2, and codes from words 3, 4
    // and 5, so a slip at a word boundary would set a bit in the wrong place.
    for (int code : {0, 27, 28, 63, 91, 106, 210}) {
        const RequestCodeBit b = RequestBitOf(code);
        RequestMasks m;
        ClientInfo c;
        MarkRequestOutstanding(m, code);
        SetClientPending(c, code);
        // All five words are compared, not just the one expected to change, so a stray bit in
        // another word is caught.
        for (int w = 1; w <= 5; ++w) {
            const quint32 expected = w == b.word ? b.mask() : 0;
            EXPECT_EQ(m.InfoRequestMask.word(w), expected) << code << " word " << w;
            EXPECT_EQ(c.PendingMask.word(w), expected) << code << " word " << w;
        }
        EXPECT_TRUE(IsRequestOutstanding(m, code));
        EXPECT_TRUE(IsClientPending(c, code));
        EXPECT_TRUE(HasPendingRequests(c));
        ClearRequest(m, code);
        ClearClientPending(c, code);
        EXPECT_FALSE(IsRequestOutstanding(m, code));
        EXPECT_FALSE(IsClientPending(c, code));
        EXPECT_TRUE(NothingOutstanding(m));
        EXPECT_FALSE(HasPendingRequests(c));
    }
    RequestMasks m;
    ClientInfo c;
    // Codes without a bit are ignored silently: marking them throws nothing, sets nothing, and
    // asking about them answers false.
    for (int code : {-1, 112, 224}) {
        MarkRequestOutstanding(m, code);
        SetClientPending(c, code);
        EXPECT_FALSE(IsRequestOutstanding(m, code));
    }
    EXPECT_TRUE(NothingOutstanding(m));
    EXPECT_FALSE(HasPendingRequests(c));
}

TEST(RequestWords, ReleasedSlotAsksForNothing) {
    ClientInfo c;
    // Each word gets a different non-zero value, so a clear that skipped one would leave the slot
    // with something pending.
    c.PendingMask = RequestWords(1, 2, 3, 4, 5);
    ClearPendingMasks(c);
    EXPECT_FALSE(HasPendingRequests(c));
}

// Both flags are needed: slot 2 is in use but not restoring, and slot 3 is restoring but free.
// Slot 4 already waits for bit 0 and ends with bits 0 and 12, so the new bit is added to what is
// pending.
TEST(RequestWords, RestoringClientsInUseGetTheBitOthersDoNot) {
    TestContext t;
    t.ctx.model.ClientTable.resize(5);
    t.ctx.model.ClientTable[1].InUse = true;
    t.ctx.model.ClientTable[1].RestoreMode = true;
    t.ctx.model.ClientTable[2].InUse = true;
    t.ctx.model.ClientTable[3].RestoreMode = true;  // a free slot
    t.ctx.model.ClientTable[4].InUse = true;
    t.ctx.model.ClientTable[4].RestoreMode = true;
    t.ctx.model.ClientTable[4].PendingMask.word(2) = 0x1;
    MarkPendingForRestoringClients(t.ctx.model, reqGroupItems);
    EXPECT_EQ(t.ctx.model.ClientTable[1].PendingMask.word(2), Bits({12}));
    EXPECT_EQ(t.ctx.model.ClientTable[2].PendingMask.word(2), 0u);
    EXPECT_EQ(t.ctx.model.ClientTable[3].PendingMask.word(2), 0u);
    EXPECT_EQ(t.ctx.model.ClientTable[4].PendingMask.word(2), Bits({0, 12}));
    EXPECT_EQ(t.ctx.model.ClientTable[0].PendingMask.word(2), 0u);  // the listening slot
}

// ---- Marking what was sent --------------------------------------------------------

TEST(NoteInfoRequestSent, RequestForEverythingLoadsTheAllWordsAndListsWordsFourAndFive) {
    // Versions on both sides of the word 5 listing threshold. 02.03.0000 already gets the word 5
    // codes here, because the list compares against 02.02.9999, while ApplyWord5VersionGate still
    // empties word 5 for that same version.
    const struct {
        const char* version;
        std::vector<int> listed;
    } cases[] = {
        {"02.01.0005", Join({90, 91}, Range(101, 106))},
        {"02.03.0001", Join(Join({90, 91}, Range(101, 106)), {200, 202, 205, 210})},
        {"02.03.0000", Join(Join({90, 91}, Range(101, 106)), {200, 202, 205, 210})},
    };
    for (const auto& c : cases) {
        AnsweredTolvex t(swTolvex, c.version);
        // Leftovers from earlier requests. The All words replace them and are not merged in, so
        // the 0x5 in word 3 becomes 0, and the countdown goes from 3 back to 60.
        t.SetWords(0x3, Bits({14}), 0x5, 0, 0);
        t.model.requests.RequestCountdown = 3;
        NoteInfoRequestSent(t.model, t.io.log, t.io.family().requestRules().ListsVersionGatedCodes(),
                            RequestWords(1, 0, 0, 0, 0));
        const RequestMasks& m = t.model.requests;
        EXPECT_EQ(m.InfoRequestMask.word(1), kTolvexRequestWord1) << c.version;
        EXPECT_EQ(m.InfoRequestMask.word(2), kTolvexRequestWord2) << c.version;
        EXPECT_EQ(m.InfoRequestMask.word(3), 0u) << c.version;
        // The outstanding words are loaded in full whatever the version. With 02.01.0005 the codes
        // of word 5 are marked here although the list leaves them out.
        EXPECT_EQ(m.InfoRequestMask.word(4), kTolvexRequestWord4) << c.version;
        EXPECT_EQ(m.InfoRequestMask.word(5), kTolvexRequestWord5) << c.version;
        EXPECT_EQ(m.RequestCountdown, 60) << c.version;
        EXPECT_EQ(ListedCodes(t.model), c.listed) << c.version;
        for (const AdvancedRequestEntry& e : m.AdvancedRequestList) {
            EXPECT_EQ(e.Parameter1, 0x3FFF);
            EXPECT_EQ(e.Parameter2, 0x3FFF);
        }
    }
}

TEST(NoteInfoRequestSent, OtherRequestsAddTheirCodesAndNeverKeepCodeFortyTwo) {
    const quint32 code42 = Bits({14});
    // Word 1 starts with bit 0 set in each row, so the expected values show old and new bits
    // merged: asking for bit 12 gives {0, 12}. Code 42 is removed whether it was just asked for or
    // was outstanding before.
    const struct {
        const char* what;
        quint32 before2;
        quint32 word1, word2, word3;
        quint32 after1, after2, after3;
    } cases[] = {
        {"inhibits alone", 0, Bits({12}), 0, 0, Bits({0, 12}), 0, 0},
        {"code 42 asked", 0, 0, code42 | Bits({11}), 0, Bits({0}), Bits({11}), 0},
        {"code 42 already outstanding", code42, 0, 0, Bits({2}), Bits({0}), 0, Bits({2})},
        {"code 0 among others is no request for everything", 0, Bits({0, 14}), 0, 0, Bits({0, 14}), 0, 0},
    };
    for (const auto& c : cases) {
        AnsweredTolvex t;
        t.SetWords(Bits({0}), c.before2, 0, 0, 0);
        t.model.requests.RequestCountdown = 7;
        NoteInfoRequestSent(t.model, t.io.log, t.io.family().requestRules().ListsVersionGatedCodes(),
                            RequestWords(c.word1, c.word2, c.word3, 0, 0));
        EXPECT_EQ(t.model.requests.InfoRequestMask.word(1), c.after1) << c.what;
        EXPECT_EQ(t.model.requests.InfoRequestMask.word(2), c.after2) << c.what;
        EXPECT_EQ(t.model.requests.InfoRequestMask.word(3), c.after3) << c.what;
        // Unlike a request for everything, these leave the countdown where it was, so frequent
        // small requests do not put off the re-send.
        EXPECT_EQ(t.model.requests.RequestCountdown, 7) << c.what;
    }
    // Not even a request for everything keeps it, should the All words hold it.
    AnsweredTolvex t;
    // The loaded All words do not contain code 42, so the bit is added by hand to show that it is
    // removed after the words are loaded.
    t.model.requests.AllRequestMask.word(2) |= code42;
    NoteInfoRequestSent(t.model, t.io.log, t.io.family().requestRules().ListsVersionGatedCodes(),
                        RequestWords(1, 0, 0, 0, 0));
    EXPECT_EQ(t.model.requests.InfoRequestMask.word(2) & code42, 0u);
}

TEST(MarkAdvancedRequestOutstanding, MarksCodesUpToTwoHundredThirteen) {
    // The upper limit is narrower than the numbering: 214 to 223 have bits in word 5, but this
    // function refuses them and returns false. Code 213 is the last one accepted, at 213 - 196 =
    // bit 17.
    const struct {
        int code;
        int word;  // 0: nothing marked
    } cases[] = {{0, 1},   {27, 1},  {28, 2},  {55, 2},  {56, 3},  {83, 3},  {84, 4},  {111, 4}, {112, 0},
                 {150, 0}, {195, 0}, {196, 5}, {210, 5}, {213, 5}, {214, 0}, {223, 0}, {-1, 0}};
    for (const auto& c : cases) {
        RequestMasks m;
        EXPECT_EQ(MarkAdvancedRequestOutstanding(m, c.code), c.word != 0) << c.code;
        for (int w = 1; w <= 5; ++w) {
            const quint32 expected = w == c.word ? RequestBitOf(c.code).mask() : 0;
            EXPECT_EQ(m.InfoRequestMask.word(w), expected) << c.code << " word " << w;
        }
    }
}

// ---- The advanced request list ---------------------------------------------------------

TEST(BuildRequestList, ListsSetBitsWithTheirVersionGates) {
    // The codes are grouped by the gate they pass. 101 to 106 need no version, 90 and 91 need one
    // newer than 01.00.9999, and the word 5 codes need one newer than 02.02.9999. A version equal
    // to its threshold does not pass.
    const std::vector<int> plainWord4 = Range(101, 106);
    const std::vector<int> silence = {90, 91};
    const std::vector<int> word5 = {200, 202, 205, 210};
    const struct {
        const char* what;
        int type;
        const char* version;
        quint32 mask4, mask5;
        std::vector<int> listed;
    } cases[] = {
        {"old Tolvex", swTolvex, "02.01.0005", kTolvexRequestWord4, kTolvexRequestWord5, Join(silence, plainWord4)},
        {"newest Tolvex", swTolvex, "02.03.0001", kTolvexRequestWord4, kTolvexRequestWord5,
         Join(Join(silence, plainWord4), word5)},
        {"Tolvex at the word 5 threshold", swTolvex, "02.02.9999", kTolvexRequestWord4, kTolvexRequestWord5,
         Join(silence, plainWord4)},
        {"Tolvex at the silence threshold", swTolvex, "01.00.9999", kTolvexRequestWord4, 0, plainWord4},
        {"Tolvex just past it", swTolvex, "01.01.0000", kTolvexRequestWord4, 0, Join(silence, plainWord4)},
        {"version not yet known", swTolvex, "", kTolvexRequestWord4, kTolvexRequestWord5, plainWord4},
        {"Mereth never lists gated codes", swMereth, "02.03.0001", kTolvexRequestWord4, kTolvexRequestWord5,
         plainWord4},
        {"bit 0 is never listed", swTolvex, "02.03.0001", 1, 1, {}},
    };
    for (const auto& c : cases) {
        AnsweredTolvex t(c.type, c.version);
        // Twenty old entries make the list longer than any expected result, so entries that were
        // not cleared would show up as extra codes.
        t.model.requests.AdvancedRequestList.assign(20, AdvancedRequestEntry{});  // an earlier, longer list
        const int n = BuildRequestList(t.model, t.io.log, t.io.family().requestRules().ListsVersionGatedCodes(),
                                       RequestWords(0, 0, 0, c.mask4, c.mask5));
        EXPECT_EQ(n, static_cast<int>(c.listed.size())) << c.what;
        EXPECT_EQ(ListedCodes(t.model), c.listed) << c.what;
        for (const AdvancedRequestEntry& e : t.model.requests.AdvancedRequestList) {
            EXPECT_EQ(e.Parameter1, 0x3FFF) << c.what;
            EXPECT_EQ(e.Parameter2, 0x3FFF) << c.what;
        }
        // An unknown, empty version simply fails the gates and writes no error line; one that has
        // text but cannot be read does write one.
        EXPECT_TRUE(ErrorLines(t.log).isEmpty()) << c.what;
    }
}

TEST(BuildRequestList, WordsOneToThreeAreListedWithoutGatesInWordOrder) {
    AnsweredTolvex t(swTolvex, "");
    // Seven bits are set but six codes come out. Bit 0 of word 3, code 56, is skipped as bit 0 is
    // in the other words, while bit 1 gives 57 and bit 16 of word 4 gives 84 + 16 = 100.
    const int n = BuildRequestList(t.model, t.io.log, t.io.family().requestRules().ListsVersionGatedCodes(),
                                   RequestWords(Bits({1, 2, 27}), Bits({14}), Bits({0, 1}), Bits({16}), 0));
    EXPECT_EQ(n, 6);
    EXPECT_EQ(ListedCodes(t.model), (std::vector<int>{1, 2, 27, 42, 57, 100}));
}

TEST(BuildRequestList, UnreadableVersionGatesCodesOutWithADataErrorLine) {
    // A version without a dot cannot be compared. It counts as not newer, so the gated codes are
    // left out and the six plain ones are still listed.
    AnsweredTolvex t(swTolvex, "2");
    const int n = BuildRequestList(t.model, t.io.log, t.io.family().requestRules().ListsVersionGatedCodes(),
                                   RequestWords(0, 0, 0, kTolvexRequestWord4, kTolvexRequestWord5));
    EXPECT_EQ(n, 6);
    EXPECT_EQ(ListedCodes(t.model), Range(101, 106));
    EXPECT_TRUE(HasErrorLine(t.log, "Data Error", "Error checking Switcher Version: Error # "))
        << ErrorLog(t.log).toStdString();
}

// ---- Countdown, give-ups, gates -----------------------------------------------------------

TEST(RunRequestCountdown, CountsDownAndReSendsOnlyWhenItRunsOut) {
    AnsweredTolvex t;
    // Just the kinds a Tolvex switcher may leave unanswered, so the third run can drop them all.
    // From 3 the countdown goes to 2, then 1, and running out reloads it to 60.
    const quint32 neverAnswered = Bits({19, 26, 27});
    t.SetWords(neverAnswered, 0, 0, 0, 0);
    t.model.requests.RequestCountdown = 3;
    RunRequestCountdown(t.model, t.io);
    RunRequestCountdown(t.model, t.io);
    EXPECT_EQ(t.model.requests.RequestCountdown, 1);
    EXPECT_EQ(t.model.requests.InfoRequestMask.word(1), neverAnswered);  // no give-up before the re-send
    RunRequestCountdown(t.model, t.io);
    EXPECT_EQ(t.model.requests.RequestCountdown, 60);
    EXPECT_EQ(t.model.requests.InfoRequestMask.word(1), 0u);
}

TEST(RunRequestCountdown, DoesNothingBeforeTheFirstAnswerInDemoModeOrDuringAnUpgrade) {
    const struct {
        const char* what;
        bool awaiting, demo, upgrade;
    } cases[] = {
        {"awaiting the switcher", true, false, false},
        {"demonstration mode", false, true, false},
        {"module upgrade", false, false, true},
    };
    for (const auto& c : cases) {
        AnsweredTolvex t;
        t.model.AwaitingSwitcherData = c.awaiting;
        t.model.settings.DemoMode = c.demo;
        t.model.ModuleUpgradeActive = c.upgrade;
        t.SetWords(Bits({19}), 0, 0, Bits({17}), 0);
        // One run away from the re-send, so a missing guard would show at once: the countdown
        // would jump to 60, bit 19 would be dropped and the list would be filled from word 4.
        t.model.requests.RequestCountdown = 1;
        RunRequestCountdown(t.model, t.io);
        EXPECT_EQ(t.model.requests.RequestCountdown, 1) << c.what;
        EXPECT_EQ(t.model.requests.InfoRequestMask.word(1), Bits({19})) << c.what;
        EXPECT_TRUE(t.model.requests.AdvancedRequestList.empty()) << c.what;
    }
}

TEST(RunRequestCountdown, GivesUpOnlyWhatTheFamilysSwitcherMayLeaveUnanswered) {
    // Giving up is all or nothing. Tolvex drops bits 19, 26 and 27 of word 1, or 8 to 11 of word
    // 2, but an additional bit such as 8 in word 1 keeps bit 19 too. Brenfo drops bits 16 and 17
    // only when both are outstanding and nothing else is.
    const quint32 relayOpto = Bits({16, 17});
    const struct {
        const char* what;
        int type;
        quint32 mask1, mask2, mask3;
        quint32 after1, after2;
    } cases[] = {
        {"Tolvex LVDS, transitions, locations", swTolvex, Bits({19, 26, 27}), 0, 0, 0, 0},
        {"Tolvex LVDS alone", swTolvex, Bits({19}), 0, 0, 0, 0},
        {"Tolvex with a source alpha table too", swTolvex, Bits({8, 19}), 0, 0, Bits({8, 19}), 0},
        {"Tolvex device IDs to mix-minus", swTolvex, 0, Bits({8, 9, 10, 11}), 0, 0, 0},
        {"Tolvex word 2 with console alphas", swTolvex, 0, Bits({0, 8}), 0, 0, Bits({0, 8})},
        {"Tolvex both words at once", swTolvex, Bits({27}), Bits({9}), 0, 0, 0},
        {"Tolvex word 3 only", swTolvex, 0, 0, Bits({1}), 0, 0},
        {"Mereth gives up nothing", swMereth, Bits({19, 27}), Bits({8}), 0, Bits({19, 27}), Bits({8})},
        {"Brenfo relay and opto states", swBrenfo, relayOpto, 0, 0, 0, 0},
        {"Brenfo relay states alone", swBrenfo, Bits({16}), 0, 0, Bits({16}), 0},
        {"Brenfo states and more", swBrenfo, relayOpto | Bits({2}), 0, 0, relayOpto | Bits({2}), 0},
        {"Brenfo word 2", swBrenfo, 0, Bits({8}), 0, 0, Bits({8})},
        // A Saldin switcher is asked for everything again, whatever is missing.
        {"Saldin gives up nothing", swSaldin, relayOpto, 0, 0, 0x7FC0, 0},
    };
    for (const auto& c : cases) {
        AnsweredTolvex t;
        t.model.settings.SwitcherType = static_cast<qint16>(c.type);
        // The fixture was built as a Tolvex one, so the family has to be bound again, and only
        // after the setting holds the new type, because bindFamily reads it from there.
        t.bindFamily();
        t.SetWords(c.mask1, c.mask2, c.mask3, 0, 0);
        t.model.requests.RequestCountdown = 1;
        RunRequestCountdown(t.model, t.io);
        // For Saldin the word is not kept but replaced by the request for everything: 0x7FC0 is
        // bits 6 to 14, and the relay and opto bits are gone from it.
        EXPECT_EQ(t.model.requests.InfoRequestMask.word(1), c.after1) << c.what;
        EXPECT_EQ(t.model.requests.InfoRequestMask.word(2), c.after2) << c.what;
        EXPECT_EQ(t.model.requests.InfoRequestMask.word(3), c.mask3) << c.what;
    }
}

TEST(RunRequestCountdown, WordsFourAndFiveGoOutAsAdvancedRequests) {
    // Each word builds the list anew, so after a run just the last one sent can be seen. With both
    // words set, word 5 goes last and leaves 196 + 6 = 202, and code 101 from word 4 is no longer
    // in the list.
    const struct {
        const char* what;
        const char* version;
        quint32 mask4, mask5;
        std::vector<int> lastList;
    } cases[] = {
        {"word 4", "02.03.0001", Bits({6, 17}), 0, {90, 101}},
        {"word 5", "02.03.0001", 0, Bits({4, 14}), {200, 210}},
        {"both: word 5 goes last", "02.03.0001", Bits({17}), Bits({6}), {202}},
        {"gated word 4 still goes out, empty", "01.00.0000", Bits({6, 7}), 0, {}},
    };
    for (const auto& c : cases) {
        AnsweredTolvex t(swTolvex, c.version);
        t.SetWords(0, 0, 0, c.mask4, c.mask5);
        t.model.requests.RequestCountdown = 1;
        // A placeholder entry, so that the empty list in the gated case proves the list was
        // rebuilt and not merely left alone.
        t.model.requests.AdvancedRequestList.assign(1, AdvancedRequestEntry{});
        RunRequestCountdown(t.model, t.io);
        EXPECT_EQ(ListedCodes(t.model), c.lastList) << c.what;
        // Sending does not clear the words: the codes stay outstanding until something else
        // removes them.
        EXPECT_EQ(t.model.requests.InfoRequestMask.word(4), c.mask4) << c.what;
        EXPECT_EQ(t.model.requests.InfoRequestMask.word(5), c.mask5) << c.what;
    }
}

// A Tolvex switcher that never answers the LVDS map, the transition controls
// and the location alphas: they are asked once more when the countdown runs
// out and then dropped, and the state picture is complete from that phase on.
TEST(RunRequestCountdown, UnansweredKindsAreDroppedAfterOneFullCountdown) {
    AnsweredTolvex t;
    t.SetWords(Bits({19, 26, 27}), 0, 0, 0, 0);
    ReloadRequestCountdown(t.model);
    ASSERT_EQ(t.model.requests.RequestCountdown, 60);
    // Fifty-nine runs take the countdown from 60 to 1, and the picture must stay incomplete all
    // that time. The sixtieth run, after the loop, re-sends and gives up.
    for (int phase = 1; phase < 60; ++phase) {
        RunRequestCountdown(t.model, t.io);
        ASSERT_FALSE(StatePictureComplete(t.model)) << "phase " << phase;
    }
    RunRequestCountdown(t.model, t.io);
    EXPECT_TRUE(StatePictureComplete(t.model));
    EXPECT_EQ(t.model.requests.RequestCountdown, 60);
}

TEST(ApplyWord5VersionGate, EmptiesWordFiveForSwitchersUpToTwoThreeZero) {
    // The version must be newer than 02.03.0000, so that version itself loses word 5. Leading
    // zeros are not needed, as 2.3.1 shows. An empty version empties the word quietly, while "3",
    // which has no dot, empties it and writes an error line.
    const struct {
        const char* version;
        bool kept;
        bool errorLine;
    } cases[] = {
        {"02.03.0001", true, false},  {"03.00.0000", true, false}, {"02.03.0000", false, false},
        {"02.02.9999", false, false}, {"", false, false},          {"2.3.1", true, false},
        {"3", false, true},
    };
    for (const auto& c : cases) {
        AnsweredTolvex t(swTolvex, c.version);
        t.model.requests.InfoRequestMask.word(5) = kTolvexRequestWord5;
        ApplyWord5VersionGate(t.model, t.io.log);
        EXPECT_EQ(t.model.requests.InfoRequestMask.word(5), c.kept ? kTolvexRequestWord5 : 0u) << c.version;
        EXPECT_EQ(HasErrorLine(t.log, {}, "Error checking Switcher Version"), c.errorLine) << c.version;
    }
    // An empty word 5 asks nothing of the version.
    AnsweredTolvex t(swTolvex, "3");
    // Even the unreadable version writes no line here, because with nothing in word 5 there is no
    // reason to look at it.
    ApplyWord5VersionGate(t.model, t.io.log);
    EXPECT_TRUE(ErrorLines(t.log).isEmpty());
}

TEST(StatePictureComplete, NeedsTheFirstAnswerAndEmptyWordsOneAndTwo) {
    // The second row is the telling one: bits in words 3, 4 and 5 do not hold up the picture. A
    // set bit in word 1 or 2 does, and so does waiting for the first answer even with all words
    // empty.
    const struct {
        bool awaiting;
        quint32 w1, w2, w3, w4, w5;
        bool complete;
    } cases[] = {
        {false, 0, 0, 0, 0, 0, true},           {false, 0, 0, Bits({2}), Bits({6}), Bits({4}), true},
        {true, 0, 0, 0, 0, 0, false},           {false, Bits({19}), 0, 0, 0, 0, false},
        {false, 0, Bits({27}), 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        AnsweredTolvex t;
        t.model.AwaitingSwitcherData = c.awaiting;
        t.SetWords(c.w1, c.w2, c.w3, c.w4, c.w5);
        EXPECT_EQ(StatePictureComplete(t.model), c.complete)
            << c.awaiting << " " << c.w1 << " " << c.w2 << " " << c.w3 << " " << c.w4 << " " << c.w5;
        // NothingOutstanding is the stricter test of the two, as it looks at all five words and
        // takes no account of whether the switcher has answered.
        EXPECT_EQ(NothingOutstanding(t.model.requests), (c.w1 | c.w2 | c.w3 | c.w4 | c.w5) == 0);
    }
}

TEST(IsVersionNewer, ComparesDottedFieldsByValue) {
    // Fields are compared from the left, so 01.09 is older than 02.02 although 9 is more than 2.
    // Equal versions are not newer, and an extra field after equal ones makes the longer version
    // newer. A field too large for 16 bits is an error and counts as not newer.
    const struct {
        const char* version;
        const char* threshold;
        bool newer;
        bool errorLine;
    } cases[] = {
        {"02.03.0001", "02.02.9999", true, false},  {"01.09.0000", "02.02.9999", false, false},
        {"02.02.9999", "02.02.9999", false, false}, {"02.03.0000", "02.03.0000", false, false},
        {"02.10.0000", "02.09.9999", true, false},  {"02.02.9999.1", "02.02.9999", true, false},  // longer text
        {"", "01.00.9999", false, false},           {"2", "01.00.9999", false, true},             // no dot
        {"99999.0.0", "02.02.9999", false, true},                                                 // beyond 16 bits
    };
    for (const auto& c : cases) {
        ProtocolFixture t;
        EXPECT_EQ(IsVersionNewer(t.io.log, QString::fromLatin1(c.version), QString::fromLatin1(c.threshold)), c.newer)
            << c.version << " vs " << c.threshold;
        EXPECT_EQ(HasErrorLine(t.log, {}, "Error checking Switcher Version"), c.errorLine) << c.version;
        if (c.errorLine) {
            EXPECT_TRUE(HasErrorLine(t.log, "Data Error", {}));
        }
    }
}
