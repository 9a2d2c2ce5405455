#pragma once
// Reading a secret (a password) from standard input, the one place a secret
// can be handed to the program that others on the machine cannot see: not
// the command line (ps shows it to every user), not the environment of a
// process (its owner's to read, and handed on to every child).
#include <QByteArray>
#include <QString>
#include <optional>

// Whether standard input is a terminal (someone types the secret).
bool StandardInputIsTerminal();

// Reads one line from standard input, its line end (LF or CR LF) left out.
// From a terminal the prompt goes to standard error first and what is typed
// is not shown; from a pipe or a file the first line is read without a
// prompt, and nothing beyond it. Nothing when standard input ends before any
// byte or cannot be read.
std::optional<QByteArray> ReadSecretLine(const QString& prompt);
