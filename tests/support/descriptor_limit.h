#pragma once
// Running out of descriptors, for a scope: the soft limit on open
// descriptors is lowered to the lowest free one, so every descriptor the
// process asks for meanwhile is refused (EMFILE) while those it holds stay
// usable; the limit is given back at the end of the scope.
#include <sys/resource.h>
#include <unistd.h>

class NoDescriptorsLeft {
public:
    NoDescriptorsLeft() {
        if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
        const int lowestFree = ::dup(0);
        if (lowestFree < 0) return;
        ::close(lowestFree);
        rlimit tight = saved_;
        tight.rlim_cur = static_cast<rlim_t>(lowestFree);
        ok_ = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~NoDescriptorsLeft() {
        if (ok_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
    NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;
    // Whether the limit was lowered.
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};
