/*
 * Reduces routing state from three origins (a fake router's state, a StatePicture and a sequence
 * of protocol messages) to one comparable form, and describes in words where two such pictures
 * differ. Outputs and inputs are map keys, names are padded and inhibit rows become '0'/'1'
 * strings, so equal routing compares equal whichever way it was built. Messages go through apply,
 * which decodes one into a temporary picture and merges it only when it is accepted, so their
 * order matters. RoutingDifferences then walks the four tables with one shared comparison.
 */
#include "support/routing_picture.h"

#include <QString>

#include <algorithm>
#include <set>

#include "model/state_picture.h"
#include "support/fake_switcher_peer.h"

namespace {

constexpr int kRoutingNameLength = 8;
constexpr int kRoutingKindDsp = 10;
constexpr int kRoutingSourceNames = 10;
constexpr int kRoutingDestinationNames = 20;

// Reads a message's fields; every read past its data (the check byte and
// the end byte are no data) marks it short.
class RoutingFields {
public:
    // Keeps a reference to the message, so the message must outlive the reader.
    explicit RoutingFields(const QByteArray& m) : m_(m) {}
    int u7(qsizetype i) {
        // The last two bytes are refused here, so in a 9-byte message the last readable index is
        // 6. A short read gives 0 and the flag stays set, which lets callers read several fields
        // and test isShort once afterwards.
        if (i < 0 || i >= m_.size() - 2) {
            short_ = true;
            return 0;
        }
        return static_cast<quint8>(m_[i]) & 0x7F;
    }
    // Low seven bits come first: bytes 0x05 0x01 give 5 + 128 = 133. The largest result is 16383.
    int u14(qsizetype i) { return u7(i) | (u7(i + 1) << 7); }
    QByteArray bytes(qsizetype i, qsizetype n) {
        if (i + n > m_.size() - 2) {
            short_ = true;
            return {};
        }
        return m_.mid(i, n);
    }
    bool isShort() const { return short_; }

private:
    const QByteArray& m_;
    bool short_ = false;
};

// Pads but does not cut: a four-letter name gains four spaces, while one longer than eight keeps
// its full length and so differs from a shortened copy.
QByteArray RoutingName(const QByteArray& bytes) { return bytes.leftJustified(kRoutingNameLength, ' '); }

QByteArray RoutingRow(const std::vector<bool>& row) {
    QByteArray out(static_cast<qsizetype>(row.size()), '0');
    for (size_t i = 0; i < row.size(); ++i)
        if (row[i]) out[static_cast<qsizetype>(i)] = '1';
    return out;
}

QString RoutingNumbers(const std::vector<int>& values) {
    // An entry with an empty list reads "none", distinct from the "nothing" that RoutingCompare
    // prints for an absent entry.
    if (values.empty()) return QStringLiteral("none");
    QStringList out;
    for (int v : values) out << QString::number(v);
    return out.join(QStringLiteral(", "));
}

// An inhibit row in words: the inputs it inhibits, and its length.
QString RoutingRowText(const QByteArray& row) {
    std::vector<int> inhibited;
    for (qsizetype i = 0; i < row.size(); ++i)
        if (row[i] == '1') inhibited.push_back(static_cast<int>(i));
    // The length is shown because two rows can inhibit the same inputs and still differ in size:
    // "0100" reads "inputs 1 of 4".
    return QStringLiteral("inputs %1 of %2").arg(RoutingNumbers(inhibited)).arg(row.size());
}

QString RoutingQuoted(const QByteArray& name) {
    // The quotes make the padding spaces visible in a failure text.
    return QLatin1Char('"') + QString::fromLatin1(name) + QLatin1Char('"');
}

// Compares one table entry by entry, keys of both sides in order.
template <class V, class Text>
void RoutingCompare(const std::map<int, V>& got, const std::map<int, V>& want, const QString& what, Text text,
                    QStringList& out, int& total, int most) {
    // The union of both key sets makes an entry that only one side has count as a difference too.
    std::set<int> keys;
    for (const auto& [k, v] : got) keys.insert(k);
    for (const auto& [k, v] : want) keys.insert(k);
    for (int k : keys) {
        const auto g = got.find(k);
        const auto w = want.find(k);
        if (g != got.end() && w != want.end() && g->second == w->second) continue;
        // Counted before the limit is tested, so total keeps growing after out is full. Both are
        // carried from table to table, which makes the limit apply to the whole report.
        ++total;
        if (static_cast<int>(out.size()) >= most) continue;
        const QString has = g == got.end() ? QStringLiteral("nothing") : text(g->second);
        const QString wanted = w == want.end() ? QStringLiteral("no such entry") : text(w->second);
        out << what.arg(k) + QStringLiteral(": ") + has + QStringLiteral(" (want ") + wanted + QLatin1Char(')');
    }
}

}  // namespace

bool RoutingPicture::apply(const QByteArray& m) {
    // The shortest message has a leading byte plus the two closing bytes, so m[0] below is never
    // one of the closing bytes.
    if (m.size() < 3) return false;
    RoutingFields f(m);
    // Decoding fills this picture first; a return of false further down leaves the object's own
    // tables untouched.
    RoutingPicture taken;
    switch (static_cast<quint8>(m[0])) {
    case 0xF6: {
        const int format = f.u7(1);
        const bool kinds = (format & 0x40) != 0;
        const int values = (format & 0x0F) == 10 ? 3 : 2;
        // Each value takes two bytes, and the kind byte is present only with bit 0x40. Format 0x4A
        // gives three values and a kind, so 7 bytes; format 0 gives 4.
        const int entrySize = 2 * values + (kinds ? 1 : 0);
        const int count = f.u14(2);
        const int first = f.u14(4);
        qsizetype pos = 6;
        // The isShort test ends the loop at the first read past the data, however large a count
        // the message claims.
        for (int o = first; o < first + count && !f.isShort(); ++o) {
            const int entries = f.u14(pos);
            pos += 3;  // the entry count and the priority level
            // Creates the entry even when the output has no sources, so it is recorded as an empty
            // list.
            std::vector<int>& feeds = taken.sources[o];
            for (int k = 0; k < entries && !f.isShort(); ++k, pos += entrySize) {
                const int kind = kinds ? f.u7(pos) : 0;
                const int number = f.u14(pos + (kinds ? 1 : 0));
                // DSP entries are stepped over but not recorded, in line with RoutingOf for a
                // StatePicture, which leaves out DspCount of them.
                if (kind != kRoutingKindDsp) feeds.push_back(number);
            }
        }
        // The entries must end exactly where the data ends; leftover bytes reject the message as a
        // short one does.
        if (f.isShort() || pos != m.size() - 2) return false;
        break;
    }
    case 0xFE: {
        const int operation = f.u14(1) & 0x1FF;
        const int input = f.u14(3);
        const int output = f.u14(5);
        if (f.isShort() || (operation != 4 && operation != 5)) return false;
        // Replaces the output's whole source list with this one input.
        taken.sources[output] = {input};
        break;
    }
    case 0xFC: {
        const int type = f.u7(1);
        const int length = f.u7(2);
        const int count = f.u14(3);
        if (f.isShort() || (type != kRoutingSourceNames && type != kRoutingDestinationNames)) return false;
        std::map<int, QByteArray>& names = type == kRoutingSourceNames ? taken.sourceNames : taken.destinationNames;
        for (int i = 0; i < count && !f.isShort(); ++i) {
            // Each record is the name followed by its two-byte number: with length 8 the names
            // start at 7, 17, 27 and so on.
            const qsizetype at = 7 + static_cast<qsizetype>(i) * (length + 2);
            const QByteArray name = f.bytes(at, length);
            names[f.u14(at + length)] = RoutingName(name);
        }
        if (f.isShort()) return false;
        break;
    }
    case 0xF8: {
        const int rows = f.u14(2);
        const int first = f.u14(4);
        qsizetype pos = 6;
        for (int o = first; o < first + rows && !f.isShort(); ++o) {
            const int runs = f.u14(pos);
            pos += 2;
            QByteArray row;
            for (int k = 0; k < runs && !f.isShort(); ++k, pos += 2) {
                const int low = f.u7(pos);
                const int high = f.u7(pos + 1);
                // A run's length is spread over both bytes and bit 0x40 of the second is its
                // value: 0x03 0x41 appends 3 + 128 = 131 ones.
                row.append(low + 128 * (high & 0x3F), (high & 0x40) != 0 ? '1' : '0');
            }
            taken.inhibits[o] = row;
        }
        if (f.isShort() || pos != m.size() - 2) return false;
        break;
    }
    default: return false;
    }
    // Merges entry by entry: a number named in this message is replaced, and numbers it doesn't
    // mention keep what earlier messages set.
    for (auto& [k, v] : taken.sources) sources[k] = std::move(v);
    for (auto& [k, v] : taken.sourceNames) sourceNames[k] = std::move(v);
    for (auto& [k, v] : taken.destinationNames) destinationNames[k] = std::move(v);
    for (auto& [k, v] : taken.inhibits) inhibits[k] = std::move(v);
    return true;
}

// Gives an empty list when the pictures match. At most "most" differences are spelled out, and a
// closing line with the total follows if some were left out, so 8 differences with a limit of 5
// give six lines.
QStringList RoutingDifferences(const RoutingPicture& got, const RoutingPicture& want, int most) {
    QStringList out;
    int total = 0;
    RoutingCompare(got.sources, want.sources, QStringLiteral("output %1 sources"), RoutingNumbers, out, total, most);
    RoutingCompare(got.sourceNames, want.sourceNames, QStringLiteral("input %1 name"), RoutingQuoted, out, total, most);
    RoutingCompare(got.destinationNames, want.destinationNames, QStringLiteral("output %1 name"), RoutingQuoted, out,
                   total, most);
    RoutingCompare(got.inhibits, want.inhibits, QStringLiteral("output %1 inhibits"), RoutingRowText, out, total, most);
    if (total > static_cast<int>(out.size())) out << QStringLiteral("... %1 differences in all").arg(total);
    return out;
}

RoutingPicture RoutingOf(const FakeRouterState& state) {
    RoutingPicture p;
    for (size_t o = 0; o < state.crosspoints.size(); ++o) {
        const int output = static_cast<int>(o);
        p.sources[output] = {state.crosspoints[o]};
        // The inhibits are indexed by output without a check, so the state must hold a row for
        // each crosspoint.
        p.inhibits[output] = RoutingRow(state.inhibits[o]);
    }
    for (qsizetype i = 0; i < state.sourceNames.size(); ++i)
        p.sourceNames[static_cast<int>(i)] = RoutingName(state.sourceNames[i]);
    for (qsizetype o = 0; o < state.destinationNames.size(); ++o)
        p.destinationNames[static_cast<int>(o)] = RoutingName(state.destinationNames[o]);
    return p;
}

RoutingPicture RoutingOf(const StatePicture& s) {
    RoutingPicture p;
    const int inputs = s.InputCount;
    const int outputs = s.OutputCount;
    // The declared count and the table size both bound the loop, so a table shorter than
    // OutputCount leaves the remaining outputs without an entry.
    for (int o = 0; o < outputs && o < static_cast<int>(s.CrosspointMap.size()); ++o) {
        const CrosspointRecord& x = s.CrosspointMap[static_cast<size_t>(o)];
        std::vector<int>& feeds = p.sources[o];
        // Takes the leading SumCount - DspCount sources: with 5 and 2, the first three. This
        // relies on DSP sources standing last in Source.
        for (int k = 0; k < x.SumCount - x.DspCount && k < static_cast<int>(x.Source.size()); ++k)
            feeds.push_back(x.Source[static_cast<size_t>(k)]);
        // A client is sent one value per input; one past the row's end is
        // sent as free.
        p.inhibits[o] = s.InhibitMaps.Row(o).left(inputs).leftJustified(inputs, '0');
    }
    for (int i = 0; i < inputs && i < static_cast<int>(s.SourceLabelsByNumber.size()); ++i)
        p.sourceNames[i] = RoutingName(s.SourceLabelsByNumber[static_cast<size_t>(i)].toLatin1());
    for (int o = 0; o < outputs && o < static_cast<int>(s.DestinationLabelsByNumber.size()); ++o)
        p.destinationNames[o] = RoutingName(s.DestinationLabelsByNumber[static_cast<size_t>(o)].toLatin1());
    return p;
}

RoutingPicture RoutingOfTolvex(const QList<QByteArray>& frames) {
    RoutingPicture p;
    // The result of apply is ignored on purpose of the merge: a frame it rejects changes nothing,
    // and for the same output or name the latest accepted frame wins, so frames must be in the
    // order they were sent.
    for (const QByteArray& f : frames) p.apply(f);
    return p;
}
