// What must hold after every call the fuzzer makes, whatever the input: the
// platform holds no more than an open link holds, and each command's result
// is one it documents, made of what the device sent. The first check that
// fails aborts with a message, which libFuzzer reports as a crash. A sharper
// invariant goes here.
#ifndef NORVANE_FUZZ_INVARIANTS_H
#define NORVANE_FUZZ_INVARIANTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/device.h"
#include "tests/testhost/testhost.h"

namespace fuzz {

// The module's commands in its table's order; a call's command is an index
// into it, or -1 for a name that is none of them.
extern const char* const kNames[];
extern const size_t kNameCount;
// The command's name, or "(no command)".
// A command of the module's other than the eight, which these checks do
// not model: the fuzzer can find their names in the gateway's comparisons.
constexpr int kOtherCommand = -2;

const char* CommandLabel(int command);

// One call as the checks need it.
struct CallRecord {
  int command = -1;
  int nlhs = 0;
  // WriteCmd: the argument after the name when it is the only one (null if
  // it is a null pointer or there is none or more).
  const mxArray* words = nullptr;
  const testhost::Outcome* out = nullptr;
  uint64_t elapsedMs = 0;    // virtual time the call took
  size_t handlesBefore = 0;  // live handles before the call
  size_t delivered = 0;      // bytes the devices sent that the call took
  // Read, ReadI16: the front of the linked device's queue before the call,
  // which a single read takes from; null when the link was not open.
  const std::vector<uint8_t>* reply = nullptr;
  // Bytes the host kept from an earlier read, which a read takes first: the
  // result is then not compared with the reply.
  size_t kept = 0;
};

[[noreturn]] void Fail(const char* what, const std::string& detail = "");
void Require(bool condition, const char* what, const std::string& detail = "");

// The device whose interface the link's record names, if it is live.
sim::Device* LinkedDevice();

// The platform holds at most one open link, nothing half made, and no
// transfer is outstanding.
void CheckPlatform(const char* when);
// After a call: the platform as above, and what the call printed, filled
// and left is what its command documents.
void CheckCall(const CallRecord& call);
// After the unload hook has run: nothing is held.
void CheckUnloaded();
// After the final Close of an input: nothing is held and no device is open.
void CheckFinalClose(const testhost::Outcome& close);

}  // namespace fuzz

#endif  // NORVANE_FUZZ_INVARIANTS_H
