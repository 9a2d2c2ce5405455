/*
 * Builds the bytes of each table message as a fixed function of the system's sizes, routing and
 * name stems. A typical builder opens a FrameBuilder with a message code, writes a header with a
 * count, appends that many entries and finishes the frame; paged tables come back as a list of
 * frames. FakeTolvexSystem::tables() files the results under request codes, and ScriptFullState()
 * scripts the hardware inventory, then hands each entry to the fake. Nothing is random or kept
 * between calls, so a test can recompute an expected value from a channel number. A header's count
 * and the loop that follows it must change together.
 */
#include "support/fake_tolvex_full_state.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "model/request_masks.h"
#include "support/fake_tolvex_inventory.h"
#include "support/fake_tolvex_switcher.h"

namespace {

// The largest fourteen-bit value. It fills words that have no number to give, and equals the
// default of the channel fields in FakeInventory.
constexpr int kNone = 0x3FFF;
constexpr int kUnity = 1024;
// The longest run an inhibit row's run field holds.
constexpr int kRunLimit = 8191;
// Lists of a display-list page.
constexpr int kDisplayLists = 128;
// Must divide kDisplayLists: DisplayListPages() writes full pages and does not shorten the last
// one. 128 lists give four pages.
constexpr int kDisplayListsPerPage = 32;
constexpr int kListItems = 16;
constexpr int kConsoles = 16;
constexpr int kLocations = 16;
constexpr int kTemplates = 64;
constexpr int kGroups = 64;
constexpr int kGroupItems = 512;
constexpr int kShows = 32;

// The 8 in the header is the length of each label, which FakeTolvexLabel() guarantees by padding
// and cutting. Names count from 1 but the number after each name counts from 0, so the first
// source is "Src 1" with number 0.
QByteArray Labels(int type, const char* stem, int count) {
    FrameBuilder b(0xFC);
    b.u7(type).u7(8).u14(count).u14(0);
    for (int k = 0; k < count; ++k) b.raw(FakeTolvexLabel(stem, k)).u14(k);
    return b.finish();
}

// Format 4: per output an entry count, a priority level, then source and
// gain; one page of s.mapPage outputs a message (all in one when 0).
QList<QByteArray> CrosspointMap(const FakeTolvexSystem& s) {
    QList<QByteArray> pages;
    const int perPage = s.mapPage > 0 ? s.mapPage : s.channels;
    for (int first = 0; first < s.channels; first += perPage) {
        // The last page holds what is left: 70 channels with a mapPage of 32 give pages of 32, 32
        // and 6 outputs, starting at 0, 32 and 64.
        const int outputs = std::min(perPage, s.channels - first);
        FrameBuilder b(0xF6);
        b.u7(4).u14(outputs).u14(first);
        // One entry per output, at priority 0 and unity gain. With 8 channels and routing 1,
        // output 3 takes source (3 * 3 + 1) % 8 = 2.
        for (int o = first; o < first + outputs; ++o) b.u14(1).u7(0).u14(s.sourceOf(o)).u14(kUnity);
        pages << b.finish();
    }
    return pages;
}

QByteArray Links(int type, int channels) {
    FrameBuilder b(0xFA);
    b.u7(type).u14(channels).u14(0);
    for (int k = 0; k < channels; ++k) b.u7(k % 4);
    return b.finish();
}

// Output o inhibits one input alone: runs of at most 8191 inputs.
void InhibitRow(FrameBuilder& b, int inhibited, int channels) {
    std::vector<std::pair<int, bool>> runs;
    // Splits a length into runs the field can hold. A length of zero adds no run, so a row that
    // inhibits input 0 starts directly with its set run, and one that inhibits the last input ends
    // with it.
    auto add = [&](int length, bool v) {
        while (length > 0) {
            const int take = std::min(length, kRunLimit);
            runs.push_back({take, v});
            length -= take;
        }
    };
    add(inhibited, false);
    add(1, true);
    add(channels - inhibited - 1, false);
    // The number of runs goes first, and is known only after splitting, which is why the runs are
    // collected before anything is written.
    b.u14(static_cast<int>(runs.size()));
    // Thirteen bits of length: the low seven in the first byte, the high six in the second, below
    // the flag 0x40. A clear run of 300 becomes 44 and 2; the single inhibited input becomes 1 and
    // 0x40.
    for (const auto& [length, v] : runs) b.u7(length & 0x7F).u7((v ? 0x40 : 0) | (length >> 7));
}

QList<QByteArray> InhibitPages(const FakeTolvexSystem& s) {
    const int channels = s.channels;
    // Must be positive, as the loop advances by it. Unlike mapPage, a 0 here does not stand for
    // the whole map.
    const int rowsPerPage = s.inhibitPage;
    QList<QByteArray> pages;
    for (int first = 0; first < channels; first += rowsPerPage) {
        const int rows = std::min(rowsPerPage, channels - first);
        FrameBuilder b(0xF8);
        b.u7(1).u14(rows).u14(first);
        for (int o = first; o < first + rows; ++o) InhibitRow(b, s.inhibitedOf(o), channels);
        pages << b.finish();
    }
    return pages;
}

// Template detail: entry 1023 of every template.
QByteArray Buttons() {
    FrameBuilder b(0xFD);
    b.u7(127).u7(1).u14(1).u14(1023).u14(kTemplates);
    // Four consecutive numbers starting at the template's own, so neighbouring templates overlap
    // but no two are equal.
    for (int t = 0; t < kTemplates; ++t) b.u14(t).u14(t + 1).u14(t + 2).u14(t + 3);
    return b.finish();
}

QList<QByteArray> Salvos() {
    FrameBuilder names(0xFC);
    names.u7(50).u7(8).u14(2).u14(0).raw("Morning ").u14(0).raw("Evening ").u14(1);
    auto event = [](FrameBuilder& b, int k) { b.u7(k).u7(2).u7(3).u14(k).u14(5).u14(6).u14(7).u14(kUnity); };
    FrameBuilder events(0xEB);
    // The 2 and 3 agree with what follows: two blocks with three events in all. Each block opens
    // with its own number and its count of events, 7 with two and 9 with one, so adding an event
    // means raising both its block's count and the total.
    events.u7(50).u14(2).u14(3).u14(7).u14(2);
    event(events, 1);
    event(events, 2);
    events.u14(9).u14(1);
    event(events, 3);
    return {names.finish(), events.finish()};
}

// Every stage of gains, one table each (kind 1, from channel 0).
QList<QByteArray> Gains(int channels) {
    QList<QByteArray> out;
    for (int stage : {0, 1, 2, 3, 15}) {
        FrameBuilder b(0xE3);
        b.u7(1).u7(stage).u14(channels).u14(0);
        // Gains repeat every 64 channels, from 1024 down to 961: channel 70 gets 1024 - 6 = 1018.
        // The values are the same at each stage, so only the stage in the header tells the five
        // tables apart.
        for (int c = 0; c < channels; ++c) b.u14(kUnity - (c % 64));
        out << b.finish();
    }
    return out;
}

QByteArray RelayOptoStates(int kind, int count) {
    FrameBuilder b(0xF7);
    b.u7(kind).u14(count);
    // Every third unit is on, beginning with 0: four units give 1, 0, 0, 1. Each state carries its
    // unit number.
    for (int k = 0; k < count; ++k) b.u14(k).u7(k % 3 == 0 ? 1 : 0);
    return b.finish();
}

QByteArray RelayOptoConfig(int kind, int count) {
    FrameBuilder b(0xF9);
    b.u7(kind).u14(count).u14(0);
    // The first word depends on the kind: tables() passes 40 for relays, which gives 2, and 30 for
    // optos, which gives 10.
    for (int k = 0; k < count; ++k) b.u14(kind == 40 ? 2 : 10).u14(k).u14(kNone).u14(k + 1);
    return b.finish();
}

QList<QByteArray> DisplayListPages(int type, int channels) {
    QList<QByteArray> pages;
    for (int first = 0; first < kDisplayLists; first += kDisplayListsPerPage) {
        FrameBuilder b(0xDF);
        b.u7(type).u14(kDisplayListsPerPage).u14(first).u14(kDisplayLists).u7(kListItems);
        for (int k = first; k < first + kDisplayListsPerPage; ++k) {
            // Lists continue where the one before stopped and wrap at the channel count: with 100
            // channels, list 7 starts at 112 % 100 = 12. The fixed number of lists makes this run
            // whatever the size, so the system needs at least one channel.
            for (int i = 0; i < kListItems; ++i) b.u14((k * kListItems + i) % channels);
            b.raw(QByteArray("List ").append(QByteArray::number(k)).leftJustified(16, ' '));
        }
        pages << b.finish();
    }
    return pages;
}

QByteArray LvdsMap(int channels) {
    FrameBuilder b(0xE6);
    b.u7(127).u7(0).u14(channels).u14(0);
    for (int i = 0; i < channels; ++i) b.u7(i % 21).u7(i % 32).u7(i % 2).u7(0).u7(0);
    return b.finish();
}

QByteArray TransitionTable(int channels) {
    FrameBuilder b(0xD2);
    b.u7(10).u14(channels).u14(0).u7(4);
    // The remainders keep each value within seven bits: the largest is 20 + 99 = 119, reached at
    // output 99.
    for (int o = 0; o < channels; ++o) b.u7(o % 100).u7(o % 5).u7(10 + o % 100).u7(20 + o % 100);
    return b.finish();
}

// One frame without cards.
QByteArray SupplementalConfig() {
    FrameBuilder b(0xD0);
    b.u14(0).u7(1).u7(0).u14(1).u7(0).u7(0);
    return b.finish();
}

QByteArray InputAttributes(int channels) {
    FrameBuilder b(0xD0);
    b.u14(10).u14(channels).u14(0);
    for (int i = 0; i < channels; ++i) {
        // The leading 11 counts the words of the entry: the four here and the seven empty ones
        // below. The last of the four runs backwards, so with 8 channels input 0 names 7.
        b.u7(11).u14(i % kLocations).u14(500).u14(i % 3).u14(channels - 1 - i);
        for (int w = 0; w < 7; ++w) b.u14(kNone);
        b.u7(0);
    }
    return b.finish();
}

QByteArray OutputAttributes(int channels) {
    FrameBuilder b(0xD0);
    b.u14(20).u14(channels).u14(0);
    for (int o = 0; o < channels; ++o) {
        // The leading 9 counts the words up to the end of the next line, seven here and two there.
        b.u7(9).u14(o % kLocations).u14(o).u14(9000).u14(o % 50).u14(o).u14(kNone).u14(kNone);
        b.u14(kNone).u14(o);
        // A count of one, then that one byte. Input entries end with a count of zero in the same
        // place.
        b.u7(1).u7(o % 8);
    }
    return b.finish();
}

QByteArray SampleRates(int channels) {
    FrameBuilder b(0xD0);
    b.u14(12).u14(channels).u14(0);
    for (int i = 0; i < channels; ++i) b.u7(i % 2);
    return b.finish();
}

QByteArray LocationMutes(int channels) {
    FrameBuilder b(0xDD);
    b.u7(0).u14(channels).u14(0);
    for (int o = 0; o < channels; ++o) {
        // A list length and then its entries from 0 up: output 5 writes 2, 0, 1, while output 3
        // writes a lone 0.
        b.u7(o % 3);
        for (int t = 0; t < o % 3; ++t) b.u14(t);
    }
    return b.finish();
}

QByteArray ConsoleConfig(int channels) {
    FrameBuilder b(0xDA);
    // The 30 and 5 are the words and byte fields of each console. The words below add up as 3 + 23
    // + 4, so moving a loop bound must keep the total.
    b.u7(0).u14(kConsoles).u14(0).u7(30).u7(5);
    for (int k = 0; k < kConsoles; ++k) {
        b.u14(k).u14(1000 + k).u14(k);                                // options, word, location
        for (int w = 3; w < 26; ++w) b.u14((k * 23 + w) % channels);  // channels
        for (int w = 26; w < 30; ++w) b.u14(kNone);                   // aux words
        // Written as fourteen-bit values because 255 does not fit in seven bits.
        b.u14(k % 101).u14(k % 16).u14(255).u14(0).u14(255);          // byte fields
    }
    return b.finish();
}

// Table mode: four device IDs without fields.
QByteArray DeviceIds() {
    FrameBuilder b(0xD9);
    b.u7(127).u7(0).u14(4).u14(0).u7(0).u7(0);
    return b.finish();
}

QByteArray ShowNames() {
    FrameBuilder b(0xD7);
    b.u7(127).u7(5).u7(0).u14(kShows).u7(8);
    // The three numbers after the index are its multiples by one, two and three, so a reader that
    // swaps them is noticed from show 1 on.
    for (int k = 0; k < kShows; ++k) b.u14(k).u14(k).u14(2 * k).u14(3 * k).raw(FakeTolvexLabel("Show ", k));
    return b.finish();
}

QByteArray MixMinus() {
    FrameBuilder b(0xCF);
    b.u7(0).u7(1).u7(0).u14(1).u14(2).u14(3).u14(4).u14(5).u14(6).u14(7);
    return b.finish();
}

QByteArray GroupItems(int channels) {
    FrameBuilder b(0xFD);
    b.u7(127).u7(10).u14(kGroupItems).u14(0);
    // The third word wraps at the channel count, since there are 512 items whatever the size of
    // the system; the fourth stays unique.
    for (int g = 0; g < kGroupItems; ++g) b.u14(3).u14(2).u14(g % channels).u14(g + 1);
    return b.finish();
}

// Slot, port and connection reports of the IP configuration: sub-type in
// the low six bits of byte 2; frame 0, slot 0.
QByteArray IpConfig(int subType) {
    FrameBuilder b(0xCE);
    b.u7(0).u7(subType).u7(0).u7(0);
    return b.finish();
}

QByteArray ClockSource() { return FrameBuilder(0xED).u7(1).u7(2).finish(); }
QByteArray ClockRate() { return FrameBuilder(0xEF).u7(0).u7(5).finish(); }
QByteArray GainOffset() { return FrameBuilder(0xEE).u7(0).u14(0).u14(0).finish(); }

// ---- Words 4 and 5 ------------------------------------------------------------------

QByteArray SilenceSettings(int channels) {
    FrameBuilder b(0xCB);
    b.u7(0).u14(channels).u14(0);
    for (int o = 0; o < channels; ++o)
        for (int w = 0; w < 7; ++w) b.u14(w == 1 ? o : (10 * o + w) % 8192);
    return b.finish();
}

QByteArray SilenceStates(int channels) {
    FrameBuilder b(0xCB);
    b.u7(11).u14(channels).u14(0);
    for (int o = 0; o < channels; ++o) b.u7(o % 4);
    return b.finish();
}

// Plugin allocations (50: two words and a list) or effect assignments (20:
// three words and a list) of the frame's one card: one entry.
QByteArray CardTable(int subType, std::initializer_list<int> entry) {
    FrameBuilder b(0xC5);
    b.u7(subType).u7(1).u7(0).u14(1);
    // The entry is written as given, so the caller includes the length of its list: {1, 2, 2, 7,
    // 8} is two words, a length of 2 and the items 7 and 8.
    for (int v : entry) b.u14(v);
    return b.finish();
}

QByteArray EffectParameters() {
    FrameBuilder b(0xC5);
    b.u7(0).u14(64);
    for (int k = 0; k < 64; ++k) b.u14(k).u7(1).u14(k % 100);
    return b.finish();
}

QByteArray Bundles() { return FrameBuilder(0xC5).u7(100).u14(2).u14(1).u14(2).u14(3).u14(4).finish(); }

// No slot reported.
QByteArray ConsoleAssignments() { return FrameBuilder(0xC5).u7(15).u7(0).u7(0).finish(); }

QByteArray EffectLocations() {
    FrameBuilder b(0xC5);
    b.u7(10).u14(2);
    b.u14(0).u14(2).u7(0).u7(9).u7(10).u7(11);
    b.u14(0).u14(5).u7(0).u7(4).u7(20).u7(22);
    return b.finish();
}

QByteArray LocalZor() { return FrameBuilder(0xCA).u7(0).u7(1).u7(0).u14(5).u14(6).u7(0).u7(0).finish(); }

QByteArray OutputAssociations(int channels) {
    FrameBuilder b(0xCA);
    b.u7(10).u14(channels);
    // Each output is tied to the next two, wrapping at the end: with 8 channels, output 7 is
    // followed by 0 and 1.
    for (int o = 0; o < channels; ++o) b.u14(o).u14((o + 1) % channels).u14((o + 2) % channels);
    return b.finish();
}

QByteArray RemoteDefinitions() {
    FrameBuilder b(0xCA);
    b.u7(20).u7(16).u14(32);
    for (int k = 0; k < 32; ++k) {
        b.u14(k).raw(QByteArray("Remote ").append(QByteArray::number(k)).leftJustified(16, ' ')).u14(1).u14(2);
        // Only the fourth byte differs between entries. Each value must stay within seven bits,
        // and 127 is the highest of them.
        for (int v : {64, 40, 0, k, 0x03, 10, 0, 0, 1, 0, 127, 127, 127, 127, 0x0F}) b.u7(v);
    }
    return b.finish();
}

QByteArray SystemAlphas() {
    FrameBuilder b(0xCA);
    b.u7(30).u7(16).u14(32);
    for (int k = 0; k < 32; ++k)
        b.raw(QByteArray("System ").append(QByteArray::number(k)).leftJustified(16, ' ')).u14(k);
    return b.finish();
}

}  // namespace

// Stands outside the unnamed namespace because tests use it directly as well as through tables().
// Event e has number 40 + e and the words e * 100 to e * 100 + 11, so a word shows both its event
// and its place.
QByteArray FakeTolvexAutomationEvents() {
    FrameBuilder b(0xD8);
    b.u7(0).u7(16).u14(2);
    for (int e = 0; e < 2; ++e) {
        b.u14(40 + e).raw(QByteArray("Event ").append(QByteArray::number(e)).leftJustified(16, ' '));
        for (int w = 0; w < 12; ++w) b.u14(e * 100 + w);
    }
    return b.finish();
}

QByteArray FakeTolvexLabel(const char* stem, int index) {
    // Cuts as well as pads, so a label is eight bytes whatever the stem. Long names lose their
    // last digits: "LSrc 1000" becomes "LSrc 100", the same as index 99, so labels of large
    // systems are not unique.
    return (QByteArray(stem) + QByteArray::number(index + 1)).leftJustified(8, ' ', true);
}

FakeTolvexSystem FakeTolvexSystemOf(int channels) {
    FakeTolvexSystem s;
    s.channels = channels;
    // Division rounds down: 10 channels give 2 optos, and 3 channels would give none without the
    // lower bound.
    s.optos = std::max(1, channels / 4);
    s.relays = std::max(1, channels / 4);
    return s;
}

// The map sorts by code, so the order of these lines does not matter, but the order inside a list
// does. The type passed to a shared builder is what separates inputs from outputs and relays from
// optos.
std::map<int, QList<QByteArray>> FakeTolvexSystem::tables() const {
    const int n = channels;
    std::map<int, QList<QByteArray>> t;
    t[reqCrosspointMap] = CrosspointMap(*this);
    t[reqInputAlphas] = {Labels(10, sourceStem.constData(), n)};
    t[reqOutputAlphas] = {Labels(20, destinationStem.constData(), n)};
    t[reqInputLinks] = {Links(10, n)};
    t[reqOutputLinks] = {Links(20, n)};
    t[reqInhibits] = InhibitPages(*this);
    t[reqButtons] = {Buttons()};
    t[reqSalvos] = Salvos();
    t[reqGains] = Gains(n);
    t[reqRelayStates] = {RelayOptoStates(40, relays)};
    t[reqOptoStates] = {RelayOptoStates(30, optos)};
    t[reqClockInfo] = {ClockSource(), ClockRate()};
    t[reqLVDSMap] = {LvdsMap(n)};
    t[reqInputDisplayLists] = DisplayListPages(10, n);
    t[reqOutputDisplayLists] = DisplayListPages(20, n);
    t[reqGainOffset] = {GainOffset()};
    t[reqOptoRelayConfig] = {RelayOptoConfig(40, relays), RelayOptoConfig(30, optos)};
    t[reqOptoAlphas] = {Labels(30, "Opto ", optos)};
    t[reqRelayAlphas] = {Labels(40, "Rly ", relays)};
    t[reqTransitionControls] = {TransitionTable(n)};
    t[reqLocationAlphas] = {Labels(60, "Loc ", kLocations)};
    t[reqConsoleAlphas] = {Labels(70, "Desk ", kConsoles)};
    t[reqSupplementalConfig] = {SupplementalConfig()};
    t[reqInputChannelConfig] = {InputAttributes(n)};
    t[reqOutputChannelConfig] = {OutputAttributes(n)};
    t[reqLocationMutes] = {LocationMutes(n)};
    t[reqConsoleConfig] = {ConsoleConfig(n)};
    t[reqDeviceIDInfo] = {DeviceIds()};
    t[reqAutomationEvents] = {FakeTolvexAutomationEvents()};
    t[reqSnapshotAlphas] = {ShowNames()};
    t[reqMixMinusInfo] = {MixMinus()};
    t[reqGroupItems] = {GroupItems(n)};
    t[reqSampleRateConversion] = {SampleRates(n)};
    t[reqTemplateAlphas] = {Labels(80, "Tpl ", kTemplates)};
    t[reqGroupAlphas] = {Labels(81, "Grp ", kGroups)};
    t[reqLocalInputAlphas] = {Labels(12, "LSrc ", n)};
    t[reqLocalOutputAlphas] = {Labels(22, "LDst ", n)};
    t[reqIPAddrConfigSlot] = {IpConfig(0)};
    t[reqIPServerConfigSlot] = {IpConfig(2)};
    t[reqMACAddressSlot] = {IpConfig(5)};
    t[reqSilenceDetectConfig] = {SilenceSettings(n)};
    t[reqSilenceDetectStatus] = {SilenceStates(n)};
    t[reqPluginAllocations] = {CardTable(50, {1, 2, 2, 7, 8})};
    t[reqEffectAssignments] = {CardTable(20, {1, 2, 3, 1, 9})};
    t[reqEffectParameterData] = {EffectParameters()};
    t[reqBundleInfo] = {Bundles()};
    t[reqDSPConsoleAssignment] = {ConsoleAssignments()};
    t[reqDSPEffectLocation] = {EffectLocations()};
    t[reqLocalZORConfig] = {LocalZor()};
    t[reqRemoteOutputAssoc] = {OutputAssociations(n)};
    t[reqRemoteZORDefine] = {RemoteDefinitions()};
    t[reqSystemAlphas] = {SystemAlphas()};
    return t;
}

// The braces fill Frame and Card by position, so a member added or moved in FakeInventory shifts
// these values. The card starts at input 0 and output 0 and has no optos, relays or ports.
void ScriptFullState(FakeTolvexSwitcher& fake, const FakeTolvexSystem& system) {
    // One frame holding every channel, its controller on slot 0 with the
    // version text: the inhibit map covers the frame's outputs.
    FakeInventory inventory;
    // clang-format off
    inventory.frames = {{2000, 1, 21, 0, system.channels,
                         {FakeInventory::Card{2020, system.version, {}, 1, 21, 0, 0, 0, kNone, kNone, {}}}}};
    // clang-format on
    ScriptInventory(fake, inventory);
    // ScriptInventory() has set codes 2 to 6; this adds the codes of tables().
    for (const auto& [code, frames] : system.tables()) fake.setTable(code, frames);
}
