// The wall clock as the database stamps rows with it.
#pragma once

#include <cstdint>

namespace zelvora {

// Nanoseconds since the Unix epoch: 0 before it, the largest signed 64-bit value at most.
int64_t now_unix_nanos();

// Whole seconds since the Unix epoch: 0 before it.
inline int64_t now_unix_seconds() { return now_unix_nanos() / 1000000000; }

}  // namespace zelvora
