/*
 * Two process-wide calls to the glibc allocator, whose results are not reported.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace zelvora::platform {

void map_large_blocks_from(size_t bytes) { ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes)); }

void return_free_memory() { ::malloc_trim(0); }

}  // namespace zelvora::platform
