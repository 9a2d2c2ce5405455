#pragma once
// CData: the per-slot card data of a Tolvex or Mereth switcher. For each
// card slot its feeds, each with a source, up to three gains and up to
// sixteen output entries. The server stores what the switcher reports and
// passes it on; the meaning of the words and bytes is the switcher's.
#include <QtGlobal>
#include <array>
#include <vector>

inline constexpr int kCDataSlotCount = 21;    // slots 0 to 20, whatever the frame
inline constexpr int kCDataFeedLimit = 128;   // feeds kept per slot
inline constexpr int kCDataGainLimit = 3;     // gains kept per feed
inline constexpr int kCDataOutputLimit = 16;  // output entries kept per feed

struct CDataOutput {
    qint16 AuxId = 0;
    qint16 AuxGain = 0;
    qint32 AuxValue = 0;  // 28 bits used
    quint8 AuxByte = 0;
};

struct CDataFeed {
    qint16 FeedWord = 0;
    qint16 FeedSource = 0;
    quint8 FeedByte = 0;
    quint8 GainCount = 0;  // as received (may exceed the three kept)
    qint16 Gain1 = 0;
    qint16 Gain2 = 0;
    qint16 Gain3 = 0;
    quint8 FeedOutputCount = 0;  // at most kCDataOutputLimit
    std::array<CDataOutput, kCDataOutputLimit> FeedOutputs{};
};

// One slot: FeedCount feeds (at most kCDataFeedLimit); Feeds holds exactly
// FeedCount records.
struct CDataSlot {
    qint16 FeedCount = 0;
    std::vector<CDataFeed> Feeds;
};

struct CDataStore {
    // Slots 0 to 20, kept for the whole run.
    std::vector<CDataSlot> CDataTable = std::vector<CDataSlot>(kCDataSlotCount);
    // The three messages a Tolvex switcher answers with (first slot 0, first
    // slot 8, any other) arrived since the CData was last completed or asked
    // again.
    std::array<bool, 3> CDataPartsReceived{};
};
