// The test program of the guest run: loads the module built for the libusb
// platform (dlopen, as MATLAB or Octave would), with the in-process test
// host providing the mx and mex operations, and runs a table of exchanges
// against the usbredir device through the guest kernel's USB stack.
//
//   norvane_guest MODULE RIG_TTY
//
// RIG_TTY is the serial port wired to the device program's control channel
// (see usbredir_device.cpp). The device program serves a second device,
// unplugged until the cases for two devices plug it in; the cases before
// them see one device. One line per case and a final count go to
// standard output, each starting with "norvane-guest: ". A case marked as
// expected to fail shows a limit of today's platform; it passes the run
// while it fails, and fails the run once it passes, so that its mark is
// taken off with the change that mends it.
#include <dirent.h>
#include <dlfcn.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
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
#include "tests/qemu/guest_start.h"
#include "tests/testhost/testhost.h"

namespace {

using Clock = std::chrono::steady_clock;
using TestHost::Outcome;

// ---- the module --------------------------------------------------------------

Guest::Entry moduleEntry = nullptr;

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
  uint32_t lastCommand = 0;  // the first word of the last block
};
// The counters of the first device (unit 1) or of the second.
Stats DeviceStats(int unit = 1) {
  Stats s;
  std::sscanf(Rig(unit == 1 ? "stats" : "2 stats").c_str(),
              "stats cancelled=%u held=%u blocks=%u last-block=%u plugged=%d last-command=%u",
              &s.cancelled, &s.held, &s.blocks, &s.lastBlock, &s.plugged, &s.lastCommand);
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

// How many interfaces the kernel has claimed through usbfs (by libusb).
unsigned ClaimedInterfaces() {
  DIR* dir = opendir("/sys/bus/usb/devices");
  unsigned claimed = 0;
  while (dir != nullptr) {
    const dirent* e = readdir(dir);
    if (e == nullptr) {
      break;
    }
    const std::string link = std::string("/sys/bus/usb/devices/") + e->d_name + "/driver";
    char target[256] = {};
    if (std::strchr(e->d_name, ':') != nullptr &&
        readlink(link.c_str(), target, sizeof(target) - 1) > 0) {
      claimed += std::string(target).find("/usbfs") != std::string::npos ? 1 : 0;
    }
  }
  if (dir != nullptr) {
    closedir(dir);
  }
  return claimed;
}

// Whether the kernel has our interface claimed.
bool Claimed() {
  return ClaimedInterfaces() > 0;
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

// ---- two devices, each on a link opened by path -------------------------------
//
// The second device echoes with its own tag and sends its own data values
// (firmware.h), so that an answer from the wrong device shows; each
// device's counters show which one took a block.

// The link each device is open on, device 1's first; the second case goes
// on with the links the first opened.
uint32_t pathLinks[2] = {0, 0};

// A typed command naming a link, with the outcome asked for (a second
// result, which the host then lets the module fill).
Outcome OnLink(const char* command, uint32_t link, const mxArray* data) {
  const TestHost::Array name = TestHost::Text(command);
  const TestHost::Array number = TestHost::Uint32({link});
  TestHost::HostChecks().filledSlots = 2;
  Outcome o = TestHost::Call(2, {name.get(), number.get(), data});
  TestHost::HostChecks().filledSlots = 1;
  return o;
}

// The value of a 1 x 1 uint32 (a link's number); 0 for anything else.
uint32_t Uint32Of(const mxArray* a) {
  uint32_t value = 0;
  if (a != nullptr && a->type == mxArray::Class::Uint32 && a->storage.size() == sizeof(value)) {
    std::memcpy(&value, a->storage.data(), sizeof(value));
  }
  return value;
}

// "" when a named typed command gave the column `want` (uint32, or int16
// for values; 0 x 1 when empty) and the outcome `outcome`.
std::string TypedDiffers(const Outcome& o, bool values, const std::vector<double>& want,
                         double outcome, const std::string& what) {
  if (!o.problems.empty()) {
    return what + ": host check: " + o.problems[0];
  }
  if (!o.Filled(0) || !o.Filled(1)) {
    return what + ": no result";
  }
  using Class = mxArray::Class;
  if (o.slots[0]->type != (values ? Class::Int16 : Class::Uint32)) {
    return what + ": not " + (values ? "int16" : "uint32");
  }
  if (o.Rows() != static_cast<int64_t>(want.size()) || o.Columns() != 1) {
    return what + ": " + std::to_string(o.Rows()) + "x" + std::to_string(o.Columns()) +
           ", wanted " + std::to_string(want.size()) + "x1";
  }
  std::vector<double> got;
  if (values) {
    const std::vector<int16_t> v = o.Int16Column();
    got.assign(v.begin(), v.end());
  } else {
    const std::vector<uint32_t> w = o.Uint32Column();
    got.assign(w.begin(), w.end());
  }
  for (size_t i = 0; i < want.size(); ++i) {
    if (got[i] != want[i]) {
      char text[96];
      std::snprintf(text, sizeof(text), ": element %zu is %.0f, wanted %.0f", i, got[i], want[i]);
      return what + text;
    }
  }
  const double gotOutcome = TestHost::ScalarOf(o.slots[1]);
  if (gotOutcome != outcome) {
    return what + ": outcome " + std::to_string(gotOutcome) + ", wanted " + std::to_string(outcome);
  }
  return "";
}

std::vector<double> EchoOf(int unit, const std::vector<uint32_t>& words) {
  std::vector<double> out;
  for (uint32_t w : words) {
    out.push_back(static_cast<uint32_t>(w + Firmware::EchoTag(unit)));
  }
  return out;
}

// The serial number the kernel read from the device of a libusb path,
// "usb:<bus>-<ports>:<interface>"; "" when there is none.
std::string SerialOf(const std::string& path) {
  const size_t end = path.rfind(':');
  if (path.rfind("usb:", 0) != 0 || end == std::string::npos || end <= 4) {
    return "";
  }
  const std::string file = "/sys/bus/usb/devices/" + path.substr(4, end - 4) + "/serial";
  FILE* f = std::fopen(file.c_str(), "r");
  char line[64] = {};
  const bool read = f != nullptr && std::fgets(line, sizeof(line), f) != nullptr;
  if (f != nullptr) {
    std::fclose(f);
  }
  std::string serial = read ? line : "";
  serial.erase(serial.find_last_not_of('\n') + 1);
  return serial;
}

// An exchange on device `unit`'s link, and what each device took: the
// block reached that device alone, with the word sent.
std::string ExchangeOn(int unit, uint32_t word) {
  const Stats mine = DeviceStats(unit);
  const Stats other = DeviceStats(3 - unit);
  const TestHost::Array a = TestHost::Uint32({word});
  const std::string what =
      "device " + std::to_string(unit) + "'s exchange of " + std::to_string(word);
  CHECK(TypedDiffers(OnLink("ExecCmdTyped", pathLinks[unit - 1], a.get()), false,
                     EchoOf(unit, {word}), 0, what));
  const Stats mineAfter = DeviceStats(unit);
  REQUIRE(mineAfter.blocks == mine.blocks + 1 && mineAfter.lastCommand == word,
          what + ": the device took " + std::to_string(mineAfter.blocks - mine.blocks) +
              " blocks, the last starting " + std::to_string(mineAfter.lastCommand));
  REQUIRE(DeviceStats(3 - unit).blocks == other.blocks, what + ": the other device took a block");
  return "";
}

std::string DataOn(int unit) {
  std::vector<double> values;
  for (uint32_t k = 0; k < 1024; ++k) {
    values.push_back(Firmware::DataValue(k, unit));
  }
  const TestHost::Array a = TestHost::Uint32({Firmware::kData, 0, 5, 6});
  return TypedDiffers(OnLink("GetDataTyped", pathLinks[unit - 1], a.get()), true, values, 0,
                      "device " + std::to_string(unit) + "'s data block");
}

std::string WriteOn(int unit, const std::vector<uint32_t>& words) {
  const TestHost::Array a = TestHost::Uint32(words);
  const Outcome o = OnLink("WriteCmdTyped", pathLinks[unit - 1], a.get());
  REQUIRE(o.problems.empty() && o.Filled(0) && o.Filled(1) && TestHost::ScalarOf(o.slots[0]) == 1 &&
              TestHost::ScalarOf(o.slots[1]) == 0,
          "WriteCmdTyped on device " + std::to_string(unit) + "'s link did not give 1, 0");
  return "";
}

std::string ReadOn(int unit, int32_t bytes, const std::vector<double>& want, const char* what) {
  const TestHost::Array a = TestHost::Int32({bytes});
  return TypedDiffers(OnLink("ReadTyped", pathLinks[unit - 1], a.get()), false, want, 0,
                      "device " + std::to_string(unit) + "'s " + what);
}

Outcome LinkOpen(const std::string& path) {
  const TestHost::Array p = TestHost::Text(path);
  return Call("LinkOpen", p.get());
}

std::string OutcomeOf(const Outcome& o) {
  return o.Filled() ? TestHost::TextOf(TestHost::Field(o.slots[0], "outcome")) : "(none)";
}

std::string TwoDevices() {
  CHECK(Replug("2 plug guid", true));
  // Both listed, told apart by the serial number each device gave the kernel.
  const Outcome list = Call("ListDevices");
  REQUIRE(list.Filled() && list.Rows() * list.Columns() == 2, "ListDevices did not give two");
  std::string paths[2];
  for (size_t i = 0; i < 2; ++i) {
    const std::string path = TestHost::TextOf(TestHost::Field(list.slots[0], "path", i));
    const std::string serial = SerialOf(path);
    const int unit = serial == Firmware::Serial(1) ? 1 : serial == Firmware::Serial(2) ? 2 : 0;
    REQUIRE(unit != 0 && paths[unit - 1].empty(),
            "listed " + path + " has serial number '" + serial + "'");
    paths[unit - 1] = path;
  }
  for (int unit = 1; unit <= 2; ++unit) {
    const Outcome o = LinkOpen(paths[unit - 1]);
    REQUIRE(OutcomeOf(o) == "open", "LinkOpen of " + paths[unit - 1] + ": " + OutcomeOf(o));
    pathLinks[unit - 1] = Uint32Of(TestHost::Field(o.slots[0], "link"));
  }
  REQUIRE(pathLinks[0] != 0 && pathLinks[1] != 0 && pathLinks[0] != pathLinks[1],
          "the links' numbers are not two of their own");
  REQUIRE(OutcomeOf(LinkOpen(paths[0])) == "busy", "an open device opened again");
  REQUIRE(ClaimedInterfaces() == 2, "not both interfaces claimed");
  for (int unit = 1; unit <= 2; ++unit) {
    const TestHost::Array number = TestHost::Uint32({pathLinks[unit - 1]});
    const Outcome o = Call("LinkStatus", number.get());
    REQUIRE(o.Filled() && TestHost::TextOf(TestHost::Field(o.slots[0], "path")) == paths[unit - 1],
            "LinkStatus does not give device " + std::to_string(unit) + "'s path");
  }
  // Interleaved: each call reaches its own device.
  for (uint32_t k = 1; k <= 3; ++k) {
    CHECK(ExchangeOn(1, k));
    CHECK(ExchangeOn(2, 10 + k));
  }
  CHECK(DataOn(2));
  CHECK(DataOn(1));
  // Both responses wait at once; each is read from its own link, crossed.
  CHECK(WriteOn(1, {1, 2, 3}));
  CHECK(WriteOn(2, {4, 5}));
  CHECK(ReadOn(2, 4, Words({Firmware::Header(3)}), "header"));
  CHECK(ReadOn(1, 4, Words({Firmware::Header(4)}), "header"));
  CHECK(ReadOn(2, 8, EchoOf(2, {4, 5}), "body"));
  CHECK(ReadOn(1, 12, EchoOf(1, {1, 2, 3}), "body"));
  return ExchangeOn(2, 14);
}

std::string OneOfTwoUnplugged() {
  REQUIRE(pathLinks[0] != 0 && pathLinks[1] != 0, "no links from the case before");
  // Counted before the exchange: the kernel may report the removal before
  // the exchange returns.
  const unsigned before = Plugged(false);
  REQUIRE(Rig("2 hangup-on-read") == "ok", "the rig refused");
  const TestHost::Array word = TestHost::Uint32({6});
  CHECK(TypedDiffers(OnLink("ExecCmdTyped", pathLinks[1], word.get()), false, {}, 1,
                     "device 2's exchange under way"));
  CHECK(AwaitPlug(false, before));
  REQUIRE(DeviceStats(2).plugged == 0, "device 2 is still plugged in");
  // The other goes on; the gone one's link stays failed.
  CHECK(ExchangeOn(1, 21));
  CHECK(DataOn(1));
  CHECK(TypedDiffers(OnLink("ExecCmdTyped", pathLinks[1], word.get()), false, {}, 1,
                     "device 2's exchange after"));
  CHECK(ExchangeOn(1, 22));
  const Outcome list = Call("ListDevices");
  REQUIRE(list.Filled() && list.Rows() * list.Columns() == 1, "ListDevices did not give one");
  // "Close" is the link of "Open"'s: a link opened by path stays.
  Close();
  REQUIRE(ClaimedInterfaces() == 1, "Close released a link opened by path");
  CHECK(ExchangeOn(1, 23));
  // Unloading closes every link.
  REQUIRE(TestHost::RegisteredAtExit() != nullptr, "no unload hook");
  TestHost::Unload();
  REQUIRE(ClaimedInterfaces() == 0, "an interface is still claimed after unloading");
  const Stats stats = DeviceStats(1);
  CHECK(TypedDiffers(OnLink("ExecCmdTyped", pathLinks[0], word.get()), false, {}, 1,
                     "device 1's exchange after unloading"));
  REQUIRE(DeviceStats(1).blocks == stats.blocks, "a closed link reached its device");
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
    {"two devices listed and opened by path, each call on its own link reaching its own device",
     TwoDevices, nullptr},
    {"one of two unplugged during a read: the other goes on; Close leaves both links, unloading "
     "closes them",
     OneOfTwoUnplugged, nullptr},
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

  rig = Guest::OpenRig(argv[2]);
  if (rig < 0) {
    std::printf("norvane-guest: no rig at %s\n", argv[2]);
    return 2;
  }

  moduleEntry = Guest::LoadModule(argv[1]);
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
