/*
 * Cuts the byte stream received from the switcher into units and hands each to its decoder. One
 * table says for every known command byte how its unit is treated; the cutter uses it to tell
 * single bytes from frames, the dispatcher to pick the decoder. Both work on ctx.SwitcherRxBuffer,
 * which keeps an incomplete frame until more bytes arrive. A call of DecodeTolvexMessage handles
 * at most one unit, so whatever lies behind it waits for the next call.
 */
#include "tolvex/frame_reader.h"

#include <QString>
#include <array>

#include "core/bytes.h"
#include "core/runtime_error.h"
#include "core/server_context.h"
#include "storage/event_lines.h"
#include "storage/logs.h"
#include "tolvex/request_masks.h"

namespace {

using D = TolvexDispatch;

// The command bytes of the switcher link. Single bytes first, then the
// framed messages; "reloadsCountdown" marks the messages after which the
// poll cycle waits a full countdown before it re-sends outstanding requests.
constexpr std::array<TolvexMessageEntry, 51> kTable{{
    {0xFF, "EndOfMessage", D::LoneDrop, nullptr, false},
    {0xF5, "msgPoll", D::LoneDrop, nullptr, false},
    {0xF4, "msgAck", D::PollAnswer, nullptr, false},
    {0xFE, "msgTake", D::Decode, &DecodeTolvexTake, false},
    {0xFD, "msgButtonData", D::Decode, &DecodeTolvexButtonData, true},
    {0xFC, "msgAlphaTable", D::Decode, &DecodeTolvexAlphaTable, true},
    {0xFB, "msgTemplateTable", D::Drop, nullptr, false},
    {0xFA, "msgLinks", D::Decode, &DecodeTolvexLinks, true},
    {0xF9, "msgRelayOptoConfig", D::Decode, &DecodeTolvexRelayOptoConfig, true},
    {0xF8, "msgInhibitMap", D::Decode, &DecodeTolvexInhibitMap, true},
    {0xF7, "msgRelayOptoState", D::Decode, &DecodeTolvexRelayOptoState, false},
    {0xF6, "msgCrosspointMap", D::Decode, &DecodeTolvexCrosspointMap, false},
    {0xF2, "msgInfoRequest", D::Decode, &DecodeTolvexInfoRequest, false},
    {0xF0, "msgSwitcherStatus", D::Decode, &DecodeTolvexSwitcherStatus, false},
    {0xEF, "msgClockConfig", D::Decode, &DecodeTolvexClockConfig, true},
    {0xEE, "msgGainOffset", D::Decode, &DecodeTolvexGainOffset, true},
    {0xED, "msgClockMessage", D::Decode, &DecodeTolvexClockMessage, true},
    {0xEB, "msgSalvoEvents", D::Decode, &DecodeTolvexSalvoEvents, true},
    {0xEA, "msgSalvoExecute", D::Drop, nullptr, false},
    {0xE6, "msgLVDSMap", D::Decode, &DecodeTolvexLVDSMap, false},
    {0xE5, "msgVersion", D::Decode, &DecodeTolvexVersion, false},
    {0xE4, "msgDescription", D::Decode, &DecodeTolvexDescription, true},
    {0xE3, "msgGain", D::Decode, &DecodeTolvexGain, false},
    {0xE2, "msgSwitcherConfig", D::Decode, &DecodeTolvexSwitcherConfig, false},
    {0xE1, "msgSwitcherState", D::Decode, &DecodeTolvexSwitcherState, false},
    {0xE0, "msgAdvancedGain", D::Decode, &DecodeTolvexAdvancedGain, false},
    {0xDF, "msgDisplayLists", D::Decode, &DecodeTolvexDisplayLists, true},
    {0xDE, "msgIcomChannel", D::Decode, &DecodeTolvexIcomChannel, true},
    {0xDD, "msgLocationMutes", D::Decode, &DecodeTolvexLocationMutes, false},
    {0xDC, "msgCData", D::Decode, &DecodeTolvexCData, true},
    {0xDB, "msgOptoRelaySets", D::Decode, &DecodeTolvexOptoRelaySets, true},
    {0xDA, "msgConsoleConfig", D::Decode, &DecodeTolvexConsoleConfig, true},
    {0xD9, "msgDeviceIDInfo", D::Decode, &DecodeTolvexDeviceIDInfo, true},
    {0xD8, "msgAutomationEvents", D::Decode, &DecodeTolvexAutomationEvents, true},
    {0xD7, "msgConsoleShowControl", D::Decode, &DecodeTolvexConsoleShowControl, true},
    {0xD6, "msgChannelOnOff", D::Decode, &DecodeTolvexChannelOnOff, false},
    {0xD2, "msgTransitionControl", D::Decode, &DecodeTolvexTransitionControl, true},
    {0xD0, "msgChannelConfig", D::Decode, &DecodeTolvexChannelConfig, true},
    {0xCF, "msgMixMinusControl", D::Decode, &DecodeTolvexMixMinusControl, false},
    {0xCE, "msgIPConfig", D::Decode, &DecodeTolvexIPConfig, false},
    {0xCC, "msgPanelGroupData", D::DemoDecode, &DecodeTolvexPanelGroupData, false},
    {0xCB, "msgSilenceDetect", D::Decode, &DecodeTolvexSilenceDetect, false},
    {0xCA, "msgZORConfig", D::Decode, &DecodeTolvexZORConfig, false},
    {0xC6, "msgMCUSync", D::Decode, &DecodeTolvexMCUSync, false},
    {0xC5, "msgFXConfig", D::Decode, &DecodeTolvexFXConfig, false},
    {0xB0, "msgErrorMessage", D::Decode, &DecodeTolvexErrorMessage, false},
    {0xA5, "msgModuleUpgrade", D::Decode, &DecodeTolvexModuleUpgrade, false},
    {0xA4, "msgNotice", D::Decode, &DecodeTolvexNotice, false},
    {0xA3, "msgMemoryData", D::Decode, &DecodeTolvexMemoryData, true},
    {0x82, "msgExtendedMessage", D::Decode, &DecodeTolvexExtendedMessage, false},
    // 0x80..0x81 and every code not listed are unknown on this link.
    {0x00, nullptr, D::Drop, nullptr, false},  // sentinel, never matched
}};

// Index of every command byte (0x80..0xFF) into kTable, -1 when absent.
constexpr std::array<int8_t, 128> buildIndex() {
    std::array<int8_t, 128> index{};
    // Zero is a real position, that of the first row, so absence needs its own value. The 51 rows
    // fit in int8_t.
    for (auto& i : index) i = -1;
    // The row position is stored under the code less 0x80: 0xFD is row 4, so index[125] becomes 4.
    // The sentinel is passed over because it has no name.
    for (size_t k = 0; k < kTable.size(); ++k)
        if (kTable[k].name != nullptr && kTable[k].code >= 0x80) index[kTable[k].code - 0x80] = static_cast<int8_t>(k);
    return index;
}
constexpr std::array<int8_t, 128> kIndex = buildIndex();

// Whether each entry has a decoder exactly where one is called is checked by
// the tests: with -fsanitize=undefined GCC no longer treats the address of a
// function as non-null in a constant expression.
constexpr bool tableIsConsistent() {
    // Both loops stop one short of the end to leave out the sentinel, which must therefore stay
    // the last row. A new message goes in front of it, with the array size raised by one.
    for (size_t a = 0; a + 1 < kTable.size(); ++a) {
        const auto& e = kTable[a];
        if (e.name == nullptr || e.code < 0x80) return false;
        // Starting behind a compares each pair once.
        for (size_t b = a + 1; b + 1 < kTable.size(); ++b)
            if (kTable[b].code == e.code) return false;
    }
    return true;
}
static_assert(tableIsConsistent(), "every command byte once, named and with bit 7 set");

// Removes and returns the first n bytes of the buffer (all of it when n
// reaches its length).
QByteArray takeFront(QByteArray& buffer, qsizetype n) {
    // Swapping with an empty array hands over the whole content without copying it and leaves the
    // buffer empty.
    if (n >= buffer.size()) {
        QByteArray all;
        all.swap(buffer);
        return all;
    }
    // The copy has to be made before the bytes are removed. With n = 5 and 8 bytes in the buffer,
    // 5 are returned and 3 stay.
    QByteArray head = buffer.left(n);
    buffer.remove(0, n);
    return head;
}

void logFragment(ServerContext& ctx, const QByteArray& fragment) {
    // The setting decides only whether the bytes themselves are saved; the condition line with
    // their number is logged either way.
    if (ctx.settings.SaveMsgFragments) LogMessageFragment(ctx, fragment);
    LogCondition(ctx, QStringLiteral("Message Fragment (%1 bytes)").arg(fragment.size()),
                 QStringLiteral("Tolvex Command Error"));
}

// Gives the index of the first byte with bit 7 set, or -1 when there is none or the buffer is
// empty. For 01 02 F4 it is 2.
qsizetype firstCommandByte(const QByteArray& buffer) {
    const char* p = buffer.constData();
    for (qsizetype i = 0; i < buffer.size(); ++i)
        if (IsHighBitSet(static_cast<uint8_t>(p[i]))) return i;
    return -1;
}

}  // namespace

std::span<const TolvexMessageEntry> TolvexMessageTable() {
    // The span ends before the sentinel, so a caller sees only named rows.
    return std::span<const TolvexMessageEntry>(kTable.data(), kTable.size() - 1);
}

const TolvexMessageEntry* FindTolvexMessage(uint8_t code) {
    // Must come first, since a smaller code would give a negative index into kIndex. The pointer
    // returned for a known code is into the static table and stays valid.
    if (code < 0x80) return nullptr;
    const int k = kIndex[code - 0x80];
    return k < 0 ? nullptr : &kTable[static_cast<size_t>(k)];
}

// Removes one unit from the front of the buffer and returns it. An empty result means that there
// is nothing to decode now: the buffer was empty, overfull, held only a fragment, or its frame is
// not complete yet.
QByteArray CutTolvexUnit(ServerContext& ctx) {
    QByteArray& buffer = ctx.SwitcherRxBuffer;

    // Fragments in front of the first command byte are cut and logged; the
    // unit behind them is taken in the same call.
    for (;;) {
        if (buffer.isEmpty()) return {};
        // Up to TolvexBufferLimit + 1 bytes are tolerated. Beyond that everything is thrown away,
        // including complete frames that may lie in it, and reading starts afresh.
        if (buffer.size() - 1 > TolvexBufferLimit) {
            buffer.clear();
            LogCondition(ctx, QStringLiteral("Buffer Overflow"), QStringLiteral("Tolvex Command Error"));
            return {};
        }
        qsizetype i = firstCommandByte(buffer);
        // Without a command byte nothing here can start a unit, so the whole content is one
        // fragment.
        if (i < 0) {
            logFragment(ctx, takeFront(buffer, buffer.size()));
            return {};
        }
        if (i == 0) break;
        // For 01 02 FF F4 the index moves from 2 to 3, the fragment is 01 02 FF, and the next pass
        // finds F4 in front. Left in the buffer, the FF would be returned as a unit of its own.
        if (static_cast<uint8_t>(buffer[i]) == EndOfMessage) ++i;  // a stray end byte ends the fragment
        logFragment(ctx, takeFront(buffer, i));
    }

    // The first byte now has bit 7 set. A code missing from the table gives null and is cut as a
    // frame like the others, so that DecodeTolvexMessage can report it and go on behind it.
    const TolvexMessageEntry* entry = FindTolvexMessage(static_cast<uint8_t>(buffer[0]));
    if (entry != nullptr &&
        (entry->dispatch == TolvexDispatch::PollAnswer || entry->dispatch == TolvexDispatch::LoneDrop))
        return takeFront(buffer, 1);

    // A frame runs to the first 0xFF whatever lies between; its decoder's
    // checksum and length tests reject two frames run together.
    const qint32 n = FindEndOfMessage(ctx, buffer);
    // The buffer is left untouched, so the frame can be completed by the bytes appended later.
    if (n == 0) return {};  // incomplete: wait for more bytes
    return takeFront(buffer, n);
}

void DecodeTolvexMessage(ServerContext& ctx) {
    trap(ctx, QStringLiteral("Error Decoding Message"), QStringLiteral("Tolvex Command Error"), [&] {
        // The unit is out of the buffer before its decoder runs, so an error raised there cannot
        // bring the same frame round again.
        const QByteArray unit = CutTolvexUnit(ctx);
        if (unit.isEmpty()) return;
        const uint8_t code = static_cast<uint8_t>(unit[0]);
        const TolvexMessageEntry* entry = FindTolvexMessage(code);
        if (entry == nullptr) {
            // The code is written in upper-case hexadecimal: 0xC0, which has no row, is logged as
            // "Unknown Command C0".
            WriteErrorLog(ctx, QStringLiteral("Unknown Command ") + QString::number(code, 16).toUpper(), 0,
                          QStringLiteral("Switcher"));
            return;
        }
        switch (entry->dispatch) {
        case TolvexDispatch::PollAnswer:
            // Any poll answer ends a run of missed polls and lets the watchdog work again.
            ctx.SwitcherLinkFlags[2] = 0;  // missed polls
            ctx.SuspendPollWatchdog = false;
            return;
        case TolvexDispatch::LoneDrop:
        case TolvexDispatch::Drop:
            return;  // dropped without a line
        case TolvexDispatch::Decode:
            entry->decoder(ctx, unit);
            break;
        case TolvexDispatch::DemoDecode:
            // Outside demonstration mode the message is ignored without a log line.
            if (!ctx.settings.DemoMode) return;
            entry->decoder(ctx, unit);
            break;
        }
        // Reached only when a decoder ran to its end; the returns above and a raised error skip
        // it. An alpha table reloads the countdown, a gain message does not.
        if (entry->reloadsCountdown) ReloadRequestCountdown(ctx);
    });
}

// Looks the name up by the first byte, with an empty message treated like an unknown code. Twelve
// bytes starting with 0xE5 log "Message Not Decoded (12 bytes)" under msgVersion. No request is
// cleared here.
void ReportNotYetDecoded(ServerContext& ctx, const QByteArray& message) {
    const TolvexMessageEntry* entry = message.isEmpty() ? nullptr : FindTolvexMessage(static_cast<uint8_t>(message[0]));
    WriteErrorLog(ctx, QStringLiteral("Message Not Decoded (%1 bytes)").arg(message.size()), 0,
                  entry != nullptr ? QString::fromLatin1(entry->name) : QStringLiteral("Unknown Message"));
}
