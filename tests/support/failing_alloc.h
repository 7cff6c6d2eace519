// A replacement for the global operator new and delete, for the programs of
// the out-of-memory tests: counts allocations and makes a chosen one fail,
// as a heap that has run out would.
//
// Which allocations count: every nothrow one (the module's own per-call
// buffers are its only ones), and every other one made inside a CountedScope
// scope (the test puts one around the code whose allocations it means, such
// as the simulated device's firmware or the loading of a scenario). The
// test host and the simulated platform's own records are stand-ins for
// MATLAB and Windows, whose memory is their own, so they do not count.
#ifndef NORVANE_TESTS_SUPPORT_FAILING_ALLOC_H
#define NORVANE_TESTS_SUPPORT_FAILING_ALLOC_H

#include <cstdint>

namespace FailingAlloc {

// Starts counting from zero; the n-th allocation counted from here fails
// (0: none does). A failing nothrow allocation yields null, any other
// throws std::bad_alloc.
void Arm(uint64_t n);
// Stops counting and failing.
void Disarm();
// Allocations counted since Arm.
uint64_t Counted();
// Whether the chosen allocation was reached (and failed).
bool Failed();
// Blocks made through operator new and not yet deleted.
uint64_t Live();

// While one is alive, every allocation counts.
class CountedScope {
 public:
  CountedScope();
  ~CountedScope();
  CountedScope(const CountedScope&) = delete;
  CountedScope& operator=(const CountedScope&) = delete;
};

}  // namespace FailingAlloc

#endif  // NORVANE_TESTS_SUPPORT_FAILING_ALLOC_H
