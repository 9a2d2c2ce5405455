#pragma once
// What every QLT command handler shares: reading the fixed-width fields of
// a command, formatting numbers for replies and log lines, the "OK" /
// "ERROR" replies and the two log writers.
//
// Positions within a command count from 1, the control byte being
// position 1. A position beyond the command raises "Subscript out of range"
// in the caller's trap, so a handler never reads past its command.
#include <QByteArray>
#include <QString>
#include <functional>

struct Model;
struct Ports;
struct ConsoleConnection;

// The error-log categories of the QLT handlers.
inline constexpr char kMessageError[] = "QLT Message Error";
inline constexpr char kConsoleError[] = "TCP/IP Console Error";

// Control bytes of the commands.
inline constexpr char kQltCR = 0x0D;
inline constexpr char kQltTake = 0x14;        // ^T
inline constexpr char kQltHexCommand = 0x04;  // ^D
inline constexpr char kQltInquiry = 0x09;     // ^I
inline constexpr char kQltInputName = 0x18;   // ^X
inline constexpr char kQltOutputName = 0x19;  // ^Y
inline constexpr char kQltExtended = 0x05;    // ^E
inline constexpr char kQltSalvo = 0x13;       // ^S
inline constexpr char kQltRelay = 0x12;       // ^R
inline constexpr char kQltFeedback = 0x06;    // ^F
inline constexpr char kQltHelp = 0x08;        // ^H
inline constexpr char kQltOpto = 0x0F;        // ^O
inline constexpr char kQltLink = 0x0C;        // ^L
inline constexpr char kQltTransition = 0x11;  // ^Q
inline constexpr char kQltEnhanced = 0x1A;    // ^Z

inline const QByteArray kQltLineEnd = QByteArrayLiteral("\r\n");

// The record of QLT connection slot ("Subscript out of range" outside the
// table).
ConsoleConnection& QLTRecord(Model& model, int slot);

// The byte at position (0 to 255).
int QLTByte(const QByteArray& command, int position);
// The decimal field of count positions from first: each byte counts
// (byte - 48) times its place value, digit or not, so a non-digit gives a
// number outside the accepted ranges. A value beyond a signed 16-bit number
// raises "Overflow".
int QLTDecimal(const QByteArray& command, int first, int count);
// "0" to "9" give 0 to 9, "A" to "F" 10 to 15, anything else 99.
int QLTHexDigitValue(char c);
// The two-digit hexadecimal field at first: 16 x first digit + second, so a
// non-digit gives 99 or more.
int QLTHexField(const QByteArray& command, int first);
// True when every byte from position first to last (999: the last byte) is
// a digit; an empty stretch is numeric. A failure writes "Error Verifying
// QLT Command" and gives false.
bool QLTFieldIsNumeric(Ports& io, const QByteArray& command, int first, int last);

// value in decimal with leading zeros to at least width digits ("007",
// "-007" for -7).
QByteArray QLTNumber(int value, int width);
// value in upper-case hexadecimal with a leading "0" to two digits.
QByteArray QLTHex2(int value);
// A name as the port sends it: one byte per character (Latin-1).
QByteArray QLTNameBytes(const QString& name);
// A name for the fixed-width name columns of tallies and notices: cut to
// eight characters and filled with spaces to eight.
QByteArray QLTNameColumn(const QString& name);

// "OK" or "ERROR" and CR LF, while the connection's replies are on.
void QLTReplyOK(Model& model, Ports& io, int slot);
void QLTReplyError(Model& model, Ports& io, int slot);
// The command log line (event-log line and activity row) while LogQLT or
// RecordQLT is on.
void QLTLogCommand(Model& model, Ports& io, int slot, const QString& text);
// The activity row of an inquiry while LogQLT or RecordQLT is on (it
// reaches the event log only while RecordQLT is on).
void QLTShowActivity(Model& model, Ports& io, int slot, const QString& text);

// Runs a handler's body under its trap (where / category): a body that
// returns false refused the command, which is answered "ERROR"; a failure
// inside it writes the handler's error-log line and, when errorReply, is
// answered "ERROR" too.
void QLTHandle(Model& model, Ports& io, int slot, const QString& where, const QString& category, bool errorReply,
               const std::function<bool()>& body);

// The input feeding an output as inquiries and tallies show it: its first
// plain source, or -1 when the output is off.
int QLTSourceOf(const Model& model, int output);
