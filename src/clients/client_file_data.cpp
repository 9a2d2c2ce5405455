/*
 * Answers client requests for log files and relays memory and data-type requests. A request is
 * decoded to a file name, and the sender queues a paced transfer on the client's lane rather than
 * sending anything itself. The pacer then calls the step function, which reads the file on its
 * first call, sends one packet per call and returns the pause before the next. The transfer's
 * state lives in a shared object that the step closure keeps alive.
 */
#include "clients/client_file_data.h"

#include <QFile>
#include <algorithm>
#include <memory>

#include "base/bytes.h"
#include "base/runtime_error.h"
#include "clients/client_decoder.h"
#include "clients/client_fields.h"
#include "model/model.h"
#include "model/paced_transfers.h"
#include "model/ports.h"

namespace {

constexpr int kRequestKindFile = 0;
constexpr int kRequestKindDataType = 20;
constexpr int kFileCodeMemoryRequest = 10;
constexpr int kFileCodeDataType = 20;

constexpr int kPacketFirst = 10;
constexpr int kPacketMiddle = 20;
constexpr int kPacketLast = 30;

const QString kSendWhere = QStringLiteral("Error Sending File Data");

// Reads the whole file; a file that is missing or cannot be read is a
// runtime error of its own number.
QByteArray ReadWholeFile(const QString& path) {
    QFile f(path);
    if (!f.exists()) RaiseRuntimeError(kErrFileNotFound);
    if (!f.open(QIODevice::ReadOnly)) RaiseRuntimeError(kErrPermissionDenied);
    return f.readAll();
}

// The state of one file transfer between its steps.
struct FileTransfer {
    QString path;
    int fileCode = 0;
    int slot = 0;
    bool started = false;
    QByteArray data;
    qint64 position = 0;
};

// One step: the next packet, or the end. The file is read at the first step.
int FileTransferStep(Ports& io, FileTransfer& t) {
    // Stays at done unless a packet has been handed over, so an error caught by the trap ends the
    // transfer instead of repeating the step.
    int wait = kTransferDone;
    // A trap of its own, because a step can run after SendClientFileData and its trap have
    // returned.
    trap(io.log, kSendWhere, kSendCategory, [&] {
        if (!t.started) {
            t.started = true;
            // The file holds every line written before this step.
            io.log.WriteHeldLines();
            // Held in memory for the whole transfer, so lines added to a log meanwhile change
            // neither the offsets nor which packet is the last.
            t.data = ReadWholeFile(t.path);
        }
        const qint64 size = t.data.size();
        // Reached for an empty file and on the call after the last packet.
        if (t.position >= size) return;
        const qint64 n = std::min<qint64>(kFilePacketBytes, size - t.position);
        // The last packet is tested first, so a file that fits in one packet goes as 30, not 10. A
        // file of 150,000 bytes goes as 65,536 at offset 0 (10), 65,536 at offset 65,536 (20) and
        // 18,928 at offset 131,072 (30).
        const int kind = t.position + n == size ? kPacketLast : t.position == 0 ? kPacketFirst : kPacketMiddle;
        const QByteArray packet = BuildClientFilePacket(kind, t.fileCode, t.data.mid(t.position, n), t.position);
        t.position += n;
        if (t.position >= size) t.data = QByteArray();  // nothing more to send from it
        io.clients.SendToClient(packet, t.slot);
        wait = kFilePacketPauseMs;
    });
    return wait;
}

}  // namespace

QByteArray BuildClientFilePacket(int packetKind, int fileCode, const QByteArray& data, qint64 offset) {
    FrameBuilder b(msgMemoryData);
    b.u7(packetKind).u7(fileCode & 0x7F).mask28(static_cast<quint32>(data.size())).mask28(static_cast<quint32>(offset));
    QByteArray body;
    body.reserve(2 * data.size());
    for (const char c : data) {
        const auto byte = static_cast<uint8_t>(c);
        // Splitting keeps each body byte below 0x80, so file content cannot look like the closing
        // 0xFF: 0xC1 goes as 0x41, 0x01.
        body.append(static_cast<char>(byte & 0x7F));
        body.append(static_cast<char>(byte >> 7));
    }
    return b.raw(body).finish();
}

QString LogFileNameOf(int fileCode) {
    switch (fileCode) {
    case kFileCodeEventLog: return QStringLiteral("Eventlog.txt");
    case kFileCodeErrorLog: return QStringLiteral("Errorlog.txt");
    case kFileCodeSwitcherErrorLog: return QStringLiteral("SwitcherErrorlog.txt");
    default: return QString();
    }
}

void DecodeClientFileData(Model& model, Ports& io, const QByteArray& message, int slot) {
    // Memory and data-type requests go to a Tolvex-family switcher; a Brenfo
    // or Saldin switcher has no such request, and only the event line is
    // written.
    static constexpr ClientDecoderRow decoderRow{"KVT File Data", "Error Receiving File Data", kKVTMessageError,
                                                 TolvexPolicy::Relay, FamilyPolicy::EventLineOnly};
    RunClientDecoder(model, io, message, slot, decoderRow, [&](ClientDecoding& d) {
        const FrameReader r = d.reader();
        const int kind = r.byte(1);
        // Other kinds leave before any route call, so they are neither relayed nor given an event
        // line.
        if (kind != kRequestKindFile && kind != kRequestKindDataType) return;
        const int fileCode = r.byte(2);
        // Tested before the kind, so code 10 is a memory request under kind 20 as well, and no
        // file is sent for it.
        if (fileCode == kFileCodeMemoryRequest) {
            d.route(QStringLiteral("Tolvex Memory Request"));
            return;
        }
        // Does not return: kind 20 with code 1 is routed and then also answered with the event
        // log. Code 20 has no file name, so the send below does nothing for it.
        if (fileCode == kFileCodeDataType || kind == kRequestKindDataType) d.route(QStringLiteral("Tolvex Data Type"));
        SendClientFileData(model, io, LogFileNameOf(fileCode), fileCode, slot);
    });
}

void SendClientFileData(Model& model, Ports& io, const QString& fileName, int fileCode, int slot) {
    if (fileName.isEmpty()) return;
    trap(io.log, kSendWhere, kSendCategory, [&] {
        if (slot < 1) RaiseRuntimeError(kErrSubscript);
        // Called only for its range check, so a bad slot fails before a transfer is queued.
        checkedAt(model.ClientTable, slot);
        auto transfer = std::make_shared<FileTransfer>();
        transfer->path = model.AppFolder + fileName;
        transfer->fileCode = fileCode;
        transfer->slot = slot;
        PacedTransfer paced;
        // The closure shares ownership of the transfer but holds io by reference, so io must
        // outlive every queued transfer.
        paced.step = [&io, transfer] { return FileTransferStep(io, *transfer); };
        paced.receiverThere = ClientConnectionTest(model, slot);
        model.transfers.Start(io.pacer, ClientTransferLane(slot), std::move(paced));
    });
}
