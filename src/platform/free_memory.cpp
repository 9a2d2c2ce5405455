/*
 * Trims the glibc heap with no spare top kept; elsewhere does nothing.
 */
#include "platform/free_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void GiveBackFreedMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}
