#pragma once
// Receive buffers and message cutting.
//
// Socket and serial events only append to the receive buffers; the decoders
// take whole messages (or single bytes and fragments) off the front with the
// cuts below. Every cut leaves the rest of the buffer in order.
//
// A cut that fails (an index outside its table, a count below 1) writes its
// error-log line and returns an empty result with the buffer unchanged; the
// callers treat an empty result as nothing to decode or send.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>

#include "base/frame_cutter.h"

struct Model;
struct Ports;
class ErrorSink;

// Largest receive buffer of a client or console connection: a buffer that
// would grow beyond it is emptied with an error-log line, so a peer that
// never completes a message cannot grow the server without bound.
inline constexpr qsizetype kMaxRxBufferBytes = 1024 * 1024;

// First n bytes of the buffer bufferOf() returns (all of it when n >= its
// length), with the failure lines of texts. The buffer is looked up inside
// the cut's trap: a lookup that fails (an index outside its table) is a cut
// that fails. The cuts below, and those of a console protocol on its own
// connections' buffers, are made with it.
QByteArray TakeRxBytes(Ports& io, qint64 n, const CutTexts& texts, const std::function<QByteArray&()>& bufferOf);
// First n bytes of a switcher receive buffer rx (SwitcherRxBuffer, or the
// buffer a demonstration echo is read from; all of it when n >= its length).
QByteArray TakeSwitcherBytes(Ports& io, QByteArray& rx, qint64 n);
// First n bytes of the RxBuffer of client slot clientIndex.
QByteArray TakeClientBytes(Model& model, Ports& io, qint64 n, int clientIndex);
// First n bytes of buffer, n smaller than its length (the send operations
// cut long messages into pieces with it).
QByteArray TakeLeadingBytes(Ports& io, QByteArray& buffer, qint64 n);

// Appends chunk to a receive buffer that may hold at most limit bytes. When
// the buffer would grow beyond it, it is emptied instead (the chunk is
// dropped with it) and the line location is written with the category.
// Returns false when the buffer overflowed.
bool AppendBounded(ErrorSink& log, QByteArray& buffer, const QByteArray& chunk, qsizetype limit,
                   const QString& location, const QString& category);
// The same for a connection's receive buffer: kMaxRxBufferBytes, and the
// line "Buffer Overflow(<peerAddress>)".
bool AppendToRxBuffer(ErrorSink& log, QByteArray& buffer, const QByteArray& chunk, const QString& peerAddress,
                      const QString& category);
