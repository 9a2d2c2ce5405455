// The button and salvo decoders: button templates, salvo count, salvo names
// and salvo events.
#include <array>
#include <vector>

#include "base/runtime_error.h"
#include "model/messages/forward_rules.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "storage/soft_panel_files.h"
#include "switchers/saldin/decoders.h"
#include "switchers/saldin/saldin_setup.h"

using namespace saldin;

namespace {

// The fixed length leaves room for 1056 pairs between the command byte and the closing check and
// end bytes: 1 + 2 * 1056 + 2 = 2115.
constexpr int kButtonsLength = 2115;
constexpr int kSalvoCountLength = 9;
constexpr int kEventBytes = 12;
constexpr int kValuesPerEvent = 6;
constexpr int kContinuationFirstEntry = 500;
constexpr int kLargestCount = 32767;
const QString kPlaceholderName = QStringLiteral("Unused  ");

// A table of n entries made anew; a count below 1 cannot be made.
template <class T>
void MakeAnew(std::vector<T>& table, long long n) {
    // Checked before the swap, so a refused count leaves the old table as it was.
    if (n < 1) RaiseRuntimeError(kErrSubscript);
    std::vector<T>(static_cast<size_t>(n)).swap(table);
}

}  // namespace

// Reads all values into a local list first and touches the button tables only after the check byte
// agrees. The list holds one template number per output, then the rows of template 0, those of
// template 1 and so on, the order in which SendSaldinButtons writes them.
void DecodeSaldinButtons(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving Buttons"), kCommandErrorCategory, [&] {
        if (!LengthIs(io, message, kButtonsLength, QStringLiteral("Buttons"))) return;
        StatePicture& s = model.state;
        const int outputs = s.OutputCount;
        Check check;
        const std::vector<int> values = ReadPairs(message, outputs + kSaldinTemplateCount * kSaldinRowCount, check);
        if (!CheckIs(io, message, check.value, QStringLiteral("Button Data"))) return;
        Event(io, QStringLiteral("Button Templates"));
        ClearRequest(model.requests, reqButtons);

        // The narrowing to 16 bits loses nothing, since a pair holds at most 16383.
        for (int o = 0; o < outputs; ++o)
            checkedAt(s.TemplateNumbers, o) = static_cast<qint16>(values[static_cast<size_t>(o)]);
        for (int t = 0; t < kSaldinTemplateCount; ++t) {
            for (int r = 0; r < kSaldinRowCount; ++r) {
                ButtonTemplateRow& row = checkedAt(checkedAt(s.ButtonTable, t), r);
                // The message carries a single input per row, so each row gets a count of 1 and
                // its input in slot 0.
                row.RowWord = 0;
                row.RowCount = 1;
                row.RowInputs[0] = static_cast<qint16>(values[static_cast<size_t>(outputs + kSaldinRowCount * t + r)]);
            }
        }
        if (model.ClientRefreshRequested) io.clientSide.SendRequestedTable(model, io, reqButtons);
        if (model.settings.SoftPanelSupport) SaveButtonFile(model, kSaldinTemplateCount, kSaldinRowCount, outputs);
    });
}

void DecodeSaldinSalvoCount(Model& model, Ports& io, const QByteArray& message) {
    trap(io.log, QStringLiteral("Error Receiving Salvo Count"), kCommandErrorCategory, [&] {
        if (message.size() != kSalvoCountLength) {
            io.log.WriteErrorLog(QStringLiteral("Message Length Error - Len:") + QString::number(message.size()), 0,
                                 QStringLiteral("Salvo Count"));
            return;
        }
        // The event total comes in base 256: a high value of 2 and a low value of 10 give 522. The
        // salvo total is one plain pair.
        const int high = PairAt(message, 1);
        const int low = PairAt(message, 3);
        const int salvos = PairAt(message, 5);
        const long long events = static_cast<long long>(high) * 256 + low;
        if (events > kLargestCount) RaiseRuntimeError(kErrOverflow);
        StatePicture& s = model.state;
        // The counts are kept whatever the check byte says.
        s.SalvoEventCount = static_cast<qint32>(events);
        s.SalvoCount = static_cast<qint16>(salvos);
        Check check;
        // The sum serves the error line alone: CheckIs writes it on a mismatch, and its result is
        // not used.
        for (int v : {high, low, salvos}) check.add(v);
        CheckIs(io, message, check.value, QStringLiteral("Salvo Count"));
        Event(io, QStringLiteral("Salvo Count"));
        // Without salvos no names or events follow.
        if (s.SalvoCount == 0) ClearRequest(model.requests, reqSalvos);
        // With events to come, the client gets its table from DecodeSaldinSalvoEvents; with none,
        // this is the moment to send it.
        if (model.ClientRefreshRequested && s.SalvoEventCount == 0)
            io.clientSide.SendRequestedTable(model, io, reqSalvos);
    });
}

void DecodeSaldinSalvoAlphas(Model& model, Ports& io, const QByteArray& message) {
    StatePicture& s = model.state;
    const int count = s.SalvoCount;
    MakeAnew(s.SalvoLabels, count);
    // MakeAnew has refused counts below 1 by now, so the cast cannot turn a negative count into a
    // huge size.
    std::vector<qint16> order(static_cast<size_t>(count));

    trap(io.log, QStringLiteral("Error Processing Salvo Alphas"), kCommandErrorCategory, [&] {
        const QString location = QStringLiteral("Salvo Alphas");
        if (!LengthIs(io, message, kNameBytes * count + 3, location)) return;
        Check check;
        for (int n = 0; n < count; ++n) {
            const QByteArray bytes = message.mid(1 + kNameBytes * n, kNameBytes);
            s.SalvoLabels[static_cast<size_t>(n)] = QString::fromLatin1(bytes);
            order[static_cast<size_t>(n)] = static_cast<qint16>(n);
            // Names are summed byte by byte, not as pairs.
            for (char c : bytes) check.add(static_cast<quint8>(c));
        }
        if (!CheckIs(io, message, check.value, location)) return;
        Event(io, QString::number(count) + QStringLiteral(" Salvo Alphas"));

        // Display order: an exchange sort by character code.
        std::vector<QString>& labels = s.SalvoLabels;
        // Names and salvo numbers are swapped together, so order[i] stays the number of the salvo
        // whose name is at i. The names Beta, Alpha, Gamma end as Alpha, Beta, Gamma with the
        // order 1, 0, 2.
        for (int i = 0; i < count; ++i) {
            for (int j = i + 1; j < count; ++j) {
                if (QString::compare(labels[static_cast<size_t>(i)], labels[static_cast<size_t>(j)],
                                     Qt::CaseSensitive) > 0) {
                    std::swap(labels[static_cast<size_t>(i)], labels[static_cast<size_t>(j)]);
                    std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(j)]);
                }
            }
        }
        s.SalvoSortOrder = order;
        if (PanelClientPresent(model)) {
            model.PanelAlphaBroadcast = true;
            io.clientSide.SendLabelTable(model, io, kSoftPanelSalvoLabels);
        }
    });
}

// Fills the event table and closes gaps in the salvo numbering with placeholder entries. An
// event's table index is its message index j plus the placeholders put in so far: for salvo
// numbers 1, 1, 3 the events land at 0 and 1, a placeholder for salvo 2 at 2 and the last event at
// 3. The local events count stays as received while SalvoEventCount grows. Names and display order
// must already be in place from DecodeSaldinSalvoAlphas.
void DecodeSaldinSalvoEvents(Model& model, Ports& io, const QByteArray& message, int continuation) {
    StatePicture& s = model.state;
    const int events = s.SalvoEventCount;
    const int salvos = s.SalvoCount;
    MakeAnew(s.SalvoEventTable, events);

    trap(io.log, QStringLiteral("Error Processing Salvo Events"), kCommandErrorCategory, [&] {
        const QString location = QStringLiteral("Salvo Events");
        if (!LengthIs(io, message, kEventBytes * events + 3, location)) return;

        // The display position of each salvo's name.
        std::vector<int> position(static_cast<size_t>(salvos), 0);
        // Inverts the display order: with an order of 2, 0, 1, salvo 2 has position 0, salvo 0
        // position 1 and salvo 1 position 2. The labels are stored sorted, so a salvo number
        // cannot index them directly.
        for (int i = 0; i < salvos; ++i) checkedAt(position, checkedAt(s.SalvoSortOrder, i)) = i;

        int placeholders = 0;
        int highest = 0;
        Check check;
        const int first = continuation != 0 ? kContinuationFirstEntry : 0;
        for (int j = first; j < events; ++j) {
            const int at = 1 + kEventBytes * (j - first);
            std::array<int, kValuesPerEvent> v{};
            for (int k = 0; k < kValuesPerEvent; ++k) v[static_cast<size_t>(k)] = PairAt(message, at + 2 * k);
            const int salvo = v[0];

            // Salvos missing from the numbering get a placeholder each.
            for (int missing = highest + 1; missing < salvo; ++missing) {
                s.SalvoEventCount += 1;
                s.SalvoCount = static_cast<qint16>(s.SalvoCount + 1);
                // One more entry per placeholder keeps the index placeholders + j inside the
                // table.
                s.SalvoEventTable.emplace_back();
                SalvoEvent& p = checkedAt(s.SalvoEventTable, placeholders + j);
                p = SalvoEvent{};
                p.SalvoIndex = static_cast<qint16>(missing);
                p.SalvoName = kPlaceholderName;
                ++placeholders;
            }
            if (salvo > highest) highest = salvo;

            // Taken after the loop above, since growing the vector may move its entries and leave
            // an earlier reference dangling.
            SalvoEvent& e = checkedAt(s.SalvoEventTable, placeholders + j);
            e.SalvoIndex = static_cast<qint16>(salvo);
            e.SalvoName =
                highest < salvos ? checkedAt(s.SalvoLabels, checkedAt(position, highest)) : QStringLiteral("Unknown");
            e.SalvoKey = static_cast<quint8>(ByteValue(v[1]));
            e.EventWord1 = v[2];
            e.EventWord2 = v[3];
            e.EventWord3 = v[4];
            // The sixth value packs two 4-bit fields: 83 (0x53) gives EventByte1 3 and EventByte2
            // 5. BuildSalvoEvents packs them the same way.
            e.EventByte1 = static_cast<quint8>(v[5] & 0x0F);
            e.EventByte2 = static_cast<quint8>((v[5] & 0xF0) / 16);
            e.Gain = kUnityGain;
            for (int value : v) check.add(value);
        }
        if (!CheckIs(io, message, check.value, location)) return;
        Event(io, QString::number(s.SalvoEventCount) + QStringLiteral(" Salvo Events"));
        ClearRequest(model.requests, reqSalvos);
        if (model.ClientRefreshRequested) io.clientSide.SendRequestedTable(model, io, reqSalvos);
        if (PanelClientPresent(model)) io.clientSide.SendRequestedTable(model, io, reqSalvos);
    });
}
