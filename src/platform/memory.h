// The allocator's tuning: the size from which blocks are mapped on their own, and the return of
// the free pages inside its arenas to the system. Each call is made once here.
#pragma once

#include <cstddef>

namespace zelvora::platform {

// Blocks of `bytes` and more are mapped on their own and unmapped when freed, at a fixed
// threshold: left to itself, the allocator raises it to the largest block freed so far.
void map_large_blocks_from(size_t bytes);

// Gives the pages freed inside the allocator's arenas back to the system.
void return_free_memory();

}  // namespace zelvora::platform
