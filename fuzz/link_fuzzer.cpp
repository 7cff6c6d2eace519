// Drives the whole module - gateway, link, seam - against the simulated
// device with one input at a time. The input is decoded into a script of
// steps (fuzz/steps.h); after every call the invariants (fuzz/invariants.h)
// must hold, and the first that does not aborts with a message, which
// libFuzzer reports as a crash.
#include <cstddef>
#include <cstdint>

#include "fuzz/steps.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::Input in(data, size);
  Fuzz::StartInput(in);
  // At most 256 steps, so that an execution stays short.
  int steps = 0;
  while (!in.Empty() && steps++ < 256) {
    Fuzz::RunStep(in, steps);
  }
  Fuzz::FinishInput();
  return 0;
}
