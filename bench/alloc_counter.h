#pragma once
// Heap allocations counted: the program's own malloc family wraps the C
// library's and counts while counting is on. Header only, for one benchmark
// program each (it defines malloc); single-threaded use only.
#include <cstddef>

namespace bench {

inline bool g_countingAllocations = false;
inline long g_allocationsCounted = 0;

// Counts from now on, from zero.
inline void StartCountingAllocations() {
    g_allocationsCounted = 0;
    g_countingAllocations = true;
}
// Stops counting; the allocations counted since the start.
inline long StopCountingAllocations() {
    g_countingAllocations = false;
    return g_allocationsCounted;
}

}  // namespace bench

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n) {
    if (bench::g_countingAllocations) ++bench::g_allocationsCounted;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    if (bench::g_countingAllocations) ++bench::g_allocationsCounted;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    if (bench::g_countingAllocations) ++bench::g_allocationsCounted;
    return __libc_realloc(p, n);
}
}
