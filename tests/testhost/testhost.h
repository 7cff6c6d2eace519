// An in-process stand-in for MATLAB: just the host operations the module
// calls, over a small mxArray of our own. It records what is printed, frees
// the strings it handed out when a call ends (as MATLAB does), and checks that
// every element of every matrix the module made was written.
#ifndef NORVANE_TESTS_TESTHOST_H
#define NORVANE_TESTS_TESTHOST_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/mex.h"

struct mxArray_tag {
  enum class Class { Char, Double, Int32, Uint32 };
  Class type = Class::Double;
  int64_t rows = 0;
  int64_t columns = 0;
  std::vector<uint8_t> storage;  // column-major elements
  bool madeByModule = false;
};

namespace testhost {

using Array = std::unique_ptr<mxArray>;

Array Text(const std::string& text);
Array Doubles(const std::vector<double>& values, int64_t rows = -1, int64_t columns = 1);
Array Int32(const std::vector<int32_t>& values, int64_t rows = -1, int64_t columns = 1);
Array Uint32(const std::vector<uint32_t>& values, int64_t rows = -1, int64_t columns = 1);

// What one call of mexFunction left behind.
struct Outcome {
  std::string printed;
  std::vector<mxArray*> slots;        // as many as requested (at least 1), null if unfilled
  std::vector<std::string> problems;  // host-side checks that failed
  std::vector<std::unique_ptr<mxArray>> owned;  // every matrix the call made

  bool Filled(size_t i = 0) const { return i < slots.size() && slots[i] != nullptr; }
  int64_t Rows(size_t i = 0) const { return slots[i]->rows; }
  int64_t Columns(size_t i = 0) const { return slots[i]->columns; }
  std::vector<double> Column(size_t i = 0) const;
};

// Calls mexFunction(nlhs, ..., args) as MATLAB would.
Outcome Call(int nlhs, const std::vector<const mxArray*>& args);

// Host failures to act out, for the module's handling of them.
struct Faults {
  bool noText = false;      // mxArrayToString yields null
  bool noMatrix = false;    // mxCreateDoubleMatrix yields null
  bool noData = false;      // mxGetData yields null
  bool noElements = false;  // mxGetPr yields null
};
Faults& HostFaults();

// Host-side checks whose cost grows with the data. Benchmarks turn them off
// so that a call costs what it would in a real host.
struct Checks {
  bool unwrittenElements = true;  // poison new matrices; after a call, find unwritten elements
};
Checks& HostChecks();

// The unload hook the module registered with mexAtExit, if any.
using AtExit = void (*)();
AtExit RegisteredAtExit();
// Acts out clear mex: runs and forgets the hook.
void Unload();

// Matrices made by the module and not yet released by a finished call.
size_t LiveMatrices();

// Takes a matrix made outside any call (a benchmark's floor does the host's
// part of a call by hand) off the host's books; the caller owns it.
Array Adopt(mxArray* matrix);

}  // namespace testhost

#endif  // NORVANE_TESTS_TESTHOST_H
