#include "storage/soft_panel_files.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/runtime_error.h"
#include "model/family/family_traits.h"
#include "model/model.h"
#include "storage/atomic_file.h"  // FileErrorNumber

namespace {

constexpr int kByteFileChannels = 256;  // inputs and outputs of the byte-sized files
constexpr int kLabelWidth = 8;          // characters of one label in the files

QString PathOf(const Model& model, const char* name) { return model.AppFolder + QLatin1String(name); }

// One data file opened for in-place writing for the life of the object:
// created when missing, never truncated; put() writes bytes at an offset (a
// gap past the end reads as zeros). Closed when the object goes, also when a
// failure unwinds.
class InPlaceFile {
public:
    InPlaceFile(const QString& path, bool create = true) {
        const QByteArray name = QFile::encodeName(path);
        do {
            fd_ = ::open(name.constData(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) RaiseRuntimeError(FileErrorNumber(errno));
    }
    ~InPlaceFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    InPlaceFile(const InPlaceFile&) = delete;
    InPlaceFile& operator=(const InPlaceFile&) = delete;

    void put(qint64 offset, const QByteArray& data) {
        if (offset < 0) RaiseRuntimeError(kErrSubscript);
        const char* p = data.constData();
        qsizetype left = data.size();
        while (left > 0) {
            const ssize_t n = ::pwrite(fd_, p, static_cast<size_t>(left), static_cast<off_t>(offset));
            if (n < 0) {
                if (errno == EINTR) continue;
                RaiseRuntimeError(FileErrorNumber(errno));
            }
            p += n;
            left -= n;
            offset += n;
        }
    }

private:
    int fd_ = -1;
};

// Builds a run of bytes for one place in a file; when building fails part
// way, the bytes built so far are written before the failure goes on, as a
// writer that puts one value after the other would have left them.
template <class Build>
void PutRun(InPlaceFile& file, qint64 offset, Build&& build) {
    QByteArray run;
    try {
        build(run);
    } catch (...) {
        file.put(offset, run);
        throw;
    }
    file.put(offset, run);
}

// A value in a one-byte field; anything outside 0..255 does not fit.
char ByteValue(long long v) {
    if (v < 0 || v > 255) RaiseRuntimeError(kErrOverflow);
    return static_cast<char>(v);
}

void AppendWord(QByteArray& out, long long v) {
    if (v < -32768 || v > 32767) RaiseRuntimeError(kErrOverflow);
    const quint16 u = static_cast<quint16>(static_cast<qint16>(v));
    out.append(static_cast<char>(u & 0xFF));
    out.append(static_cast<char>(u >> 8));
}

QByteArray Word(long long v) {
    QByteArray out;
    AppendWord(out, v);
    return out;
}

// A label as 8 single-byte characters: cut or padded with spaces.
QByteArray LabelBytes(const QString& label) {
    QByteArray out = label.left(kLabelWidth).toLatin1();
    out.append(QByteArray(kLabelWidth - out.size(), ' '));
    return out;
}

quint8 NextChangeCounter(Model& model) {
    model.SoftPanelChangeCounter = static_cast<quint8>(model.SoftPanelChangeCounter + 1);  // 255 wraps to 0
    return model.SoftPanelChangeCounter;
}

// Reads up to n bytes from the front of a file.
QByteArray ReadFront(const QString& path, qint64 n) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        RaiseRuntimeError(file.error() == QFileDevice::PermissionsError ? kErrPermissionDenied : kErrFileNotFound);
    const QByteArray data = file.read(n);
    file.close();
    return data;
}

int ByteAt(const QByteArray& data, qsizetype i) {
    if (i < 0 || i >= data.size()) RaiseRuntimeError(kErrSubscript);
    return static_cast<quint8>(data.at(i));
}

int WordAt(const QByteArray& data, qsizetype i) {
    const int low = ByteAt(data, i);
    const int high = ByteAt(data, i + 1);
    return static_cast<qint16>(static_cast<quint16>(low | (high << 8)));
}

}  // namespace

void SaveCrosspointMapFiles(Model& model, ErrorSink& log, const FamilyTraits& family) {
    trap(log, QStringLiteral("Error Saving Crosspoint Map"), QStringLiteral("Switcher Message Error"), [&] {
        const quint8 counter = NextChangeCounter(model);
        const auto& map = model.state.CrosspointMap;
        if (family.WritesByteSoftPanelFiles()) {
            InPlaceFile(PathOf(model, "butns.ndf")).put(0, QByteArray(1, static_cast<char>(counter)));
            InPlaceFile xptmap(PathOf(model, "xptmap.ndf"));
            PutRun(xptmap, 0, [&](QByteArray& run) {
                run.append(static_cast<char>(counter));
                for (int o = 0; o < kByteFileChannels; ++o) run.append(ByteValue(checkedAt(map, o).Source[0]));
            });
        }
        InPlaceFile lxptmap(PathOf(model, "lxptmap.ndf"));
        PutRun(lxptmap, 0, [&](QByteArray& run) {
            run.append(static_cast<char>(counter));
            AppendWord(run, model.state.OutputCount);
            for (const CrosspointRecord& record : map) {
                AppendWord(run, record.SumCount);
                for (int s = 0; s < record.SumCount; ++s) AppendWord(run, checkedAt(record.Source, s));
            }
        });
    });
}

void SaveSoftPanelTake(Model& model, ErrorSink& log, const FamilyTraits& family, int output, int input) {
    trap(log, QStringLiteral("Error Saving Take"), QStringLiteral("File Error"), [&] {
        const quint8 counter = NextChangeCounter(model);
        // The output addresses a place in the files: it must be one of the map's outputs.
        checkedAt(model.state.CrosspointMap, output);
        if (family.WritesByteSoftPanelFiles()) {
            InPlaceFile xptmap(PathOf(model, "xptmap.ndf"));
            xptmap.put(0, QByteArray(1, static_cast<char>(counter)));
            xptmap.put(1 + qint64{output}, QByteArray(1, ByteValue(input)));
        }
        InPlaceFile lxptmap(PathOf(model, "lxptmap.ndf"));
        lxptmap.put(0, QByteArray(1, static_cast<char>(counter)));
        lxptmap.put(5 + 4 * qint64{output}, Word(input));
    });
}

void SaveInhibitMapFiles(const Model& model, ErrorSink& log, const FamilyTraits& family, int firstOutput, int count) {
    if (!model.settings.SoftPanelSupport) return;
    trap(log, QStringLiteral("Error Saving Inhbt.ndf"), QStringLiteral("File Error"), [&] {
        const auto& maps = model.state.InhibitMaps;
        const qint64 last = qint64{firstOutput} + count - 1;
        if (family.WritesByteSoftPanelFiles()) {
            InPlaceFile inhbt(PathOf(model, "inhbt.ndf"));
            for (qint64 o = firstOutput; o <= std::min<qint64>(last, kByteFileChannels - 1); ++o) {
                const int length = maps.RowLength(static_cast<int>(o));
                QByteArray row(kByteFileChannels, '\0');
                for (int i = 0; i < kByteFileChannels && i < length; ++i)
                    row[i] = maps.IsInhibited(static_cast<int>(o), i) ? 1 : 0;
                inhbt.put(256 * o, row);
            }
        }
        {
            const qint64 inputs = model.state.InputCount;
            if (inputs < 0) RaiseRuntimeError(kErrSubscript);
            InPlaceFile linhbt(PathOf(model, "linhbt.ndf"));
            linhbt.put(0, Word(model.state.OutputCount) + Word(model.state.InputCount));
            for (qint64 o = firstOutput; o <= last; ++o) {
                // Exactly one character per input, so one output's string never
                // runs into the next output's place; a missing one is allowed.
                QByteArray inhibits = maps.Row(static_cast<int>(o)).left(inputs);
                inhibits.append(QByteArray(inputs - inhibits.size(), '0'));
                linhbt.put(4 + o * inputs, inhibits);
            }
        }
        InPlaceFile(PathOf(model, kStatusFileName)).put(0, QByteArray(1, '\1'));
    });
}

void SortAndSaveLabels(Model& model, ErrorSink& log, const FamilyTraits& family, std::vector<QString>& labels,
                       int tableType) {
    if (tableType != kSoftPanelSourceLabels && tableType != kSoftPanelDestinationLabels) return;
    trap(log, QStringLiteral("Error Saving Alpha.ndf"), QStringLiteral("File Error"), [&] {
        const size_t n = labels.size();
        std::vector<qint16> order(n);
        std::vector<QString> keys(n);
        for (size_t i = 0; i < n; ++i) {
            order[i] = static_cast<qint16>(i);
            keys[i] = labels[i].toUpper();
        }
        // Exchange sort on the upper-cased labels: each position takes the
        // smallest of the labels after it, exchanging whenever a later label
        // is smaller. Labels that compare equal keep the order this gives.
        for (size_t i = 0; i + 1 < n; ++i) {
            for (size_t j = i + 1; j < n; ++j) {
                if (QString::compare(keys[i], keys[j], Qt::CaseSensitive) > 0) {
                    std::swap(keys[i], keys[j]);
                    std::swap(labels[i], labels[j]);
                    std::swap(order[i], order[j]);
                }
            }
        }
        StatePicture& s = model.state;
        const bool sources = tableType == kSoftPanelSourceLabels;
        if (sources) {
            s.SourceLabels = labels;
            s.SourceSortOrder = order;
        } else {
            s.DestinationLabels = labels;
            s.DestinationSortOrder = order;
        }
        if (!model.settings.SoftPanelSupport) return;

        if (family.WritesByteSoftPanelFiles()) {
            InPlaceFile alpha(PathOf(model, "alpha.ndf"));
            const qint64 labelBase = sources ? 0 : 2304;
            const qint64 orderBase = labelBase + 8 * kByteFileChannels;
            const size_t shown = std::min<size_t>(n, kByteFileChannels);
            PutRun(alpha, labelBase, [&](QByteArray& run) {
                for (size_t j = 0; j < shown; ++j) run += LabelBytes(labels[j]);
            });
            PutRun(alpha, orderBase, [&](QByteArray& run) {
                for (size_t j = 0; j < shown; ++j) run.append(ByteValue(order[j]));
            });
        }

        const qint64 inputs = s.InputCount;
        const qint64 outputs = s.OutputCount;
        if (inputs < 0 || outputs < 0) RaiseRuntimeError(kErrSubscript);
        const qint64 d = 10 * inputs + 4;
        const qint64 count = sources ? inputs : outputs;
        const qint64 labelBase = sources ? 4 : d + 2;
        const size_t shown = static_cast<size_t>(std::min<qint64>(static_cast<qint64>(n), count));
        InPlaceFile lalpha(PathOf(model, "lalpha.ndf"));
        if (sources)
            lalpha.put(0, Word(model.settings.SwitcherType) + Word(inputs));
        else
            lalpha.put(d, Word(outputs));
        PutRun(lalpha, labelBase, [&](QByteArray& run) {
            for (size_t j = 0; j < shown; ++j) run += LabelBytes(labels[j]);
        });
        PutRun(lalpha, labelBase + 8 * count, [&](QByteArray& run) {
            for (size_t j = 0; j < shown; ++j) AppendWord(run, order[j]);
        });
    });
}

SoftPanelTakeRequest ReadSoftPanelTakeRequest(const Model& model) {
    const QString bytePath = PathOf(model, kTakeRequestByteFile);
    const QString wordPath = PathOf(model, kTakeRequestWordFile);
    const bool wordForm = !QFile::exists(bytePath);
    const QString path = wordForm ? wordPath : bytePath;
    if (wordForm && !QFile::exists(wordPath)) return {};

    // The request is read and removed first, so a bad request is refused
    // once and does not come back on every tick.
    const QByteArray data = ReadFront(path, wordForm ? 4 : 2);
    if (!QFile::remove(path) && QFile::exists(path)) RaiseRuntimeError(kErrPermissionDenied);
    SoftPanelTakeRequest request;
    request.input = wordForm ? WordAt(data, 0) : ByteAt(data, 0);
    request.output = wordForm ? WordAt(data, 2) : ByteAt(data, 1);

    // Both numbers come from another program's file: the output must be one
    // of the switcher's, the input one of its inputs or one past the last
    // (the turn-off request).
    const StatePicture& s = model.state;
    if (request.output < 0 || request.output >= s.OutputCount || request.input < 0 || request.input > s.InputCount)
        RaiseRuntimeError(kErrSubscript);
    request.present = true;
    return request;
}

void DeleteSoftPanelFiles(const Model& model) {
    static const char* const names[] = {"alpha.ndf",  "inhbt.ndf",   "butns.ndf",  "xptmap.ndf",
                                        "lalpha.ndf", "lxptmap.ndf", "linhbt.ndf", "lbutns.ndf"};
    int failures = 0;
    for (const char* name : names) {
        const QString path = PathOf(model, name);
        while (QFile::exists(path) && !QFile::remove(path)) {
            if (++failures >= 100) break;  // from the 100th failure on: one try per file
        }
    }
}

void ResetSoftPanelStatus(const Model& model, bool createWhenMissing) {
    const QString path = PathOf(model, kStatusFileName);
    if (!createWhenMissing && !QFile::exists(path)) return;
    InPlaceFile(path, createWhenMissing).put(0, QByteArray(1, '\0'));
}

void SaveButtonFile(const Model& model, int templates, int rows, int outputs) {
    const StatePicture& s = model.state;
    InPlaceFile butns(PathOf(model, "butns.ndf"));
    PutRun(butns, 0, [&](QByteArray& run) {
        for (int t = 0; t < templates; ++t)
            for (int r = 0; r < rows; ++r) AppendWord(run, checkedAt(checkedAt(s.ButtonTable, t), r).RowInputs[0]);
        for (int o = 0; o < outputs; ++o) AppendWord(run, checkedAt(s.TemplateNumbers, o));
    });
}
