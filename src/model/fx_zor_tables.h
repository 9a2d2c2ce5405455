#pragma once
// The DSP effects parameter table and the ZOR tables of the state picture.
// The switcher's FX configuration and ZOR configuration messages fill them;
// the client senders serve them. The server never interprets the words: it
// stores them and relays them.
#include <QString>
#include <QtGlobal>
#include <array>

inline constexpr int kFxParameterCount = 512;      // effects 0 to 511
inline constexpr int kFxParametersPerEffect = 12;  // parameters 0 to 11 of an effect
inline constexpr int kZorBlockCount = 21;          // local ZOR blocks 0 to 20
inline constexpr int kZorListSize = 32;            // triples, entries, and items of an entry, per block

// The parameters of one effect, as the parameter initialisation gives them.
struct FxParameterRecord {
    qint16 EffectNumber = 0;
    qint16 ParameterCount = 0;  // parameters given by the initialisation, 0 to 12
    std::array<qint16, kFxParametersPerEffect> Parameters{};
    bool operator==(const FxParameterRecord&) const = default;
};

struct ZorTriple {
    qint16 Word1 = 0;
    qint16 Word2 = 0;
    qint16 Word3 = 0;
    bool operator==(const ZorTriple&) const = default;
};

// One entry of a local ZOR block: three words and up to 32 items of four
// words each (item m's words at index m of the four arrays).
struct ZorEntry {
    qint16 Word1 = 0;
    qint16 Word2 = 0;
    qint16 Word3 = 0;
    qint16 ItemCount = 0;
    std::array<qint16, kZorListSize> ItemWord2{};
    std::array<qint16, kZorListSize> ItemWord1{};
    std::array<qint16, kZorListSize> ItemWord3{};
    std::array<qint16, kZorListSize> ItemWord4{};
    bool operator==(const ZorEntry&) const = default;
};

// One block of the local ZOR configuration. How many triples and entries a
// message carried is not kept.
struct ZorConfigBlock {
    qint16 Word1 = 0;
    qint16 Word2 = 0;
    std::array<ZorTriple, kZorListSize> ZorTriples{};
    std::array<ZorEntry, kZorListSize> ZorEntries{};
    bool operator==(const ZorConfigBlock&) const = default;
};

// One remote ZOR definition; the addresses are dotted IPv4 texts.
struct ZorRemoteDefinition {
    qint16 Word1 = 0;
    QString Label;
    qint16 Word2 = 0;
    qint16 Word3 = 0;
    QString IpAddress1;
    QString IpAddress2;
    QString IpAddress3;
    bool operator==(const ZorRemoteDefinition&) const = default;
};

struct ZorSystemAlpha {
    QString Label;
    qint16 Word1 = 0;
    bool operator==(const ZorSystemAlpha&) const = default;
};
