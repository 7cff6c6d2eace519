// What a scenario file says, as plain data: the parser's result, before any
// device is made from it. Internal to the simulation; sim/scenario.h is the
// interface. A new scenario field is a member here, read in
// sim/scenario_parse.cpp, and acted on by the firmware (sim/firmware.cpp)
// or where the devices are made (sim/scenario.cpp).
#ifndef NORVANE_SIM_SCENARIO_DESCRIPTION_H
#define NORVANE_SIM_SCENARIO_DESCRIPTION_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "record/reason.h"
#include "sim/device.h"
#include "wire/wire.h"

namespace Sim {

constexpr size_t kBlockBytes = Wire::kBlockBytes;  // a command block, and a data block
constexpr uint32_t kGenFailure = 31;               // ERROR_GEN_FAILURE, WinUSB's usual complaint

// One element of a match pattern.
struct MatchTerm {
  enum Kind { Exact, Any, Rest } kind = Exact;
  uint32_t word = 0;
};

// How one part of a reply (the data block, the response) is sent.
struct Delivery {
  bool silent = false;  // nothing is sent; the read waits until the host gives up
  uint32_t delayMs = 0;
  uint32_t shortBy = 0;  // bytes left off the end
  uint32_t longBy = 0;   // bytes added at the end
  bool fail = false;     // the transfer ends with an error
  uint32_t error = kGenFailure;
  bool zlp = false;    // a zero-length packet follows the part
  bool stall = false;  // the device halts its IN pipe instead of sending the part
};

// Where the values of a data block come from.
struct DataGenerator {
  enum Kind { Values, Constant, Ramp, Sine } kind = Constant;
  std::vector<int16_t> values;
  double constant = 0;
  int64_t start = 0;
  int64_t step = 1;
  double amplitude = 0;
  double period = 1;
  double phase = 0;
  double offset = 0;
  int64_t noise = 0;
  uint32_t seed = 0;
};

// The generator's signal without noise, from sample 0, as little-endian
// bytes, as far as a block has needed it: every block starts at sample 0,
// so the firmware makes it once and its data parts share prefixes of it.
// Once made, the bytes are never changed: a longer signal is a new vector,
// and the parts queued before keep the old one.
struct PreparedSignal {
  PartBytes::Shared bytes;  // null until a block needs it
};

struct DataPart {
  DataGenerator generator;
  int64_t blocks = -1;  // -1: from command words 3 and 4
  Delivery delivery;
  // The copies of a rule (one per copy of a device) share it.
  std::shared_ptr<PreparedSignal> signal = std::make_shared<PreparedSignal>();
};

// A word of a response body made at each match rather than given: the
// count of the rule's matches, or a word of the command block answered.
struct ComputedWord {
  enum Kind : uint8_t { Counter, Echo } kind = Counter;
  uint16_t at = 0;     // its place in the body
  uint32_t start = 0;  // Counter: start + step * n, modulo 2^32
  uint32_t step = 1;
  uint16_t word = 1;  // Echo: the command's word, 1-based
};

struct ResponsePart {
  std::vector<uint32_t> body;  // a computed word's place holds 0
  std::vector<ComputedWord> computed;
  bool explicitHeader = false;
  uint32_t header = 0;
  Delivery delivery;
};

struct WriteFault {
  bool any = false;
  bool refuse = false;
  uint32_t error = kGenFailure;
  bool hang = false;
  int64_t takes = -1;
  uint32_t delayMs = 0;
};

// What the device does for one matching command block: the data block and
// the response it sends (null for none), and how it takes the block. Small,
// as a sequence may hold many.
struct Answer {
  std::unique_ptr<DataPart> data;
  std::unique_ptr<ResponsePart> response;
  WriteFault write;
};

// One entry of "replies": the command blocks it matches and what the device
// does for them. A rule with a sequence gives its answers in turn, one a
// match; after the last one the last repeats, or with `cycle` the first
// comes again. Without one, `answer` is every match's.
struct ReplyRule {
  std::vector<MatchTerm> match;
  Answer answer;
  std::vector<Answer> sequence;
  bool cycle = false;

  // The answer to the rule's match number n (0 for the first).
  const Answer& AnswerTo(uint64_t n) const {
    if (sequence.empty()) {
      return answer;
    }
    const uint64_t size = sequence.size();
    return sequence[static_cast<size_t>(n < size ? n : cycle ? n % size : size - 1)];
  }
};

// One entry of "devices" (or the one "device"): `count` devices alike.
struct DeviceDescription {
  int64_t count = 1;
  bool present = true;
  std::string path;  // empty: the simulation's numbered path
  uint8_t speed = 3;
  std::vector<Pipe> pipes;
  bool refuseOpen = false;
  uint32_t openError = 5;
  std::vector<ReplyRule> replies;
  std::vector<DeviceEvent> events;  // every copy gets them, and keeps its own count
};

struct ScenarioDescription {
  std::vector<DeviceDescription> devices;  // in enumeration order
  bool realTime = true;
  std::string transcript;     // joined to the scenario's folder; empty for none
  std::string replay;         // likewise: the recording the first device replays
  bool noteUnmatched = true;  // say on screen when a command block goes unmatched
};

// Parses scenario text. A relative transcript path is taken from baseDir.
// On failure returns false with a one-line reason in `error`, naming the
// field as a JSON path; `out` is then left as it was.
bool ParseDescription(const std::string& text, const std::string& baseDir, ScenarioDescription& out,
                      std::string& error);

// The one-line reasons of the recording's reader (record/reason.h) serve
// the scenario's too.
using Record::kOutOfMemory;
using Record::OneLine;
using Record::SetReason;
using Record::What;

}  // namespace Sim

#endif  // NORVANE_SIM_SCENARIO_DESCRIPTION_H
