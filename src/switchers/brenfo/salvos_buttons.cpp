// The salvo, button and relay/opto state decoders of the Brenfo link.
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "model/messages/alpha_tables.h"
#include "model/messages/forward_rules.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "storage/soft_panel_files.h"
#include "switchers/brenfo/brenfo_setup.h"
#include "switchers/brenfo/decoders.h"

using namespace brenfo;

namespace {

// Decodes the salvo messages, the button templates and the relay and opto states into the shared
// Model. The salvo decoders build on each other and must run in order: the count gives the lengths
// the other two expect, and the names give the sorted labels and sort order from which the events
// are named. The events decoder then builds labels and order anew, since it may add unused salvos.
// The salvo request is cleared by the events, or by the count when there are no salvos. Buttons
// and states stand alone and clear their own requests.
constexpr int kEventBytes = 12;        // six pairs
constexpr int kSecondPartFirst = 500;  // 0xEA carries the events from entry 500 on

// Salvo names in ascending order of their character codes (upper and lower
// case differ), each order entry moving with its name: position i is
// compared with every later position and the two exchanged when the name at
// i is greater.
void SortSalvoNames(std::vector<QString>& names, std::vector<qint16>& order) {
    const size_t n = names.size();
    // Written as i + 1 < n because n is unsigned and n - 1 would wrap around for an empty list.
    // Names B, C, A with order 0, 1, 2 come out as A, B, C with order 2, 0, 1.
    for (size_t i = 0; i + 1 < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            if (QString::compare(names[i], names[j], Qt::CaseSensitive) > 0) {
                std::swap(names[i], names[j]);
                std::swap(order[i], order[j]);
            }
        }
    }
}

}  // namespace

void DecodeBrenfoSalvoCount(Model& model, Ports& io, const QByteArray& m) {
    trap(io.log, QStringLiteral("Error Receiving Salvo Count"), kDecoderCategory, [&] {
        const QString location = QStringLiteral("Salvo Count");
        if (!LengthIs(io, m, 9, location)) return;
        const int a = PairAt(m, 1);
        const int b = PairAt(m, 3);
        const int c = PairAt(m, 5);
        // The event count is A x 256 + B with A at most 127.
        if (a > 127) RaiseRuntimeError(kErrOverflow);
        StatePicture& s = model.state;
        // A = 2 and B = 44 give 556 events. Both counts are stored before the check byte is
        // compared, and the other salvo decoders size their messages by them.
        s.SalvoEventCount = a * 256 + b;
        s.SalvoCount = static_cast<qint16>(c);
        // A wrong check byte is reported, and the counts stay.
        if (CheckByte(m) != ((a + b + c) & 0x7F)) CheckSumError(io, location);
        Event(io, QStringLiteral("Salvo Count"));
        // No salvos: no salvo events follow.
        if (s.SalvoCount == 0) ClearRequest(model.requests, reqSalvos);
        // With no events counted, DecodeBrenfoSalvoEvents raises before it can send the table, so
        // waiting clients get it from here.
        if (model.ClientRefreshRequested && s.SalvoEventCount == 0)
            io.clientSide.SendRequestedTable(model, io, reqSalvos);
    });
}

void DecodeBrenfoButtons(Model& model, Ports& io, const QByteArray& m) {
    trap(io.log, QStringLiteral("Error Receiving Buttons"), kDecoderCategory, [&] {
        if (!LengthIs(io, m, 8707, QStringLiteral("Buttons"))) return;
        std::vector<qint16> templateNumbers(kBrenfoChannelCount);
        std::vector<qint16> inputs(kBrenfoTemplateCount * kBrenfoTemplateRowCount);
        Check check;
        for (int o = 0; o < kBrenfoChannelCount; ++o) {
            templateNumbers[static_cast<size_t>(o)] = static_cast<qint16>(PairAt(m, 1 + 2 * o));
            check.add(templateNumbers[static_cast<size_t>(o)]);
        }
        for (int k = 0; k < kBrenfoTemplateCount * kBrenfoTemplateRowCount; ++k) {
            // The 256 template numbers fill positions 1 to 512, so the inputs start at 513; up to
            // the check byte at 8705 there is room for 4096 pairs.
            inputs[static_cast<size_t>(k)] = static_cast<qint16>(PairAt(m, 513 + 2 * k));
            check.add(inputs[static_cast<size_t>(k)]);
        }
        if (CheckByte(m) != check.value) {
            CheckSumError(io, QStringLiteral("Button Data"));
            return;
        }
        Event(io, QStringLiteral("Button Templates"));
        ClearRequest(model.requests, reqButtons);

        StatePicture& s = model.state;
        s.TemplateNumbers = std::move(templateNumbers);
        for (int t = 0; t < kBrenfoTemplateCount; ++t) {
            for (int r = 0; r < kBrenfoTemplateRowCount; ++r) {
                ButtonTemplateRow& row = checkedAt(checkedAt(s.ButtonTable, t), r);
                row.RowWord = 0;
                row.RowCount = 1;
                // Inputs come template by template, the rows of one template side by side. A row
                // gets a single input, so RowCount is 1 and only RowInputs[0] is written.
                row.RowInputs[0] = inputs[static_cast<size_t>(kBrenfoTemplateRowCount * t + r)];
            }
        }
        if (model.ClientRefreshRequested) io.clientSide.SendRequestedTable(model, io, reqButtons);
        if (model.settings.SoftPanelSupport)
            SaveButtonFile(model, kBrenfoTemplateCount, kBrenfoTemplateRowCount, kBrenfoChannelCount);
    });
}

void DecodeBrenfoSalvoAlphas(Model& model, Ports& io, const QByteArray& m) {
    trap(io.log, QStringLiteral("Error Processing Salvo Alphas"), kDecoderCategory, [&] {
        const QString location = QStringLiteral("Salvo Alphas");
        StatePicture& s = model.state;
        const int count = s.SalvoCount;
        if (!LengthIs(io, m, kNameLength * count + 3, location)) return;
        // No salvos: there is no table to make.
        if (count < 1) RaiseRuntimeError(kErrSubscript);
        std::vector<QString> names(static_cast<size_t>(count));
        std::vector<qint16> order(static_cast<size_t>(count));
        Check check;
        for (int i = 0; i < count; ++i) {
            const QByteArray bytes = m.mid(1 + kNameLength * i, kNameLength);
            for (char c : bytes) check.add(static_cast<uint8_t>(c));
            names[static_cast<size_t>(i)] = QString::fromLatin1(bytes);
            // Each entry starts as its own salvo number and moves with its name, so after the sort
            // order[k] tells which salvo the name at k belongs to.
            order[static_cast<size_t>(i)] = static_cast<qint16>(i);
        }
        s.SalvoLabels = names;  // in salvo order, whatever the check says
        if (CheckByte(m) != check.value) {
            CheckSumError(io, location);
            return;
        }
        Event(io, QString::number(count) + QStringLiteral(" Salvo Alphas"));
        SortSalvoNames(names, order);
        s.SalvoLabels = std::move(names);
        s.SalvoSortOrder = std::move(order);
        // The salvo request stays as it is here; DecodeBrenfoSalvoEvents clears it.
        if (model.ClientRefreshRequested) io.clientSide.SendLabelTable(model, io, kAlphaSalvos);
        if (PanelClientPresent(model)) {
            model.PanelAlphaBroadcast = true;
            io.clientSide.SendLabelTable(model, io, kAlphaSalvos);
        }
    });
}

// Part 0 fills the table from its first entry, any other part from entry 500 on. The steps before
// the inner trap may raise, so the caller must have a trap of its own. Needs the count and the
// salvo names decoded before.
void DecodeBrenfoSalvoEvents(Model& model, Ports& io, const QByteArray& m, int part) {
    StatePicture& s = model.state;
    // The table is made anew for every message; without events counted
    // there is none to make (the caller's trap reports it).
    if (s.SalvoEventCount < 1) RaiseRuntimeError(kErrSubscript);
    if (part == 0) {
        s.SalvoEventTable.assign(static_cast<size_t>(s.SalvoEventCount), SalvoEvent{});
    } else {
        // The second part keeps the first 500 entries of the first.
        s.SalvoEventTable.resize(static_cast<size_t>(s.SalvoEventCount));
        for (size_t e = kSecondPartFirst; e < s.SalvoEventTable.size(); ++e) s.SalvoEventTable[e] = SalvoEvent{};
    }

    trap(io.log, QStringLiteral("Error Processing Salvo Events"), kDecoderCategory, [&] {
        const QString location = QStringLiteral("Salvo Events");
        // Kept apart because SalvoEventCount grows as unused salvos are inserted; the length and
        // the loop go by the number before that.
        const qint64 messageEvents = s.SalvoEventCount;
        if (!LengthIs(io, m, static_cast<int>(kEventBytes * messageEvents + 3), location)) return;

        // position(n): where salvo n's name stands among the sorted names.
        const int salvos = s.SalvoCount;
        // This is SalvoSortOrder turned around: an order of 2, 0, 1 gives position[2] = 0,
        // position[0] = 1 and position[1] = 2. The labels are sorted, so a salvo number cannot
        // index them directly.
        std::vector<int> position(static_cast<size_t>(salvos) + 1, 0);
        for (int i = 0; i < salvos; ++i) checkedAt(position, checkedAt(s.SalvoSortOrder, i)) = i;

        const int first = part == 0 ? 0 : kSecondPartFirst;
        const qint64 events = part == 0 ? messageEvents : std::max<qint64>(messageEvents - kSecondPartFirst, 0);
        // The second part goes on from the salvo of the first part's last entry.
        int current = part == 0 || events == 0 ? 0 : checkedAt(s.SalvoEventTable, first - 1).SalvoIndex;
        int inserted = 0;
        Check check;
        for (qint64 e = 0; e < events; ++e) {
            const int base = static_cast<int>(1 + kEventBytes * e);
            const int number = PairAt(m, base);
            if (number > current + 1) {
                // Salvos missing between two events are inserted unused.
                for (int missing = current + 1; missing < number; ++missing) {
                    s.SalvoEventCount += 1;
                    s.SalvoCount = static_cast<qint16>(s.SalvoCount + 1);
                    // Adding at the end is enough: entries are filled in ascending order, so those
                    // from here on are not yet filled and each insertion needs just one more
                    // place. With current 2 and number 5, salvos 3 and 4 are inserted and the
                    // event lands two entries later.
                    s.SalvoEventTable.emplace_back();
                    SalvoEvent& unused = checkedAt(s.SalvoEventTable, first + e + inserted);
                    unused.SalvoIndex = static_cast<qint16>(missing);
                    unused.SalvoName = QStringLiteral("Unused  ");
                    ++inserted;
                }
            }
            if (number >= current + 1) current = number;
            SalvoEvent& event = checkedAt(s.SalvoEventTable, first + e + inserted);
            event.SalvoIndex = static_cast<qint16>(number);
            // The variable salvos is the count from before any insertion in this message, so a
            // salvo number at or past it has no label to look up.
            event.SalvoName =
                current < salvos ? checkedAt(s.SalvoLabels, checkedAt(position, current)) : QStringLiteral("Unknown ");
            const int key = PairAt(m, base + 2);
            const int value1 = PairAt(m, base + 4);
            const int value2 = PairAt(m, base + 6);
            const int value3 = PairAt(m, base + 8);
            const int eventBytes = PairAt(m, base + 10);
            event.SalvoKey = static_cast<quint8>(ByteValue(key));
            event.EventWord1 = value1;
            event.EventWord2 = value2;
            event.EventWord3 = value3;
            // The low byte holds two values of four bits: 0x53 gives EventByte1 = 3 and EventByte2
            // = 5. Higher bits are dropped.
            event.EventByte1 = static_cast<quint8>(eventBytes & 0x0F);
            event.EventByte2 = static_cast<quint8>((eventBytes & 0xF0) / 16);
            event.Gain = kUnityGain;
            for (int v : {number, key, value1, value2, value3, eventBytes}) check.add(v);
        }
        // The events are in the table by now; on a wrong check byte the names and sort order stay
        // unchanged and the request is not cleared.
        if (CheckByte(m) != check.value) {
            CheckSumError(io, location);
            return;
        }

        // The salvo names again, from the events: salvo n is named by its
        // first event.
        std::vector<QString> names(static_cast<size_t>(s.SalvoCount));
        std::vector<qint16> order(static_cast<size_t>(s.SalvoCount), 0);
        const SalvoEvent& first0 = checkedAt(s.SalvoEventTable, 0);
        checkedAt(names, 0) = first0.SalvoName;
        checkedAt(order, 0) = 0;
        for (size_t e = 1; e < s.SalvoEventTable.size(); ++e) {
            const SalvoEvent& event = s.SalvoEventTable[e];
            // An event with the index of the entry before it belongs to the same salvo: indexes 0,
            // 0, 1, 1, 2 take their names from entries 0, 2 and 4.
            if (event.SalvoIndex == s.SalvoEventTable[e - 1].SalvoIndex) continue;
            checkedAt(names, event.SalvoIndex) = event.SalvoName;
            checkedAt(order, event.SalvoIndex) = event.SalvoIndex;
        }
        SortSalvoNames(names, order);
        s.SalvoLabels = std::move(names);
        s.SalvoSortOrder = std::move(order);

        Event(io, QString::number(s.SalvoEventCount) + QStringLiteral(" Salvo Events"));
        ClearRequest(model.requests, reqSalvos);
        if (model.ClientRefreshRequested) io.clientSide.SendRequestedTable(model, io, reqSalvos);
    });
}

void DecodeBrenfoRelayOptoState(Model& model, Ports& io, const QByteArray& m) {
    const QString category = QStringLiteral("Switcher Message Error");
    trap(io.log, QStringLiteral("Error Reciving Relay/Opto State"), category, [&] {
        // The check comes first here, before type, count and length. CheckByte raises on a message
        // shorter than 2 bytes.
        if (CheckByte(m) != MessageChecksum(m, 2)) {
            io.log.WriteErrorLog(QStringLiteral("Check Sum Error"), 0, QStringLiteral("Relay/Opto State"));
            return;
        }
        const int type = static_cast<uint8_t>(m[1]);
        if (type != 30 && type != 40) {
            io.log.LogCondition(QStringLiteral("Error Reciving Relay/Opto State"), category,
                                QStringLiteral("type %1 is neither opto states (30) nor relay tallies (40)").arg(type));
            return;
        }
        const bool optos = type == 30;
        const QString name = optos ? QStringLiteral("Opto State") : QStringLiteral("Relay Tally");
        const int n = PairAt(m, 2);
        // Six bytes surround n entries of three: with n = 2 the entries stand at 4 and 7, the
        // check byte at 10, and the size is 12.
        if (m.size() != 3 * n + 6) {
            io.log.LogCondition(name + QStringLiteral(" Length Error"), category);
            return;
        }
        LazyTable<RelayOptoRecord>& table = optos ? model.state.OptoConfigTable : model.state.RelayConfigTable;
        for (int i = 0; i < n; ++i) {
            const int number = PairAt(m, 4 + 3 * i);
            // A number beyond the limit ends the decoder there; entries before it stay stored and
            // the request is not cleared.
            if (number > kRelayOptoLimit) RaiseRuntimeError(kErrSubscript);
            checkedAt(table, number).State = static_cast<uint8_t>(m[6 + 3 * i]);
        }
        const int code = optos ? reqOptoStates : reqRelayStates;
        Event(io, name + QLatin1Char(' ') + QString::number(n));
        ClearRequest(model.requests, code);
        if (model.ClientRefreshRequested) io.clientSide.SendRequestedTable(model, io, code);
    });
}
