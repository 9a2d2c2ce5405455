/*
 * Builds the unsolicited lines that tell consoles about crosspoint, name, channel, opto, relay and
 * sum changes. Each sender prepares its text once and hands toEachConnection a choice based on the
 * connection's TallyMode and TallyProtocol, where an empty line means nothing is sent. Crosspoint
 * tallies serve protocols 0 to 2 and sum messages protocol 3, so a connection gets one kind or the
 * other. Each sender has its own trap, so a failure is logged here and does not reach the caller.
 */
#include "consoles/qlt/qlt_notices.h"

#include <algorithm>
#include <vector>

#include "base/runtime_error.h"
#include "consoles/qlt/qlt_fields.h"
#include "consoles/qlt/qlt_protocol.h"
#include "consoles/qlt/qlt_record.h"
#include "model/model.h"
#include "model/ports.h"

namespace {

// Sends each open QLT connection the line pick chooses by its settings
// (none when pick gives an empty line), in slot order.
template <class Pick>
void toEachConnection(Model& model, Ports& io, Pick pick) {
    // Slots count from 1, so entry 0 of the table is not visited. The second bound keeps the loop
    // inside the table if QLTSlotCount is larger than it.
    for (int slot = 1; slot <= model.QLTSlotCount && slot < static_cast<int>(model.QLTConnections.size()); ++slot) {
        const ConsoleConnection& r = model.QLTConnections[static_cast<size_t>(slot)];
        if (!r.InUse) continue;
        const QByteArray line = pick(QLTSettings(r));
        if (!line.isEmpty()) SendQLTText(model, io, slot, line);
    }
}

// A name by number for the name columns; a number outside the table has
// no name (the numbers of the line still go out).
QString labelOf(const std::vector<QString>& labels, int number) {
    return number >= 0 && number < static_cast<int>(labels.size()) ? labels[static_cast<size_t>(number)] : QString();
}

// The plain (non-DSP) entries of a set: the first count - dspCount of
// sources, within the table.
std::vector<int> plainEntries(const std::array<qint16, kSumEntryCount>& sources, int count, int dspCount) {
    // DSP entries are part of count, so 3 sources with 1 DSP entry leave 2. The clamp guards the
    // iterator range below against inconsistent counts.
    const int n = std::clamp(count - dspCount, 0, kSumEntryCount);
    return std::vector<int>(sources.begin(), sources.begin() + n);
}

std::vector<int> mainPlain(const CrosspointRecord& r) { return plainEntries(r.Source, r.SumCount, r.DspCount); }
std::vector<int> priorityPlain(const CrosspointRecord& r) {
    return plainEntries(r.PrioritySource, r.PrioritySumCount, r.PriorityDspCount);
}

bool contains(const std::vector<int>& set, int source) {
    return std::find(set.begin(), set.end(), source) != set.end();
}

}  // namespace

void SendQLTCrosspointTally(Model& model, Ports& io, int y) {
    trap(io.log, QStringLiteral("Error sending Crosspoint change to Console"), kConsoleError, [&] {
        const StatePicture& s = model.state;
        const CrosspointRecord& rec = checkedAt(s.CrosspointMap, y);
        const bool off = rec.SumCount == 0;
        // Two forms of the source: x is -1 when off, so the decimal lines show 000 or 0000, while
        // x0 is 0 because it also serves as label number and hexadecimal value, where -1 would not
        // do.
        const int x = off ? -1 : rec.Source[0];
        const int x0 = off ? 0 : rec.Source[0];

        // Every line is built before any is sent.
        const QByteArray t = 'T' + QLTNumber(x + 1, 3) + ':' + QLTNumber(y + 1, 3);
        // For source index 4 and output index 11 the three lines are "T005:012", "C0005:0012" and
        // "O0B 04". The hexadecimal line puts the output first and keeps the numbers counted from
        // 0.
        const QByteArray c = 'C' + QLTNumber(x + 1, 4) + ':' + QLTNumber(y + 1, 4);
        const QByteArray o = 'O' + QLTHex2(y) + ' ' + QLTHex2(x0);
        const QByteArray source =
            off ? QByteArrayLiteral("  -Off- ") : QLTNameColumn(labelOf(s.SourceLabelsByNumber, x0));
        const QByteArray names =
            (source + " - " + QLTNameBytes(labelOf(s.DestinationLabelsByNumber, y).left(8))).leftJustified(19, ' ');
        // Rows follow the tally mode and columns the protocol, so the order t, o, c must match
        // protocols 0, 1, 2. The left() lengths 8, 6 and 10 are the full lengths of the three
        // number forms.
        const QByteArray lines[3][3] = {
            {t, o, c},              // modes 1, 5, 9
            {names, names, names},  // modes 2, 6
            {t.left(8) + '(' + names + ')', o.left(6) + '(' + names + ')', c.left(10) + '(' + names + ')'},  // 3, 7
        };

        toEachConnection(model, io, [&](const QltSettings& r) -> QByteArray {
            const int m = r.TallyMode;
            const int p = r.TallyProtocol;
            // The hexadecimal line would show an output that is off as fed by source 00, the first
            // input, so nothing is sent.
            if (p == 1 && off) return {};
            if (p < 0 || p > 2) return {};                    // protocol 3 gets the sum-change lines instead
            if (p != 2 && (y > 255 || x0 >= 256)) return {};  // three digits and hex stop at 256
            // Modes 0, 4 and 8 match no row and get no crosspoint tally.
            const int row = (m == 1 || m == 5 || m == 9) ? 0 : (m == 2 || m == 6) ? 1 : (m == 3 || m == 7) ? 2 : -1;
            if (row < 0) return {};
            return lines[row][p] + kQltLineEnd;
        });
    });
}

void SendQLTAlphaChangeNotice(Model& model, Ports& io, int tableType) {
    trap(io.log, QStringLiteral("Error sending Alpha Change Notice to Console"), kConsoleError, [&] {
        if (tableType != 10 && tableType != 20) return;
        const QByteArray notice = tableType == 10 ? QByteArrayLiteral("\x07IAC") : QByteArrayLiteral("\x07OAC");
        // Modes 4 to 9 get name-change notices, whatever the protocol.
        toEachConnection(model, io, [&](const QltSettings& r) { return r.TallyMode > 3 ? notice : QByteArray(); });
    });
}

// State 1 on console index 4 and channel index 11 gives "M10050012". A console outside 0 to 255,
// such as the 999 that means all, is sent as "999", and channel 9999 is kept as it is.
void SendQLTChannelOnOff(Model& model, Ports& io, int channel, int console, int state) {
    trap(io.log, QStringLiteral("Error Processing Channel On/Off"), kConsoleError, [&] {
        const QByteArray line =
            'M' + QByteArray::number(state) +
            (console >= 0 && console <= 255 ? QLTNumber(console + 1, 3) : QByteArrayLiteral("999")) +
            (channel == 9999 ? QByteArrayLiteral("9999") : QLTNumber(channel + 1, 4)) + kQltLineEnd;
        toEachConnection(model, io, [&](const QltSettings& r) { return r.TallyMode > 7 ? line : QByteArray(); });
    });
}

// Kind 30 is an opto and kind 40 a relay; other kinds are ignored. Opto index 4 in state 1 gives
// "Z00:0005:1".
void SendQLTOptoRelayState(Model& model, Ports& io, int kind, int number, int state) {
    trap(io.log, QStringLiteral("Error Sending Opto/Relay State"), kConsoleError, [&] {
        if (kind != 30 && kind != 40) return;
        const QByteArray line = (kind == 30 ? QByteArrayLiteral("Z00:") : QByteArrayLiteral("Z01:")) +
                                QLTNumber(number + 1, 4) + ':' + QByteArray::number(state) + kQltLineEnd;
        toEachConnection(model, io, [&](const QltSettings& r) {
            return r.TallyMode != 0 && r.TallyMode != 8 ? line : QByteArray();
        });
    });
}

// Compares two states of one output and reports each source that joined or left. In the codes the
// first digit is 1 for priority and the second is 1 for on, 0 for off. At level 0, sources {4}
// growing to {4, 6} on output index 11 report "A0100070012". DSP entries are left out on both
// sides.
void SendQLTSumChanges(Model& model, Ports& io, int output, const CrosspointRecord& oldRecord,
                       const CrosspointRecord& newRecord) {
    trap(io.log, QStringLiteral("Error sending Crosspoint change to Console"), kConsoleError, [&] {
        const StatePicture& s = model.state;
        const QByteArray outputName = QLTNameColumn(labelOf(s.DestinationLabelsByNumber, output));
        auto report = [&](const char* code, int source) {
            const QByteArray shortForm = code + QLTNumber(source + 1, 4) + QLTNumber(output + 1, 4);
            const QByteArray longForm =
                '[' + QLTNameColumn(labelOf(s.SourceLabelsByNumber, source)) + " - " + outputName + ']';
            SendQLTSumMessage(model, io, shortForm, longForm);
        };
        // Sources of before that after lacks, then sources of after that
        // before lacks, each in its own set's order.
        auto compare = [&](const std::vector<int>& before, const std::vector<int>& after, const char* left,
                           const char* joined) {
            for (int source : before)
                if (!contains(after, source)) report(left, source);
            for (int source : after)
                if (!contains(before, source)) report(joined, source);
        };

        const int oldLevel = oldRecord.PriorityLevel;
        const int newLevel = newRecord.PriorityLevel;
        // A change of level is reported as the whole priority set coming on or going off, without
        // comparing the records. If the priority set is empty, the main sources stand in for it.
        if (oldLevel != newLevel) {
            if (newLevel == 1) {
                for (int source : newRecord.PrioritySumCount != 0 ? priorityPlain(newRecord) : mainPlain(newRecord))
                    report("A11", source);
            } else if (newLevel == 0) {
                for (int source : oldRecord.PrioritySumCount != 0 ? priorityPlain(oldRecord) : mainPlain(oldRecord))
                    report("A10", source);
            }
        } else if (newLevel == 1) {
            // One non-empty priority set is enough to compare priority sets, so a set that was
            // just emptied reports its sources as off. Main sources are compared only when both
            // are empty.
            if (oldRecord.PrioritySumCount != 0 || newRecord.PrioritySumCount != 0)
                compare(priorityPlain(oldRecord), priorityPlain(newRecord), "A10", "A11");
            else
                compare(mainPlain(oldRecord), mainPlain(newRecord), "A10", "A11");
        } else if (newLevel == 0) {
            compare(mainPlain(oldRecord), mainPlain(newRecord), "A00", "A01");
        }
    });
}

// Modes 1 and 5 get the code and numbers alone, modes 3 and 7 get the bracketed names as well.
// Because the trap is here, one message that fails does not stop the remaining reports of
// SendQLTSumChanges.
void SendQLTSumMessage(Model& model, Ports& io, const QByteArray& shortForm, const QByteArray& longForm) {
    trap(io.log, QStringLiteral("Error sending Message to QLT"), kConsoleError, [&] {
        toEachConnection(model, io, [&](const QltSettings& r) -> QByteArray {
            if (r.TallyProtocol != 3) return {};
            const int m = r.TallyMode;
            if (m == 1 || m == 5) return shortForm + kQltLineEnd;
            if (m == 3 || m == 7) return shortForm + longForm + kQltLineEnd;
            return {};
        });
    });
}
