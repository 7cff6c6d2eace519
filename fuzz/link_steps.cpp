// The link steps' decoding, written out next to each step so that seeds can
// be written by hand (fuzz/make_corpus.sh does so), and what each call
// must have done by the fuzzer's own table of numbers.
#include "fuzz/link_steps.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/capture.h"
#include "fuzz/invariants.h"
#include "link/link.h"
#include "link/links.h"
#include "link/seam/emulated/hook.h"
#include "link/seam/sim/ledger.h"
#include "link/state.h"
#include "sim/world.h"
#include "tests/testhost/testhost.h"
#include "wire/wire.h"

namespace Fuzz {

namespace {

Sim::World& W() {
  return Sim::TheWorld();
}

SimSeam::Ledger& L() {
  return SimSeam::TheLedger();
}

constexpr size_t kNone = SIZE_MAX;

// A link the fuzzer opened by path and has not closed: its number, the path
// it asked for (as the module reads it, up to a NUL) and the device that
// path named.
struct Known {
  uint32_t number;
  std::string path;
  size_t device;
  uint32_t incarnation;  // the device's when the link opened it
};

struct Table {
  std::vector<Known> open;
  std::vector<uint32_t> closed;  // numbers of this load closed since
  std::vector<uint32_t> stale;   // numbers of earlier loads of this input
  std::vector<uint32_t> given;   // every number of this load, "Open"'s too
  uint32_t openLink = 0;         // the number of the link of "Open", 0 closed
};
Table table;

bool Given(uint32_t number) {
  return std::find(table.given.begin(), table.given.end(), number) != table.given.end();
}

const Known* KnownOpen(uint32_t number) {
  for (const Known& k : table.open) {
    if (k.number == number) {
      return &k;
    }
  }
  return nullptr;
}

// The entry of the module's table that holds the number; -1 for none.
int32_t EntryOf(uint32_t number) {
  for (int32_t i = 0; i < Norvane::kLinkEntries; ++i) {
    if (Norvane::links[i].number == number) {
      return i;
    }
  }
  return -1;
}

size_t QueuedOf(const Sim::Device& d) {
  size_t n = 0;
  for (const Sim::InTransfer& t : d.in) {
    n += t.bytes.size();
  }
  return n;
}

}  // namespace

DeviceMarks MarkDevices() {
  DeviceMarks marks;
  for (const Sim::Device& d : W().devices) {
    marks.devices.push_back({d.written.size(), QueuedOf(d), d.nextEvent, d.unplugged});
  }
  return marks;
}

size_t DeviceOfLink(int32_t entry) {
  const Norvane::Link& link = Norvane::links[entry];
  if (!Norvane::IsValid(link.state.readDevice)) {
    return kNone;
  }
  const SimSeam::Handle* h =
      L().Find(reinterpret_cast<uintptr_t>(link.state.deviceFile), Emulated::Kind::File);
  return h != nullptr ? h->device : kNone;
}

void CheckOnlyDevice(const DeviceMarks& before, size_t allowed, const char* label) {
  for (size_t i = 0; i < before.devices.size() && i < W().devices.size(); ++i) {
    if (i == allowed) {
      continue;
    }
    const Sim::Device& d = W().devices[i];
    const DeviceMarks::Marks& b = before.devices[i];
    Require(d.written.size() == b.written, "a device no link of the call reached took a block",
            std::string(label) + ": device " + std::to_string(i));
    Require(QueuedOf(d) == b.queued || d.nextEvent != b.events || d.unplugged != b.unplugged,
            "a device no link of the call reached gave bytes",
            std::string(label) + ": device " + std::to_string(i));
  }
}

void CheckLinkTable(const char* label) {
  // The link of "Open": a number once opened, never one given before.
  const uint32_t now = Norvane::links[0].number;
  if (now != table.openLink) {
    if (now != 0) {
      Require(!Given(now), "a number given twice in one load", label);
      table.given.push_back(now);
    }
    table.openLink = now;
  }
  for (int32_t i = 1; i < Norvane::kLinkEntries; ++i) {
    const Norvane::Link& link = Norvane::links[i];
    const bool valid = Norvane::IsValid(link.state.readDevice);
    Require(valid == (link.number != 0), "a link by path open without a number, or the reverse",
            label);
    if (link.number == 0) {
      continue;
    }
    const Known* k = KnownOpen(link.number);
    Require(k != nullptr, "a link by path open whose number its caller was not given", label);
    Require(k->path == link.path, "a link by path open on another path than asked", label);
  }
  for (const Known& k : table.open) {
    const int32_t entry = EntryOf(k.number);
    Require(entry >= 1, "a link by path closed that its caller did not close", label);
    Require(DeviceOfLink(entry) == k.device, "a link by path holds another device", label);
  }
}

void AdoptLinks() {
  for (int32_t i = 1; i < Norvane::kLinkEntries; ++i) {
    const Norvane::Link& link = Norvane::links[i];
    if (link.number != 0 && KnownOpen(link.number) == nullptr) {
      Require(!Given(link.number), "a number given twice in one load", "a call by any name");
      table.given.push_back(link.number);
      const size_t device = DeviceOfLink(i);
      table.open.push_back({link.number, link.path, device,
                            device < W().devices.size() ? W().devices[device].incarnation : 0});
    }
  }
  for (size_t k = table.open.size(); k-- > 0;) {
    if (EntryOf(table.open[k].number) < 1) {
      table.closed.push_back(table.open[k].number);
      table.open.erase(table.open.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
}

void StartLinks() {
  table = Table{};
}

void LinksUnloaded() {
  table.stale.insert(table.stale.end(), table.given.begin(), table.given.end());
  table.open.clear();
  table.closed.clear();
  table.given.clear();
  table.openLink = 0;
}

namespace {

bool trace = false;

// ---- Arguments --------------------------------------------------------------

struct Arg {
  TestHost::Array array;
  bool null = false;
  const mxArray* get() const { return null ? nullptr : array.get(); }
};

std::string DevicePath(Input& in) {
  const uint8_t sel = in.U8();
  if (W().devices.empty()) {
    return "\\\\?\\usb#sim#0";
  }
  return W().devices[sel % W().devices.size()].path;
}

// A path for "LinkOpen". sel % 8: 0 and 1 a device's path (device byte):
// present, open elsewhere or gone, as the world has it; 2 that path with one
// letter's case flipped; 3 a path no device has; 4 empty; 5 a device's path,
// a NUL and more; 6 up to 23 bytes from the input; 7 a long path (a
// device's, filled up to 519, 520, 600, 4096 or 70000 characters).
std::string PickPath(Input& in) {
  static const size_t kLengths[] = {519, 520, 600, 4096, 70000};
  const uint8_t sel = in.U8() % 8;
  switch (sel) {
    case 0:
    case 1:
      return DevicePath(in);
    case 2: {
      std::string path = DevicePath(in);
      const uint8_t at = in.U8();
      char& c = path[at % path.size()];
      c = static_cast<char>(c ^ 0x20);
      return path;
    }
    case 3:
      return "\\\\?\\usb#sim#9";
    case 4:
      return "";
    case 5: {
      std::string path = DevicePath(in);
      path.push_back('\0');
      path.push_back(static_cast<char>(in.U8()));
      return path;
    }
    case 6: {
      std::string text;
      const size_t length = in.U8() % 24;
      for (size_t i = 0; i < length; ++i) {
        text.push_back(static_cast<char>(in.U8()));
      }
      return text;
    }
    default: {
      std::string path = DevicePath(in);
      path.resize(kLengths[in.U8() % 5], 'p');
      return path;
    }
  }
}

// A link's number as an argument. sel % 10: 0 and 1 a number the fuzzer was
// given and has open (index byte; the link of "Open"'s when it has none); 2
// that of the link of "Open"; 3 one it closed; 4 one from before an unload;
// 5 zero; 6 a number never given (byte % 3: all bits set, the last given +
// 1, four bytes from the input); 7 an open one in another class (byte % 3:
// double, int32, char); 8 an open one as complex uint32, or uint32 but
// empty or 1 x 2 (byte % 3); 9 a null argument.
Arg PickNumber(Input& in) {
  const uint8_t sel = in.U8() % 10;
  const uint8_t pick = in.U8();
  auto from = [pick](const std::vector<uint32_t>& numbers) {
    return numbers.empty() ? 0u : numbers[pick % numbers.size()];
  };
  uint32_t number = 0;
  switch (sel) {
    case 0:
    case 1:
    case 7:
    case 8:
      number = table.open.empty() ? table.openLink : table.open[pick % table.open.size()].number;
      break;
    case 2:
      number = table.openLink;
      break;
    case 3:
      number = from(table.closed);
      break;
    case 4:
      number = from(table.stale);
      break;
    case 6: {
      const uint8_t kind = pick % 3;
      number = kind == 0   ? Norvane::kNoLink
               : kind == 1 ? (table.given.empty()
                                  ? 1u
                                  : *std::max_element(table.given.begin(), table.given.end()) + 1)
                           : in.U32();
      break;
    }
    default:
      break;
  }
  Arg arg;
  if (sel == 9) {
    arg.null = true;
    return arg;
  }
  if (sel == 7) {
    switch (in.U8() % 3) {
      case 0:
        arg.array = TestHost::Doubles({static_cast<double>(number)});
        break;
      case 1:
        arg.array = TestHost::Int32({static_cast<int32_t>(number)});
        break;
      default:
        arg.array = TestHost::Text(std::to_string(number));
        break;
    }
    return arg;
  }
  if (sel == 8) {
    switch (in.U8() % 3) {
      case 0:
        // The imaginary part follows the real one in the storage.
        arg.array = TestHost::Uint32({number, 0});
        arg.array->rows = 1;
        arg.array->complex = true;
        break;
      case 1:
        arg.array = TestHost::Uint32({}, 0, 0);
        break;
      default:
        arg.array = TestHost::Uint32({number, number}, 1, 2);
        break;
    }
    return arg;
  }
  arg.array = TestHost::Uint32({number});
  return arg;
}

// The typed commands, in the order a step names them.
const char* const kTyped[] = {"ExecCmdTyped", "ReadTyped", "ReadI16Typed", "GetDataTyped",
                              "WriteCmdTyped"};
enum TypedKind { kExec, kRead, kReadI16, kGetData, kWrite };

// The data of a typed call. sel % 6: 0 to 2 what the command takes (a count
// for a read: byte % 10 of 0, 1, 4, 16, 1000, 4096, 16384, 16385, 524288,
// 524289; words otherwise: up to 7 of them, small, or for GetData four whose
// last two ask byte % 5 of 0, 1, 2, 256, 257 blocks); 3 the same as
// complex; 4 the same twice (1 x 2 count, or the words as a column of two
// copies); 5 an argument of any class (fuzz/steps.cpp's PickArg decoding is
// not reused: a uint32 row of up to 600 words of one value, or a double).
Arg PickData(Input& in, TypedKind kind) {
  static const int32_t kCounts[] = {0, 1, 4, 16, 1000, 4096, 16384, 16385, 524288, 524289};
  static const uint32_t kBlocks[] = {0, 1, 2, 256, 257};
  const uint8_t sel = in.U8() % 6;
  const uint8_t b = in.U8();
  Arg arg;
  if (sel == 5) {
    if (b & 1) {
      arg.array = TestHost::Uint32(std::vector<uint32_t>(b % 8 == 7 ? 600 : b, in.U8()), 1,
                                   b % 8 == 7 ? 600 : b);
    } else {
      arg.array = TestHost::Doubles({static_cast<double>(b)});
    }
    return arg;
  }
  const bool twice = sel == 4;
  if (kind == kRead || kind == kReadI16) {
    const int32_t n = kCounts[b % 10];
    arg.array = twice ? TestHost::Int32({n, n}, 1, 2) : TestHost::Int32({n});
  } else {
    std::vector<uint32_t> words;
    if (kind == kGetData) {
      const uint32_t first = in.U8();
      words = {1, 2, first, first + kBlocks[b % 5]};
    } else {
      for (size_t i = 0; i < b % 8; ++i) {
        words.push_back(in.U8());
      }
    }
    const size_t count = words.size();
    if (twice) {
      words.insert(words.end(), words.begin(), words.end());
      arg.array = TestHost::Uint32(words, static_cast<int64_t>(count), 2);
    } else {
      arg.array = TestHost::Uint32(words, 1, static_cast<int64_t>(count));
    }
  }
  if (sel == 3) {
    // Complex: the imaginary part follows the real one in the storage.
    const size_t bytes = arg.array->storage.size();
    arg.array->storage.resize(2 * bytes);
    arg.array->complex = true;
  }
  return arg;
}

// ---- A call and its record --------------------------------------------------

struct Made {
  TestHost::Outcome out;
  const std::vector<Exchange>* exchanges = nullptr;
  uint64_t elapsedMs = 0;
  size_t handlesBefore = 0;
  DeviceMarks devices;
  bool noText = false;
  bool noData = false;
  bool noMatrix = false;
};

// `results`: how many slots the command may fill, 2 for the typed commands,
// whose second is the outcome.
Made Call(const char* label, int nlhs, const std::vector<const mxArray*>& argv, void (*afterCall)(),
          size_t results = 1) {
  Made made;
  const TestHost::Faults& faults = TestHost::HostFaults();
  made.noText = faults.noText;
  made.noData = faults.noData;
  made.noMatrix = faults.noMatrix;
  made.handlesBefore = L().LiveHandles();
  made.devices = MarkDevices();
  const std::vector<ArgumentCopy> before = CopyArguments(argv);
  const uint64_t start = W().nowMs;
  ClearExchanges();
  TestHost::HostChecks().filledSlots = results;
  made.out = TestHost::Call(nlhs, argv);
  TestHost::HostChecks().filledSlots = 1;
  made.exchanges = &Exchanges();
  made.elapsedMs = W().nowMs - start;
  afterCall();
  if (trace) {
    std::fprintf(stderr, "  link call %s, %zu arguments, %d results, %zu exchanges\n", label,
                 argv.size(), nlhs, made.exchanges->size());
  }
  for (const std::string& p : made.out.problems) {
    Fail("host check", std::string(label) + ": " + p);
  }
  CheckPlatform(label);
  Require(made.out.printed.empty(), "a link command printed",
          std::string(label) + ": " + made.out.printed);
  for (const ArgumentCopy& a : before) {
    const mxArray_tag& now = *a.array;
    Require(now.type == a.copy.type && now.rows == a.copy.rows && now.columns == a.copy.columns &&
                now.storage == a.copy.storage && now.complex == a.copy.complex,
            "an argument was changed", label);
  }
  if (nlhs < 1) {
    for (const mxArray* slot : made.out.slots) {
      Require(slot == nullptr, "a result filled with none asked for", label);
    }
  }
  return made;
}

// No transfer, no block taken, no handle made or released.
void CheckQuiet(const Made& made, const char* label) {
  Require(made.exchanges->empty(), "a call that reaches no link sent or read", label);
  Require(L().LiveHandles() == made.handlesBefore, "a call that opens nothing changed the handles",
          label);
  CheckOnlyDevice(made.devices, kNone, label);
}

bool IsUint32Scalar(const mxArray* a, bool noData) {
  return a != nullptr && a->type == mxArray_tag::Class::Uint32 && a->rows * a->columns == 1 &&
         !noData;
}

uint32_t FirstUint32(const mxArray* a) {
  uint32_t v = 0;
  std::memcpy(&v, a->storage.data(), 4);
  return v;
}

// ---- LinkOpen ---------------------------------------------------------------

// The outcomes "LinkOpen" documents.
const char* const kOutcomes[] = {"open", "notPresent", "busy", "full", "failed"};

// LinkOpen: path (PickPath), results % 3, form % 4: 0 the path alone, 1 no
// argument, 2 the path then another argument, 3 a number instead of text
// (when the path is given as text, 0, 2, the form decides; the path is
// picked first).
void LinkOpenStep(Input& in, void (*afterCall)()) {
  const std::string path = PickPath(in);
  const int nlhs = in.U8() % 3;
  const uint8_t form = in.U8() % 4;
  TestHost::Array name = TestHost::Text("LinkOpen");
  TestHost::Array text = form == 3 ? TestHost::Uint32({1}) : TestHost::Text(path);
  TestHost::Array more = TestHost::Text(path);
  std::vector<const mxArray*> argv = {name.get()};
  if (form != 1) {
    argv.push_back(text.get());
  }
  if (form == 2) {
    argv.push_back(more.get());
  }
  const size_t openBefore = table.open.size();
  std::vector<size_t> filesBefore;
  for (const Sim::Device& d : W().devices) {
    filesBefore.push_back(d.openFiles);
  }
  bool busy = false;
  const std::string asked = path.c_str();
  for (const Norvane::Link& link : Norvane::links) {
    busy = busy || (Norvane::IsValid(link.state.readDevice) && asked == link.path);
  }
  Made made = Call("LinkOpen", nlhs, argv, afterCall);
  Require(made.exchanges->empty(), "LinkOpen sent or read");
  CheckOnlyDevice(made.devices, kNone, "LinkOpen");
  const bool taken = nlhs == 1 && (form == 0 || form == 3) && !made.noText;
  if (!taken || form == 3 || !made.out.Filled()) {
    // Nothing for the caller: no link may stay open.
    Require(L().LiveHandles() == made.handlesBefore, "LinkOpen without a result changed handles");
    CheckLinkTable("LinkOpen");
    return;
  }
  const mxArray* result = made.out.slots[0];
  const mxArray* link = TestHost::Field(result, "link");
  const mxArray* outcome = TestHost::Field(result, "outcome");
  const mxArray* error = TestHost::Field(result, "openError");
  const mxArray* reason = TestHost::Field(result, "openReason");
  Require(link != nullptr && outcome != nullptr && error != nullptr && reason != nullptr,
          "LinkOpen result without its fields");
  Require(IsUint32Scalar(link, false), "LinkOpen link not a uint32 scalar");
  Require(error->type == mxArray_tag::Class::Double && error->rows * error->columns == 1,
          "LinkOpen openError not a scalar");
  Require(reason->type == mxArray_tag::Class::Char, "LinkOpen openReason not text");
  const std::string said = TestHost::TextOf(outcome);
  if (trace) {
    std::fprintf(stderr, "  LinkOpen: %s, link %u\n", said.c_str(), FirstUint32(link));
  }
  bool documented = false;
  for (const char* o : kOutcomes) {
    documented = documented || said == o;
  }
  Require(documented, "LinkOpen outcome not a documented one", said);
  const uint32_t number = FirstUint32(link);
  Require((said == "open") == (number != 0), "LinkOpen number and outcome disagree", said);
  Require((said == "open") == TestHost::TextOf(reason).empty(),
          "LinkOpen reason and outcome disagree", said);
  if (said == "busy") {
    Require(busy, "LinkOpen busy with the path held by no link", asked);
  }
  if (said == "full") {
    Require(openBefore == static_cast<size_t>(Norvane::kMaxPathLinks),
            "LinkOpen full with a link free");
  }
  if (said != "open") {
    Require(L().LiveHandles() == made.handlesBefore, "a LinkOpen that failed changed handles",
            said);
    CheckLinkTable("LinkOpen");
    return;
  }
  Require(openBefore < static_cast<size_t>(Norvane::kMaxPathLinks),
          "LinkOpen opened a link beyond the bound");
  Require(!busy, "LinkOpen opened a path another link holds", asked);
  Require(!Given(number), "a number given twice in one load", std::to_string(number));
  size_t device = kNone;
  for (size_t i = 0; i < W().devices.size(); ++i) {
    if (W().devices[i].openFiles != filesBefore[i]) {
      Require(device == kNone && W().devices[i].openFiles == filesBefore[i] + 1,
              "LinkOpen opened other than one device");
      device = i;
    }
  }
  Require(device != kNone && W().devices[device].path == asked,
          "LinkOpen opened another device than the path's", asked);
  table.given.push_back(number);
  table.open.push_back({number, asked, device, W().devices[device].incarnation});
  CheckLinkTable("LinkOpen");
}

// LinkClose: number (PickNumber), results % 3, form % 2: 1 adds another
// argument.
void LinkCloseStep(Input& in, void (*afterCall)()) {
  Arg number = PickNumber(in);
  const int nlhs = in.U8() % 3;
  const bool extra = (in.U8() & 1) != 0;
  TestHost::Array name = TestHost::Text("LinkClose");
  std::vector<const mxArray*> argv = {name.get(), number.get()};
  if (extra) {
    argv.push_back(name.get());
  }
  Made made = Call("LinkClose", nlhs, argv, afterCall);
  Require(made.exchanges->empty(), "LinkClose sent or read");
  CheckOnlyDevice(made.devices, kNone, "LinkClose");
  for (const mxArray* slot : made.out.slots) {
    Require(slot == nullptr, "LinkClose filled a result");
  }
  const bool taken = !extra && !made.noText && IsUint32Scalar(number.get(), made.noData);
  const uint32_t value = taken ? FirstUint32(number.get()) : 0;
  const Known* k = taken ? KnownOpen(value) : nullptr;
  if (k != nullptr) {
    Require(W().devices[k->device].openFiles == 0, "LinkClose left its device open");
    table.closed.push_back(value);
    table.open.erase(table.open.begin() + (k - table.open.data()));
  } else {
    // A number of no link by path (that of "Open" among them) closes nothing.
    Require(L().LiveHandles() == made.handlesBefore,
            "LinkClose of no link by path changed handles");
  }
  CheckLinkTable("LinkClose");
}

// LinkStatus: number (PickNumber), results % 3.
void LinkStatusStep(Input& in, void (*afterCall)()) {
  Arg number = PickNumber(in);
  const int nlhs = in.U8() % 3;
  TestHost::Array name = TestHost::Text("LinkStatus");
  Made made = Call("LinkStatus", nlhs, {name.get(), number.get()}, afterCall);
  CheckQuiet(made, "LinkStatus");
  CheckLinkTable("LinkStatus");
  if (!made.out.Filled()) {
    return;
  }
  Require(nlhs == 1 && IsUint32Scalar(number.get(), made.noData),
          "LinkStatus filled a result for refused arguments");
  const uint32_t value = FirstUint32(number.get());
  const Known* k = KnownOpen(value);
  const bool open = value == 0 ? table.openLink != 0 : k != nullptr || value == table.openLink;
  const mxArray* isOpen = TestHost::Field(made.out.slots[0], "open");
  const mxArray* link = TestHost::Field(made.out.slots[0], "link");
  const mxArray* path = TestHost::Field(made.out.slots[0], "path");
  Require(isOpen != nullptr && link != nullptr && path != nullptr,
          "LinkStatus result without its fields");
  Require(TestHost::ScalarOf(isOpen) == (open ? 1.0 : 0.0), "LinkStatus open differs",
          std::to_string(value));
  Require(IsUint32Scalar(link, false), "LinkStatus link not a uint32 scalar");
  if (k != nullptr) {
    Require(FirstUint32(link) == value && TestHost::TextOf(path) == k->path,
            "LinkStatus of a link by path differs from its open");
  } else if (!open) {
    Require(FirstUint32(link) == 0 && TestHost::TextOf(path).empty(),
            "LinkStatus of no open link names one");
  }
}

// A listing: sel % 3 ("ListDevices", "List", "Status"), results % 3.
void ListStep(Input& in, void (*afterCall)()) {
  static const char* const kListings[] = {"ListDevices", "List", "Status"};
  const char* label = kListings[in.U8() % 3];
  const int nlhs = in.U8() % 3;
  TestHost::Array name = TestHost::Text(label);
  Made made = Call(label, nlhs, {name.get()}, afterCall);
  CheckQuiet(made, label);
  CheckLinkTable(label);
}

// ---- Typed calls ------------------------------------------------------------

// Whether the gateway takes the data argument at `at` of a typed call, and
// what it then asks of the link.
struct Taken {
  bool accepted = false;
  int32_t count = 0;            // a read's byte count
  std::vector<uint32_t> words;  // the words sent
};

Taken Judge(TypedKind kind, const std::vector<const mxArray*>& argv, size_t at, bool named,
            bool noData) {
  Taken t;
  if (argv.size() != at + 1 || argv[at] == nullptr) {
    return t;
  }
  const mxArray* a = argv[at];
  const auto count = static_cast<size_t>(a->rows * a->columns);
  if (named && a->complex) {
    return t;
  }
  if (kind == kRead || kind == kReadI16) {
    const int32_t limit = kind == kRead ? 16384 : 524288;
    if (a->type != mxArray_tag::Class::Int32 || count < 1 || noData || (named && count != 1)) {
      return t;
    }
    std::memcpy(&t.count, a->storage.data(), 4);
    t.accepted = t.count >= 0 && t.count <= limit;
    return t;
  }
  const size_t least = kind == kGetData ? 4 : 0;
  if (a->type != mxArray_tag::Class::Uint32 || count < least ||
      count > static_cast<size_t>(Wire::kMaxCommandWords) || (noData && count > 0)) {
    return t;
  }
  t.words.resize(count);
  if (count > 0) {
    std::memcpy(t.words.data(), a->storage.data(), 4 * count);
  }
  if (kind == kGetData) {
    const auto blocks = static_cast<int32_t>(t.words[3] - t.words[2]);
    if (blocks < 0 || blocks > 256) {
      return t;
    }
  }
  t.accepted = true;
  return t;
}

// The bytes a typed result is made of, against the result: a column of
// their whole units in the result's class, or an empty one (0 x 1 when the
// call named its link, 0 x 0 otherwise) when none arrived.
void CheckTypedResult(const TestHost::Outcome& out, TypedKind kind, bool named, bool noData,
                      const std::vector<uint8_t>& bytes, const char* label) {
  if (!out.Filled()) {
    return;
  }
  const mxArray* r = out.slots[0];
  const bool words = kind == kExec || kind == kRead;
  Require(r->type == (words ? mxArray_tag::Class::Uint32 : mxArray_tag::Class::Int16),
          "typed result of another class", label);
  if (bytes.empty()) {
    Require(r->rows == 0 && r->columns == (named ? 1 : 0), "typed empty result of another shape",
            label);
    return;
  }
  const size_t unit = words ? 4 : 2;
  Require(r->rows == static_cast<int64_t>(bytes.size() / unit) && r->columns == 1,
          "typed result not the delivered bytes' column", label);
  if (noData) {
    return;  // the host gave no elements to write
  }
  if (words) {
    const std::vector<uint32_t> column = out.Uint32Column();
    for (size_t k = 0; k < column.size(); ++k) {
      Require(column[k] == Wire::LoadLe32(bytes.data() + 4 * k),
              "typed result differs from what was delivered", label);
    }
  } else {
    const std::vector<int16_t> column = out.Int16Column();
    for (size_t k = 0; k < column.size(); ++k) {
      Require(column[k] == Wire::LoadLe16Signed(bytes.data() + 2 * k),
              "typed result differs from what was delivered", label);
    }
  }
}

// A typed call: name % 5 (kTyped), results % 3, form % 4 (0 and 1: the link
// and the data; 2: the data alone, on the link of "Open"; 3: the link, the
// data and another argument), the link (PickNumber; not for form 2), the
// data (PickData). When the form is 3 and the step's last byte is odd, the
// link comes alone.
void TypedStep(Input& in, uint64_t cancelledEndMs, bool faultsArmed, void (*afterCall)()) {
  const auto kind = static_cast<TypedKind>(in.U8() % 5);
  const char* label = kTyped[kind];
  const int nlhs = in.U8() % 3;
  const uint8_t form = in.U8() % 4;
  Arg number;
  if (form != 2) {
    number = PickNumber(in);
  }
  Arg data = PickData(in, kind);
  const bool alone = form == 3 && (in.U8() & 1) != 0;
  TestHost::Array name = TestHost::Text(label);
  std::vector<const mxArray*> argv = {name.get()};
  if (form != 2) {
    argv.push_back(number.get());
  }
  if (!alone) {
    argv.push_back(data.get());
  }
  if (form == 3 && !alone) {
    argv.push_back(name.get());
  }

  // Where the call must go by the fuzzer's own table: the link of "Open"
  // without a link's number; with one, the link that number is open on, or
  // none at all.
  const bool noData = TestHost::HostFaults().noData;
  const bool named = argv.size() == 3 && IsUint32Scalar(argv[1], noData);
  int32_t entry = 0;
  size_t device = DeviceOfLink(0);
  bool stale = false;
  if (named) {
    const uint32_t value = FirstUint32(argv[1]);
    const Known* k = KnownOpen(value);
    stale = std::find(table.stale.begin(), table.stale.end(), value) != table.stale.end() ||
            std::find(table.closed.begin(), table.closed.end(), value) != table.closed.end();
    if (k != nullptr) {
      entry = EntryOf(value);
      device = k->device;
    } else if (value != 0 && value == table.openLink) {
      entry = 0;
    } else {
      entry = -1;
      device = kNone;
    }
  }
  const bool noText = TestHost::HostFaults().noText;
  const Taken taken = Judge(kind, argv, named ? 2 : 1, named, noData);
  // A write on a link by path whose device has the usual pipes, is as it
  // was opened, takes blocks at once and whole, and has no pipe halted, with
  // no fault armed for the call: whatever befell the other links, it goes
  // through. (A device without its bulk OUT pipe opens, and then refuses
  // every write.)
  bool ready = false;
  if (kind == kWrite && named && entry >= 1 && taken.accepted && !faultsArmed && !noText &&
      !noData && !TestHost::HostFaults().noMatrix) {
    const Known* k = KnownOpen(FirstUint32(argv[1]));
    const Sim::Device& d = W().devices[k->device];
    const Sim::OutTransfer& w = d.writeDefault;
    const bool usual = d.pipes.size() == 2 && d.pipes[0].type == Sim::PipeType::Bulk &&
                       d.pipes[0].id == 0x81 && d.pipes[1].type == Sim::PipeType::Bulk &&
                       d.pipes[1].id == 0x02;
    ready = usual && d.present && !d.unplugged && d.incarnation == k->incarnation &&
            d.halted.empty() && d.out.empty() &&
            (w.timing == Sim::Timing::AtOnce || w.timing == Sim::Timing::Pending) &&
            w.delayMs < Norvane::kWaitMs && w.takes == -1;
  }
  Made made = Call(label, nlhs, argv, afterCall, 2);
  CheckLinkTable(label);
  const std::vector<Exchange>& ex = *made.exchanges;
  if (trace && entry >= 0) {
    const Norvane::CommandRecord& r = Norvane::links[entry].command;
    for (uint32_t t = 0; t < r.count; ++t) {
      std::fprintf(stderr, "  link %d: %s asked %u got %u error %u%s\n", entry,
                   r.transfers[t].in ? "in" : "out", r.transfers[t].asked, r.transfers[t].got,
                   r.transfers[t].error, r.transfers[t].gaveUp ? " gave up" : "");
    }
  }
  if (noText || entry < 0 || !taken.accepted) {
    Require(ex.empty(),
            stale       ? "a closed or unloaded link's number reached a link"
            : entry < 0 ? "a number of no open link reached a link"
                        : "a refused call sent or read",
            label);
    CheckOnlyDevice(made.devices, kNone, label);
  } else {
    for (const Exchange& e : ex) {
      Require(e.link == &Norvane::links[entry], "a typed call reached another link than it named",
              label);
    }
    CheckOnlyDevice(made.devices, device, label);
  }
  const uint64_t bound = ex.size() * (Norvane::kWaitMs + cancelledEndMs);
  Require(made.elapsedMs <= bound, "call waited longer than its transfers allow", label);

  // What was asked of the link, transfer for transfer, as its namesake of
  // the first commands asks it.
  std::vector<uint8_t> result;
  bool sent = false;
  if (!ex.empty()) {
    size_t i = 0;
    switch (kind) {
      case kRead:
      case kReadI16:
        result =
            NextExchange(ex, i, Exchange::Read, taken.count, "the count asked was not read", label)
                .bytes;
        break;
      case kWrite: {
        const Exchange& e =
            NextExchange(ex, i, Exchange::Send, static_cast<int32_t>(taken.words.size()),
                         "WriteCmdTyped sent no block", label);
        CheckSentWords(e, taken.words, label);
        sent = e.sent;
        Require(sent || !ready, "a write on a ready device failed", label);
        break;
      }
      case kExec:
        CheckSentWords(NextExchange(ex, i, Exchange::Send, static_cast<int32_t>(taken.words.size()),
                                    "ExecCmdTyped sent no block", label),
                       taken.words, label);
        result = CheckResponseReads(ex, i, label);
        break;
      default: {
        const auto blocks = static_cast<int32_t>(taken.words[3] - taken.words[2]);
        CheckSentWords(NextExchange(ex, i, Exchange::Send, static_cast<int32_t>(taken.words.size()),
                                    "GetDataTyped sent no block", label),
                       taken.words, label);
        result = NextExchange(ex, i, Exchange::Read, blocks * 2048, "data block not read as asked",
                              label)
                     .bytes;
        CheckResponseReads(ex, i, label);
        break;
      }
    }
    Require(i == ex.size(), "more transfers than its own", label);
  }

  if (nlhs < 1) {
    return;
  }
  const TestHost::Outcome& out = made.out;
  if (kind == kWrite) {
    if (out.Filled()) {
      Require(
          out.slots[0]->type == mxArray_tag::Class::Double && out.Rows() == 1 && out.Columns() == 1,
          "WriteCmdTyped status not a scalar");
      Require(out.Column()[0] == (sent ? 1.0 : 0.0), "status differs from the send", label);
    }
  } else {
    CheckTypedResult(out, kind, named, made.noData, result, label);
  }
  if (nlhs != 2 || !out.Filled(1)) {
    return;
  }
  // The outcome: 0 only when the call was taken, its link is open and every
  // transfer moved what it asked for.
  const mxArray* o = out.slots[1];
  Require(o->type == mxArray_tag::Class::Double && o->rows == 1 && o->columns == 1,
          "outcome not a scalar", label);
  const double v = TestHost::ScalarOf(o);
  Require(v == 0.0 || v == 1.0, "outcome neither 0 nor 1", label);
  if (v == 0.0) {
    Require(!ex.empty() && taken.accepted, "outcome 0 for a call that reached no link", label);
    for (const Exchange& e : ex) {
      const bool whole =
          e.kind == Exchange::Send ? e.sent : e.bytes.size() == static_cast<size_t>(e.asked);
      Require(whole, "outcome 0 with a transfer that fell short", label);
    }
  }
}

// More devices than the links by path may hold, so that their bound is
// reached.
constexpr size_t kMaxLinkDevices = Norvane::kMaxPathLinks + 3;

// A byte below 0x80: that device (% their count) plugged back in when it was
// unplugged, enumerated and openable again, a file opened on it before
// staying dead. From 0x80: byte % 32 devices arrive, up to kMaxLinkDevices
// in all, at \\?\usb#sim#N for the next N.
void ReplugStep(Input& in) {
  const uint8_t sel = in.U8();
  if (sel >= 0x80) {
    for (size_t n = sel % 32; n > 0 && W().devices.size() < kMaxLinkDevices; --n) {
      W().devices.push_back(
          Sim::NorvaneDevice("\\\\?\\usb#sim#" + std::to_string(W().devices.size())));
    }
    return;
  }
  if (!W().devices.empty()) {
    const size_t i = sel % W().devices.size();
    if (W().devices[i].unplugged) {
      W().Replug(i);
    }
  }
}

}  // namespace

// A link step: kind % 8. 0 LinkOpen, 1 LinkClose, 2 LinkStatus, 3 a
// listing, 4 to 6 a typed call, 7 a replug or devices arriving.
void RunLinkStep(Input& in, uint64_t cancelledEndMs, bool faultsArmed, void (*afterCall)()) {
  static const bool traced = [] {
    trace = std::getenv("NORVANE_FUZZ_TRACE") != nullptr;
    return true;
  }();
  (void)traced;
  const uint8_t kind = in.U8() % 8;
  if (trace) {
    std::fprintf(stderr, "  link step %u\n", kind);
  }
  switch (kind) {
    case 0:
      LinkOpenStep(in, afterCall);
      break;
    case 1:
      LinkCloseStep(in, afterCall);
      break;
    case 2:
      LinkStatusStep(in, afterCall);
      break;
    case 3:
      ListStep(in, afterCall);
      break;
    case 7:
      ReplugStep(in);
      break;
    default:
      TypedStep(in, cancelledEndMs, faultsArmed, afterCall);
      break;
  }
}

}  // namespace Fuzz
