#pragma once
// The state picture of the switcher: every table the decoders fill and the
// client protocol and the console ports serve from.
//
// Tables sized by the switcher's channel counts are std::vectors or
// LazyTables whose size is the count (index = 0-based channel number); tables
// of fixed size are sized once by the constructor and never change size.
// Every index that comes from a peer or a file goes through checkedAt()
// (base/runtime_error.h).
//
// Memory: a table holds no more than the elements its count asks for, and the
// per-channel tables give back their memory when a count shrinks. The tables
// of big records (crosspoints, channel records, silence detection, location
// mutes, button templates) are LazyTables: until the switcher's data fills
// them, the set-up's thousands of channels cost only their block index, so a
// fresh state picture is cheap. Inhibit strings are only as long as the
// switcher reported them, and the address records of the frame inventory
// exist only for frames that have been sized.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>
#include <vector>

#include "base/lazy_table.h"
#include "model/display_list.h"
#include "model/inhibit_map.h"
#include "model/fx_zor_tables.h"

struct Model;
class ErrorSink;

// ---- Sizes ----------------------------------------------------------------

inline constexpr int kTolvexChannelCount = 8196;  // counts of the Tolvex set-up
inline constexpr int kMerethChannelCount = 32;    // counts of the Mereth set-up
inline constexpr int kTolvexPollRetryLimit = 60;
inline constexpr int kMerethPollRetryLimit = 40;
inline constexpr int kBetaPollRetryFactor = 100;  // a beta build waits 100 times longer

inline constexpr int kLocationTableSize = 256;    // location and console labels 0 to 255
inline constexpr int kButtonTemplateCount = 64;   // templates 0 to 63
inline constexpr int kButtonRowCount = 128;       // rows 0 to 127 of a template
inline constexpr int kButtonEntryCount = 1024;    // detail entries 0 to 1023 of a template
inline constexpr int kGroupItemCount = 512;       // groups 0 to 511
inline constexpr int kButtonRowInputCount = 32;   // inputs of one row
inline constexpr int kDeviceIdCount = 8192;       // device IDs 0 to 8191
inline constexpr int kShowAlphaCount = 201;       // shows 0 to 200
inline constexpr int kDisplayListCount = 128;     // lists 0 to 127 of each kind
inline constexpr int kRelayOptoTableSize = 8193;  // relays / optos 0 to 8192

inline constexpr int kFrameTableSize = 12;    // frames 0 to 11
inline constexpr int kSlotsPerFrame = 21;     // slots 0 to 20
inline constexpr int kPortsPerSlot = 32;      // ports 0 to 31
inline constexpr int kAddressesPerPort = 8;   // addresses 0 to 7
inline constexpr int kVersionsPerSlot = 16;   // version entries 0 to 15
inline constexpr int kFxEntriesPerSlot = 32;  // FX allocation / assignment entries 0 to 31

inline constexpr int kSumEntryCount = 65;  // plain entries of a crosspoint set, 0 to 64
inline constexpr int kDspEntryCount = 32;  // DSP entries of a crosspoint set, 0 to 31
inline constexpr qint16 kUnityGain = 1024;

// Unit status codes of frames, slots, ports and addresses.
inline constexpr quint8 kUnitOffLine = 20;
inline constexpr quint8 kUnitOnLine = 21;

// ---- Records ---------------------------------------------------------------

// Which sources feed one output. The plain entries of the main set are
// Source/SourceGain/SourceExtra 0 .. SumCount - DspCount - 1, its DSP
// entries DspSource/DspGain/DspExtra 0 .. DspCount - 1; the priority set is
// laid out the same way and has no gains. Entries beyond the counts are
// meaningless, but some readers still see them (the first source of an
// output that is off, sources up to SumCount), so a record that is emptied
// must read as a new one.
struct CrosspointRecord {
    std::array<qint16, kSumEntryCount> Source{};
    quint8 PriorityLevel = 0;
    quint8 SumCount = 0;  // 0 = output off
    quint8 PrioritySumCount = 0;
    std::array<qint16, kSumEntryCount> SourceGain{};
    std::array<qint16, kSumEntryCount> SourceExtra{};
    std::array<qint16, kSumEntryCount> PrioritySource{};
    qint16 OutputGain = 0;
    qint16 DspCount = 0;
    std::array<qint16, kDspEntryCount> DspSource{};
    std::array<qint16, kDspEntryCount> DspGain{};
    std::array<qint16, kDspEntryCount> DspExtra{};
    std::array<qint16, kDspEntryCount> PriorityDspSource{};
    qint16 PriorityDspCount = 0;
    // How far the lists may hold values other than 0: from PlainInUse on,
    // every entry of Source, SourceGain, SourceExtra and PrioritySource is
    // 0, and from DspInUse on every entry of the four DSP lists, but for the
    // first entries of Source and SourceGain, which every family and the
    // defaults write. A writer of any other entry raises the mark past it;
    // a record is then emptied by clearing the entries in use, not the
    // whole record.
    quint8 PlainInUse = 0;
    quint8 DspInUse = 0;
    bool operator==(const CrosspointRecord&) const = default;
};

// Raises a mark of a record (PlainInUse or DspInUse) past an entry about to
// be written.
inline void MarkEntryInUse(quint8& inUse, int index) {
    if (index >= inUse) inUse = static_cast<quint8>(index + 1);
}

// Two gain stages of one channel; 1024 = unity.
struct GainRecord {
    qint16 FirstStageGain = 0;
    qint16 SecondStageGain = 0;
    bool operator==(const GainRecord&) const = default;
};

struct InputChannelRecord {
    qint16 ChannelLocation = 0;
    qint16 SecondWord = 0;
    qint16 ChannelType = 0;
    qint16 AssociatedOutput = 0;
    qint16 RelayOn = 0;
    qint16 RelayOff = 0;
    qint16 OptoOn = 0;
    qint16 OptoOff = 0;
    qint16 OptoCough = 0;
    qint16 OptoCue = 0;
    qint16 OptoOffLed = 0;
    qint16 SampleRateConversion = 0;
    QString LocalLabel;
    bool operator==(const InputChannelRecord&) const = default;
};

struct OutputChannelRecord {
    qint16 ChannelLocation = 0;
    qint16 AuxId = 0;
    qint16 ThirdWord = 0;
    qint16 ChannelType = 0;
    qint16 AssociatedInput = 0;
    qint16 AssociatedOutput = 0;
    qint16 AssociatedRelay = 0;
    quint8 RelayControl = 0;
    QString LocalLabel;
    qint16 MixMinusSource = 0;
    qint16 MixMinusOut = 0;
    // Mix-minus control state.
    qint16 MmState = 0;
    qint16 MmSource = 0;
    qint16 MmMaster = 0;
    qint16 MmExtra = 0;
    qint16 MmConsole = 0;
    qint16 MmId = 0;
    qint16 MmAux = 0;
    bool operator==(const OutputChannelRecord&) const = default;
};

struct TransitionRecord {
    quint8 ControlByte = 0;
    quint8 FadeInTime = 0;
    quint8 FadeOutTime = 0;
    quint8 TransitionType = 0;
    bool operator==(const TransitionRecord&) const = default;
};

struct SilenceDetectRecord {
    quint8 DetectStatus = 0;  // bit 0 silence, bit 1 peak
    qint16 Setting1 = 0;
    qint16 Setting2 = 0;
    qint16 Setting3 = 0;
    qint16 Setting4 = 0;
    qint16 Output = 0;
    qint16 Setting5 = 0;
    qint16 Setting6 = 0;
    bool operator==(const SilenceDetectRecord&) const = default;
};

struct LocationMuteRecord {
    qint16 MuteCount = 0;  // 0 to 8
    std::array<qint16, 8> MuteLocations{};
    bool operator==(const LocationMuteRecord&) const = default;
};

struct ZorOutputAssocRecord {
    qint16 Word1 = 0;
    qint16 Word2 = 0;
    qint16 Word3 = 0;
    bool operator==(const ZorOutputAssocRecord&) const = default;
};

// One row of a button template, or one group of the group items.
struct ButtonTemplateRow {
    qint16 RowWord = 0;
    qint16 RowCount = 0;  // inputs as received
    std::array<qint16, kButtonRowInputCount> RowInputs{};
    bool operator==(const ButtonTemplateRow&) const = default;
};

struct ButtonEntry {
    qint16 DetailWord1 = 0;
    qint16 DetailWord2 = 0;
    qint16 DetailFlag = 0;
    qint16 DetailWord3 = 0;
    qint16 DetailWord4 = 0;
    bool operator==(const ButtonEntry&) const = default;
};

struct SalvoEvent {
    qint16 SalvoIndex = 0;
    QString SalvoName;
    quint8 SalvoKey = 0;
    quint8 EventByte1 = 0;
    quint8 EventByte2 = 0;
    quint8 EventByte3 = 0;
    qint32 EventWord1 = 0;
    qint32 EventWord2 = 0;
    qint32 EventWord3 = 0;
    qint16 Gain = 0;
    qint32 EventWord4 = 0;
    bool operator==(const SalvoEvent&) const = default;
};

struct DeviceIdRecord {
    quint8 Present = 0;
    qint16 Source = 0;
    qint16 Trim = 0;
    qint16 Fader = 0;
    qint16 Pan = 0;
    quint8 DeviceByte1 = 0;
    quint8 DeviceByte2 = 0;
    qint16 FxLocationValue = 0;
    std::array<quint8, 2> FxLocationA{};
    std::array<quint8, 2> FxLocationB{};
    bool operator==(const DeviceIdRecord&) const = default;
};

struct ShowAlphaRecord {
    QString ShowLabel;
    qint16 ShowValue1 = 0;
    qint16 ShowValue2 = 0;
    qint16 ShowValue3 = 0;
    bool operator==(const ShowAlphaRecord&) const = default;
};

struct RelayOptoRecord {
    qint16 RelayOptoType = 0;
    qint16 Input = 0;
    qint16 Output = 0;
    qint16 Associated = 0;
    quint8 State = 0;
    bool operator==(const RelayOptoRecord&) const = default;
};

// ---- Added with the demonstration mode ----------------------------------------
// Console configuration, LVDS map, clock and gain offsets: the demonstration
// start gives them their starting values and the demonstration configuration
// file saves the console records; their switcher decoders fill them too.

inline constexpr int kConsoleConfigCount = 257;  // consoles 0 to 256
inline constexpr int kLvdsMapCount = 8197;       // inputs 0 to 8196

// One console's configuration. Channel fields hold 0-based channel numbers,
// 0x3FFF none.
struct ConsoleConfigRecord {
    qint16 ConsoleWord = 0;
    qint16 OperationOptions = 0;
    qint16 ConsoleLocation = 0;
    qint16 Mic = 0;
    qint16 Speakers = 0;
    qint16 TBSource = 0;
    qint16 TBBusLocation = 0;
    qint16 CueSource = 0;
    qint16 CueSpeaker = 0;
    qint16 CueBus = 0;
    qint16 HPSource = 0;
    qint16 HPBus = 0;
    qint16 HPOut = 0;
    std::array<qint16, 8> Meters{};  // meter 1 to meter 8
    qint16 TimerStart = 0;
    qint16 TimerStop = 0;
    qint16 TimerHold = 0;
    qint16 TimerReset = 0;
    qint16 TimerExtStart = 0;
    qint16 AuxInt1 = 0;
    qint16 AuxInt2 = 0;
    qint16 AuxInt3 = 0;
    qint16 AuxInt4 = 0;
    quint8 DimValue = 0;
    quint8 SourceOption = 0;
    quint8 AuxByte2 = 0;
    quint8 AuxByte3 = 0;
    quint8 AuxByte4 = 0;
    bool operator==(const ConsoleConfigRecord&) const = default;
};

// Where one input travels on the frames' LVDS buses; 127 = none.
struct LvdsMapRecord {
    quint8 LvdsBus = 0;
    quint8 LvdsTimeSlot = 0;
    quint8 LvdsState = 0;
    quint8 LvdsFrame = 0;
    quint8 LvdsExternal = 0;
    bool operator==(const LvdsMapRecord&) const = default;
};

// ---- Opto/relay sets -------------------------------------------------------------

inline constexpr int kOptoRelaySetCount = 256;  // sets 0 to 255
inline constexpr int kOptoRelaySetPairs = 5;    // opto/relay pairs of a set

// A labelled group of opto and relay pairs; numbers 0-based, 0x3FFF none.
struct OptoRelaySetRecord {
    QString SetLabel;
    std::array<qint16, kOptoRelaySetPairs> SetOptos{};
    std::array<qint16, kOptoRelaySetPairs> SetRelays{};
    bool operator==(const OptoRelaySetRecord&) const = default;
};

// ---- Crosspoint log lines ------------------------------------------------------

// The fields of an output's crosspoint record that the crosspoint lines read,
// copied from the record: its whole Source and DspSource tables (0-based
// numbers) and its counts. The plain sources are Source[0 .. SumCount -
// DspCount - 1], the DSP entries DspSource[0 .. DspCount - 1]; counts that
// reach past the tables are a "Subscript out of range" failure of the line.
struct CrosspointLogFields {
    std::vector<int> Source;
    int SumCount = 0;
    std::vector<int> DspSource;
    int DspCount = 0;
    int PriorityLevel = 0;
    bool operator==(const CrosspointLogFields&) const = default;
};

// The fields of a record that the crosspoint change and detail lines read.
CrosspointLogFields CrosspointLogFieldsOf(const CrosspointRecord& record);

// ---- Frame inventory ---------------------------------------------------------

struct VersionEntry {
    qint16 Word = 0;
    QString Text;
    bool operator==(const VersionEntry&) const = default;
};

struct FxSlotRecord {
    qint16 Word1 = 0;
    qint16 Word2 = 0;
    qint16 Word3 = 0;
    qint16 Word4 = 0;
    std::vector<qint16> Items;
    bool operator==(const FxSlotRecord&) const = default;
};

struct BundleEntry {
    qint16 Word1 = 0;
    qint16 Word2 = 0;
    bool operator==(const BundleEntry&) const = default;
};

struct DeviceRecord {
    quint8 State = 0;
    qint16 Input = 0;
    qint16 Output = 0;
    qint16 Opto = 0;
    qint16 Relay = 0;
    qint16 InputDisplayList = 0;
    qint16 OutputDisplayList = 0;
    qint16 Template = 0;
    qint16 SupplementalType = 0;
    quint8 Status = 0;
    qint16 DeviceType = 0;
    QString VersionText;
    qint16 Console = 0;
    qint16 DeviceId1 = 0;
    qint16 DeviceId2 = 0;
    qint16 SupplementalInput = 0;
    qint16 Aux1 = 0;
    qint16 Aux2 = 0;
    qint16 Aux3 = 0;
    qint16 Aux4 = 0;
    qint16 Aux5 = 0;
    qint16 Aux6 = 0;
    qint16 Aux7 = 0;
    qint16 Aux8 = 0;
    qint16 MixMinusOnLine = 0;
    qint16 MixMinusOffline = 0;
    qint32 SupplementalValue = 0;
    qint16 DeviceLocation = 0;
    qint16 PollPacing = 0;
    quint8 KeyCount = 0;
    qint16 DspAssignmentCount = 0;
    std::vector<qint16> DspAssignmentWord1;
    std::vector<qint16> DspAssignmentWord2;
    // ---- Added with the demonstration mode ----
    // Two bytes that only the demonstration configuration file carries.
    quint8 ExtraByte1 = 0;
    quint8 ExtraByte2 = 0;
    bool operator==(const DeviceRecord&) const = default;
};

struct PortRecord {
    quint8 State = 0;
    quint8 Status = 0;
    quint8 AddressCount = 0;
    qint16 PortType = 0;
    // Addresses 0 to 7; empty until the frame has been sized by SizeFrameTable.
    LazyTable<DeviceRecord, kAddressesPerPort> Device;
    bool operator==(const PortRecord&) const = default;
};

struct SlotRecord {
    quint8 State = 0;
    quint8 PortCount = 0;
    std::array<PortRecord, kPortsPerSlot> Port{};
    std::array<VersionEntry, kVersionsPerSlot> Version{};
    quint8 VersionCount = 0;
    quint8 Status = 0;
    qint16 StatusWord = 0;
    qint16 FirstInput = 0;
    qint16 FirstOutput = 0;
    qint16 FirstOpto = 0;
    qint16 FirstRelay = 0;
    qint16 CardType = 0;
    QString VersionText;
    qint16 FxAllocationCount = 0;
    std::array<FxSlotRecord, kFxEntriesPerSlot> FxAllocations{};
    qint16 FxAssignmentCount = 0;
    std::array<FxSlotRecord, kFxEntriesPerSlot> FxAssignments{};
    qint16 LvdsAllocationCount = 0;
    std::vector<qint16> LvdsAllocationA;
    std::vector<qint16> LvdsAllocationB;
    bool operator==(const SlotRecord&) const = default;
};

struct FrameRecord {
    quint8 State = 0;
    quint8 Status = 0;
    quint8 SlotCount = 0;  // frame 0 with 0 slots: the state tables are not set up
    std::array<SlotRecord, kSlotsPerFrame> Slot{};
    qint16 FrameType = 0;
    qint16 Location = 0;
    QString VersionText;  // frame 0: the switcher's version text
    qint16 ChannelFirst = 0;
    qint16 ChannelLast = 0;
    qint16 BundleCount = 0;
    std::vector<BundleEntry> BundleList;
    bool operator==(const FrameRecord&) const = default;
};

// The network status: two values and the link pairs of up to 12 units. A
// message's unit count is not kept; units beyond it keep earlier values.
inline constexpr int kNetworkUnitCount = 12;  // units 0 to 11
inline constexpr int kNetworkPairCount = 2;   // pairs 0 and 1 of a unit

struct NetworkUnitRecord {
    qint16 UnitValue = 0;
    std::array<qint16, kNetworkPairCount> PairCode{};
    std::array<qint16, kNetworkPairCount> PairValue{};
    bool operator==(const NetworkUnitRecord&) const = default;
};

struct NetworkStatusRecord {
    qint16 FirstValue = 0;
    qint16 SecondValue = 0;
    std::array<NetworkUnitRecord, kNetworkUnitCount> Units{};
    bool operator==(const NetworkStatusRecord&) const = default;
};

// ---- The picture -------------------------------------------------------------

struct StatePicture {
    // Sizes every fixed table; the count-sized tables start empty and the
    // salvo tables as a server has them before any switcher data (one empty
    // event, label and sort value; two upload events).
    StatePicture();

    // Channel counts (set by the family set-up, the source/destination/opto/
    // relay alpha tables and the demonstration start; the tables follow
    // through ResizeTolvexTables).
    qint16 InputCount = 0;
    qint16 OutputCount = 0;
    qint16 OptoCount = 0;
    qint16 RelayCount = 0;
    qint16 SalvoCount = 0;
    qint32 SalvoEventCount = 0;
    // Missed polls after which the switcher link counts as lost, and the
    // reload value of the request countdown (Tolvex 60, Mereth 40, Brenfo 40,
    // Saldin 15; a hundred times more in a beta build).
    qint16 PollRetryLimit = 0;
    // Frames in use (1 to 12 once sized; may exceed the 12 records, so every
    // walk over FrameCount frames stops at the end of FrameTable).
    qint16 FrameCount = 0;

    // Labels and sort values.
    std::vector<QString> SourceLabels;               // per input
    std::vector<QString> SourceLabelsByNumber;       // per input, by source number
    std::vector<qint16> SourceSortOrder;             // per input
    std::vector<QString> DestinationLabels;          // per output
    std::vector<QString> DestinationLabelsByNumber;  // per output, by destination number
    std::vector<qint16> DestinationSortOrder;        // per output
    std::vector<QString> OptoLabels;                 // per opto
    std::vector<qint16> OptoSortOrder;
    std::vector<QString> RelayLabels;  // per relay
    std::vector<qint16> RelaySortOrder;
    std::vector<QString> LocationLabels;  // 0 to 255
    std::vector<qint16> LocationSortOrder;
    std::vector<QString> ConsoleLabels;  // 0 to 255
    std::vector<qint16> ConsoleSortOrder;
    std::vector<QString> TemplateLabels;  // as the template alpha table gives them
    std::vector<qint16> TemplateSortOrder;
    std::vector<QString> GroupLabels;  // as the group alpha table gives them
    std::vector<qint16> GroupSortOrder;
    std::vector<QString> SalvoLabels;    // alphabetical
    std::vector<qint16> SalvoSortOrder;  // salvo number of each alphabetical position

    // Per output: the inputs that may not be routed to it.
    InhibitMap InhibitMaps;
    std::vector<qint16> SourceLinks;       // per input, 0 to 3
    std::vector<qint16> DestinationLinks;  // per output, 0 to 3

    LazyTable<CrosspointRecord> CrosspointMap;              // per output
    std::vector<qint16> TemplateNumbers;                    // per output
    LazyTable<GainRecord> InputGainTable;                   // per input
    LazyTable<GainRecord> OutputGainTable;                  // per output
    LazyTable<InputChannelRecord> InputChannelTable;        // per input
    LazyTable<OutputChannelRecord> OutputChannelTable;      // per output
    std::vector<TransitionRecord> TransitionTable;          // per output
    LazyTable<SilenceDetectRecord> SilenceDetectTable;      // per output
    LazyTable<LocationMuteRecord> LocationMuteTable;        // per output
    std::vector<ZorOutputAssocRecord> ZorOutputAssocTable;  // per output

    // [template 0..63][row 0..127]
    std::vector<LazyTable<ButtonTemplateRow>> ButtonTable;
    std::vector<LazyTable<ButtonTemplateRow>> ButtonTableUpload;
    // [template 0..63][entry 0..1023]
    std::vector<LazyTable<ButtonEntry>> ButtonEntryTable;
    std::vector<ButtonTemplateRow> GroupItemTable;  // 0 to 511

    std::vector<SalvoEvent> SalvoEventTable;  // 0 to SalvoEventCount - 1 (one empty record when none)
    std::vector<SalvoEvent> SalvoEventUpload;
    // What a client uploaded for a switcher whose tables are re-encoded
    // (Brenfo): the template number of every output, and the salvo and salvo
    // event counts that go with SalvoEventUpload.
    std::vector<qint16> TemplateNumbersUpload;  // per output
    qint16 SalvoCountUpload = 0;
    qint32 SalvoEventCountUpload = 0;

    LazyTable<DeviceIdRecord> DeviceIdTable;      // 0 to 8191
    std::vector<ShowAlphaRecord> ShowAlphaTable;  // 0 to 200
    LazyTable<FrameRecord, 1> FrameTable;         // frames 0 to 11

    std::vector<DisplayList> SourceDisplayLists;       // 0 to 127
    std::vector<DisplayList> DestinationDisplayLists;  // 0 to 127

    LazyTable<RelayOptoRecord> RelayConfigTable;  // 0 to 8192
    LazyTable<RelayOptoRecord> OptoConfigTable;   // 0 to 8192

    // ---- Added with the demonstration mode ----
    std::vector<ConsoleConfigRecord> ConsoleConfigTable = std::vector<ConsoleConfigRecord>(kConsoleConfigCount);
    std::vector<LvdsMapRecord> LvdsMapTable = std::vector<LvdsMapRecord>(kLvdsMapCount);
    qint16 ClockSource = 0;      // 0 to 3
    quint8 ClockRate = 0;        // rate code 0 to 20, or 127
    qint16 InputGainOffset = 0;  // signed: 0, +-20, +-40, +-80
    qint16 OutputGainOffset = 0;

    // ---- Opto/relay sets ----
    std::vector<OptoRelaySetRecord> OptoRelaySetTable = std::vector<OptoRelaySetRecord>(kOptoRelaySetCount);
    // ---- Added with the frame inventory ----
    // The number of the frame the server is attached to, as the version
    // message names it (0 until then). Not range-checked when stored: every
    // reader indexes FrameTable through checkedAt.
    qint16 LocalFrame = 0;
    // The switcher's network status (status message, sub-type 10).
    NetworkStatusRecord NetworkStatus;
    // A Saldin system's slot configuration, taken from card 0 of the scratch
    // record a client's configuration message is decoded into.
    SlotRecord SaldinSlotConfig;
    FrameRecord SaldinSlotConfigNew;

    // ---- DSP effect parameters and ZOR tables (model/fx_zor_tables.h) ----
    // Fixed tables that live for the whole run and are never cleared; the
    // remote ZOR definitions and system alphas hold only what the switcher
    // last sent (nothing before it has).
    std::vector<FxParameterRecord> FxParameterTable = std::vector<FxParameterRecord>(kFxParameterCount);
    std::vector<ZorConfigBlock> ZorConfigBlocks = std::vector<ZorConfigBlock>(kZorBlockCount);
    std::vector<ZorRemoteDefinition> ZorRemoteDefinitions;
    std::vector<ZorSystemAlpha> ZorSystemAlphas;

    bool operator==(const StatePicture&) const = default;
};

// ---- Set-up and sizing ---------------------------------------------------------
// None of these traps its own failures: a failure goes to the caller's trap.

// Sets up the state picture for a Tolvex switcher (type 1301): counts 8196,
// the cleared tables created anew, every count-sized table sized, the
// defaults written, frame 0 on line with 21 slots, PollRetryLimit 60 (6000 in
// a beta build) and the Tolvex request words.
void InitTolvexTables(Model& model);

// The same for a Mereth device (type 1351): counts 32, frame 0 with one slot,
// PollRetryLimit 40 (4000), the Mereth request words (word 5 left as it was);
// no output-channel, device-ID or show defaults.
void SetupMerethState(Model& model);

// Brings every count-sized table that is kept across a resize to the current
// counts, keeping what still fits and adding empty elements. Callers set the
// new counts first. Inhibit strings are cut to InputCount characters and the
// display lists to DisplayListItemLimit(count) items.
void ResizeTolvexTables(Model& model);

// A family's poll retry limit: limit, or kBetaPollRetryFactor times it in a beta build.
qint16 PollRetryLimitFor(const Model& model, int limit);

// Items a display list may hold for a channel count: count / 8 rounded to the
// nearest whole number, halves to even (8196 -> 1024, 20 -> 2, 12 -> 2).
int DisplayListItemLimit(int channelCount);

// Sets FrameCount (at least 1) and sizes the first frameCount frames: 21
// slots, 32 ports each, no addresses, the eight address records of every
// port created (existing records keep their contents). Frames beyond it keep
// what they hold. Beyond the 12 frame records it logs "Error Configuring
// Switcher Array" / "Switcher Message Error"; FrameCount keeps frameCount.
void SizeFrameTable(Model& model, ErrorSink& log, int frameCount);

// Sets Status 20 (off line) on one frame (level 1), slot (level 2) or port
// (level 3) and on every unit below it; State is not touched. A slot, port
// or address count beyond the table raises "Subscript out of range".
void MarkSubtreeOffline(Model& model, int frame, int slot, int port, int level);

// The index in FrameTable of the frame the server is attached to
// (StatePicture::LocalFrame, named by the version message).
int LocalFrame(const Model& model);
