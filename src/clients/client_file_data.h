#pragma once
// The transfer of the server's own log files to a client, and the memory
// and data-type requests that share its message (msgMemoryData, 0xA3).
//
// Request: 0xA3, kind (0 or 20; any other: ignored), file code, [two 28-bit
// fields for code 10], checksum, 0xFF. File codes: 1 the event log, 2 the
// error log, 3 the switcher-error log, 10 a switcher memory request (relayed
// to a Tolvex or Mereth switcher), 20 a data type (relayed, as is any request
// of kind 20; a kind-20 request for a log file is answered too). Their event
// lines, "Tolvex Memory Request" and "Tolvex Data Type", are written for
// every switcher family, also where nothing is relayed (Brenfo, Saldin).
//
// File packet: 0xA3, packet kind (10 first of several, 20 middle, 30 last or
// only), file code, n (28-bit), offset (28-bit), then each of the n file
// bytes as two bytes (its low seven bits, then its bit 7), checksum, 0xFF;
// 2n + 13 bytes. n is 65,536 in every packet but the last.
//
// The packets go out as a paced transfer (model/paced_transfers.h) on the
// client's lane: the first at once, each further one five seconds after the
// one before, and the lane stays busy for five seconds after the last. The
// file is read whole when the transfer begins. A client that goes stops its
// transfer; a new connection in its slot gets nothing of it.
#include <QByteArray>
#include <QString>
#include <cstdint>

struct Model;
struct Ports;

inline constexpr uint8_t msgMemoryData = 0xA3;
inline constexpr int kFilePacketBytes = 65536;
inline constexpr int kFilePacketPauseMs = 5000;

// File codes of the log files.
inline constexpr int kFileCodeEventLog = 1;
inline constexpr int kFileCodeErrorLog = 2;
inline constexpr int kFileCodeSwitcherErrorLog = 3;

// One packet: kind 10, 20 or 30, the file code, and the n file bytes of
// data from offset.
QByteArray BuildClientFilePacket(int packetKind, int fileCode, const QByteArray& data, qint64 offset);

// The file name of a log file code; empty for any other code.
QString LogFileNameOf(int fileCode);

// Failures: "KVT Check Sum Error" located "KVT File Data"; runtime error
// "Error Receiving File Data" / "KVT Message Error".
void DecodeClientFileData(Model& model, Ports& io, const QByteArray& message, int slot);

// Starts the paced transfer of the named file of the program folder to the
// client of slot; an empty name sends nothing. A file that cannot be read
// writes "Error Sending File Data" / "KVT Message Error" when its transfer
// begins; an empty file sends nothing.
void SendClientFileData(Model& model, Ports& io, const QString& fileName, int fileCode, int slot);
