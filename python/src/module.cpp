// norvane._core: the link as a Python extension, the second host of the
// link beside the MEX module. It turns Python values into link calls and
// the results into numpy arrays; norvane/__init__.py builds the package's
// interface on it.
//
// Each Device has a link of its own: that of "Open" for Device(), one of the
// link's table for a device opened by path or index. The links share one
// table and one platform, which are not made for two threads at once:
// every use of them holds linkMutex, taken with the GIL released, so that
// other threads run while a transfer waits and a second caller (on any
// device) waits its turn.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "link/exchange.h"
#include "link/link.h"
#include "link/links.h"
#include "link/status.h"
#include "python/src/arguments.h"
#include "python/src/errors.h"
#include "python/src/platform.h"
#include "python/src/verdict.h"
#include "wire/wire.h"

namespace py = pybind11;

namespace PyGate {

namespace {

std::mutex linkMutex;
// Where responses are read. One per thread: the result is made from it
// after the lock is released, when another thread's exchange may run.
alignas(4) thread_local uint8_t responseBuffer[Norvane::kResponseBufferBytes];

// A signal's exception caught during a wait, to be raised once the link
// call has ended. Per thread: only the thread in the call sees its own.
struct Interrupt {
  bool active = false;  // within a link call of this module
  bool raised = false;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
};
thread_local Interrupt interrupt;

// What the link said of this thread's last call, taken before the lock was
// released: the link's own record is the next call's once it is.
struct Outcome {
  Norvane::CommandRecord record = {};
  bool open = false;
};
thread_local Outcome outcome;

// The link's check between slices of a wait: runs the interpreter's signal
// handlers (only the main thread's run any), and once one raised, ends this
// wait and every later one of the call, which ends as soon as it can.
bool CheckSignals() {
  Interrupt& i = interrupt;
  if (!i.active) {
    return false;
  }
  if (!i.raised) {
    PyGILState_STATE state = PyGILState_Ensure();
    if (PyErr_CheckSignals() != 0) {
      PyErr_Fetch(&i.type, &i.value, &i.traceback);
      i.raised = true;
    }
    PyGILState_Release(state);
  }
  return i.raised;
}

// A signal handler that CheckSignals runs is on the thread that holds the
// link: a call of ours from it would wait for the link for ever.
void RefuseFromHandler(const char* what) {
  if (interrupt.active) {
    Raise(Error::Busy, std::string(what) +
                           ": called from a signal handler while this thread's call waits for "
                           "the device");
  }
}

// Links whose Device went away in a signal handler that CheckSignals ran:
// the thread holds the link in the middle of its call, so they are closed
// as that call ends. Every link may be one of them at most once.
struct PendingClose {
  Norvane::LinkNumber link;
  bool byPath;
};
PendingClose pendingCloses[Norvane::kMaxPathLinks + 1];
size_t pendingCount = 0;

void CloseLinkOf(Norvane::LinkNumber link, bool byPath);

// What a Device's last call left on its link, for its status: taken with
// the link held, as the link's own record is the next call's once it is not.
struct LastCall {
  const char* command = "";  // a literal
  Norvane::CommandRecord record = {};
};

// Runs f on the link, as command `name`, with the GIL released, and keeps
// what the link then says of `link` (which f may set: an open learns its
// link's number) in this thread's outcome and in `last`; raises what a
// signal handler raised meanwhile.
template <typename F>
void OnLink(const char* name, Norvane::LinkNumber& link, LastCall& last, F&& f) {
  RefuseFromHandler(name);
  std::string messages;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(linkMutex);
    Norvane::BeginCommand(link, name);
    interrupt.active = true;
    f();
    interrupt.active = false;
    for (; pendingCount > 0; --pendingCount) {
      const PendingClose& p = pendingCloses[pendingCount - 1];
      CloseLinkOf(p.link, p.byPath);
    }
    outcome.record = Norvane::RecordOf(link);
    outcome.open = Norvane::IsOpen(link);
    last.command = name;
    last.record = outcome.record;
    // What the platform had to say meanwhile, taken with the link held; a
    // message that finds no memory is lost, as the MEX module loses it.
    for (const char* message = Norvane::NextPlatformMessage(); message != nullptr;
         message = Norvane::NextPlatformMessage()) {
      try {
        messages.append(message).append("\n");
      } catch (const std::exception&) {
      }
    }
  }
  // Printed as the MEX module prints them, after the call; through
  // sys.stderr, so that whatever the script put there gets them.
  if (!messages.empty()) {
    py::module_::import("sys").attr("stderr").attr("write")(messages);
  }
  if (interrupt.raised) {
    interrupt.raised = false;
    PyErr_Restore(interrupt.type, interrupt.value, interrupt.traceback);
    interrupt = Interrupt{};
    throw py::error_already_set();
  }
}

// The wire's bytes in the host's order, in place: nothing to do on a
// little-endian host.
bool HostIsLittleEndian() {
  const uint16_t probe = 1;
  uint8_t first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

void WordsFromWire(uint32_t* words, size_t n) {
  if (!HostIsLittleEndian()) {
    for (size_t k = 0; k < n; ++k) {
      words[k] = Wire::LoadLe32(reinterpret_cast<const uint8_t*>(words + k));
    }
  }
}

void ValuesFromWire(int16_t* values, size_t n) {
  if (!HostIsLittleEndian()) {
    for (size_t k = 0; k < n; ++k) {
      values[k] = Wire::LoadLe16Signed(reinterpret_cast<const uint8_t*>(values + k));
    }
  }
}

py::array_t<uint32_t> WordArray(const uint8_t* bytes, int32_t got) {
  const auto n = static_cast<size_t>(got / 4);
  py::array_t<uint32_t> out(static_cast<py::ssize_t>(n));
  if (n > 0) {
    std::memcpy(out.mutable_data(), bytes, n * 4);
    WordsFromWire(out.mutable_data(), n);
  }
  return out;
}

// A present device as list() gives it: its path, and what the path tells of
// it.
struct Present {
  std::string path;
  Norvane::PathIds ids;
};

std::vector<Present> PresentDevices() {
  RefuseFromHandler("list");
  std::vector<std::string> paths;
  bool complete = true;
  struct Found {
    std::vector<std::string>* paths;
    bool* complete;
  } found{&paths, &complete};
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(linkMutex);
    Norvane::ListDevices(
        [](const char* path, void* context) {
          auto* f = static_cast<Found*>(context);
          // No exception may cross the link, which holds a device list.
          try {
            f->paths->emplace_back(path);
          } catch (const std::exception&) {
            *f->complete = false;
          }
        },
        &found);
  }
  if (!complete) {
    throw std::bad_alloc();
  }
  std::vector<Present> present;
  present.reserve(paths.size());
  for (std::string& path : paths) {
    const Norvane::PathIds ids = Norvane::DescribePath(path.c_str());
    present.push_back({std::move(path), ids});
  }
  return present;
}

class Device;
// The Device on the link of "Open", opened by Device(); changed only with
// the GIL held.
Device* holder = nullptr;
// Every open Device, that one among them; changed only with the GIL held.
std::vector<Device*> openDevices;

class Device {
 public:
  explicit Device(const py::object& which) {
    if (which.is_none()) {
      OpenFirst();
      return;
    }
    if (py::isinstance<py::str>(which)) {
      OpenPath(which.cast<std::string>());
      return;
    }
    if (PyBool_Check(which.ptr()) || !PyIndex_Check(which.ptr())) {
      Raise(Error::WrongType, "Device: which must be a device's index or path, not " +
                                  std::string(Py_TYPE(which.ptr())->tp_name));
    }
    const auto k = which.cast<long long>();
    if (k < 0 || k > 0xFFFFFFFELL) {
      Raise(Error::BadArgument, "Device: index " + std::to_string(k) + " is out of range");
    }
    const std::vector<Present> present = PresentDevices();
    if (static_cast<unsigned long long>(k) >= present.size()) {
      Raise(Error::NoDevice,
            "No Norvane device could be opened: no device of the Norvane interface class is "
            "present at index " +
                std::to_string(k) + " (" + std::to_string(present.size()) + " present)");
    }
    OpenPath(present[static_cast<size_t>(k)].path);
  }

  ~Device() {
    // Going away must not raise, and runs with the GIL held.
    if (number_ == 0) {
      return;
    }
    Norvane::LinkNumber link = LetGo();
    if (interrupt.active) {
      // In a signal handler, on the thread that holds the link.
      if (pendingCount < sizeof pendingCloses / sizeof pendingCloses[0]) {
        pendingCloses[pendingCount++] = {link, byPath_};
      }
      return;
    }
    bool closed = false;
    {
      std::unique_lock<std::mutex> lock(linkMutex, std::try_to_lock);
      if (lock.owns_lock()) {
        CloseLinkOf(link, byPath_);
        closed = true;
      }
    }
    if (!closed) {
      // Another thread's call holds the link, and takes the GIL between the
      // slices of its wait: the GIL is let go while this one waits its turn.
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(linkMutex);
      CloseLinkOf(link, byPath_);
    }
  }

  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  void Close() {
    if (number_ != 0) {
      RefuseFromHandler("close");
      // Let go first: a call of another thread that has not yet reached the
      // link finds the Device closed.
      Norvane::LinkNumber link = LetGo();
      const bool byPath = byPath_;
      OnLink("close", link, last_, [&] { CloseLinkOf(link, byPath); });
    }
  }

  bool IsOpen() const { return number_ != 0 && Norvane::IsOpen(Norvane::LinkNumber{number_}); }
  const std::string& Path() const { return path_; }

  bool Write(py::handle words) {
    Words w;
    ToWords(words, "write", 0, w);
    Norvane::LinkNumber link = MustHold("write");
    OnLink("write", link, last_, [&] { Norvane::SendCommand(link, w.count, w.data); });
    Verdict("write", kWriteRoles);
    return true;
  }

  py::array_t<uint32_t> Exec(py::handle words) {
    Words w;
    ToWords(words, "exec", 0, w);
    Norvane::LinkNumber link = MustHold("exec");
    int32_t got = 0;
    OnLink("exec", link, last_, [&] {
      Norvane::SendCommand(link, w.count, w.data);
      got = Norvane::ReadResponse(link, responseBuffer);
    });
    Verdict("exec", kExecRoles);
    return WordArray(responseBuffer, got);
  }

  py::array_t<uint32_t> Read(py::handle nbytes) {
    const int32_t n = ToCount(nbytes, "read", Norvane::kWordReadBytes);
    Norvane::LinkNumber link = MustHold("read");
    int32_t got = 0;
    OnLink("read", link, last_, [&] { got = Norvane::ReadData(link, n, responseBuffer); });
    Verdict("read", kReadRoles);
    return WordArray(responseBuffer, got);
  }

  py::array_t<int16_t> ReadI16(py::handle nbytes) {
    const int32_t n = ToCount(nbytes, "read_i16", Norvane::kValueReadBytes);
    Norvane::LinkNumber link = MustHold("read_i16");
    // Read straight into the result, with room for an odd byte.
    py::array_t<int16_t> out((n + 1) / 2);
    int16_t* values = out.mutable_data();
    int32_t got = 0;
    OnLink("read_i16", link, last_, [&] { got = Norvane::ReadData(link, n, values); });
    Verdict("read_i16", kReadRoles);
    const auto rows = static_cast<py::ssize_t>(got / 2);
    ValuesFromWire(values, static_cast<size_t>(rows));
    if (rows != out.size()) {
      out.resize({rows}, false);
    }
    return out;
  }

  py::array_t<int16_t> GetData(py::handle words) {
    Words w;
    ToWords(words, "get_data", Norvane::kDataWordsLeast, w);
    const int32_t blocks = Norvane::DataBlocks(w.data);
    if (!Norvane::DataBlocksWithin(blocks)) {
      Raise(Error::BadBlockCount, "get_data: words[3] - words[2] is " +
                                      std::to_string(static_cast<uint32_t>(blocks)) +
                                      " (modulo 2**32); a data block is 0 to " +
                                      std::to_string(Norvane::kMaxDataBlocks) + " blocks");
    }
    Norvane::LinkNumber link = MustHold("get_data");
    const int32_t bytes = blocks * Norvane::kDataBlockBytes;
    // The transfer fills the result's own memory: nothing is copied after.
    py::array_t<int16_t> out(bytes / 2);
    int16_t* values = out.mutable_data();
    OnLink("get_data", link, last_, [&] {
      Norvane::SendCommand(link, w.count, w.data);
      Norvane::ReadData(link, bytes, values);
      Norvane::ReadResponse(link, responseBuffer);
    });
    Verdict("get_data", kDataRoles);
    ValuesFromWire(values, static_cast<size_t>(out.size()));
    return out;
  }

  // What its last call left on its link, as Status gives it.
  void LastOf(LastCall& last, bool& open) const {
    last = last_;
    open = number_ != 0 && Norvane::IsOpen(Norvane::LinkNumber{number_});
  }

 private:
  // ERROR_ACCESS_DENIED: the device file is held by another program.
  static constexpr uint32_t kAccessDenied = 5;

  // Device(): the first present device, on the link of "Open".
  void OpenFirst() {
    RefuseFromHandler("open");
    RefuseIfHeld();
    // Claimed before the GIL is let go, so that another thread's Device()
    // in the meantime is refused as Busy rather than taking this one's link.
    holder = this;
    Norvane::LinkNumber link = Norvane::kOpenLink;
    bool ok = false;
    Norvane::OpenStep step = Norvane::OpenStep::None;
    const char* reason = "";
    const char* note = "";
    uint32_t error = 0;
    try {
      OnLink("open", link, last_, [&] {
        ok = Norvane::Connect(true);
        // Literals and the link's own texts, valid until its next open.
        step = Norvane::OpenFailureStep();
        reason = Norvane::OpenReason();
        note = Norvane::PlatformNote();
        error = Norvane::OpenError();
        link = Norvane::NumberOf(Norvane::kOpenLink);
      });
    } catch (...) {
      // Raised after the open (a signal's exception): nobody holds the link.
      holder = nullptr;
      Abandon(link, false, ok);
      throw;
    }
    if (!ok) {
      holder = nullptr;
      std::string why = std::string("No Norvane device could be opened: ") + reason;
      if (note[0] != '\0') {
        why += std::string(": ") + note;
      }
      if (step == Norvane::OpenStep::Busy) {
        why += ", by a norvane.Device opened by path or index; close it first";
      }
      Raise(Refused(step, error) ? Error::Busy : Error::NoDevice,
            why + " (error " + std::to_string(error) + ").");
    }
    Hold(link, false, Norvane::PathOf(link));
  }

  // Device(path), Device(k): the device at path, on a link of its own.
  void OpenPath(const std::string& path) {
    Norvane::LinkNumber link = {Norvane::kNoLink};
    Norvane::PathOpen opened = {};
    try {
      OnLink("open", link, last_, [&] {
        opened = Norvane::OpenPath(path.c_str());
        if (opened.link.value != 0) {
          link = opened.link;
          Norvane::BeginCommand(link, "open");
        }
      });
    } catch (...) {
      Abandon(link, true, opened.link.value != 0);
      throw;
    }
    if (opened.link.value == 0) {
      const std::string code = " (error " + std::to_string(opened.error) + ").";
      if (opened.step == Norvane::OpenStep::NotPresent) {
        Raise(Error::NoDevice,
              "No Norvane device could be opened: none at " + path + ": " + opened.reason + code);
      }
      const bool busy =
          opened.step == Norvane::OpenStep::NoFreeLink || Refused(opened.step, opened.error);
      Raise(busy ? Error::Busy : Error::NoDevice,
            "No Norvane device could be opened at " + path + ": " + opened.reason + code);
    }
    Hold(link, true, path.c_str());
  }

  // An open that raised after it succeeded: its link must not stay open
  // with no Device to close it.
  static void Abandon(Norvane::LinkNumber link, bool byPath, bool opened) {
    if (opened) {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(linkMutex);
      CloseLinkOf(link, byPath);
    }
  }

  // A device held here or by another program.
  static bool Refused(Norvane::OpenStep step, uint32_t error) {
    return step == Norvane::OpenStep::Busy ||
           (step == Norvane::OpenStep::OpenFile && error == kAccessDenied);
  }

  // Takes the link just opened as this Device's.
  void Hold(Norvane::LinkNumber link, bool byPath, const char* path) {
    number_ = link.value;
    byPath_ = byPath;
    try {
      path_ = path;
      openDevices.push_back(this);
    } catch (...) {
      // Out of memory: the link must not stay open unknown.
      Close();
      throw;
    }
  }

  // Marks the Device closed, with the GIL held, and gives the link it had.
  Norvane::LinkNumber LetGo() {
    const Norvane::LinkNumber link = {number_};
    number_ = 0;
    if (holder == this) {
      holder = nullptr;
    }
    for (size_t k = 0; k < openDevices.size(); ++k) {
      if (openDevices[k] == this) {
        openDevices.erase(openDevices.begin() + static_cast<std::ptrdiff_t>(k));
        break;
      }
    }
    return link;
  }

  static void RefuseIfHeld() {
    if (holder != nullptr) {
      Raise(Error::Busy, "Device: another norvane.Device holds the link (" + holder->path_ +
                             "); close it first");
    }
  }

  // The link of this open Device; a closed one raises NotOpen.
  Norvane::LinkNumber MustHold(const char* what) const {
    if (number_ == 0) {
      Raise(Error::NotOpen, std::string(what) + ": this norvane.Device is closed");
    }
    return {number_};
  }

  // The exception for this thread's call just made, if any.
  static void Verdict(const char* what, const Roles& roles) {
    if (!outcome.open) {
      Raise(Error::NotOpen,
            std::string(what) + ": this norvane.Device was closed while the call waited for it");
    }
    Judge(what, roles, outcome.record);
  }

  // The number of its link's present open; 0 once closed. Changed only with
  // the GIL held; a call takes it once, before the link is reached.
  uint32_t number_ = 0;
  bool byPath_ = false;
  std::string path_;
  LastCall last_;  // written and read with the link held
};

// Closes a Device's link, held by the caller: one opened by path, or that of
// "Open" while this open of it is still the link's present one.
void CloseLinkOf(Norvane::LinkNumber link, bool byPath) {
  Norvane::BeginCommand(link, "close");
  if (byPath) {
    Norvane::CloseLink(link);
  } else if (Norvane::NumberOf(Norvane::kOpenLink).value == link.value) {
    Norvane::Close();
  }
}

// What "Status" gives, as a tuple norvane/__init__.py names: open, command,
// transfers (direction, asked, got, error, gave_up), dropped,
// response_words (None when no complete header arrived), open_error,
// open_reason, path.
py::tuple StatusTuple(bool open, const LastCall& last, uint32_t openError,
                      const std::string& openReason, const std::string& path) {
  const Norvane::CommandRecord& record = last.record;
  py::list transfers;
  for (uint32_t k = 0; k < record.count; ++k) {
    const Norvane::TransferRecord& t = record.transfers[k];
    transfers.append(py::make_tuple(t.in ? "in" : "out", t.asked, t.got, t.error, t.gaveUp));
  }
  py::object words = record.haveResponseWords ? py::object(py::int_(record.responseWords))
                                              : py::object(py::none());
  return py::make_tuple(open, last.command, transfers, record.dropped, words, openError, openReason,
                        path);
}

// The link of "Open" as it is, and why its last open failed.
py::tuple Status() {
  RefuseFromHandler("status");
  LastCall last;
  bool open = false;
  uint32_t openError = 0;
  std::string openReason;
  std::string path;
  {
    // Taken as a copy: another thread's transfer may be writing the record.
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(linkMutex);
    last.record = Norvane::RecordOf(Norvane::kOpenLink);
    last.command = Norvane::CommandOf(Norvane::kOpenLink);
    open = Norvane::LinkIsOpen();
    openError = Norvane::OpenError();
    openReason = Norvane::OpenReason();
    path = Norvane::PathOf(Norvane::kOpenLink);
  }
  return StatusTuple(open, last, openError, openReason, path);
}

// A Device's own link: what its last call did there; the open record is the
// module's last "Open" (Device()), as "Status" gives it.
py::tuple StatusOf(const Device& device) {
  RefuseFromHandler("status");
  LastCall last;
  bool open = false;
  uint32_t openError = 0;
  std::string openReason;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(linkMutex);
    device.LastOf(last, open);
    openError = Norvane::OpenError();
    openReason = Norvane::OpenReason();
  }
  return StatusTuple(open, last, openError, openReason, device.Path());
}

void UseScenarioNow(const std::string& source, bool isPath, const std::string& baseDir) {
  RefuseFromHandler("use_scenario");
  if (!openDevices.empty()) {
    Raise(Error::Busy, "use_scenario: a norvane.Device holds a link (" +
                           openDevices.front()->Path() + "); close it first");
  }
  if (!kSimulated) {
    Raise(Error::BadArgument, UseScenario(source, isPath, baseDir));
  }
  std::string reason;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(linkMutex);
    Norvane::CloseAll();
    reason = UseScenario(source, isPath, baseDir);
  }
  if (!reason.empty()) {
    Raise(Error::NoDevice, reason);
  }
}

// The present devices: (path, vendor id, product id, serial number), the
// ids None where the path tells none, the serial number "" for none.
py::list ListDevices() {
  py::list out;
  for (const Present& p : PresentDevices()) {
    const Norvane::PathIds& ids = p.ids;
    py::object vendor = ids.ids ? py::object(py::int_(ids.vendor)) : py::object(py::none());
    py::object product = ids.ids ? py::object(py::int_(ids.product)) : py::object(py::none());
    out.append(py::make_tuple(py::str(p.path), vendor, product,
                              py::str(p.path.substr(ids.serialAt, ids.serialLength))));
  }
  return out;
}

size_t OpenDevices() {
  return openDevices.size();
}

// Every link goes when the interpreter ends, as when the MEX module is
// unloaded: a device's exclusive handle must not outlive us.
void CloseAtExit() {
  while (!openDevices.empty()) {
    openDevices.back()->Close();
  }
  RefuseFromHandler("close");
  py::gil_scoped_release release;
  std::lock_guard<std::mutex> lock(linkMutex);
  Norvane::CloseAll();
}

}  // namespace

}  // namespace PyGate

PYBIND11_MODULE(_core, m) {
  using PyGate::Device;
  m.doc() = "The Norvane link; use the norvane package, which is built on it.";
  PyGate::LoadErrors();
  Norvane::SetWaitCheck(PyGate::CheckSignals);

  py::class_<Device>(m, "Device")
      .def(py::init<const py::object&>(), py::arg("which") = py::none())
      .def("close", &Device::Close)
      .def_property_readonly("is_open", &Device::IsOpen)
      .def_property_readonly("path", &Device::Path)
      .def("_status", &PyGate::StatusOf)
      .def("write", &Device::Write, py::arg("words"))
      .def("exec", &Device::Exec, py::arg("words"))
      .def("read", &Device::Read, py::arg("nbytes"))
      .def("read_i16", &Device::ReadI16, py::arg("nbytes"))
      .def("get_data", &Device::GetData, py::arg("words"));

  m.def("list", &PyGate::ListDevices);
  m.def("status", &PyGate::Status);
  m.def("open_devices", &PyGate::OpenDevices);
  m.def("use_scenario", &PyGate::UseScenarioNow, py::arg("source"), py::arg("is_path"),
        py::arg("base_dir"));
  m.def("close_at_exit", &PyGate::CloseAtExit);
  m.attr("version") = NORVANE_VERSION;
  m.attr("platform") = PyGate::kPlatform;
  m.attr("simulated") = PyGate::kSimulated;
  m.attr("WAIT_MS") = Norvane::kWaitMs;
  m.attr("MAX_COMMAND_WORDS") = Wire::kMaxCommandWords;
  m.attr("MAX_DATA_BLOCKS") = Norvane::kMaxDataBlocks;
  m.attr("WORD_READ_BYTES") = Norvane::kWordReadBytes;
  m.attr("MAX_PATH_LINKS") = Norvane::kMaxPathLinks;
  m.attr("VALUE_READ_BYTES") = Norvane::kValueReadBytes;
}
