// Drives the whole module - gateway, link, seam - against the simulated
// device with one input at a time. The input is decoded, front to back, into
// a script: calls of NorvaneUsb (any name, arguments of any class, shape and
// value, 0 to 2 results) interleaved with what the devices and the platform
// do meanwhile (replies of any length and header, timings, refused and
// partial writes, failing platform calls, refused opens, devices vanishing
// between calls or in the middle of a transfer, devices added and removed).
// After every call the invariants below must hold; the first that does not
// aborts with a message, which libFuzzer reports as a crash.
//
// The decoding is documented next to each step so that seeds can be written
// by hand (fuzz/make_corpus.sh does so).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/gateway.h"
#include "link/framing.h"
#include "link/link.h"
#include "link/state.h"
#include "sim/world.h"
#include "tests/testhost/testhost.h"

namespace {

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

[[noreturn]] void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "INVARIANT BROKEN: %s %s\n", what, detail.c_str());
  std::abort();
}

void Require(bool condition, const char* what, const std::string& detail = "") {
  if (!condition) {
    Fail(what, detail);
  }
}

// NORVANE_FUZZ_TRACE=1 prints each step, to read what a crashing input does.
bool trace = false;

sim::World& W() {
  return sim::TheWorld();
}

// Bytes the devices' firmware queued during the current call.
size_t firmwareBytes = 0;
// Bytes queued in all inputs of this run so far: big replies are cheap to
// describe, so they are bounded to keep executions fast.
size_t queuedBytes = 0;
constexpr size_t kQueueBudget = 1u << 20;

constexpr size_t kMaxDevices = 4;
constexpr uint64_t kMaxTransfersPerCall = 20;  // write, data, header, 17 body chunks

const uint32_t kErrors[] = {31, 22, 995, 121, 997, 996, 0, 5, 1167, 87};

uint32_t PickError(Input& in) {
  const uint8_t sel = in.U8();
  if (sel == 0xFF) {
    return in.U32();
  }
  return kErrors[sel % (sizeof(kErrors) / sizeof(kErrors[0]))];
}

uint32_t PickDelay(Input& in) {
  static const uint32_t kDelays[] = {0, 1, 9999, 10000, 10001};
  const uint8_t sel = in.U8() % 6;
  return sel < 5 ? kDelays[sel] : in.U16();
}

sim::Timing PickTiming(uint8_t b) {
  return static_cast<sim::Timing>(b % 5);
}

// The device whose interface the link's record names, if it is live.
sim::Device* LinkedDevice() {
  const auto id = reinterpret_cast<uintptr_t>(Norvane::deviceRecord.interfaceHandle);
  sim::Handle* h = W().Find(id, sim::HandleKind::WinUsb);
  return h != nullptr && h->device < W().devices.size() ? &W().devices[h->device] : nullptr;
}

size_t QueuedInBytes() {
  size_t n = 0;
  for (const sim::Device& d : W().devices) {
    for (const sim::InTransfer& t : d.in) {
      n += t.bytes.size();
    }
  }
  return n;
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

sim::Device* PickDevice(Input& in) {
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
// vanishes when it ends), delay, error.
void QueueIn(Input& in) {
  sim::Device* d = PickDevice(in);
  const size_t length = PickLength(in);
  sim::InTransfer t;
  t.bytes = PickBytes(in, length);
  const uint8_t timing = in.U8();
  t.timing = PickTiming(timing);
  t.vanishes = (timing & 0x80) != 0;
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
  sim::Device* d = PickDevice(in);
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
  std::vector<uint8_t> header = sim::WordBytes({n << 16 | (shape & 0xF0u)});
  if (d == nullptr || !WithinBudget(body.size() + 4)) {
    return;
  }
  sim::InTransfer h;
  h.timing = PickTiming(timing);
  h.delayMs = (timing & 0x40) != 0 ? 10001 : 0;
  h.error = 31;
  h.bytes = std::move(header);
  if ((timing & 0x80) != 0) {
    h.bytes.insert(h.bytes.end(), body.begin(), body.end());
    d->in.push_back(std::move(h));
    return;
  }
  d->in.push_back(h);
  sim::InTransfer b = h;
  b.bytes = std::move(body);
  d->in.push_back(std::move(b));
}

sim::OutTransfer PickOut(Input& in) {
  static const int64_t kTakes[] = {-1, 0, 1, 2046, 2047, 2048, 2049};
  sim::OutTransfer o;
  o.timing = PickTiming(in.U8());
  o.delayMs = PickDelay(in);
  const uint8_t sel = in.U8() % 8;
  o.takes = sel < 7 ? kTakes[sel] : in.U16();
  o.error = PickError(in);
  return o;
}

void QueueOut(Input& in) {
  sim::Device* d = PickDevice(in);
  sim::OutTransfer o = PickOut(in);
  if (d != nullptr) {
    d->out.push_back(o);
  }
}

void SetWriteDefault(Input& in) {
  sim::Device* d = PickDevice(in);
  sim::OutTransfer o = PickOut(in);
  if (d != nullptr) {
    d->writeDefault = o;
  }
}

// Faults armed for the current call, per op.
size_t armed[static_cast<size_t>(sim::Op::kCount)] = {};

// Any platform call fails: op, error (0: the op's usual one), which of its
// next calls (skip 0 to 3).
void ArmFault(Input& in) {
  const auto op = static_cast<sim::Op>(in.U8() % static_cast<uint8_t>(sim::Op::kCount));
  const uint8_t sel = in.U8();
  const uint32_t error = sel < 0x80 ? 0 : PickError(in);
  W().FailNext(op, error, sel % 4);
  ++armed[static_cast<size_t>(op)];
}

// Faults armed for a call and not reached by it are dropped afterwards, so
// that each fault belongs to the call it was armed for. A fault skips at most
// three calls, so four takes per fault drain it.
void DropFaults() {
  for (size_t op = 0; op < static_cast<size_t>(sim::Op::kCount); ++op) {
    uint32_t error = 0;
    for (size_t i = 0; i < 4 * armed[op]; ++i) {
      W().TakeFault(static_cast<sim::Op>(op), error);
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
  sim::Device d = sim::NorvaneDevice(path);
  switch (layout % 10) {
    case 1:
      d.pipes.push_back({sim::PipeType::Interrupt, 0x83});
      break;
    case 2:
      d.pipes.push_back({sim::PipeType::Isochronous, 0x84});
      break;
    case 3:
      d.pipes.clear();
      break;
    case 4:
      d.pipes.push_back({sim::PipeType::Bulk, 0x85});
      break;
    case 5:
      d.pipes.insert(d.pipes.begin(), {sim::PipeType::Control, 0x00});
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
  sim::Device* d = PickDevice(in);
  const uint32_t error = PickError(in);
  if (d != nullptr) {
    d->refuseOpen = !d->refuseOpen;
    d->refuseError = error;
  }
}

void TogglePresent(Input& in) {
  sim::Device* d = PickDevice(in);
  if (d != nullptr && !d->unplugged) {
    d->present = !d->present;
  }
}

// The device's firmware answers command blocks. Mode % 4: 0 silent, 1 echoes
// the words as a response, 2 answers as to a data request (B blocks of data,
// then a response), 3 answers with a header whose N is the block's first word.
void SetFirmware(Input& in) {
  sim::Device* d = PickDevice(in);
  const uint8_t mode = in.U8() % 4;
  if (d == nullptr) {
    return;
  }
  if (mode == 0) {
    d->onWrite = nullptr;
    return;
  }
  d->onWrite = [mode](sim::Device& self, const std::vector<uint8_t>& block) {
    if (block.size() < 2) {
      return;
    }
    const uint32_t payload = static_cast<uint32_t>(block[0] | block[1] << 8);
    const size_t words = std::min<size_t>(payload / 4, (block.size() - 2) / 4);
    auto word = [&](size_t j) { return Norvane::LoadLe32(block.data() + 2 + 4 * j); };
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

const char* const kNames[] = {"Vers", "Open",    "Close",   "WriteCmd",
                              "Read", "ReadI16", "ExecCmd", "GetData"};
constexpr size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);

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
  testhost::Array array;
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
      arg.array = testhost::Text(text);
      break;
    }
    case 1: {
      std::vector<double> d(count);
      for (size_t i = 0; i < count; ++i) {
        d[i] = static_cast<int32_t>(values[i]);
      }
      arg.array = testhost::Doubles(d, rows, columns);
      break;
    }
    case 2: {
      std::vector<int32_t> v(values.begin(), values.end());
      for (size_t i = 0; i < count; ++i) {
        v[i] = static_cast<int32_t>(values[i]);
      }
      arg.array = testhost::Int32(v, rows, columns);
      break;
    }
    case 3:
      arg.array = testhost::Uint32(values, rows, columns);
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
  return -1;
}

const char* const kMessages[] = {
    "",
    "Norvane::Connect true\n",
    "Norvane::Connect false\n",
    "NorvaneUsb close :: Does not support return parameter!!\n",
    "NorvaneUsb GetVers :: Number of return parameters!!\n",
};

void CheckPlatform(const char* when) {
  Require(W().Outstanding() == 0, "transfer outstanding", when);
  if (!W().violations.empty()) {
    Fail("platform misuse", std::string(when) + ": " + W().violations.front());
  }
  Require(W().LiveHandles(sim::HandleKind::InfoSet) == 0, "device information set left", when);
  Require(W().LiveHandles(sim::HandleKind::File) <= 1, "more than one file", when);
  Require(W().LiveHandles(sim::HandleKind::WinUsb) <= 1, "more than one interface", when);
  Require(W().LiveEvents() <= 2, "more than two events", when);
  Require(W().LiveHeapBlocks() == 0, "heap block left", when);
  uint32_t files = 0;
  for (const sim::Device& d : W().devices) {
    files += d.openFiles;
  }
  Require(files <= 1, "more than one device open", when);
  Require(testhost::LiveMatrices() == 0, "matrix left with the host", when);
}

// Checks a data result: empty, or rows x 1 of at most `limit` rows, each of
// `unit` bytes, within what the devices delivered. When `front` is given,
// the rows are exactly its first bytes, as words or 16-bit values.
void CheckColumn(const testhost::Outcome& out, const char* name, int64_t unit, int64_t limit,
                 size_t delivered, const std::vector<uint8_t>* front) {
  if (!out.Filled()) {
    return;
  }
  const int64_t rows = out.Rows();
  if (rows == 0 && out.Columns() == 0) {
    return;
  }
  Require(out.Columns() == 1, "result not a column", name);
  Require(rows <= limit, "result longer than its buffer", name);
  Require(static_cast<size_t>(rows * unit) <= delivered, "result longer than what arrived", name);
  if (front == nullptr) {
    return;
  }
  Require(static_cast<size_t>(rows * unit) <= front->size(), "result not from the reply", name);
  const std::vector<double> column = out.Column();
  for (int64_t k = 0; k < rows; ++k) {
    const uint8_t* p = front->data() + k * unit;
    const double expected =
        unit == 4 ? static_cast<double>(Norvane::LoadLe32(p)) : Norvane::LoadLe16Signed(p);
    Require(column[static_cast<size_t>(k)] == expected, "result differs from the reply", name);
  }
}

void CheckStatus(const testhost::Outcome& out, const char* name) {
  if (!out.Filled()) {
    return;
  }
  Require(out.Rows() == 1 && out.Columns() == 1, "status not a scalar", name);
  const double v = out.Column()[0];
  Require(v == 0.0 || v == 1.0, "status neither 0 nor 1", name);
}

void RunCall(Input& in) {
  const Name name = PickName(in);
  const int nlhs = in.U8() % 3;
  const size_t extra = in.U8() % 4;
  std::vector<Arg> args;
  for (size_t i = 0; i < extra; ++i) {
    args.push_back(PickArg(in));
  }

  testhost::Array nameArray;
  std::vector<const mxArray*> argv;
  if (name.present) {
    if (name.null) {
      argv.push_back(nullptr);
    } else {
      nameArray = name.text ? testhost::Text(name.value) : testhost::Doubles({1});
      argv.push_back(nameArray.get());
    }
    for (const Arg& a : args) {
      argv.push_back(a.null ? nullptr : a.array.get());
    }
  }

  const int command = CommandOf(name, testhost::HostFaults().noText);
  const size_t queuedBefore = QueuedInBytes();
  const uint64_t startMs = W().nowMs;
  const size_t handlesBefore = W().LiveHandles();
  // What a single read would take: the front of the linked device's queue.
  std::vector<uint8_t> front;
  bool hasFront = false;
  if (sim::Device* d = (command == 4 || command == 5) ? LinkedDevice() : nullptr) {
    if (!d->in.empty() && Norvane::IsValid(Norvane::linkState.readDevice)) {
      front = d->in.front().bytes;
      hasFront = true;
    }
  }
  firmwareBytes = 0;

  const testhost::Outcome out = testhost::Call(nlhs, argv);
  const char* label = command >= 0 ? kNames[command] : "(no command)";
  if (trace) {
    std::fprintf(stderr, "  call %s, %zu arguments, %d results: rows %lld, printed \"%s\"\n", label,
                 args.size(), nlhs, out.Filled() ? static_cast<long long>(out.Rows()) : -1LL,
                 out.printed.c_str());
    for (const sim::Transfer& t : W().transfers) {
      std::fprintf(stderr, "  outstanding: %s pipe %02x length %u\n", t.in ? "in" : "out", t.pipe,
                   t.length);
    }
  }
  DropFaults();
  testhost::HostFaults() = {};

  for (const std::string& p : out.problems) {
    Fail("host check", std::string(label) + ": " + p);
  }
  CheckPlatform(label);
  Require(W().nowMs - startMs <= kMaxTransfersPerCall * Norvane::kWaitMs, "call waited too long",
          label);
  bool known = false;
  for (const char* m : kMessages) {
    known = known || out.printed == m;
  }
  Require(known, "unknown message", out.printed);
  if (nlhs != 1) {
    for (size_t i = 0; i < out.slots.size(); ++i) {
      Require(out.slots[i] == nullptr, "slot filled without exactly one result asked", label);
    }
  }

  const size_t queuedAfter = QueuedInBytes();
  const size_t delivered =
      queuedBefore + firmwareBytes - std::min(queuedAfter, queuedBefore + firmwareBytes);
  const std::vector<uint8_t>* reply = hasFront ? &front : nullptr;
  static const std::vector<uint8_t> kNothing;
  switch (command) {
    case -1:
      Require(out.printed.empty(), "text printed for no command", label);
      Require(!out.Filled(), "result for no command", label);
      Require(W().LiveHandles() == handlesBefore, "no command changed the link", label);
      break;
    case 0:  // Vers
      if (out.Filled()) {
        Require(out.Rows() == 3 && out.Columns() == 1, "version not 3 x 1");
        const std::vector<double> v = out.Column();
        Require(v[0] == gateway::VersionMajor() && v[1] == gateway::VersionMinor() && v[2] == 0,
                "version differs");
      }
      break;
    case 1: {  // Open
      const bool opened = out.printed == kMessages[1];
      Require(opened || out.printed == kMessages[2], "Open printed no outcome", out.printed);
      CheckStatus(out, label);
      if (out.Filled()) {
        Require((out.Column()[0] == 1.0) == opened, "status differs from the message");
      }
      if (opened) {
        Require(W().LiveHandles(sim::HandleKind::File) == 1 &&
                    W().LiveHandles(sim::HandleKind::WinUsb) == 1 && W().LiveEvents() == 2,
                "open link without its handles");
        Require(Norvane::IsValid(Norvane::linkState.readDevice) &&
                    Norvane::IsValid(Norvane::linkState.writeDevice),
                "open link without its records");
      }
      break;
    }
    case 2:  // Close
      Require(!out.Filled(), "Close filled a result");
      Require(W().LiveHandles() == 0, "Close left handles or events");
      for (const sim::Device& d : W().devices) {
        Require(d.openFiles == 0, "Close left the device open");
      }
      break;
    case 3:  // WriteCmd
      CheckStatus(out, label);
      if (out.Filled() && out.Column()[0] == 1.0) {
        sim::Device* d = LinkedDevice();
        Require(d != nullptr && !d->written.empty(), "WriteCmd succeeded, nothing written");
        const sim::WrittenBlock& b = d->written.back();
        Require(b.bytes.size() == Norvane::kCommandBlockBytes && b.offered == b.bytes.size(),
                "WriteCmd succeeded with a partial block");
        const mxArray* words = args.size() == 1 ? args[0].array.get() : nullptr;
        Require(words != nullptr && mxIsUint32(words), "WriteCmd succeeded on refused arguments");
        const size_t w = mxGetNumberOfElements(words);
        Require(b.bytes[0] + 256u * b.bytes[1] == 4 * w, "block length differs");
        if (w > 0) {
          Require(std::memcmp(b.bytes.data() + 2, mxGetData(words), 4 * w) == 0,
                  "block words differ");
        }
      }
      break;
    case 4:  // Read
      CheckColumn(out, label, 4, 4096, delivered, reply != nullptr ? reply : &kNothing);
      break;
    case 5:  // ReadI16
      CheckColumn(out, label, 2, 262144, delivered, reply != nullptr ? reply : &kNothing);
      break;
    case 6:  // ExecCmd: the header arrived too, and is never returned
      CheckColumn(out, label, 4, 4096, delivered >= 4 ? delivered - 4 : 0, nullptr);
      break;
    default:  // GetData
      CheckColumn(out, label, 2, 262144, delivered, nullptr);
      break;
  }
}

// Host failures for the next call (bits): text, matrix, data.
void SetHostFaults(Input& in) {
  const uint8_t bits = in.U8();
  testhost::Faults& f = testhost::HostFaults();
  f.noText = (bits & 1) != 0;
  f.noMatrix = (bits & 2) != 0;
  f.noData = (bits & 4) != 0;
}

void ReloadModule() {
  Norvane::ReloadLink();
}

// clear mex: the module's unload hook runs, and the next call loads it anew.
void UnloadModule() {
  testhost::Unload();
  CheckPlatform("unload");
  Require(W().LiveHandles() == 0, "unload left handles or events");
  ReloadModule();
}

void StartInput(Input& in) {
  testhost::Unload();
  W().Reset();
  W().recordCalls = false;
  ReloadModule();
  testhost::HostFaults() = {};
  SetLastError(0);
  queuedBytes = 0;
  std::fill(std::begin(armed), std::end(armed), size_t{0});
  const uint8_t devices = in.U8() % 3;
  for (uint8_t i = 0; i < devices; ++i) {
    W().devices.push_back(sim::NorvaneDevice("\\\\?\\usb#sim#" + std::to_string(i)));
  }
}

void FinishInput() {
  testhost::HostFaults() = {};
  testhost::Array close = testhost::Text("Close");
  const testhost::Outcome out = testhost::Call(0, {close.get()});
  Require(out.problems.empty(), "host check at the final Close");
  CheckPlatform("final Close");
  Require(W().LiveHandles() == 0, "handles or events left after the final Close");
  for (const sim::Device& d : W().devices) {
    Require(d.openFiles == 0, "a device left open after the final Close");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  trace = std::getenv("NORVANE_FUZZ_TRACE") != nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  StartInput(in);
  // A step: opcode % 13, then its own bytes.
  int steps = 0;
  while (!in.Empty() && steps++ < 256) {
    const uint8_t step = in.U8() % 13;
    if (trace) {
      std::fprintf(stderr, "step %d: %u\n", steps, step);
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
  FinishInput();
  return 0;
}
