#pragma once
// Memory the process has freed, given back to the system.

// Hands the pages of freed memory back to the system (the C library keeps
// freed blocks for later allocations, also large ones once it has seen them
// freed, so the size of a process stays at its peak). It walks the free
// lists: a few milliseconds for a large heap, so callers run it once after
// a burst of frees, not after each. Nothing where the C library has no
// such call.
void GiveBackFreedMemory();
