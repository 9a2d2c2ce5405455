// Freed memory given back to the system: the pages of blocks the C library
// keeps after they were freed leave the process's resident size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <unistd.h>

#include "platform/free_memory.h"

// The sanitizers' allocator, or a C library other than glibc, keeps its own
// memory.
#if !defined(CVN_SANITIZE) && defined(__GLIBC__)
#define CVN_GLIBC_MALLOC 1
#endif

namespace {

// The process's resident size in bytes.
[[maybe_unused]] long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

}  // namespace

TEST(FreeMemory, BlocksFreedInTheMiddleOfTheHeapAreGivenBack) {
#if !defined(CVN_GLIBC_MALLOC)
    GTEST_SKIP() << "the sanitizers' allocator, or a C library other than glibc, keeps its own memory";
#else
    constexpr size_t kBlock = 512 * 1024;
    constexpr int kBlocks = 128;  // 64 MB
    // A block of this size freed once makes the library take the next ones
    // from its heap instead of the system's pages of their own, as a server
    // that has sent large messages does.
    void* first = std::malloc(kBlock);
    std::memset(first, 1, kBlock);
    std::free(first);
    std::vector<void*> blocks;
    for (int i = 0; i < kBlocks; ++i) {
        blocks.push_back(std::malloc(kBlock));
        std::memset(blocks.back(), 1, kBlock);
    }
    // Something still in use above them keeps the heap from shrinking at
    // its top.
    void* above = std::malloc(64);
    const long held = ResidentBytes();
    for (void* b : blocks) std::free(b);
    const long kept = ResidentBytes();
    GiveBackFreedMemory();
    const long after = ResidentBytes();
    std::free(above);
    EXPECT_LT(after, kept - static_cast<long>(kBlock) * kBlocks / 2)
        << "held " << held / 1024 << " KB, kept after the frees " << kept / 1024 << " KB, after giving back "
        << after / 1024 << " KB";
#endif
}
