// The fuzzer's input decoding: each step of a script, the bytes it reads
// and what it makes the module, the devices or the platform do. Written out
// next to each step so that seeds can be written by hand
// (fuzz/make_corpus.sh does so).
#include "fuzz/steps.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/capture.h"
#include "fuzz/invariants.h"
#include "fuzz/link_steps.h"
#include "link/link.h"
#include "link/seam/emulated/hook.h"
#include "link/seam/sim/ledger.h"
#include "link/state.h"
#include "sim/world.h"
#include "tests/testhost/testhost.h"
#include "wire/wire.h"

namespace Fuzz {

namespace {

// NORVANE_FUZZ_TRACE=1 prints each step, to read what a crashing input does.
bool trace = false;

Sim::World& W() {
  return Sim::TheWorld();
}

SimSeam::Ledger& L() {
  return SimSeam::TheLedger();
}

// Bytes the devices' firmware queued during the current call.
size_t firmwareBytes = 0;
// Bytes queued in all inputs of this run so far: big replies are cheap to
// describe, so they are bounded to keep executions fast.
size_t queuedBytes = 0;
constexpr size_t kQueueBudget = 1u << 20;

constexpr size_t kMaxDevices = 4;

const uint32_t kErrors[] = {31, 22, 995, 121, 997, 996, 0, 5, 1167, 87};

uint32_t PickError(Input& in) {
  const uint8_t sel = in.U8();
  if (sel == 0xFF) {
    return in.U32();
  }
  return kErrors[sel % (sizeof(kErrors) / sizeof(kErrors[0]))];
}

// The longest delay PickDelay gives.
constexpr uint64_t kLongestDelayMs = 65535;

uint32_t PickDelay(Input& in) {
  static const uint32_t kDelays[] = {0, 1, 9999, 10000, 10001};
  const uint8_t sel = in.U8() % 6;
  return sel < 5 ? kDelays[sel] : in.U16();
}

Sim::Timing PickTiming(uint8_t b) {
  return static_cast<Sim::Timing>(b % 5);
}

// bytes[i] = seed + 7 i for i >= from. The pattern repeats every 256 bytes,
// so it is copied from a table: a byte loop here, under the coverage
// instrumentation, cost more than the rest of an execution.
void FillPattern(std::vector<uint8_t>& bytes, size_t from, uint8_t seed) {
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(256 * 512);
    for (size_t s = 0; s < 256; ++s) {
      for (size_t k = 0; k < 512; ++k) {
        t[s * 512 + k] = static_cast<uint8_t>(s + k * 7);
      }
    }
    return t;
  }();
  size_t i = from;
  while (i < bytes.size()) {
    const size_t phase = i % 256;
    const size_t n = std::min<size_t>(bytes.size() - i, 256);
    std::memcpy(bytes.data() + i, table.data() + seed * 512 + phase, n);
    i += n;
  }
}

// ---- Device behaviours ------------------------------------------------------

Sim::Device* PickDevice(Input& in) {
  const uint8_t sel = in.U8();
  if (W().devices.empty()) {
    return nullptr;
  }
  return &W().devices[sel % W().devices.size()];
}

// Length of a reply. sel % 8: 0 none, 1 one to three bytes, 2 a header's
// four, 3 up to 255, 4 up to 65535, 5 a length at a buffer's edge, 6 up to
// 524280 in steps of 8, 7 up to 1020 in words.
size_t PickLength(Input& in) {
  static const size_t kEdges[] = {2044,  2047,  2048,  2049,   4096,   16380,  16383,
                                  16384, 16385, 16388, 524287, 524288, 524289, 262140};
  switch (in.U8() % 8) {
    case 0:
      return 0;
    case 1:
      return 1 + in.U8() % 3;
    case 2:
      return 4;
    case 3:
      return in.U8();
    case 4:
      return in.U16();
    case 5:
      return kEdges[in.U8() % (sizeof(kEdges) / sizeof(kEdges[0]))];
    case 6:
      return static_cast<size_t>(in.U16()) * 8;
    default:
      return static_cast<size_t>(in.U8()) * 4;
  }
}

// Content of a reply. sel % 4: 0 zeros, 1 a pattern, 2 up to 16 bytes from
// the input then the pattern, 3 a header word with N from the input, then
// the pattern.
std::vector<uint8_t> PickBytes(Input& in, size_t length) {
  std::vector<uint8_t> bytes(length, 0);
  const uint8_t sel = in.U8();
  const uint8_t seed = in.U8();
  switch (sel % 4) {
    case 0:
      break;
    case 1:
      FillPattern(bytes, 0, seed);
      break;
    case 2: {
      size_t i = 0;
      for (; i < length && i < 16; ++i) {
        bytes[i] = in.U8();
      }
      FillPattern(bytes, i, seed);
      break;
    }
    default: {
      FillPattern(bytes, 0, seed);
      const uint32_t header = static_cast<uint32_t>(in.U16()) << 16 | seed;
      for (size_t i = 0; i < 4 && i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(header >> (8 * i));
      }
      break;
    }
  }
  return bytes;
}

bool WithinBudget(size_t bytes) {
  if (queuedBytes + bytes > kQueueBudget) {
    return false;
  }
  queuedBytes += bytes;
  return true;
}

// One IN transfer: device, length, content, timing (bit 7: the device
// vanishes when it ends; bit 6: a zero-length packet follows; bits 5 and 4
// both: it stalls the pipe), delay, error.
void QueueIn(Input& in) {
  Sim::Device* d = PickDevice(in);
  const size_t length = PickLength(in);
  Sim::InTransfer t;
  t.bytes = PickBytes(in, length);
  const uint8_t timing = in.U8();
  t.timing = PickTiming(timing);
  t.vanishes = (timing & 0x80) != 0;
  t.zlp = (timing & 0x40) != 0;
  t.stall = (timing & 0x30) == 0x30;
  t.delayMs = PickDelay(in);
  t.error = PickError(in);
  if (d != nullptr && WithinBudget(length)) {
    d->in.push_back(std::move(t));
  }
}

// A response: device, N, body shape (sel % 4: N - 1 words, up to 255 words,
// one word too many, one too few), whether header and body come in one
// transfer, timing of both.
void QueueResponse(Input& in) {
  Sim::Device* d = PickDevice(in);
  const uint32_t n = in.U16();
  const uint8_t shape = in.U8();
  size_t words = n > 0 ? n - 1 : 0;
  switch (shape % 4) {
    case 1:
      words = in.U8();
      break;
    case 2:
      words += 1;
      break;
    case 3:
      words = words > 0 ? words - 1 : 0;
      break;
    default:
      break;
  }
  const uint8_t timing = in.U8();
  std::vector<uint8_t> body(words * 4);
  FillPattern(body, 0, static_cast<uint8_t>(n));
  std::vector<uint8_t> header = Sim::WordBytes({n << 16 | (shape & 0xF0u)});
  if (d == nullptr || !WithinBudget(body.size() + 4)) {
    return;
  }
  Sim::InTransfer h;
  h.timing = PickTiming(timing);
  h.delayMs = (timing & 0x40) != 0 ? 10001 : 0;
  h.error = 31;
  if ((timing & 0x80) != 0) {
    header.insert(header.end(), body.begin(), body.end());
    h.bytes = std::move(header);
    d->in.push_back(std::move(h));
    return;
  }
  h.bytes = std::move(header);
  d->in.push_back(h);
  Sim::InTransfer b = h;
  b.bytes = std::move(body);
  d->in.push_back(std::move(b));
}

Sim::OutTransfer PickOut(Input& in) {
  static const int64_t kTakes[] = {-1, 0, 1, 2046, 2047, 2048, 2049};
  Sim::OutTransfer o;
  o.timing = PickTiming(in.U8());
  o.delayMs = PickDelay(in);
  const uint8_t sel = in.U8() % 8;
  o.takes = sel < 7 ? kTakes[sel] : in.U16();
  o.error = PickError(in);
  return o;
}

void QueueOut(Input& in) {
  Sim::Device* d = PickDevice(in);
  Sim::OutTransfer o = PickOut(in);
  if (d != nullptr) {
    d->out.push_back(o);
  }
}

void SetWriteDefault(Input& in) {
  Sim::Device* d = PickDevice(in);
  Sim::OutTransfer o = PickOut(in);
  if (d != nullptr) {
    d->writeDefault = o;
  }
}

// Faults armed for the current call, per op.
size_t armed[static_cast<size_t>(Emulated::Op::kCount)] = {};

// Any platform call fails: op, error (0: the op's usual one), which of its
// next calls (skip 0 to 3).
void ArmFault(Input& in) {
  const auto op = static_cast<Emulated::Op>(in.U8() % static_cast<uint8_t>(Emulated::Op::kCount));
  const uint8_t sel = in.U8();
  const uint32_t error = sel < 0x80 ? 0 : PickError(in);
  L().FailNext(op, error, sel % 4);
  ++armed[static_cast<size_t>(op)];
}

// Faults armed for a call and not reached by it are dropped afterwards, so
// that each fault belongs to the call it was armed for. A fault skips at most
// three calls, so four takes per fault drain it.
void DropFaults() {
  for (size_t op = 0; op < static_cast<size_t>(Emulated::Op::kCount); ++op) {
    uint32_t error = 0;
    for (size_t i = 0; i < 4 * armed[op]; ++i) {
      L().TakeFault(static_cast<Emulated::Op>(op), error);
    }
    armed[op] = 0;
  }
}

// A device arrives. Layout sel % 10: 0 the usual, 1 with an interrupt pipe,
// 2 with an isochronous pipe, 3 no endpoints, 4 two bulk IN pipes, 5 a
// control pipe first, 6 a 600-character path, 7 a 519-character path, 8 a
// 520-character path, 9 another interface class.
void AddDevice(Input& in) {
  const uint8_t layout = in.U8();
  if (W().devices.size() >= kMaxDevices) {
    return;
  }
  std::string path = "\\\\?\\usb#sim#" + std::to_string(W().devices.size());
  switch (layout % 10) {
    case 6:
      path.resize(600, 'p');
      break;
    case 7:
      path.resize(519, 'p');
      break;
    case 8:
      path.resize(520, 'p');
      break;
    default:
      break;
  }
  Sim::Device d = Sim::NorvaneDevice(path);
  switch (layout % 10) {
    case 1:
      d.pipes.push_back({Sim::PipeType::Interrupt, 0x83});
      break;
    case 2:
      d.pipes.push_back({Sim::PipeType::Isochronous, 0x84});
      break;
    case 3:
      d.pipes.clear();
      break;
    case 4:
      d.pipes.push_back({Sim::PipeType::Bulk, 0x85});
      break;
    case 5:
      d.pipes.insert(d.pipes.begin(), {Sim::PipeType::Control, 0x00});
      break;
    case 9:
      d.interfaceClass[0] ^= 0xFF;
      break;
    default:
      break;
  }
  W().devices.push_back(std::move(d));
}

void Unplug(Input& in) {
  const uint8_t sel = in.U8();
  if (!W().devices.empty()) {
    W().Unplug(sel % W().devices.size());
  }
}

void RefuseOpen(Input& in) {
  Sim::Device* d = PickDevice(in);
  const uint32_t error = PickError(in);
  if (d != nullptr) {
    d->refuseOpen = !d->refuseOpen;
    d->refuseError = error;
  }
}

void TogglePresent(Input& in) {
  Sim::Device* d = PickDevice(in);
  if (d != nullptr && !d->unplugged) {
    d->present = !d->present;
  }
}

// The device's firmware answers command blocks. Mode % 4: 0 silent, 1 echoes
// the words as a response, 2 answers as to a data request (B blocks of data,
// then a response), 3 answers with a header whose N is the block's first word.
void SetFirmware(Input& in) {
  Sim::Device* d = PickDevice(in);
  const uint8_t mode = in.U8() % 4;
  if (d == nullptr) {
    return;
  }
  if (mode == 0) {
    d->onWrite = nullptr;
    return;
  }
  d->onWrite = [mode](Sim::Device& self, const std::vector<uint8_t>& block) {
    if (block.size() < 2) {
      return;
    }
    const uint32_t payload = static_cast<uint32_t>(block[0] | block[1] << 8);
    const size_t words = std::min<size_t>(payload / 4, (block.size() - 2) / 4);
    auto word = [&](size_t j) { return Wire::LoadLe32(block.data() + 2 + 4 * j); };
    std::vector<uint32_t> body;
    switch (mode) {
      case 1:
        for (size_t j = 0; j < words; ++j) {
          body.push_back(word(j));
        }
        break;
      case 2:
        if (words >= 4) {
          const uint32_t blocks = word(3) - word(2);
          if (blocks <= 256 && WithinBudget(blocks * 2048u)) {
            std::vector<uint8_t> data(blocks * 2048u);
            FillPattern(data, 0, static_cast<uint8_t>(blocks));
            firmwareBytes += data.size();
            self.Send(std::move(data));
          }
        }
        body = {payload};
        break;
      default: {
        const uint32_t n = words > 0 ? word(0) & 0xFFFF : 0;
        self.SendWords({n << 16});
        firmwareBytes += 4;
        return;
      }
    }
    firmwareBytes += 4 * body.size() + 4;
    self.SendResponse(body);
  };
}

// ---- Calls ------------------------------------------------------------------

uint32_t PickValue(Input& in) {
  static const uint32_t kValues[] = {
      0,           1,           2,           3,           4,          5,    7,     8,
      16,          255,         256,         257,         2048,       4096, 16383, 16384,
      16385,       524287,      524288,      524289,      511,        512,  65535, 65536,
      0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0xFFFF0000u, 0x10010000u};
  const uint8_t sel = in.U8();
  if (sel < 0x40) {
    return sel;
  }
  if (sel < 0xC0) {
    return kValues[sel % (sizeof(kValues) / sizeof(kValues[0]))];
  }
  return in.U32();
}

// An argument. Class % 5: char, double, int32, uint32, none (a null
// pointer). Shape % 8: 0x0, 1x1, 1x0, up to 1023x1, 1x(up to 1023), small
// rows x columns, 2x2, a length at a limit (3, 4, 511, 512, 600). Then the
// number of explicit values (the rest repeat them), and the values.
struct Arg {
  TestHost::Array array;
  bool null = false;
};

Arg PickArg(Input& in) {
  static const int64_t kLimits[] = {3, 4, 511, 512, 600};
  Arg arg;
  const uint8_t type = in.U8() % 5;
  int64_t rows = 0;
  int64_t columns = 0;
  switch (in.U8() % 8) {
    case 0:
      break;
    case 1:
      rows = columns = 1;
      break;
    case 2:
      rows = 1;
      break;
    case 3:
      rows = in.U16() % 1024;
      columns = 1;
      break;
    case 4:
      rows = 1;
      columns = in.U16() % 1024;
      break;
    case 5: {
      const uint8_t b = in.U8();
      rows = b & 0x0F;
      columns = b >> 4;
      break;
    }
    case 6:
      rows = columns = 2;
      break;
    default:
      rows = kLimits[in.U8() % 5];
      columns = 1;
      break;
  }
  const size_t count = static_cast<size_t>(rows * columns);
  const size_t explicitCount = in.U8() % 9;
  std::vector<uint32_t> given;
  for (size_t i = 0; i < explicitCount; ++i) {
    given.push_back(PickValue(in));
  }
  std::vector<uint32_t> values(count);
  for (size_t i = 0; i < count; ++i) {
    values[i] = given.empty() ? 0 : given[i % given.size()];
  }
  switch (type) {
    case 0: {
      std::string text;
      for (size_t i = 0; i < count && i < 64; ++i) {
        text.push_back(static_cast<char>(values[i]));
      }
      arg.array = TestHost::Text(text);
      break;
    }
    case 1: {
      std::vector<double> d(count);
      for (size_t i = 0; i < count; ++i) {
        d[i] = static_cast<int32_t>(values[i]);
      }
      arg.array = TestHost::Doubles(d, rows, columns);
      break;
    }
    case 2: {
      std::vector<int32_t> v(values.begin(), values.end());
      for (size_t i = 0; i < count; ++i) {
        v[i] = static_cast<int32_t>(values[i]);
      }
      arg.array = TestHost::Int32(v, rows, columns);
      break;
    }
    case 3:
      arg.array = TestHost::Uint32(values, rows, columns);
      break;
    default:
      arg.null = true;
      break;
  }
  return arg;
}

// The command name. sel % 16: 0-7 a command of the table; 8-11 a near miss
// of one (first letter's case flipped, last letter dropped, a letter
// appended, a NUL and more after it); 12 up to 23 bytes from the input; 13 a
// number instead of text; 14 no argument at all; 15 a null argument.
struct Name {
  bool present = true;
  bool text = true;
  bool null = false;
  std::string value;
};

Name PickName(Input& in) {
  Name name;
  const uint8_t sel = in.U8() % 16;
  if (sel < 8) {
    name.value = kNames[sel];
  } else if (sel < 12) {
    name.value = kNames[in.U8() % kNameCount];
    const uint8_t extra = in.U8();
    switch (sel) {
      case 8:
        name.value[0] = static_cast<char>(name.value[0] ^ 0x20);
        break;
      case 9:
        name.value.pop_back();
        break;
      case 10:
        name.value.push_back(static_cast<char>(extra));
        break;
      default:
        name.value.push_back('\0');
        name.value.push_back(static_cast<char>(extra));
        break;
    }
  } else if (sel == 12) {
    const size_t length = in.U8() % 24;
    for (size_t i = 0; i < length; ++i) {
      name.value.push_back(static_cast<char>(in.U8()));
    }
  } else if (sel == 13) {
    name.text = false;
  } else if (sel == 14) {
    name.present = false;
  } else {
    name.null = true;
  }
  return name;
}

// The command the module will run for this name, or -1 for none: it reads
// the name as NUL-terminated text.
int CommandOf(const Name& name, bool noText) {
  if (!name.present || name.null || !name.text || noText) {
    return -1;
  }
  const std::string seen(name.value.c_str());
  for (size_t i = 0; i < kNameCount; ++i) {
    if (seen == kNames[i]) {
      return static_cast<int>(i);
    }
  }
  static const char* const kOthers[] = {
      "Status",        "List",        "ExecCmdTyped", "ReadTyped", "ReadI16Typed", "GetDataTyped",
      "WriteCmdTyped", "ListDevices", "LinkOpen",     "LinkClose", "LinkStatus"};
  for (const char* other : kOthers) {
    if (seen == other) {
      return kOtherCommand;
    }
  }
  return -1;
}
// A call of NorvaneUsb: its name, 0 to 2 results, 0 to 3 arguments.
void RunCall(Input& in) {
  const Name name = PickName(in);
  const int nlhs = in.U8() % 3;
  const size_t extra = in.U8() % 4;
  std::vector<Arg> args;
  for (size_t i = 0; i < extra; ++i) {
    args.push_back(PickArg(in));
  }

  TestHost::Array nameArray;
  std::vector<const mxArray*> argv;
  if (name.present) {
    if (name.null) {
      argv.push_back(nullptr);
    } else {
      nameArray = name.text ? TestHost::Text(name.value) : TestHost::Doubles({1});
      argv.push_back(nameArray.get());
    }
    for (const Arg& a : args) {
      argv.push_back(a.null ? nullptr : a.array.get());
    }
  }

  CallRecord call;
  call.command = CommandOf(name, TestHost::HostFaults().noText);
  call.nlhs = nlhs;
  call.words = args.size() == 1 ? args[0].array.get() : nullptr;
  if (!argv.empty()) {
    call.args.assign(argv.begin() + 1, argv.end());
  }
  call.before = CopyArguments(argv);
  call.noData = TestHost::HostFaults().noData;
  const auto op = [](Emulated::Op o) { return static_cast<size_t>(o); };
  call.cancelledEndMs = armed[op(Emulated::Op::CancelIoEx)] + armed[op(Emulated::Op::AbortPipe)] > 0
                            ? kLongestDelayMs
                            : 0;
  call.writtenBefore = WrittenBlocks();
  const size_t queuedBefore = QueuedInBytes();
  call.queuedBefore = queuedBefore;
  const uint64_t startMs = W().nowMs;
  call.handlesBefore = L().LiveHandles();
  std::vector<uint8_t> front;
  NoteReadFront(call, front);
  const DeviceMarks devicesBefore = MarkDevices();
  const size_t linkedBefore = DeviceOfLink(0);
  firmwareBytes = 0;
  ClearExchanges();

  // A typed command's outcome may fill a second slot.
  TestHost::HostChecks().filledSlots = call.command == kOtherCommand ? 2 : 1;
  const TestHost::Outcome out = TestHost::Call(nlhs, argv);
  TestHost::HostChecks().filledSlots = 1;
  call.exchanges = &Exchanges();
  call.out = &out;
  if (trace) {
    std::fprintf(stderr, "  call %s, %zu arguments, %d results: rows %lld, printed \"%s\"\n",
                 CommandLabel(call.command), args.size(), nlhs,
                 out.Filled() ? static_cast<long long>(out.Rows()) : -1LL, out.printed.c_str());
    for (const SimSeam::Transfer& t : L().transfers) {
      std::fprintf(stderr, "  outstanding: %s pipe %02x length %u\n", t.in ? "in" : "out", t.pipe,
                   t.length);
    }
  }
  DropFaults();
  TestHost::HostFaults() = {};

  call.elapsedMs = W().nowMs - startMs;
  const size_t queuedAfter = QueuedInBytes();
  call.queuedAfter = queuedAfter;
  call.keptAfter = Emulated::KeptBytes();
  call.writtenAfter = WrittenBlocks();
  call.delivered =
      queuedBefore + firmwareBytes - std::min(queuedAfter, queuedBefore + firmwareBytes);
  CheckCall(call);
  // The eight act on the link of "Open" alone, and on its device; "Open"
  // changes which that is.
  const char* label = CommandLabel(call.command);
  if (call.command >= 0 && call.command != 1) {
    CheckOnlyDevice(devicesBefore, linkedBefore, label);
  }
  if (call.command == kOtherCommand) {
    AdoptLinks();
  }
  CheckLinkTable(label);
}

// Host failures for the next call (bits): text, matrix, data.
void SetHostFaults(Input& in) {
  const uint8_t bits = in.U8();
  TestHost::Faults& f = TestHost::HostFaults();
  f.noText = (bits & 1) != 0;
  f.noMatrix = (bits & 2) != 0;
  f.noData = (bits & 4) != 0;
}

void ReloadModule() {
  Norvane::ReloadLink();
}

// clear mex: the module's unload hook runs, and the next call loads it anew.
void UnloadModule() {
  TestHost::Unload();
  CheckUnloaded();
  ReloadModule();
  LinksUnloaded();
}

// What a link step's call leaves to be dropped, as RunCall drops it.
void AfterLinkCall() {
  DropFaults();
  TestHost::HostFaults() = {};
}

uint64_t CancelledEndMs() {
  const auto op = [](Emulated::Op o) { return static_cast<size_t>(o); };
  return armed[op(Emulated::Op::CancelIoEx)] + armed[op(Emulated::Op::AbortPipe)] > 0
             ? kLongestDelayMs
             : 0;
}

}  // namespace

void StartInput(Input& in) {
  TestHost::Unload();
  W().Reset();
  L().recordCalls = false;
  ReloadModule();
  TestHost::HostFaults() = {};
  SetLastError(0);
  queuedBytes = 0;
  std::fill(std::begin(armed), std::end(armed), size_t{0});
  StartLinks();
  const uint8_t devices = in.U8() % 3;
  for (uint8_t i = 0; i < devices; ++i) {
    W().devices.push_back(Sim::NorvaneDevice("\\\\?\\usb#sim#" + std::to_string(i)));
  }
}

void Initialize() {
  trace = std::getenv("NORVANE_FUZZ_TRACE") != nullptr;
}

void RunStep(Input& in, int number) {
  // A step: opcode % 13, then its own bytes; an opcode from 0xD0 to 0xFE
  // is a step on the links (fuzz/link_steps.cpp).
  const uint8_t opcode = in.U8();
  if (opcode >= 0xD0 && opcode != 0xFF) {
    if (trace) {
      std::fprintf(stderr, "step %d: links (opcode %02x)\n", number, opcode);
    }
    const bool faultsArmed =
        std::any_of(std::begin(armed), std::end(armed), [](size_t n) { return n > 0; });
    RunLinkStep(in, CancelledEndMs(), faultsArmed, AfterLinkCall);
    return;
  }
  const uint8_t step = opcode % 13;
  if (trace) {
    std::fprintf(stderr, "step %d: %u (opcode %02x)\n", number, step, opcode);
  }
  switch (step) {
    case 0:
      RunCall(in);
      break;
    case 1:
      QueueIn(in);
      break;
    case 2:
      QueueResponse(in);
      break;
    case 3:
      QueueOut(in);
      break;
    case 4:
      SetWriteDefault(in);
      break;
    case 5:
      ArmFault(in);
      break;
    case 6:
      Unplug(in);
      break;
    case 7:
      AddDevice(in);
      break;
    case 8:
      RefuseOpen(in);
      break;
    case 9:
      TogglePresent(in);
      break;
    case 10:
      SetFirmware(in);
      break;
    case 11:
      SetHostFaults(in);
      break;
    default:
      UnloadModule();
      break;
  }
}

void FinishInput() {
  TestHost::HostFaults() = {};
  TestHost::Array close = TestHost::Text("Close");
  CheckFinalClose(TestHost::Call(0, {close.get()}));
  // The links opened by path go with the module.
  if (OpenPathLinks() > 0) {
    TestHost::Unload();
    CheckUnloaded();
  }
}

}  // namespace Fuzz
