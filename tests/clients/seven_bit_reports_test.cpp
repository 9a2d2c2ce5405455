// Every frame the server builds for its clients from the state picture
// keeps its data bytes below 0x80, whatever the picture holds: a value its
// field cannot carry either goes as the 7 bits the field carries (byte
// fields stored as received) or stops the frame before it is sent (the
// builder raises, and its sender writes the error line). One row per kind
// of stored value, each spoiled the worst way a peer or a file can.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_automation.h"
#include "clients/client_cdata.h"
#include "clients/client_channel_config.h"
#include "clients/client_clock_ip.h"
#include "clients/client_device_ids.h"
#include "clients/client_fx.h"
#include "clients/client_inventory.h"
#include "clients/client_login.h"
#include "clients/client_mutes_lvds.h"
#include "clients/client_transitions_icom.h"
#include "model/messages/client_crosspoint_map.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "support/test_support.h"

namespace {

// A 14-bit value whose high byte has bit 7 set: a pair 0x00, 0x81 as a
// switcher frame can carry it.
constexpr qint16 kBeyond14Bits = 0x81 * 128;
// Its low 7 bits are 0x4D (0xCD & 0x7F), so a byte that was cut to 7 bits differs both from the
// stored one and from zero.
constexpr quint8 kHighByte = 0xCD;

// What the second build of a row, after the spoiling, must come to. The test sets this against
// whether that build threw a RuntimeError.
enum class Outcome {
    SevenBits,  // built, with the fields' low 7 bits (or blanks for text)
    Refused,    // not built: RuntimeError
};

// The test calls build twice on one Picture, before and after spoil. The model reaches build as
// const, so a difference between the two results comes from spoil alone.
struct Row {
    const char* what;
    std::function<void(Model&)> spoil;
    // The sink is there for the crosspoint map, whose builder takes one; the other rows ignore it.
    std::function<QByteArray(const Model&, ErrorSink&)> build;
    Outcome outcome;
};

// A Mereth-sized picture (32 channels, frame 0 of one card) whose card has
// two addresses on port 0.
struct Picture {
    // Must stay declared before model: members are initialised in declaration order, and model is
    // a reference into t.
    TestContext t;
    Model& model = t.ctx.model;
    Picture() {
        SizeFrameTable(model, t.ctx.io.log, 1);
        SetupMerethState(model);
        // Rows spoil both Device[0] and Device[1] of this port, so two addresses have to count as
        // present for both to reach a frame.
        port0().AddressCount = 2;
    }
    // These three return references, so a write through them lands in the model the builders read.
    FrameRecord& frame0() { return model.state.FrameTable[0]; }
    SlotRecord& slot0() { return frame0().Slot[0]; }
    PortRecord& port0() { return slot0().Port[0]; }
};

// Gives a slot with a single feed and hands that feed to spoil last, so a row can override
// anything set here. Rows assign the result over the whole of CDataTable[0], which leaves nothing
// of the earlier slot behind.
CDataSlot OneFeed(const std::function<void(CDataFeed&)>& spoil) {
    CDataSlot slot;
    // FeedCount and the size of Feeds are set separately and must agree; the resize also has to
    // come before Feeds[0] is touched.
    slot.FeedCount = 1;
    slot.Feeds.resize(1);
    // Three gains are counted so that Gain2, which one row spoils, is among those the frame
    // carries.
    slot.Feeds[0].GainCount = 3;
    spoil(slot.Feeds[0]);
    return slot;
}

QByteArray CDataSlot0(const Model& m, ErrorSink&) { return BuildClientCDataSlot(m.cdata.CDataTable[0], 0); }

// Built on the first call and shared afterwards. That works because the row lambdas capture
// nothing and get their model as an argument.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"states",
         [](Model& m) {
             FrameRecord& f = m.state.FrameTable[0];
             f.State = kHighByte;
             f.Slot[0].State = 0x81;
             f.Slot[0].Port[0].State = 0xFE;
             // 0x80 is the edge case: only bit 7 is set, so the 7 bits that go out are 0. The 0xFE
             // above goes as 0x7E.
             f.Slot[0].Port[0].Device[1].State = 0x80;
         },
         [](const Model& m, ErrorSink&) { return BuildClientSwitcherState(m); }, Outcome::SevenBits},
        {"statuses",
         [](Model& m) {
             FrameRecord& f = m.state.FrameTable[0];
             f.Status = kHighByte;
             f.Slot[0].Status = 0x95;
             f.Slot[0].Port[0].Device[0].Status = 0xA4;
         },
         [](const Model& m, ErrorSink&) { return BuildClientSwitcherStatus(m); }, Outcome::SevenBits},
        {"network status",
         [](Model& m) {
             NetworkStatusRecord& n = m.state.NetworkStatus;
             n.FirstValue = 0x90;
             n.SecondValue = 0xFF;
             n.Units[0].UnitValue = 0xA0;
             n.Units[7].PairCode[1] = 0xB0;
         },
         [](const Model& m, ErrorSink&) { return BuildClientNetworkStatus(m); }, Outcome::SevenBits},
        {"version text beyond 7-bit ASCII",
         // As long as the "Not Defined     " an empty text goes as.
         [](Model& m) { m.state.FrameTable[0].Slot[0].VersionText = QString(16, QChar(0xE9)); },
         [](const Model& m, ErrorSink&) { return BuildClientVersionInfo(m); }, Outcome::SevenBits},
        {"version text of 128 characters",
         [](Model& m) { m.state.FrameTable[0].Slot[0].Port[0].Device[0].VersionText = QString(128, QLatin1Char('v')); },
         [](const Model& m, ErrorSink&) { return BuildClientVersionInfo(m); }, Outcome::Refused},
        {"device-ID bytes",
         [](Model& m) {
             // Entry 3 has to lie inside the span the build asks for (0, 8); outside it the
             // spoiled bytes would never reach the frame and the row would prove nothing.
             m.state.DeviceIdTable[3].DeviceByte1 = kHighByte;
             m.state.DeviceIdTable[3].DeviceByte2 = 0x80;
         },
         [](const Model& m, ErrorSink&) { return BuildClientDeviceIDInfo(m, 0, 8); }, Outcome::SevenBits},
        {"device-ID source beyond 14 bits", [](Model& m) { m.state.DeviceIdTable[2].Source = kBeyond14Bits; },
         [](const Model& m, ErrorSink&) { return BuildClientDeviceIDInfo(m, 0, 8); }, Outcome::Refused},
        {"clock source and rate",
         [](Model& m) {
             m.state.ClockSource = 0xC1;
             m.state.ClockRate = 0xC2;
         },
         [](const Model& m, ErrorSink&) { return BuildClientClockInfo(m); }, Outcome::SevenBits},
        {"CData bytes",
         [](Model& m) {
             m.cdata.CDataTable[0] = OneFeed([](CDataFeed& f) {
                 f.FeedByte = kHighByte;
                 // The output must be counted, or AuxByte would stay out of the frame and the row
                 // would pass without testing it.
                 f.FeedOutputCount = 1;
                 f.FeedOutputs[0].AuxByte = 0x99;
             });
         },
         CDataSlot0, Outcome::SevenBits},
        {"CData word beyond 14 bits",
         [](Model& m) { m.cdata.CDataTable[0] = OneFeed([](CDataFeed& f) { f.FeedWord = kBeyond14Bits; }); },
         CDataSlot0, Outcome::Refused},
        {"CData gain beyond 14 bits",
         [](Model& m) { m.cdata.CDataTable[0] = OneFeed([](CDataFeed& f) { f.Gain2 = kBeyond14Bits; }); }, CDataSlot0,
         Outcome::Refused},
        {"CData aux ID beyond 14 bits",
         [](Model& m) {
             m.cdata.CDataTable[0] = OneFeed([](CDataFeed& f) {
                 f.FeedOutputCount = 1;
                 f.FeedOutputs[0].AuxId = kBeyond14Bits;
             });
         },
         CDataSlot0, Outcome::Refused},
        {"automation event number beyond 14 bits",
         [](Model& m) {
             // Event 0 is filled in below, so the count has to include it; with no events counted
             // there would be no number to refuse.
             m.automation.AutomationEventCount = 1;
             m.automation.AutomationEventTable[0].EventNumber = kBeyond14Bits;
         },
         [](const Model& m, ErrorSink&) { return BuildClientAutomationEvents(m); }, Outcome::Refused},
        {"automation word beyond 14 bits",
         [](Model& m) {
             m.automation.AutomationEventCount = 1;
             m.automation.AutomationEventTable[0].EventWords[4] = kBeyond14Bits;
         },
         [](const Model& m, ErrorSink&) { return BuildClientAutomationEvents(m); }, Outcome::Refused},
        {"automation label beyond 7-bit ASCII",
         [](Model& m) {
             m.automation.AutomationEventCount = 1;
             m.automation.AutomationEventTable[0].EventLabel = QString(16, QChar(0xE9));
         },
         [](const Model& m, ErrorSink&) { return BuildClientAutomationEvents(m); }, Outcome::SevenBits},
        {"mute location beyond 14 bits",
         [](Model& m) {
             LocationMuteRecord& r = m.state.LocationMuteTable[4];
             // Counts the one location set below, so that the builder meets the value 16512, above
             // the 14-bit limit of 16383.
             r.MuteCount = 1;
             r.MuteLocations[0] = kBeyond14Bits;
         },
         [](const Model& m, ErrorSink&) { return BuildClientLocationMutes(m); }, Outcome::Refused},
        {"LVDS bytes",
         [](Model& m) {
             m.state.LvdsMapTable[1].LvdsBus = kHighByte;
             m.state.LvdsMapTable[1].LvdsExternal = 0x80;
         },
         [](const Model& m, ErrorSink&) { return BuildClientLVDSMap(m); }, Outcome::SevenBits},
        {"key count", [](Model& m) { m.state.FrameTable[0].Slot[0].Port[0].Device[0].KeyCount = kHighByte; },
         [](const Model& m, ErrorSink&) { return BuildClientSupplementalConfig(m); }, Outcome::SevenBits},
        {"sample-rate conversion", [](Model& m) { m.state.InputChannelTable[0].SampleRateConversion = kHighByte; },
         [](const Model& m, ErrorSink&) { return BuildClientSampleRateConversion(m); }, Outcome::SevenBits},
        {"relay control", [](Model& m) { m.state.OutputChannelTable[5].RelayControl = kHighByte; },
         [](const Model& m, ErrorSink&) { return BuildClientOutputChannelAttributes(m); }, Outcome::SevenBits},
        {"effect location bytes",
         [](Model& m) {
             // A stored byte is not cut to 7 bits everywhere: here 0xCD must stop the frame
             // instead of going as 0x4D, and the same holds for the fade-in time and the priority
             // level in the rows below.
             DeviceIdRecord& d = m.state.DeviceIdTable[1];
             d.FxLocationValue = 1;
             d.FxLocationA[0] = kHighByte;
         },
         [](const Model& m, ErrorSink&) { return BuildClientFXInfo(m, reqDSPEffectLocation); }, Outcome::Refused},
        {"transition byte", [](Model& m) { m.state.TransitionTable[2].FadeInTime = kHighByte; },
         [](const Model& m, ErrorSink&) { return BuildClientTransitionControl(m); }, Outcome::Refused},
        {"crosspoint priority level", [](Model& m) { m.state.CrosspointMap[0].PriorityLevel = kHighByte; },
         // The map traps its own failure and gives back no frame.
         [](const Model& m, ErrorSink& log) {
             const QByteArray frame = BuildClientCrosspointMap(m, log, 0, 4);
             // Turns the empty result into the exception the test loop counts as a refusal. The
             // loop looks only at the exception's type, not its number. An empty map before the
             // spoiling raises too, and fails the test there.
             if (frame.isEmpty()) RaiseRuntimeError(kErrOverflow);
             return frame;
         },
         Outcome::Refused},
        {"profile name beyond 7-bit ASCII", [](Model&) {},
         [](const Model&, ErrorSink&) { return BuildClientProfileName(QString(200, QChar(0xE9))); },
         Outcome::SevenBits},
    };
    return rows;
}

// The first data byte (between a frame's command byte and its end byte)
// with bit 7 set, or nothing. A builder may give several frames in a row.
std::optional<qsizetype> HighDataByte(const QByteArray& frames) {
    // Walks the bytes as a two-state machine: outside a frame the next byte is taken as a command
    // and may have bit 7 set, and from then on bytes are data until the end byte. In ED 01 C1 the
    // ED is passed over and the result is 2. The checksum byte counts as data, and empty input
    // gives nothing.
    bool inFrame = false;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        // Plain char may be signed, in which case 0xCD would read as a negative number and the
        // comparison with the end byte could go wrong.
        const auto b = static_cast<uint8_t>(frames[i]);
        if (!inFrame) {
            inFrame = true;  // the command byte
        } else if (b == kEndOfMessage) {
            // The end byte is tested before bit 7, so that it is never itself reported as a data
            // byte.
            inFrame = false;
        } else if (IsHighBitSet(b)) {
            // The index counts from the start of the whole array, not from the start of the
            // current frame.
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace

// Builds each row's frame from an unspoiled picture first, then spoils the picture and builds
// again. The first build shows that a later refusal or high byte comes from the spoiled value. A
// failure in that first stage ends the whole test, as FAIL and ASSERT return from it; failures
// after the spoiling let the remaining rows run.
TEST(SevenBitReports, NoStoredValueBringsAByteWithBit7SetIntoAClientFrame) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.what);
        // A fresh picture per row keeps one row's spoiled value out of the next.
        Picture p;
        QByteArray sound;
        try {
            sound = row.build(p.model, p.t.ctx.io.log);
        } catch (const RuntimeError& e) {
            FAIL() << "the picture before it is spoiled is refused: " << e.number();
        }
        ASSERT_FALSE(HighDataByte(sound)) << "the picture before it is spoiled";
        // Does nothing for the profile name, whose text is fixed in its build; both builds are
        // then alike and the assertion above already checks it.
        row.spoil(p.model);

        QByteArray frame;
        bool refused = false;
        try {
            frame = row.build(p.model, p.t.ctx.io.log);
        } catch (const RuntimeError&) {
            refused = true;
        }
        EXPECT_EQ(refused, row.outcome == Outcome::Refused);
        // After a throw frame is still empty, so there is nothing to look at. A row that should
        // have been refused but was built goes on to the checks below.
        if (refused) continue;
        const std::optional<qsizetype> at = HighDataByte(frame);
        EXPECT_FALSE(at) << "byte " << at.value_or(0) << " of " << hex(frame.left(40)).toStdString();
        // The checksum has to fit the 7-bit values actually sent, not the stored bytes. Each frame
        // is checked on its own, as a builder may return several.
        for (const QByteArray& f : frame.split(static_cast<char>(kEndOfMessage))) {
            // split leaves an empty piece after the last end byte.
            if (f.isEmpty()) continue;
            // split drops the end byte; it is put back so that the checksum is again the last byte
            // but one.
            const QByteArray whole = f + static_cast<char>(kEndOfMessage);
            EXPECT_EQ(MessageChecksum(whole, 2), static_cast<uint8_t>(whole[whole.size() - 2])) << "checksum";
        }
    }
}

// The values a field carries are the low 7 bits of the stored bytes.
TEST(SevenBitReports, StoredBytesGoAsTheirLow7Bits) {
    Picture p;
    // The test above would also accept a field sent as 0. These values have low 7 bits other than
    // 0 (0x4D, 0x05 and 0x41), so cutting and clearing can be told apart.
    p.frame0().State = kHighByte;
    p.model.state.DeviceIdTable[0].DeviceByte1 = 0x85;
    p.model.state.ClockSource = 0xC1;
    const QByteArray state = BuildClientSwitcherState(p.model);
    EXPECT_EQ(static_cast<uint8_t>(state[4]), kHighByte & 0x7F);  // frame 0's state follows the header
    const QByteArray ids = BuildClientDeviceIDInfo(p.model, 0, 1);
    // Nine header bytes and four words of two bytes put DeviceByte1 at index 17; 0x85 & 0x7F is
    // 0x05.
    EXPECT_EQ(static_cast<uint8_t>(ids[9 + 8]), 0x05);  // after the header and the four words
    // Compares only up to the clock source, 0xC1 cut to 0x41; the bytes after it are left out, as
    // this test does not set the rate.
    EXPECT_EQ(hex(BuildClientClockInfo(p.model).left(3)), hex(bytes({0xED, 1, 0x41})));
}
