// One fuzzer input is a script, decoded front to back into steps: calls of
// NorvaneUsb (any name, arguments of any class, shape and value, 0 to 2
// results) interleaved with what the devices and the platform do meanwhile
// (replies of any length and header, timings, refused and partial writes,
// failing platform calls, refused opens, devices vanishing between calls or
// in the middle of a transfer, devices added and removed). Each step's
// decoding is documented next to it in fuzz/steps.cpp; each call is checked
// by fuzz/invariants.h.
#ifndef NORVANE_FUZZ_STEPS_H
#define NORVANE_FUZZ_STEPS_H

#include <cstddef>
#include <cstdint>

namespace Fuzz {

// Reads the input front to back; an exhausted input reads as zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool Empty() const { return p_ == end_; }
  uint8_t U8() { return p_ < end_ ? *p_++ : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | static_cast<uint32_t>(U16()) << 16; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Once, before any input: keeps the module's records as they are at load,
// and reads NORVANE_FUZZ_TRACE (set: each step and call is printed).
void Initialize();

// A freshly loaded module and an empty world; the input's first byte % 3
// is the number of devices plugged in.
void StartInput(Input& in);

// Step `number` of the script: an opcode, then the step's own bytes.
void RunStep(Input& in, int number);

// The final Close, after which nothing may be left.
void FinishInput();

}  // namespace Fuzz

#endif  // NORVANE_FUZZ_STEPS_H
