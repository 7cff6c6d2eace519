// Counts heap allocations in the benchmark process: every malloc, calloc and
// realloc (operator new comes down to malloc), and separately the module's
// own per-call buffers, which are the only nothrow array allocations made.
#ifndef NORVANE_BENCH_ALLOC_HOOK_H
#define NORVANE_BENCH_ALLOC_HOOK_H

#include <cstdint>

namespace Bench {

struct Allocations {
  uint64_t all = 0;              // everything: host, simulated platform and module
  uint64_t moduleBuffers = 0;    // the module's new (std::nothrow) uint8_t[n]
  uint64_t buffersInFlight = 0;  // of those, made while a transfer was outstanding
};

// Totals since the process started.
Allocations AllocationsSoFar();

}  // namespace Bench

#endif  // NORVANE_BENCH_ALLOC_HOOK_H
