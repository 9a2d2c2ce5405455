#pragma once
// Logitek frames and the gain scale between a Logitek console's faders and
// the router.
//
// Every frame, both ways: a family byte (0xBC login family, 0x01 engine),
// two bytes (03 00 from the console), 0x02, a length byte counting the bytes
// after it (command and data), the command byte, the data. Engine frames open
// with the three header bytes 01 03 00 (Model::LogitekFrameHeader). Values
// are single bytes; two-byte numbers go high byte first, 8 bits each.
//
// Channel bytes: console channel c (1..10) and bus channels 25, 26, 27, 33
// travel as c + 10, except in the name frame, which carries c itself.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <initializer_list>

class ErrorSink;

inline const QByteArray lgkGreeting = QByteArray::fromHex("BC00000202F901");
inline const QByteArray lgkLoginReply = QByteArray::fromHex("BC03F00202F000");
// The first six bytes of the console's login (38 bytes in all: two fields
// of 16 bytes follow) and of its logout.
inline const QByteArray lgkLoginStart = QByteArray::fromHex("BC03000221F9");
inline const QByteArray lgkLogout = QByteArray::fromHex("BC03000201F7");
inline constexpr int kLogitekLoginSize = 38;
inline constexpr int kLogitekLoginFieldSize = 16;

inline constexpr uint8_t kLogitekLoginFamily = 0xBC;
inline constexpr uint8_t kLogitekEngineFamily = 0x01;
// Byte 4 of every frame, and the position of the length byte.
inline constexpr uint8_t kLogitekFrameMark = 0x02;
inline constexpr int kLogitekLengthIndex = 4;
// Bytes before the command byte: the length byte counts what follows it.
inline constexpr int kLogitekFrameOverhead = 5;

// Engine command bytes.
inline constexpr uint8_t lgkStatusPoll = 0xF0;
inline constexpr uint8_t lgkReady = 0xF7;
inline constexpr uint8_t lgkInputAssign = 0xB4;
inline constexpr uint8_t lgkChannelOn = 0xB2;
inline constexpr uint8_t lgkChannelOff = 0xB3;
inline constexpr uint8_t lgkFader = 0xAD;
inline constexpr uint8_t lgkTrim = 0xAC;
inline constexpr uint8_t lgkChannelState = 0xB5;
inline constexpr uint8_t lgkChannelName = 0xF5;

// The console model: ten input channels and four bus channels.
inline constexpr int kLogitekChannels = 10;
inline constexpr int kLogitekChannelByteOffset = 10;
inline constexpr int kLogitekProgramBus = 25;  // its output is the channels' sum
inline constexpr int kLogitekBus26 = 26;
inline constexpr int kLogitekBus27 = 27;
inline constexpr int kLogitekBus33 = 33;

// Router gains: unity, and the level of a channel that is off.
inline constexpr int kLogitekUnityGain = 1024;
inline constexpr int kLogitekOffGain = 24;
inline constexpr uint8_t kLogitekUnityFader = 0xC3;

// An engine frame: header, 0x02, the length, command and data. A value
// outside 0..255 raises "Invalid procedure call or argument" and nothing is
// built.
QByteArray LogitekEngineFrame(const QByteArray& header, uint8_t command, std::initializer_list<int> data);
// One entry of a channel's selection list: channel (as it is, not + 10),
// number 1..128, list 01 sources / 00 destinations, and the name cut or
// padded with spaces to eight bytes.
QByteArray LogitekChannelNameFrame(const QByteArray& header, int channel, int number, int list, const QString& name);

// Router gain of fader byte b (0..255): 24 below byte 5, then three straight
// pieces meeting at 624 (byte 45) and 924 (byte 135); byte 0xC3 is 1024.
int LogitekFaderToRouterGain(int b);
// Fader byte of router gain g, the inverse of the scale above for gains 0
// to 2048 (above 1124 the fader stays at 255; above 2048 the lowest piece's
// rule applies again). A gain whose byte would fall outside 0..255 writes
// "Error Translating Gain" and gives 0.
int RouterGainToLogitekFader(ErrorSink& log, int g);
// Router gain of trim value v: 0..10 raise by tenths of a dB from unity,
// 246..255 lower by them; anything else gives 0.
int LogitekTrimToRouterGain(int v);
