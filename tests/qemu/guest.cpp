// The test program of the guest run: loads the module built for the libusb
// platform (dlopen, as MATLAB or Octave would), with the in-process test
// host providing the mx and mex operations, and runs a table of exchanges
// against the usbredir device through the guest kernel's USB stack.
//
//   norvane_guest MODULE RIG_TTY
//
// RIG_TTY is the serial port wired to the device program's control channel
// (see usbredir_device.cpp). One line per case and a final count go to
// standard output, each starting with "norvane-guest: ". A case marked as
// expected to fail shows a limit of today's platform; it passes the run
// while it fails, and fails the run once it passes, so that its mark is
// taken off with the change that mends it.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/qemu/firmware.h"
#include "tests/testhost/testhost.h"

namespace {

using Clock = std::chrono::steady_clock;
using TestHost::Outcome;

// ---- the module --------------------------------------------------------------

using Entry = void (*)(int, mxArray*[], int, const mxArray*[]);
Entry moduleEntry = nullptr;

}  // namespace

// The test host calls mexFunction; here that is the loaded module's.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  moduleEntry(nlhs, plhs, nrhs, prhs);
}

namespace {

Outcome Call(const char* command, const mxArray* argument = nullptr, int nlhs = 1) {
  const TestHost::Array name = TestHost::Text(command);
  std::vector<const mxArray*> args = {name.get()};
  if (argument != nullptr) {
    args.push_back(argument);
  }
  return TestHost::Call(nlhs, args);
}

bool Open() {
  const Outcome o = Call("Open");
  return o.Filled() && o.Column() == std::vector<double>{1} &&
         o.printed == "Norvane::Connect true\n";
}
void Close() {
  Call("Close", nullptr, 0);
}
double WriteCmd(const std::vector<uint32_t>& words) {
  const TestHost::Array a = TestHost::Uint32(words);
  const Outcome o = Call("WriteCmd", a.get());
  return o.Filled() && o.Column().size() == 1 ? o.Column()[0] : -1;
}
Outcome ExecCmd(const std::vector<uint32_t>& words) {
  const TestHost::Array a = TestHost::Uint32(words);
  return Call("ExecCmd", a.get());
}
Outcome GetData(const std::vector<uint32_t>& words) {
  const TestHost::Array a = TestHost::Uint32(words);
  return Call("GetData", a.get());
}
Outcome Read(int32_t bytes) {
  const TestHost::Array a = TestHost::Int32({bytes});
  return Call("Read", a.get());
}

// "" when the result is the column `want` (0 x 0 when want is empty),
// otherwise what differs.
std::string Differs(const Outcome& o, const std::vector<double>& want, const char* what) {
  if (!o.problems.empty()) {
    return std::string(what) + ": host check: " + o.problems[0];
  }
  if (!o.Filled()) {
    return std::string(what) + ": no result";
  }
  const int64_t rows = want.empty() ? 0 : static_cast<int64_t>(want.size());
  const int64_t columns = want.empty() ? 0 : 1;
  char text[160];
  if (o.Rows() != rows || o.Columns() != columns) {
    std::snprintf(text, sizeof(text), "%s: %lldx%lld, wanted %lldx%lld", what,
                  static_cast<long long>(o.Rows()), static_cast<long long>(o.Columns()),
                  static_cast<long long>(rows), static_cast<long long>(columns));
    return text;
  }
  const std::vector<double> got = o.Column();
  for (size_t i = 0; i < want.size(); ++i) {
    if (got[i] != want[i]) {
      std::snprintf(text, sizeof(text), "%s: element %zu is %.0f, wanted %.0f", what, i, got[i],
                    want[i]);
      return text;
    }
  }
  return "";
}

std::vector<double> Words(const std::vector<uint32_t>& words) {
  return std::vector<double>(words.begin(), words.end());
}
std::vector<double> Echo(const std::vector<uint32_t>& words) {
  std::vector<double> out;
  for (uint32_t w : words) {
    out.push_back(static_cast<uint32_t>(w + Firmware::kEchoTag));
  }
  return out;
}

// ---- the rig: the device program's control channel ---------------------------

int rig = -1;

std::string Rig(const std::string& command) {
  const std::string line = command + "\n";
  if (write(rig, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return "";
  }
  std::string reply;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (reply.empty() || reply.back() != '\n') {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p = {rig, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      return "";
    }
    char c = 0;
    if (read(rig, &c, 1) == 1) {
      reply += c;
    }
  }
  reply.pop_back();
  return reply;
}

struct Stats {
  unsigned cancelled = 0;
  unsigned held = 0;
  unsigned blocks = 0;
  unsigned lastBlock = 0;
  int plugged = 0;
};
Stats DeviceStats() {
  Stats s;
  std::sscanf(Rig("stats").c_str(), "stats cancelled=%u held=%u blocks=%u last-block=%u plugged=%d",
              &s.cancelled, &s.held, &s.blocks, &s.lastBlock, &s.plugged);
  return s;
}

// ---- plugging ------------------------------------------------------------------
//
// No udev daemon runs in the guest, and libusb hears of devices coming and
// going only from udev's netlink group. The kernel's own events are repeated
// there, and counted, so that a case can wait until the device is in or out.

std::mutex plugMutex;
std::condition_variable plugChanged;
unsigned arrivals = 0;  // our device bound: configured, its interface in place
unsigned removals = 0;

void Relay() {
  const int s = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  kernel.nl_groups = 1;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) != 0) {
    std::printf("norvane-guest: no kernel events: %s\n", std::strerror(errno));
    return;
  }
  sockaddr_nl udev = {};
  udev.nl_family = AF_NETLINK;
  udev.nl_groups = 2;
  char buffer[8192];
  for (;;) {
    const ssize_t n = recv(s, buffer, sizeof(buffer) - 1, 0);
    if (n <= 0) {
      continue;
    }
    sendto(s, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&udev), sizeof(udev));
    buffer[n] = '\0';
    std::string action, devtype, product;
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(buffer + at)) + 1) {
      const std::string field = buffer + at;
      if (field.rfind("ACTION=", 0) == 0) {
        action = field.substr(7);
      } else if (field.rfind("DEVTYPE=", 0) == 0) {
        devtype = field.substr(8);
      } else if (field.rfind("PRODUCT=", 0) == 0) {
        product = field.substr(8);
      }
    }
    if (devtype == "usb_device" && product.rfind("1209/", 0) == 0) {
      std::lock_guard<std::mutex> lock(plugMutex);
      arrivals += action == "bind" ? 1 : 0;
      removals += action == "remove" ? 1 : 0;
      plugChanged.notify_all();
    }
  }
}

// How many times the device has come (comes) or gone so far.
unsigned Plugged(bool comes) {
  std::lock_guard<std::mutex> lock(plugMutex);
  return comes ? arrivals : removals;
}

// Waits until the device has come (comes) or gone once more than `before`.
std::string AwaitPlug(bool comes, unsigned before) {
  std::unique_lock<std::mutex> lock(plugMutex);
  const bool seen = plugChanged.wait_for(lock, std::chrono::seconds(30),
                                         [&] { return (comes ? arrivals : removals) > before; });
  return seen ? "" : std::string("the device did not ") + (comes ? "arrive" : "go");
}

// Works the rig and waits until the device has come (plug) or gone.
std::string Replug(const std::string& command, bool comes) {
  const unsigned before = Plugged(comes);
  if (Rig(command) != "ok") {
    return "the rig refused '" + command + "'";
  }
  return AwaitPlug(comes, before);
}

// Whether the kernel has our interface claimed through usbfs (by libusb).
bool Claimed() {
  DIR* dir = opendir("/sys/bus/usb/devices");
  bool claimed = false;
  while (dir != nullptr) {
    const dirent* e = readdir(dir);
    if (e == nullptr) {
      break;
    }
    const std::string link = std::string("/sys/bus/usb/devices/") + e->d_name + "/driver";
    char target[256] = {};
    if (std::strchr(e->d_name, ':') != nullptr &&
        readlink(link.c_str(), target, sizeof(target) - 1) > 0) {
      claimed = claimed || std::string(target).find("/usbfs") != std::string::npos;
    }
  }
  if (dir != nullptr) {
    closedir(dir);
  }
  return claimed;
}

// ---- the cases -------------------------------------------------------------------

#define CHECK(text)               \
  do {                            \
    const std::string why = text; \
    if (!why.empty()) {           \
      return why;                 \
    }                             \
  } while (0)
#define REQUIRE(condition, text) \
  do {                           \
    if (!(condition)) {          \
      return text;               \
    }                            \
  } while (0)

std::string InStep(uint32_t word) {
  return Differs(ExecCmd({word}), Echo({word}), "the next exchange");
}

std::string FoundByClass() {
  REQUIRE(Open(), "Open failed");
  REQUIRE(Claimed(), "the interface is not claimed");
  return InStep(1);
}

std::string CommandBlock() {
  const Stats before = DeviceStats();
  REQUIRE(WriteCmd({1, 2, 3}) == 1, "WriteCmd did not give 1");
  const Stats after = DeviceStats();
  REQUIRE(after.blocks == before.blocks + 1, "not one transfer");
  REQUIRE(after.lastBlock == 2048, "the block was " + std::to_string(after.lastBlock) + " bytes");
  CHECK(Differs(Read(4), Words({Firmware::Header(4)}), "the header"));
  return Differs(Read(12), Echo({1, 2, 3}), "the body");
}

// Two header-only exchanges: each must give an empty result, and take at
// least `least` and less than `most` milliseconds.
std::string TwoHeadersAlone(const std::vector<uint32_t>& words, long long least, long long most) {
  for (const char* which : {"the first", "the second"}) {
    const Clock::time_point start = Clock::now();
    CHECK(Differs(ExecCmd(words), {}, which));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    REQUIRE(ms >= least && ms < most, std::string(which) + " took " + std::to_string(ms) + " ms");
  }
  return "";
}

// Without a ZLP the 0-byte body read waits for a packet that does not come.
std::string HeaderOnly() {
  CHECK(TwoHeadersAlone({}, 9900, 15000));
  return InStep(5);
}

std::string HeaderOnlyThenZlp() {
  CHECK(TwoHeadersAlone({Firmware::kHeaderZlp}, 0, 5000));
  return InStep(5);
}

std::string TwoWords() {
  return Differs(ExecCmd({9}), Echo({9}), "the response");
}

std::string Longest() {
  std::vector<uint32_t> body;
  for (uint32_t i = 0; i < 4096; ++i) {
    body.push_back(Firmware::LongWord(i));
  }
  CHECK(Differs(ExecCmd({Firmware::kLong, 4097}), Words(body), "the response"));
  return InStep(2);
}

std::string OnePacket() {
  CHECK(Differs(ExecCmd({Firmware::kStream, 11, 12}), Words({11, 12}), "the response"));
  return InStep(3);
}

std::string Data(uint32_t blocks) {
  std::vector<double> values;
  for (uint32_t k = 0; k < blocks * 1024; ++k) {
    values.push_back(Firmware::DataValue(k));
  }
  CHECK(Differs(GetData({Firmware::kData, 0, 5, 5 + blocks}), values, "the data block"));
  return InStep(4);
}

std::string ReadShort() {
  REQUIRE(WriteCmd({1, 2, 3}) == 1, "WriteCmd did not give 1");
  CHECK(Differs(Read(64), Words({Firmware::Header(4)}), "the header packet"));
  return Differs(Read(64), Echo({1, 2, 3}), "the body packet");
}

std::string ReadLong() {
  REQUIRE(WriteCmd({Firmware::kStream, 21, 22, 23}) == 1, "WriteCmd did not give 1");
  CHECK(Differs(Read(8), Words({Firmware::Header(4), 21}), "the first read"));
  CHECK(Differs(Read(8), Words({22, 23}), "the second read"));
  return InStep(6);
}

std::string Silent() {
  const Stats before = DeviceStats();
  const Clock::time_point start = Clock::now();
  CHECK(Differs(ExecCmd({Firmware::kSilent}), {}, "the silent exchange"));
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  REQUIRE(ms >= 9900, "gave up after " + std::to_string(ms) + " ms");
  const Stats after = DeviceStats();
  REQUIRE(after.cancelled == before.cancelled + 1, "the device saw no cancellation");
  REQUIRE(after.held == 0, "a read is still outstanding at the device");
  return InStep(7);
}

std::string Partway() {
  const Stats before = DeviceStats();
  CHECK(Differs(ExecCmd({Firmware::kPartway}), {}, "the exchange"));
  REQUIRE(DeviceStats().cancelled == before.cancelled + 1, "the device saw no cancellation");
  std::vector<uint32_t> tail;
  for (uint32_t i = Firmware::kPartwayWords / 2; i < Firmware::kPartwayWords; ++i) {
    tail.push_back(Firmware::PartwayWord(i));
  }
  CHECK(Differs(Read(512), Words(tail), "the next read"));
  return InStep(8);
}

// The header read's error, as "Status" reports it.
double HeaderError() {
  const Outcome o = Call("Status");
  const mxArray* transfers = o.Filled() ? TestHost::Field(o.slots[0], "transfers") : nullptr;
  return transfers != nullptr ? TestHost::ScalarOf(TestHost::Field(transfers, "error", 1)) : -1;
}

std::string Stall() {
  CHECK(Differs(ExecCmd({Firmware::kStall}), {}, "the stalling exchange"));
  REQUIRE(HeaderError() == 31, "the stall was not ERROR_GEN_FAILURE");
  CHECK(Differs(ExecCmd({41}), {}, "an exchange while halted"));
  REQUIRE(HeaderError() == 31, "the halt did not last");
  Close();
  REQUIRE(Open(), "Open failed");
  return InStep(42);
}

std::string UnplugDuringRead() {
  // Counted before the exchange: the kernel may report the removal before
  // the exchange returns.
  const unsigned before = Plugged(false);
  if (Rig("unplug-on-read") != "ok") {
    return "the rig refused";
  }
  CHECK(Differs(ExecCmd({6}), {}, "the exchange under way"));
  CHECK(AwaitPlug(false, before));
  CHECK(Differs(Read(4), {}, "a read after"));
  REQUIRE(WriteCmd({6}) == 0, "a write after it did not give 0");
  const Outcome o = Call("Open");
  REQUIRE(o.printed == "Norvane::Connect false\n", "Open did not fail: " + o.printed);
  return "";
}

std::string OpenAfterReplug() {
  CHECK(Replug("plug guid", true));
  REQUIRE(Open(), "Open failed");
  return InStep(10);
}

std::string UnplugBetweenCalls() {
  CHECK(Replug("unplug", false));
  REQUIRE(WriteCmd({1}) == 0, "WriteCmd did not give 0");
  CHECK(Differs(ExecCmd({2}), {}, "an exchange"));
  CHECK(Replug("plug guid", true));
  REQUIRE(Open(), "Open after replug failed");
  return InStep(11);
}

std::string FoundById() {
  CHECK(Replug("unplug", false));
  CHECK(Replug("plug ids", true));
  REQUIRE(Open(), "Open failed");
  CHECK(InStep(12));
  CHECK(Replug("unplug", false));
  CHECK(Replug("plug guid", true));
  REQUIRE(Open(), "Open of the class device failed");
  return "";
}

std::string CloseReleases() {
  Close();
  REQUIRE(!Claimed(), "the interface is still claimed");
  CHECK(Differs(Read(4), {}, "a read after Close"));
  REQUIRE(Open(), "Open failed");
  return InStep(13);
}

std::string UnloadReleases() {
  REQUIRE(TestHost::RegisteredAtExit() != nullptr, "no unload hook");
  TestHost::Unload();
  REQUIRE(!Claimed(), "the interface is still claimed");
  CHECK(Differs(Read(4), {}, "a read after unloading"));
  REQUIRE(Open(), "Open failed");
  CHECK(InStep(14));
  Close();
  return "";
}

struct Case {
  const char* name;
  std::function<std::string()> run;
  const char* expectedFailure;  // why today's platform fails it, or null
};

const Case kCases[] = {
    {"Open finds the device by its MS OS 2.0 interface class", FoundByClass, nullptr},
    {"WriteCmd arrives as one transfer of exactly 2048 bytes", CommandBlock, nullptr},
    {"ExecCmd N = 1, header alone without a ZLP, twice (each waits out its body read), then in "
     "step",
     HeaderOnly, nullptr},
    {"ExecCmd N = 2", TwoWords, nullptr},
    {"ExecCmd N = 4097: 16384 bytes in 32 packets", Longest, nullptr},
    {"ExecCmd N = 3 with header and body in one packet", OnePacket, nullptr},
    {"GetData B = 1", [] { return Data(1); }, nullptr},
    {"GetData B = 256", [] { return Data(256); }, nullptr},
    {"Read: the device sends less than asked; the short packet ends the read", ReadShort, nullptr},
    {"Read: the device sends more than asked; the rest waits for the next read", ReadLong, nullptr},
    {"ExecCmd N = 1 followed by a ZLP, twice, then in step", HeaderOnlyThenZlp, nullptr},
    {"a silent device: the wait gives up, the read is cancelled, the next exchange is clean",
     Silent, nullptr},
    {"a read cancelled partway: the tail meets the next read", Partway, nullptr},
    {"a stall, then Close and Open, then a working exchange", Stall, nullptr},
    {"unplugged during a read: that exchange and later calls fail, Open finds nothing",
     UnplugDuringRead, nullptr},
    {"Open after replug", OpenAfterReplug, nullptr},
    {"unplugged between calls, then replugged and opened", UnplugBetweenCalls, nullptr},
    {"Open finds a device listed in NORVANE_USB_IDS", FoundById, nullptr},
    {"Close releases the interface; Open takes it again", CloseReleases, nullptr},
    {"the unload hook closes the link", UnloadReleases, nullptr},
};

// Puts the rig and the link back in order after a case that did not pass,
// so that the next case starts clean.
void Recover() {
  Rig("unstall");
  Rig("flush");
  if (DeviceStats().plugged == 0) {
    Replug("plug guid", true);
  }
  Close();
  Open();
  Rig("flush");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MODULE RIG_TTY\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Read once, at the first Open: only the device without MS OS 2.0
  // descriptors is listed.
  setenv("NORVANE_USB_IDS", "1209:4e57", 1);
  std::thread(Relay).detach();

  rig = open(argv[2], O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t = {};
  if (rig < 0 || tcgetattr(rig, &t) != 0) {
    std::printf("norvane-guest: no rig at %s\n", argv[2]);
    return 2;
  }
  cfmakeraw(&t);
  cfsetspeed(&t, B115200);
  tcsetattr(rig, TCSANOW, &t);
  tcflush(rig, TCIOFLUSH);

  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  moduleEntry = module != nullptr ? reinterpret_cast<Entry>(dlsym(module, "mexFunction")) : nullptr;
  if (moduleEntry == nullptr) {
    std::printf("norvane-guest: cannot load %s: %s\n", argv[1], dlerror());
    return 2;
  }

  unsigned passed = 0, expected = 0, failed = 0;
  for (const Case& c : kCases) {
    const Clock::time_point start = Clock::now();
    const std::string why = c.run();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (why.empty() && c.expectedFailure == nullptr) {
      ++passed;
      std::printf("norvane-guest: PASS %s (%lld ms)\n", c.name, static_cast<long long>(ms));
    } else if (why.empty()) {
      ++failed;
      std::printf("norvane-guest: XPASS %s: passes now; take off its mark (%s)\n", c.name,
                  c.expectedFailure);
    } else if (c.expectedFailure != nullptr) {
      ++expected;
      std::printf("norvane-guest: XFAIL %s: %s; %s\n", c.name, c.expectedFailure, why.c_str());
    } else {
      ++failed;
      std::printf("norvane-guest: FAIL %s: %s\n", c.name, why.c_str());
    }
    if (!why.empty()) {
      Recover();
    }
  }
  std::printf("norvane-guest: %zu cases, %u passed, %u expected failures, %u failed\n",
              sizeof(kCases) / sizeof(kCases[0]), passed, expected, failed);
  return failed == 0 ? 0 : 1;
}
