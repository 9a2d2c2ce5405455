#include "storage/quorrel.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>

#include "base/runtime_error.h"
#include "model/model.h"
#include "storage/atomic_file.h"
#include "storage/logs.h"

// File layout (all numbers 16-bit signed little-endian, texts one byte per
// character, no gaps):
//   140, 0x3FFF, version (3), name length L, L name bytes,
//   list sections for input, output, opto and relay lists,
//   group section, template section.
// List section: count n; per list 16 name bytes, item count c, c items.
// Group section: count g; per group 16 name bytes, pair count p, p pairs.
// Template section: count t; per template 16 name bytes, TemplateWord,
// button count b; per button words 1 to 4 and 8 text bytes.
// Older files: without the 0x3FFF marker the second word is L and the
// version is 0; opto and relay lists exist in version 3 only, TemplateWord
// from version 2, ButtonWord2 from version 2.

namespace {

constexpr qint16 kMagic = 140;
constexpr qint16 kVersionMarker = 0x3FFF;
constexpr qint16 kVersion = 3;
constexpr int kNameWidth = 16;
constexpr int kButtonTextWidth = 8;

const QString kQuorrelLoadError = QStringLiteral("Error Loading QuorrelEX File");
const QString kQuorrelWriteError = QStringLiteral("Error Writing QuorrelEX File");

QString FilePath(const Model& model) { return model.AppFolder + QString::fromLatin1(kQuorrelFileName); }

// Sequential reads from the open file, each checked against what is left of
// it: reading past the end raises 9 ("Subscript out of range"), a negative
// count 5 ("Invalid procedure call or argument"), and a count whose entries
// cannot fit in the rest of the file is refused before anything is sized
// from it.
class ProfileReader {
public:
    explicit ProfileReader(QFile& file) : file_(file), left_(file.size() - file.pos()) {}

    qint16 word() {
        const QByteArray b = bytes(2);
        return static_cast<qint16>(static_cast<quint8>(b[0]) | (static_cast<quint8>(b[1]) << 8));
    }
    QString text(int n) {
        if (n < 0) RaiseRuntimeError(kErrInvalidCall);
        return QString::fromLatin1(bytes(n));
    }
    // A count whose every entry takes at least minEntrySize bytes.
    int count(int minEntrySize) {
        const int n = word();
        if (n < 0) RaiseRuntimeError(kErrInvalidCall);
        if (static_cast<qint64>(n) * minEntrySize > left_) RaiseRuntimeError(kErrSubscript);
        return n;
    }

private:
    QByteArray bytes(int n) {
        if (n > left_) RaiseRuntimeError(kErrSubscript);
        const QByteArray b = file_.read(n);
        if (b.size() != n) RaiseRuntimeError(kErrPathFileAccess);
        left_ -= n;
        return b;
    }

    QFile& file_;
    qint64 left_;
};

// The Read...Section functions replace their tables only once the whole
// section has been read.
void ReadListSection(ProfileReader& r, std::vector<DisplayList>& table, qint16& count) {
    const int n = r.count(kNameWidth + 2);
    std::vector<DisplayList> lists(static_cast<size_t>(std::max(n, 1)), DisplayList{0, QString(), {0}});
    for (int i = 0; i < n; ++i) {
        DisplayList& l = lists[static_cast<size_t>(i)];
        l.ListName = r.text(kNameWidth);
        const int c = r.count(2);
        l.ItemCount = static_cast<qint16>(c);
        l.ListItems.assign(static_cast<size_t>(std::max(c, 1)), 0);
        for (int k = 0; k < c; ++k) l.ListItems[static_cast<size_t>(k)] = r.word();
    }
    table = std::move(lists);
    count = static_cast<qint16>(n);
}

void ReadGroupSection(ProfileReader& r, PanelTables& t) {
    const int g = r.count(kNameWidth + 2);
    const size_t size = static_cast<size_t>(std::max(g, 1));
    std::vector<QString> names(size);
    std::vector<qint16> numbers(size, 0);
    std::vector<QuorrelUserGroup> groups(size);
    for (int i = 0; i < g; ++i) {
        names[static_cast<size_t>(i)] = r.text(kNameWidth);
        numbers[static_cast<size_t>(i)] = static_cast<qint16>(i);
        QuorrelUserGroup& grp = groups[static_cast<size_t>(i)];
        const int p = r.count(4);
        grp.PairCount = static_cast<qint16>(p);
        grp.PairFirst.assign(static_cast<size_t>(std::max(p, 1)), 0);
        grp.PairSecond.assign(static_cast<size_t>(std::max(p, 1)), 0);
        for (int k = 0; k < p; ++k) {
            grp.PairFirst[static_cast<size_t>(k)] = r.word();
            grp.PairSecond[static_cast<size_t>(k)] = r.word();
        }
    }
    t.UserGroupCount = static_cast<qint16>(g);
    t.UserGroupNames = std::move(names);
    t.UserGroupNumbers = std::move(numbers);
    t.UserGroupTable = std::move(groups);
}

void ReadTemplateSection(ProfileReader& r, PanelTables& t, int version) {
    const bool hasTemplateWord = version > 1;
    const bool hasWord2 = version >= 2;
    const int templateSize = kNameWidth + (hasTemplateWord ? 2 : 0) + 2;
    const int buttonSize = 6 + (hasWord2 ? 2 : 0) + kButtonTextWidth;
    const int n = r.count(templateSize);
    const size_t size = static_cast<size_t>(std::max(n, 1));
    std::vector<QString> names(size);
    std::vector<qint16> numbers(size, 0);
    std::vector<QuorrelButtonTemplate> templates(size);
    for (int i = 0; i < n; ++i) {
        names[static_cast<size_t>(i)] = r.text(kNameWidth);
        numbers[static_cast<size_t>(i)] = static_cast<qint16>(i);
        QuorrelButtonTemplate& tpl = templates[static_cast<size_t>(i)];
        if (hasTemplateWord) tpl.TemplateWord = r.word();
        const int b = r.count(buttonSize);
        tpl.ButtonCount = static_cast<qint16>(b);
        tpl.Buttons.assign(static_cast<size_t>(std::max(b, 1)), ButtonItem{});
        for (int k = 0; k < b; ++k) {
            ButtonItem& item = tpl.Buttons[static_cast<size_t>(k)];
            item.ButtonWord1 = r.word();
            if (hasWord2) item.ButtonWord2 = r.word();
            item.ButtonWord3 = r.word();
            item.ButtonWord4 = r.word();
            item.ButtonText = r.text(kButtonTextWidth);
        }
    }
    t.PanelTemplateCount = static_cast<qint16>(n);
    t.PanelTemplateNames = std::move(names);
    t.PanelTemplateNumbers = std::move(numbers);
    t.PanelButtonTemplates = std::move(templates);
}

// Numbers that do not fit 16 bits raise 6 ("Overflow"); a count larger than
// its table, or negative, raises 9 ("Subscript out of range"), so a file is
// never written that the reader would refuse.
class ProfileWriter {
public:
    void word(int v) {
        if (v < -32768 || v > 32767) RaiseRuntimeError(kErrOverflow);
        data_.append(static_cast<char>(v & 0xFF));
        data_.append(static_cast<char>((v >> 8) & 0xFF));
    }
    template <class Table>
    static void require(int n, const Table& table) {
        if (n < 0 || static_cast<size_t>(n) > table.size()) RaiseRuntimeError(kErrSubscript);
    }
    void raw(const QString& s) { data_.append(s.toLatin1()); }
    // Cut to width characters or padded with spaces on the right.
    void fixed(const QString& s, int width) { raw(s.left(width).leftJustified(width, QLatin1Char(' '))); }
    const QByteArray& data() const { return data_; }

private:
    QByteArray data_;
};

void WriteListSection(ProfileWriter& w, const std::vector<DisplayList>& lists, int n) {
    w.require(n, lists);
    w.word(n);
    for (int i = 0; i < n; ++i) {
        const DisplayList& l = lists[static_cast<size_t>(i)];
        w.fixed(l.ListName, kNameWidth);
        w.require(l.ItemCount, l.ListItems);
        w.word(l.ItemCount);
        for (int k = 0; k < l.ItemCount; ++k) w.word(l.ListItems[static_cast<size_t>(k)]);
    }
}

QByteArray EncodeProfile(const PanelTables& t) {
    ProfileWriter w;
    w.word(kMagic);
    w.word(kVersionMarker);
    w.word(kVersion);
    if (t.QuorrelProfileName.size() > 32767) RaiseRuntimeError(kErrOverflow);
    w.word(static_cast<int>(t.QuorrelProfileName.size()));
    w.raw(t.QuorrelProfileName);
    WriteListSection(w, t.PanelInputLists, t.PanelInputListCount);
    WriteListSection(w, t.PanelOutputLists, t.PanelOutputListCount);
    WriteListSection(w, t.PanelOptoLists, t.PanelOptoListCount);
    WriteListSection(w, t.PanelRelayLists, t.PanelRelayListCount);

    const int g = t.UserGroupCount;
    w.require(g, t.UserGroupTable);
    w.require(g, t.UserGroupNames);
    w.word(g);
    for (int i = 0; i < g; ++i) {
        const QuorrelUserGroup& grp = t.UserGroupTable[static_cast<size_t>(i)];
        w.fixed(t.UserGroupNames[static_cast<size_t>(i)], kNameWidth);
        w.require(grp.PairCount, grp.PairFirst);
        w.require(grp.PairCount, grp.PairSecond);
        w.word(grp.PairCount);
        for (int k = 0; k < grp.PairCount; ++k) {
            w.word(grp.PairFirst[static_cast<size_t>(k)]);
            w.word(grp.PairSecond[static_cast<size_t>(k)]);
        }
    }

    const int n = t.PanelTemplateCount;
    w.require(n, t.PanelButtonTemplates);
    w.require(n, t.PanelTemplateNames);
    w.word(n);
    for (int i = 0; i < n; ++i) {
        const QuorrelButtonTemplate& tpl = t.PanelButtonTemplates[static_cast<size_t>(i)];
        w.fixed(t.PanelTemplateNames[static_cast<size_t>(i)], kNameWidth);
        w.word(tpl.TemplateWord);
        w.require(tpl.ButtonCount, tpl.Buttons);
        w.word(tpl.ButtonCount);
        for (int k = 0; k < tpl.ButtonCount; ++k) {
            const ButtonItem& b = tpl.Buttons[static_cast<size_t>(k)];
            w.word(b.ButtonWord1);
            w.word(b.ButtonWord2);
            w.word(b.ButtonWord3);
            w.word(b.ButtonWord4);
            w.fixed(b.ButtonText, kButtonTextWidth);
        }
    }
    return w.data();
}

}  // namespace

void LoadQuorrelData(Model& model, ErrorSink& log) {
    model.panels = PanelTables();
    model.panels.QuorrelProfileName = model.settings.DefaultProfileName;

    QFile file(FilePath(model));
    if (!file.exists()) return;
    trap(log, kQuorrelLoadError, kFileError, [&] {
        if (!file.open(QIODevice::ReadOnly))
            RaiseRuntimeError(file.error() == QFileDevice::PermissionsError ? kErrPermissionDenied
                                                                            : kErrPathFileAccess);
        if (file.size() < 2) return;  // no first word: not a profile file
        ProfileReader r(file);
        if (r.word() != kMagic) return;

        PanelTables& t = model.panels;
        int version = 0;
        int nameLength = r.word();
        if (nameLength == kVersionMarker) {
            version = r.word();
            nameLength = r.word();
        }
        t.QuorrelProfileName = r.text(nameLength);

        ReadListSection(r, t.PanelInputLists, t.PanelInputListCount);
        ReadListSection(r, t.PanelOutputLists, t.PanelOutputListCount);
        if (version == 3) {
            ReadListSection(r, t.PanelOptoLists, t.PanelOptoListCount);
            ReadListSection(r, t.PanelRelayLists, t.PanelRelayListCount);
        }
        ReadGroupSection(r, t);
        ReadTemplateSection(r, t, version);
    });
}

bool SaveQuorrelData(const Model& model, ErrorSink& log) {
    return trap(log, kQuorrelWriteError, kFileError,
                [&] { WriteFileAtomically(FilePath(model), EncodeProfile(model.panels), FileAccess::Default); });
}
