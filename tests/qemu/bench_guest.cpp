// The benchmark of the guest run: "ExecCmd" of one word and "GetData" of 256
// blocks through the module built for the libusb platform, beside a plain
// libusb program making the same transfers (and beside the same program
// making the host's result as well), on the same device through the guest
// kernel's USB stack. scripts/bench-qemu.sh boots it (tests/qemu/run.sh).
//
//   norvane_bench MODULE RIG_TTY
//
// Settings come from the environment (the kernel hands its command line's
// unknown name=value pairs to init): NORVANE_BENCH_ROUNDS rounds, each of
// NORVANE_BENCH_EXEC "ExecCmd" calls and NORVANE_BENCH_DATA "GetData" calls
// of each side, the sides' calls interleaved; a round gives each side's
// median. NORVANE_BENCH_GLIBC_HEAP=1 keeps glibc's own heap thresholds. With
// NORVANE_BENCH_TRACE=1 the module and the plain program make one call of
// each instead, between marks on the rig, so that the device's log shows the
// transfers of both.
//
// Lines for the host start with "norvane-guest: bench ".
#include <dirent.h>
#include <dlfcn.h>
#include <libusb.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/qemu/firmware.h"
#include "tests/qemu/guest_start.h"
#include "tests/testhost/testhost.h"

namespace {

using Clock = std::chrono::steady_clock;
Guest::Entry moduleEntry = nullptr;

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  moduleEntry(nlhs, plhs, nrhs, prhs);
}

namespace {

constexpr uint32_t kBlocks = 256;
constexpr uint32_t kDataBytes = kBlocks * 2048;
// The command of each exchange, as both sides send it.
const std::vector<uint32_t> kExecWords = {1};
const std::vector<uint32_t> kDataWords = {Firmware::kData, 0, 5, 5 + kBlocks};

unsigned Setting(const char* name, unsigned otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && std::atoi(text) > 0 ? static_cast<unsigned>(std::atoi(text))
                                                : otherwise;
}

int rig = -1;

// A line to the device program, which logs it; its answer is read away.
void Mark(const std::string& what) {
  const std::string line = "mark " + what + "\n";
  if (write(rig, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return;
  }
  for (char c = 0; c != '\n' && read(rig, &c, 1) == 1;) {
  }
}

// What each side's call gives back, compared with what the firmware sends.
bool ExecRight(const std::vector<double>& got) {
  return got == std::vector<double>{static_cast<double>(kExecWords[0] + Firmware::kEchoTag)};
}
bool DataRight(const std::vector<double>& got) {
  if (got.size() != kDataBytes / 2) {
    return false;
  }
  for (uint32_t k = 0; k < got.size(); ++k) {
    if (got[k] != Firmware::DataValue(k)) {
      return false;
    }
  }
  return true;
}

// ---- the module ----------------------------------------------------------------

class Module {
 public:
  Module()
      : open_(TestHost::Text("Open")),
        close_(TestHost::Text("Close")),
        exec_(TestHost::Text("ExecCmd")),
        data_(TestHost::Text("GetData")),
        vers_(TestHost::Text("Vers")),
        execWords_(TestHost::Uint32(kExecWords)),
        dataWords_(TestHost::Uint32(kDataWords)) {}

  bool Open() {
    const TestHost::Outcome o = TestHost::Call(1, {open_.get()});
    return o.printed == "Norvane::Connect true\n";
  }
  void Close() { TestHost::Call(0, {close_.get()}); }
  // The timed calls: the host's whole call, its result released as a
  // variable's would be.
  void Exec() { TestHost::Call(1, {exec_.get(), execWords_.get()}); }
  void Data() { TestHost::Call(1, {data_.get(), dataWords_.get()}); }
  // The cheapest call there is, nearly all of it the host's: what a call
  // costs before the module does any work.
  void Vers() { TestHost::Call(1, {vers_.get()}); }
  bool ExecChecked() {
    const TestHost::Outcome o = TestHost::Call(1, {exec_.get(), execWords_.get()});
    return o.Filled() && ExecRight(o.Column());
  }
  bool DataChecked() {
    const TestHost::Outcome o = TestHost::Call(1, {data_.get(), dataWords_.get()});
    return o.Filled() && DataRight(o.Column());
  }

 private:
  TestHost::Array open_, close_, exec_, data_, vers_, execWords_, dataWords_;
};

// ---- the plain program -----------------------------------------------------------
//
// What a user would write against libusb for the same exchanges: synchronous
// bulk transfers of the sizes the module asks for, each given the module's
// wait of 10 s. A read asks for whole packets (512 bytes), as the module's
// reads reach libusb; the 512 KiB data read is whole packets already. With
// `result`, a call then makes what a MEX function of the user's would hand
// back, the same doubles through the same host, and releases it as the
// module's result is released.
//
// The interface is claimed by the module's open file; the plain program
// works on that same file (libusb wraps it), so that each of its calls can
// come right beside one of the module's. The two never have a transfer
// under way at the same time, so neither library reaps the other's.

constexpr unsigned kTimeoutMs = 10000;
constexpr uint32_t kPacket = Firmware::kMaxPacket;

class Plain {
 public:
  Plain() : block_(2048), response_(16384), values_(kDataBytes) {}
  ~Plain() {
    Detach();
    if (context_ != nullptr) {
      libusb_exit(context_);
    }
  }
  Plain(const Plain&) = delete;
  Plain& operator=(const Plain&) = delete;

  // Finds the usbfs file the module has open (the only one in the process)
  // and wraps it; "" or why not.
  std::string Attach() {
    if (context_ == nullptr && libusb_init(&context_) != 0) {
      context_ = nullptr;
      return "libusb_init failed";
    }
    int fd = -1;
    DIR* dir = opendir("/proc/self/fd");
    for (dirent* e = dir != nullptr ? readdir(dir) : nullptr; e != nullptr; e = readdir(dir)) {
      char target[256] = {};
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      if (readlink(link.c_str(), target, sizeof(target) - 1) > 0 &&
          std::strncmp(target, "/dev/bus/usb/", 13) == 0) {
        if (fd >= 0) {
          closedir(dir);
          return "more than one usbfs file is open";
        }
        fd = std::atoi(e->d_name);
      }
    }
    if (dir != nullptr) {
      closedir(dir);
    }
    if (fd < 0) {
      return "the module has no usbfs file open";
    }
    // libusb_close leaves a wrapped file open; the module closes it.
    return libusb_wrap_sys_device(context_, fd, &handle_) == 0 ? ""
                                                               : "libusb_wrap_sys_device failed";
  }
  void Detach() {
    if (handle_ != nullptr) {
      libusb_close(handle_);
      handle_ = nullptr;
    }
  }

  // The response's body words (after the header) in response_; their count.
  size_t Exec(bool result) {
    Send(kExecWords);
    const size_t words = Response();
    if (result) {
      const TestHost::Array matrix =
          TestHost::Adopt(Host::CreateDoubleMatrix(static_cast<int32_t>(words), words > 0 ? 1 : 0));
      double* out = mxGetPr(matrix.get());
      for (size_t i = 0; i < words; ++i) {
        out[i] = Word(&response_[4 * i]);
      }
    }
    return words;
  }
  // The data bytes in values_; their count.
  size_t Data(bool result) {
    Send(kDataWords);
    int got = 0;
    libusb_bulk_transfer(handle_, Firmware::kInPipe, values_.data(), static_cast<int>(kDataBytes),
                         &got, kTimeoutMs);
    Response();
    const auto bytes = static_cast<size_t>(std::max(got, 0));
    if (result) {
      // In chunks whose loads come before their stores, so that the
      // compiler vectorises them, as the module's conversion does.
      const size_t rows = bytes / 2;
      const TestHost::Array matrix =
          TestHost::Adopt(Host::CreateDoubleMatrix(static_cast<int32_t>(rows), rows > 0 ? 1 : 0));
      double* out = mxGetPr(matrix.get());
      size_t k = 0;
      for (; k + 8 <= rows; k += 8) {
        int16_t v[8];
        std::memcpy(v, &values_[2 * k], sizeof(v));
        for (size_t j = 0; j < 8; ++j) {
          out[k + j] = v[j];
        }
      }
      for (; k < rows; ++k) {
        int16_t v;
        std::memcpy(&v, &values_[2 * k], 2);
        out[k] = v;
      }
    }
    return bytes;
  }
  bool ExecChecked() {
    const size_t words = Exec(false);
    std::vector<double> got;
    for (size_t i = 0; i < words; ++i) {
      got.push_back(Word(&response_[4 * i]));
    }
    return ExecRight(got);
  }
  bool DataChecked() {
    const size_t bytes = Data(false);
    std::vector<double> got;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
      got.push_back(static_cast<int16_t>(values_[i] | values_[i + 1] << 8));
    }
    return DataRight(got);
  }

 private:
  static uint32_t Word(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
  }

  // One block of 2048 bytes: the payload's length, the words, zeros.
  void Send(const std::vector<uint32_t>& words) {
    std::fill(block_.begin(), block_.end(), 0);
    const auto length = static_cast<uint16_t>(4 * words.size());
    block_[0] = static_cast<uint8_t>(length);
    block_[1] = static_cast<uint8_t>(length >> 8);
    for (size_t i = 0; i < words.size(); ++i) {
      for (int b = 0; b < 4; ++b) {
        block_[2 + 4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
      }
    }
    int done = 0;
    libusb_bulk_transfer(handle_, Firmware::kOutPipe, block_.data(), 2048, &done, kTimeoutMs);
  }

  // The header in a packet's read; then the body it announces, in whole
  // packets (one packet for an empty body, which a zero-length one ends).
  size_t Response() {
    int got = 0;
    libusb_bulk_transfer(handle_, Firmware::kInPipe, response_.data(), kPacket, &got, kTimeoutMs);
    if (got < 4) {
      return 0;
    }
    const uint32_t words = Word(response_.data()) >> 16;
    if (words == 0 || words > 4097) {
      return 0;
    }
    const uint32_t body = 4 * words - 4;
    const uint32_t ask = body == 0 ? kPacket : (body + kPacket - 1) / kPacket * kPacket;
    libusb_bulk_transfer(handle_, Firmware::kInPipe, response_.data(), static_cast<int>(ask), &got,
                         kTimeoutMs);
    return static_cast<size_t>(std::max(got, 0)) / 4;
  }

  libusb_context* context_ = nullptr;
  libusb_device_handle* handle_ = nullptr;
  std::vector<uint8_t> block_, response_, values_;
};

// ---- the rounds --------------------------------------------------------------------

double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const auto below = static_cast<size_t>(at);
  const size_t above = std::min(below + 1, v.size() - 1);
  return v[below] + (v[above] - v[below]) * (at - static_cast<double>(below));
}

void Summary(const char* what, const std::vector<double>& v, const char* unit) {
  std::printf("norvane-guest: bench %s median %.4f%s, quartiles %.4f to %.4f, range %.4f to %.4f\n",
              what, Quantile(v, 0.5), unit, Quantile(v, 0.25), Quantile(v, 0.75), Quantile(v, 0),
              Quantile(v, 1));
}

// How often the calling thread has slept (waited in the kernel) so far, how
// many page faults it has taken, and the CPU time it has used, in user and
// kernel mode together (µs, from the scheduler's own count): a call's CPU
// time is its time less its waits.
struct Usage {
  long sleeps = 0;
  long faults = 0;
  double cpuUs = 0;
};
Usage UsageNow() {
  rusage usage = {};
  getrusage(RUSAGE_THREAD, &usage);
  timespec cpu = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  return {usage.ru_nvcsw, usage.ru_minflt + usage.ru_majflt,
          1e6 * static_cast<double>(cpu.tv_sec) + 1e-3 * static_cast<double>(cpu.tv_nsec)};
}

constexpr unsigned kSides = 3;
const char* const kNames[kSides] = {"module", "plain", "plain+result"};

struct Timing {
  std::vector<double> us;     // each call's
  std::vector<double> cpuUs;  // each call's CPU time
  long sleeps = 0;
  long faults = 0;
};

// Times `calls` calls of each side, the sides' calls in turn and the order
// turned at each, so that each call has the others' beside it and none is
// always first.
template <typename Call>
void Interleaved(unsigned calls, unsigned turn, Call call, Timing (&out)[kSides]) {
  for (unsigned i = 0; i < calls; ++i) {
    for (unsigned k = 0; k < kSides; ++k) {
      const unsigned side = (turn + i + k) % kSides;
      const Usage before = UsageNow();
      const Clock::time_point start = Clock::now();
      call(side);
      const Clock::time_point end = Clock::now();
      const Usage after = UsageNow();
      out[side].sleeps += after.sleeps - before.sleeps;
      out[side].faults += after.faults - before.faults;
      out[side].cpuUs.push_back(after.cpuUs - before.cpuUs);
      out[side].us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
  }
}

int Trace(Module& module, Plain& plain) {
  bool ok = module.Open();
  Mark("module");
  ok = module.ExecChecked() && module.DataChecked() && ok;
  const std::string attached = plain.Attach();
  Mark("plain");
  ok = attached.empty() && plain.ExecChecked() && plain.DataChecked() && ok;
  Mark("end");
  plain.Detach();
  module.Close();
  std::printf("norvane-guest: bench trace %s %s\n", ok ? "done" : "FAILED: a result was wrong",
              attached.c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MODULE RIG_TTY\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  rig = Guest::OpenRig(argv[2]);
  if (rig < 0) {
    std::printf("norvane-guest: bench: no rig at %s\n", argv[2]);
    return 2;
  }

  moduleEntry = Guest::LoadModule(argv[1]);
  if (moduleEntry == nullptr) {
    std::printf("norvane-guest: bench: cannot load %s: %s\n", argv[1], dlerror());
    return 2;
  }
  // A real host does not look for unwritten elements.
  TestHost::HostChecks().unwrittenElements = false;
  // As in the in-process benchmarks: glibc's self-adjusting thresholds would
  // have some calls fault the freed top of the heap in again, the C
  // library's doing and not the module's (docs/performance.md).
  if (Setting("NORVANE_BENCH_GLIBC_HEAP", 0) == 0) {
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
  }

  Module module;
  Plain plain;
  if (Setting("NORVANE_BENCH_TRACE", 0) != 0) {
    return Trace(module, plain);
  }
  const unsigned rounds = Setting("NORVANE_BENCH_ROUNDS", 12);
  const unsigned execCalls = Setting("NORVANE_BENCH_EXEC", 40);
  const unsigned dataCalls = Setting("NORVANE_BENCH_DATA", 4);
  std::printf(
      "norvane-guest: bench %u rounds of %u ExecCmd and %u GetData calls of each side, "
      "interleaved\n",
      rounds, execCalls, dataCalls);
  if (!module.Open()) {
    std::printf("norvane-guest: bench FAILED: Open\n");
    return 1;
  }
  const std::string attached = plain.Attach();
  if (!attached.empty()) {
    std::printf("norvane-guest: bench FAILED: %s\n", attached.c_str());
    return 1;
  }
  // Checked once each, untimed: the same results from both.
  if (!module.ExecChecked() || !module.DataChecked() || !plain.ExecChecked() ||
      !plain.DataChecked()) {
    std::printf("norvane-guest: bench FAILED: a result was wrong\n");
    return 1;
  }
  const auto exec = [&](unsigned side) {
    side == 0 ? module.Exec() : static_cast<void>(plain.Exec(side == 2));
  };
  const auto data = [&](unsigned side) {
    side == 0 ? module.Data() : static_cast<void>(plain.Data(side == 2));
  };
  // Per round: each side's median, and the ratios of the module's to them.
  std::vector<double> times[kSides][2], ratios[2][2], sleeps[kSides], faults[kSides], vers,
      cpu[kSides][2];
  for (unsigned r = 0; r < rounds; ++r) {
    Timing execs[kSides], datas[kSides];
    Interleaved(execCalls, r, exec, execs);
    Interleaved(dataCalls, r, data, datas);
    std::vector<double> host;
    for (unsigned i = 0; i < execCalls; ++i) {
      const Clock::time_point start = Clock::now();
      module.Vers();
      host.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    vers.push_back(Quantile(host, 0.5));
    double median[kSides][2];
    for (unsigned side = 0; side < kSides; ++side) {
      median[side][0] = Quantile(execs[side].us, 0.5);
      median[side][1] = Quantile(datas[side].us, 0.5);
      times[side][0].push_back(median[side][0]);
      times[side][1].push_back(median[side][1]);
      cpu[side][0].push_back(Quantile(execs[side].cpuUs, 0.5));
      cpu[side][1].push_back(Quantile(datas[side].cpuUs, 0.5));
      sleeps[side].push_back(static_cast<double>(execs[side].sleeps) / execCalls);
      faults[side].push_back(static_cast<double>(datas[side].faults) / dataCalls);
    }
    for (unsigned base = 0; base < 2; ++base) {
      for (unsigned what = 0; what < 2; ++what) {
        ratios[base][what].push_back(median[0][what] / median[1 + base][what]);
      }
    }
    std::printf(
        "norvane-guest: bench round %u ExecCmd %.1f / %.1f / %.1f us, GetData %.1f / %.1f / "
        "%.1f us (module / plain / plain+result)\n",
        r, median[0][0], median[1][0], median[2][0], median[0][1], median[1][1], median[2][1]);
  }
  plain.Detach();
  module.Close();
  Summary("ExecCmd ratio module / plain", ratios[0][0], "");
  Summary("GetData ratio module / plain", ratios[0][1], "");
  Summary("ExecCmd ratio module / plain+result", ratios[1][0], "");
  Summary("GetData ratio module / plain+result", ratios[1][1], "");
  for (unsigned side = 0; side < kSides; ++side) {
    Summary((std::string("ExecCmd ") + kNames[side]).c_str(), times[side][0], " us");
    Summary((std::string("GetData ") + kNames[side]).c_str(), times[side][1], " us");
  }
  for (unsigned side = 0; side < kSides; ++side) {
    Summary((std::string("ExecCmd CPU time of ") + kNames[side]).c_str(), cpu[side][0], " us");
    Summary((std::string("GetData CPU time of ") + kNames[side]).c_str(), cpu[side][1], " us");
  }
  for (unsigned side = 0; side < kSides; ++side) {
    Summary((std::string("ExecCmd sleeps of ") + kNames[side]).c_str(), sleeps[side], " a call");
  }
  for (unsigned side = 0; side < kSides; ++side) {
    Summary((std::string("GetData page faults of ") + kNames[side]).c_str(), faults[side],
            " a call");
  }
  Summary("Vers through the module", vers, " us");
  std::printf(
      "norvane-guest: bench GetData throughput (512 KiB a call, median) module %.2f MB/s, plain "
      "%.2f MB/s, plain+result %.2f MB/s\n",
      kDataBytes / Quantile(times[0][1], 0.5), kDataBytes / Quantile(times[1][1], 0.5),
      kDataBytes / Quantile(times[2][1], 0.5));
  return 0;
}
