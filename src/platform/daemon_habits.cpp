#include "platform/daemon_habits.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

void TakeDaemonHabits() {
    // In order: an open takes the lowest free number, so each open here
    // takes the descriptor found closed.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
}
