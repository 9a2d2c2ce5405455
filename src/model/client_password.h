#pragma once
// Passwords as a client sends them. The password message carries its text
// one character a byte, each byte a 7-bit data byte, after a length that is
// one 7-bit data byte too: a password longer than 127 characters, or with a
// character outside printable ASCII, is one no client can send, so no client
// could log in with it. Every place that sets a password (the password
// dialog, cvn-server --set-password) refuses such a password.
#include <QString>

// The longest text a password message carries.
inline constexpr int kMaxClientPasswordLength = 127;

enum class ClientPasswordProblem {
    None,
    TooLong,    // more than kMaxClientPasswordLength characters
    Character,  // a character outside printable ASCII (space to '~')
};

ClientPasswordProblem ClientPasswordProblemOf(const QString& password);
