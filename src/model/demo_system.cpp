/*
 * Fills a state picture with the starting contents of a simulated switcher. The channel writers
 * run from the picture's InputCount and OutputCount and reach most tables through checked access,
 * so counts and table sizes have to be settled before they are called. Labels are composed in a
 * stack buffer when they fit and through QString formatting otherwise. The functions keep no state
 * between calls: what they produce lies in the records passed in.
 */
#include "model/demo_system.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "base/runtime_error.h"
#include "model/state_picture.h"
#include "model/table_sizing.h"

namespace {

// An empty display list item is 255, unlike the kDemoNone that marks absent cards and channels.
constexpr qint16 kDisplayListItemNone = 255;

// Built once: QString shares its data on assignment, so each device record takes this text without
// a new allocation.
const QString kNotDefined = QStringLiteral("Not Defined");

}  // namespace

namespace {

// The text of DemoLabel for a number of 0 or more, in a buffer of its own:
// a demonstration start names every channel of the system (up to 8196 of
// each kind) this way. A text longer than the buffer is not made here
// (fits() is false): the callers then take the general path.
class LabelText {
public:
    LabelText(const char* prefix, int number, int digits) {
        char digitsText[16];
        const qsizetype width = std::to_chars(digitsText, digitsText + sizeof digitsText, number).ptr - digitsText;
        const qsizetype prefixLength = static_cast<qsizetype>(std::strlen(prefix));
        // A number wider than digits gets no zeros and is not cut: 1 in 4 digits gives three zeros
        // and "0001", 12345 stays "12345".
        const qsizetype zeros = std::max<qsizetype>(digits - width, 0);
        size_ = prefixLength + zeros + width;
        // size_ is already set here, so fits() turns false and text_ stays unwritten; view() may
        // be called only after fits() has returned true.
        if (size_ > kCapacity) return;
        char* out = text_;
        out = std::copy_n(prefix, prefixLength, out);
        out = std::fill_n(out, zeros, '0');
        std::copy_n(digitsText, width, out);
    }
    bool fits() const { return size_ <= kCapacity; }
    QLatin1String view() const { return QLatin1String(text_, size_); }

private:
    static constexpr qsizetype kCapacity = 48;
    char text_[kCapacity];
    qsizetype size_ = 0;
};

QString GeneralDemoLabel(const char* prefix, int number, int digits) {
    return QString::fromLatin1(prefix) + QStringLiteral("%1").arg(number, digits, 10, QLatin1Char('0'));
}

}  // namespace

QString DemoLabel(const char* prefix, int number, int digits) {
    if (number >= 0) {
        const LabelText text(prefix, number, digits);
        if (text.fits()) return text.view();
    }
    // Negative numbers come here too: LabelText would put its zeros before the minus sign, while
    // arg() puts them after it.
    return GeneralDemoLabel(prefix, number, digits);
}

void WriteDemoLabel(QString& label, const char* prefix, int number, int digits) {
    if (number >= 0) {
        const LabelText text(prefix, number, digits);
        if (text.fits()) {
            if (label != text.view()) label = text.view();
            return;
        }
    }
    label = GeneralDemoLabel(prefix, number, digits);
}

void SetDemoDeviceDefaults(DeviceRecord& d) {
    d.State = kDemoOnLine;
    d.Status = kDemoPresent;
    d.DeviceType = kDeviceTypeNone;
    d.VersionText = kNotDefined;
    for (qint16* field : {&d.Input, &d.Output, &d.Opto, &d.Relay, &d.Console, &d.DeviceId1, &d.DeviceId2,
                          &d.DeviceLocation, &d.SupplementalInput, &d.Aux1, &d.Aux2, &d.Aux3, &d.Aux4, &d.Aux5, &d.Aux6,
                          &d.Aux7, &d.Aux8, &d.MixMinusOnLine, &d.MixMinusOffline})
        *field = kDemoNone;
    d.InputDisplayList = 0;
    d.OutputDisplayList = 0;
    d.Template = 0;
    d.SupplementalValue = 0;
    d.ExtraByte1 = 0;
    d.ExtraByte2 = 0;
    d.KeyCount = 0;
}

void WriteDemoChannelDefaults(StatePicture& s) {
    // Every label is written below: one that already reads right is kept.
    ResizeKeeping(s.SourceLabels, s.InputCount);
    CreateAnew(s.SourceSortOrder, s.InputCount);
    ResizeKeeping(s.DestinationLabels, s.OutputCount);
    CreateAnew(s.DestinationSortOrder, s.OutputCount);
    for (int i = 0; i < s.InputCount; ++i) {
        // The label and sort tables were brought to InputCount above, so they are indexed
        // directly; the tables sized by the caller go through checkedAt, which raises an error if
        // one is too short.
        QString& label = s.SourceLabels[static_cast<size_t>(i)];
        WriteDemoLabel(label, "Inpt", i + 1, 4);
        s.SourceSortOrder[static_cast<size_t>(i)] = static_cast<qint16>(i);
        checkedAt(s.SourceLinks, i) = 0;
        checkedAt(s.InputChannelTable, i).LocalLabel = label;
        WriteDemoLabel(checkedAt(s.OptoLabels, i), "Opto", i + 1, 4);
        checkedAt(s.OptoSortOrder, i) = static_cast<qint16>(i);
    }
    // Copied after the loop, once every label is final; the assignment also gives the by-number
    // table the same size.
    s.SourceLabelsByNumber = s.SourceLabels;
    for (int o = 0; o < s.OutputCount; ++o) {
        QString& label = s.DestinationLabels[static_cast<size_t>(o)];
        WriteDemoLabel(label, "Out", o + 1, 4);
        s.DestinationSortOrder[static_cast<size_t>(o)] = static_cast<qint16>(o);
        checkedAt(s.DestinationLinks, o) = 0;
        checkedAt(s.OutputChannelTable, o).LocalLabel = label;
        WriteDemoLabel(checkedAt(s.RelayLabels, o), "Rlay", o + 1, 4);
        checkedAt(s.RelaySortOrder, o) = static_cast<qint16>(o);
        CrosspointRecord& x = checkedAt(s.CrosspointMap, o);
        x.SumCount = 0;
        x.PriorityLevel = 0;
        x.SourceGain[0] = kUnityGain;
    }
    s.DestinationLabelsByNumber = s.DestinationLabels;
    // Every crosspoint free (the map holds a row per output).
    s.InhibitMaps.FreeAllRows(s.InputCount);
}

void WriteDemoChannelStartValues(StatePicture& s, int firstInput, int firstOutput) {
    // A negative start counts as 0, and a start at or past the count changes nothing. With 64
    // inputs and firstInput 32, inputs 32 to 63 are reset and the lower ones keep their gains and
    // opto configuration.
    for (int i = std::max(firstInput, 0); i < s.InputCount; ++i) {
        GainRecord& g = checkedAt(s.InputGainTable, i);
        g.FirstStageGain = g.SecondStageGain = kUnityGain;
        // The opto configuration table ends at 8192: optos above it have no
        // configuration to reset.
        if (static_cast<size_t>(i) >= s.OptoConfigTable.size()) continue;
        RelayOptoRecord& opto = s.OptoConfigTable[static_cast<size_t>(i)];
        opto.Input = opto.Output = opto.Associated = kDemoNone;
    }
    for (int o = std::max(firstOutput, 0); o < s.OutputCount; ++o) {
        GainRecord& g = checkedAt(s.OutputGainTable, o);
        g.FirstStageGain = g.SecondStageGain = kUnityGain;
    }
}

void WriteDemoDisplayLists(StatePicture& s) {
    auto fill = [](std::vector<DisplayList>& lists, int channelCount) {
        const int items = DisplayListItemLimit(channelCount);
        for (int n = 0; n < kDisplayListCount; ++n) {
            DisplayList& list = checkedAt(lists, n);
            list.ListName = DemoLabel("Display List ", n + 1, 3);
            list.ItemCount = static_cast<qint16>(items);
            // assign replaces whatever the list held, and its size comes from the same limit as
            // ItemCount, so the two agree.
            list.ListItems.assign(static_cast<size_t>(items), kDisplayListItemNone);
        }
    };
    fill(s.SourceDisplayLists, s.InputCount);
    fill(s.DestinationDisplayLists, s.OutputCount);
}

void DescribeDemoLocalFrame(StatePicture& s) {
    // The negative test has to come before the cast to size_t below, which would turn -1 into a
    // huge index.
    if (s.LocalFrame < 0 || s.LocalFrame >= static_cast<int>(s.FrameTable.size())) return;
    FrameRecord& local = s.FrameTable[static_cast<size_t>(s.LocalFrame)];
    local.ChannelFirst = 0;
    // Holds the output count itself, not the last index: 64 outputs give 64.
    local.ChannelLast = s.OutputCount;
}
