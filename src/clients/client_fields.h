#pragma once
// The field vocabulary every client sender and builder shares: the error-log
// category of a sender's failures, the command bytes several of them build,
// and the checked forms of a message's number and text fields.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdint>

class FrameBuilder;

// The error-log category of a sender's failures.
inline constexpr char kSendCategory[] = "KVT Message Error";
// Command bytes that several senders build, and the marker byte of the long
// form of button data.
inline constexpr uint8_t msgVersion = 0xE5;
inline constexpr uint8_t msgButtonData = 0xFD;
inline constexpr uint8_t msgDisplayLists = 0xDF;
inline constexpr uint8_t msgTransitionControl = 0xD2;
inline constexpr int kLongForm = 127;

// A value for a 14-bit field (0 to 16383) or a one-byte field (0 to 127) of
// a message being built; anything else raises Overflow, so a sender fails
// before it sends a frame whose fields would shift its recipients' framing.
int ClientField14(qint64 value);
int ClientField7(qint64 value);
// ClientField14(value) appended to a message being built.
void AppendField14(FrameBuilder& b, qint64 value);

// A text field of fixed width as it goes out: cut to width characters and
// padded with blanks on the right; a character 0 or one beyond 7-bit ASCII
// goes as a blank, so that no recipient's framing shifts.
QByteArray FixedWidthText(const QString& text, int width);
