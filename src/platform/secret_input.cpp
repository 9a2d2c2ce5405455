#include "platform/secret_input.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal's settings before the echo went off, for a signal that ends
// the program meanwhile (Ctrl-C at the prompt): the one thing a handler can
// reach.
termios savedTerminal{};

extern "C" void restoreTerminalAndEnd(int signo) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    std::signal(signo, SIG_DFL);
    std::raise(signo);
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Turns the terminal's echo off for as long as it lives; a signal that ends
// the program meanwhile turns it on again first.
class EchoOff {
public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
        for (size_t i = 0; i < std::size(kEndingSignals); ++i)
            previous_[i] = std::signal(kEndingSignals[i], restoreTerminalAndEnd);
        termios quiet = savedTerminal;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // The newline is still shown, so the next line starts afresh.
        quiet.c_lflag |= ECHONL;
        active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        for (size_t i = 0; i < std::size(kEndingSignals); ++i)
            if (previous_[i] != SIG_ERR) std::signal(kEndingSignals[i], previous_[i]);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool active_ = false;
    void (*previous_[std::size(kEndingSignals)])(int) = {SIG_ERR, SIG_ERR, SIG_ERR, SIG_ERR};
};

// One byte at a time: nothing after the line is taken from standard input.
std::optional<QByteArray> ReadLine() {
    QByteArray line;
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        any = true;
        if (c == '\n') break;
        line += c;
    }
    if (!any) return std::nullopt;
    if (line.endsWith('\r')) line.chop(1);
    return line;
}

}  // namespace

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<QByteArray> ReadSecretLine(const QString& prompt) {
    if (!StandardInputIsTerminal()) return ReadLine();
    const QByteArray text = prompt.toLocal8Bit();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
    const EchoOff quiet;
    return ReadLine();
}
