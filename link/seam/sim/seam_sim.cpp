// The seam's operations over the simulated world (sim/world.h), with the
// results and last-error codes Windows gives. Transfers follow the kernel's
// overlapped model: a record is pending until its transfer ends, its event is
// reset when a transfer starts and signalled when it ends, and its Internal
// and InternalHigh fields carry the status and byte count the completion
// query reports. Time passes only in waits, on the world's virtual clock.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "host/mex.h"
#include "link/seam.h"
#include "sim/scenario.h"
#include "sim/world.h"

namespace {

using sim::Op;

constexpr ULONG_PTR kStatusPending = 0x103;

thread_local DWORD lastError = 0;

sim::World& W() {
  return sim::TheWorld();
}

uintptr_t Id(const void* handle) {
  return reinterpret_cast<uintptr_t>(handle);
}
HANDLE AsHandle(uintptr_t id) {
  return reinterpret_cast<HANDLE>(id);
}

sim::Guid ToGuid(const GUID* guid) {
  sim::Guid out{};
  if (guid != nullptr) {
    static_assert(sizeof(GUID) == 16, "GUID layout");
    std::memcpy(out.data(), guid, 16);
  }
  return out;
}

// Records one call when it returns, with its outcome.
class Recorder {
 public:
  explicit Recorder(Op op) { call.op = op; }
  ~Recorder() {
    if (W().recordCalls) {
      W().calls.push_back(std::move(call));
    }
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  BOOL Fail(DWORD error) {
    call.ok = false;
    call.error = error;
    lastError = error;
    return FALSE;
  }
  // An armed fault for this op, with `usual` when none was chosen.
  bool Faulted(DWORD usual, DWORD& error) {
    uint32_t chosen = 0;
    if (!W().TakeFault(call.op, chosen)) {
      return false;
    }
    error = chosen != 0 ? chosen : usual;
    return true;
  }

  sim::Call call;
};

void Violation(std::string what) {
  W().violations.push_back(std::move(what));
}

void Signal(uintptr_t event) {
  if (sim::Handle* e = W().Find(event, sim::HandleKind::Event)) {
    e->signalled = true;
  }
}

sim::Device* DeviceOf(sim::Handle* h) {
  return h != nullptr && h->device < W().devices.size() ? &W().devices[h->device] : nullptr;
}

bool HasPipe(const sim::Device& d, uint8_t id, bool in) {
  for (const sim::Pipe& p : d.pipes) {
    if (p.id == id && p.type == sim::PipeType::Bulk && ((id & 0x80) != 0) == in) {
      return true;
    }
  }
  return false;
}

// Ends transfer `index` with its outcome and forgets it.
void End(size_t index) {
  // Moved, not copied: a copy would cost the bytes of a read once more.
  sim::Transfer t = std::move(W().transfers[index]);
  W().transfers.erase(W().transfers.begin() + static_cast<std::ptrdiff_t>(index));
  auto* ov = static_cast<OVERLAPPED*>(t.overlapped);
  sim::Device* device = t.device < W().devices.size() ? &W().devices[t.device] : nullptr;
  DWORD status = ERROR_SUCCESS;
  uint32_t moved = 0;
  if (t.cancelRequested) {
    status = ERROR_OPERATION_ABORTED;
    // The device never sent it: it goes to the next read.
    if (t.in && t.fromQueue && device != nullptr) {
      device->in.push_front(std::move(t.read));
    }
  } else if (t.endError != 0) {
    status = t.endError;
  } else if (t.in) {
    const sim::InTransfer& item = t.read;
    moved = static_cast<uint32_t>(std::min<size_t>(t.length, item.bytes.size()));
    if (moved > 0) {
      std::memcpy(t.buffer, item.bytes.data(), moved);
    }
    if (item.timing == sim::Timing::Fail) {
      status = item.error;
    } else if (item.bytes.size() > moved && device != nullptr) {
      sim::InTransfer rest;
      rest.bytes.assign(item.bytes.begin() + moved, item.bytes.end());
      rest.timing = item.timing == sim::Timing::AtOnce ? sim::Timing::AtOnce : sim::Timing::Pending;
      device->in.push_front(std::move(rest));
    }
    if (item.vanishes) {
      W().Unplug(t.device);
      status = ERROR_BAD_COMMAND;
    }
  } else {
    if (t.write.timing == sim::Timing::Fail) {
      status = t.write.error;
    } else {
      moved = t.write.takes < 0 ? t.length
                                : static_cast<uint32_t>(std::min<int64_t>(t.write.takes, t.length));
      if (device != nullptr) {
        std::vector<uint8_t> bytes(t.buffer, t.buffer + moved);
        if (device->keepWritten) {
          device->written.push_back({bytes, t.length});
        }
        if (device->onWrite) {
          device->onWrite(*device, bytes);
        }
      }
    }
  }
  ov->Internal = status;
  ov->InternalHigh = moved;
  Signal(t.event);
}

// Lets the clock run to `until`, ending every transfer due by then in order.
void RunUntil(uint64_t until) {
  for (;;) {
    size_t next = W().transfers.size();
    for (size_t i = 0; i < W().transfers.size(); ++i) {
      const sim::Transfer& t = W().transfers[i];
      if (t.completeAt != sim::kNever && t.completeAt <= until &&
          (next == W().transfers.size() || t.completeAt < W().transfers[next].completeAt)) {
        next = i;
      }
    }
    if (next == W().transfers.size()) {
      break;
    }
    const uint64_t at = std::max(W().nowMs, W().transfers[next].completeAt);
    W().Advance(at - W().nowMs);
    End(next);
  }
  if (until > W().nowMs && until != sim::kNever) {
    W().Advance(until - W().nowMs);
  }
}

// Makes transfer t end as cancelled at the next wait or waiting query, not
// within the cancelling call. Cancelling the host's read does not change
// when the device sends: what it was about to send stays due at the same
// moment, for the next read.
void RequestCancel(sim::Transfer& t) {
  if (t.in && t.fromQueue && t.completeAt != sim::kNever && t.completeAt > W().nowMs) {
    t.read.delayMs = static_cast<uint32_t>(t.completeAt - W().nowMs);
  }
  t.cancelRequested = true;
  t.afterWait = false;
  t.completeAt = W().nowMs;
}

// Marks the transfers a faulted cancellation (of one record, or of every
// transfer on the handle's device) or abort (of one pipe) was aimed at.
void MarkCancelFailed(const sim::Handle* h, const OVERLAPPED* ov, const UCHAR* pipe) {
  if (h == nullptr) {
    return;
  }
  for (sim::Transfer& t : W().transfers) {
    if (t.device == h->device && (ov == nullptr || t.overlapped == ov) &&
        (pipe == nullptr || t.pipe == *pipe)) {
      t.cancelFailed = true;
    }
  }
}

void EndBeforeCancel(const sim::Handle* f, const OVERLAPPED* ov) {
  if (f == nullptr) {
    return;
  }
  for (sim::Transfer& t : W().transfers) {
    if (t.device == f->device && (ov == nullptr || t.overlapped == ov)) {
      RequestCancel(t);
    }
  }
  RunUntil(W().nowMs);
}

size_t FindTransfer(const OVERLAPPED* ov) {
  for (size_t i = 0; i < W().transfers.size(); ++i) {
    if (W().transfers[i].overlapped == ov) {
      return i;
    }
  }
  return W().transfers.size();
}

BOOL StartTransfer(Recorder& r, WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer,
                   ULONG length, PULONG transferred, LPOVERLAPPED ov, bool in) {
  r.call.pipe = pipe;
  r.call.length = length;
  // The system marks the record pending before it tries to start the
  // transfer; a call that then fails at once leaves it so, and no event
  // will ever be set for it.
  if (ov != nullptr) {
    ov->Internal = kStatusPending;
  }
  DWORD error = 0;
  if (r.Faulted(ERROR_GEN_FAILURE, error)) {
    // No system reports a transfer pending that it never started: a fault
    // made to say so leaves the record complete, so nothing waits on it.
    if (ov != nullptr && error == ERROR_IO_PENDING) {
      ov->Internal = ERROR_SUCCESS;
    }
    return r.Fail(error);
  }
  sim::Handle* h = W().Find(Id(handle), sim::HandleKind::WinUsb);
  sim::Device* device = DeviceOf(h);
  if (device == nullptr) {
    return r.Fail(ERROR_INVALID_HANDLE);
  }
  if (ov == nullptr) {
    return r.Fail(ERROR_INVALID_PARAMETER);
  }
  if (device->unplugged) {
    return r.Fail(ERROR_BAD_COMMAND);
  }
  if (!HasPipe(*device, pipe, in)) {
    return r.Fail(ERROR_INVALID_PARAMETER);
  }
  if (FindTransfer(ov) != W().transfers.size()) {
    Violation(std::string(sim::OpName(r.call.op)) + ": record still in use by another transfer");
    return r.Fail(ERROR_INVALID_PARAMETER);
  }
  const uintptr_t event = Id(ov->hEvent);
  sim::Handle* e = W().Find(event, sim::HandleKind::Event);
  if (e == nullptr) {
    Violation(std::string(sim::OpName(r.call.op)) + ": record has no live event");
  } else {
    e->signalled = false;
  }

  sim::Transfer t;
  t.overlapped = ov;
  t.event = event;
  t.device = h->device;
  t.in = in;
  t.pipe = pipe;
  t.buffer = buffer;
  t.length = length;
  ov->Internal = kStatusPending;
  ov->InternalHigh = 0;

  sim::Timing timing = sim::Timing::Never;
  uint32_t delay = 0;
  if (in) {
    if (!device->in.empty()) {
      t.read = std::move(device->in.front());
      device->in.pop_front();
      t.fromQueue = t.read.timing != sim::Timing::Never;
      timing = t.read.timing;
      delay = t.read.delayMs;
    }
  } else {
    if (!device->out.empty()) {
      t.write = device->out.front();
      device->out.pop_front();
    } else {
      t.write = device->writeDefault;
    }
    if (device->onWriteStart) {
      device->onWriteStart(*device, buffer, length, t.write);
    }
    timing = t.write.timing;
    delay = t.write.delayMs;
  }

  const bool atOnce = timing == sim::Timing::AtOnce || (timing == sim::Timing::Fail && delay == 0);
  t.completeAt = timing == sim::Timing::Never || timing == sim::Timing::AfterWaitGivesUp
                     ? sim::kNever
                     : W().nowMs + delay;
  t.afterWait = timing == sim::Timing::AfterWaitGivesUp;
  W().transfers.push_back(std::move(t));
  if (!atOnce) {
    return r.Fail(ERROR_IO_PENDING);
  }
  End(W().transfers.size() - 1);
  if (ov->Internal != ERROR_SUCCESS) {
    // A transfer that fails within the call is reported by the call alone:
    // the record stays marked pending and its event is not set.
    const auto failure = static_cast<DWORD>(ov->Internal);
    if (failure != ERROR_IO_PENDING) {
      ov->Internal = kStatusPending;
      ov->InternalHigh = 0;
      if (e != nullptr) {
        e->signalled = false;
      }
    }
    return r.Fail(failure);
  }
  *transferred = static_cast<ULONG>(ov->InternalHigh);
  return TRUE;
}

}  // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, PCSTR, HWND, DWORD flags) {
  // The simulation variant's devices come from the scenario file, read once
  // when the module first looks for a device.
  static const std::string scenarioComplaint = sim::ScenarioFromEnvironment(W());
  if (!scenarioComplaint.empty()) {
    mexPrintf("%s\n", scenarioComplaint.c_str());
  }
  Recorder r(Op::GetClassDevs);
  r.call.guid = ToGuid(classGuid);
  r.call.flags = flags;
  DWORD error = 0;
  if (r.Faulted(ERROR_NOT_ENOUGH_MEMORY, error)) {
    r.Fail(error);
    return INVALID_HANDLE_VALUE;
  }
  sim::Handle set;
  set.kind = sim::HandleKind::InfoSet;
  if ((flags & DIGCF_DEVICEINTERFACE) != 0) {
    for (size_t i = 0; i < W().devices.size(); ++i) {
      const sim::Device& d = W().devices[i];
      if ((d.present || (flags & DIGCF_PRESENT) == 0) &&
          (classGuid == nullptr || d.interfaceClass == r.call.guid)) {
        set.devices.push_back(i);
      }
    }
  }
  return AsHandle(W().NewHandle(std::move(set)));
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA, const GUID* classGuid, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA data) {
  Recorder r(Op::EnumInterfaces);
  r.call.guid = ToGuid(classGuid);
  r.call.index = index;
  r.call.size = data != nullptr ? data->cbSize : 0;
  DWORD error = 0;
  if (r.Faulted(ERROR_GEN_FAILURE, error)) {
    return r.Fail(error);
  }
  sim::Handle* h = W().Find(Id(set), sim::HandleKind::InfoSet);
  if (h == nullptr) {
    return r.Fail(ERROR_INVALID_HANDLE);
  }
  if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    return r.Fail(ERROR_INVALID_USER_BUFFER);
  }
  if (index >= h->devices.size()) {
    return r.Fail(ERROR_NO_MORE_ITEMS);
  }
  if (classGuid != nullptr) {
    data->InterfaceClassGuid = *classGuid;
  }
  data->Flags = 1;  // active
  data->Reserved = index + 1;
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size,
                                      PDWORD needed, PSP_DEVINFO_DATA) {
  Recorder r(detail != nullptr ? Op::DetailFetch : Op::DetailSize);
  r.call.size = detail != nullptr ? detail->cbSize : 0;
  r.call.length = size;
  DWORD error = 0;
  if (r.Faulted(ERROR_GEN_FAILURE, error)) {
    return r.Fail(error);
  }
  sim::Handle* h = W().Find(Id(set), sim::HandleKind::InfoSet);
  if (h == nullptr) {
    return r.Fail(ERROR_INVALID_HANDLE);
  }
  if (data == nullptr || data->Reserved == 0 || data->Reserved > h->devices.size()) {
    return r.Fail(ERROR_INVALID_PARAMETER);
  }
  const std::string& path = W().devices[h->devices[data->Reserved - 1]].path;
  const size_t offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  const auto required = static_cast<DWORD>(offset + path.size() + 1);
  if (needed != nullptr) {
    *needed = required;
  }
  if (detail == nullptr) {
    return r.Fail(size == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
  }
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    return r.Fail(ERROR_INVALID_USER_BUFFER);
  }
  if (size < required) {
    return r.Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  Recorder r(Op::DestroyInfoList);
  if (W().Find(Id(set), sim::HandleKind::InfoSet) == nullptr) {
    Violation("SetupDiDestroyDeviceInfoList: not a live set");
    return r.Fail(ERROR_INVALID_HANDLE);
  }
  W().handles.erase(Id(set));
  return TRUE;
}

HANDLE GetProcessHeap() {
  return AsHandle(0x48);
}

PVOID HeapAlloc(HANDLE, DWORD, SIZE_T bytes) {
  Recorder r(Op::HeapAlloc);
  r.call.length = static_cast<uint32_t>(bytes);
  DWORD error = 0;
  if (r.Faulted(ERROR_NOT_ENOUGH_MEMORY, error)) {
    r.call.ok = false;
    return nullptr;
  }
  void* block = std::malloc(bytes > 0 ? bytes : 1);
  if (block != nullptr) {
    W().heapBlocks[block] = bytes;
  }
  return block;
}

BOOL HeapFree(HANDLE, DWORD, PVOID block) {
  Recorder r(Op::HeapFree);
  if (block == nullptr) {
    return TRUE;
  }
  if (W().heapBlocks.erase(block) == 0) {
    Violation("HeapFree: not a live block");
    return r.Fail(ERROR_INVALID_PARAMETER);
  }
  std::free(block);
  return TRUE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
  Recorder r(Op::CreateEvent);
  r.call.flags = (manualReset ? 1u : 0u) | (initialState ? 2u : 0u);
  DWORD error = 0;
  if (r.Faulted(ERROR_NOT_ENOUGH_MEMORY, error)) {
    r.Fail(error);
    return nullptr;
  }
  sim::Handle e;
  e.kind = sim::HandleKind::Event;
  e.manualReset = manualReset != FALSE;
  e.signalled = initialState != FALSE;
  return AsHandle(W().NewHandle(std::move(e)));
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD creation,
                   DWORD flags, HANDLE) {
  Recorder r(Op::CreateFile);
  r.call.path = path != nullptr ? path : "";
  r.call.access = access;
  r.call.share = share;
  r.call.creation = creation;
  r.call.flags = flags;
  DWORD error = 0;
  if (r.Faulted(ERROR_ACCESS_DENIED, error)) {
    r.Fail(error);
    return INVALID_HANDLE_VALUE;
  }
  for (size_t i = 0; i < W().devices.size(); ++i) {
    sim::Device& d = W().devices[i];
    if (!d.present || d.path != r.call.path) {
      continue;
    }
    if (d.refuseOpen) {
      r.Fail(d.refuseError);
      return INVALID_HANDLE_VALUE;
    }
    if (d.openFiles > 0) {
      // WinUSB admits one open file per device.
      r.Fail(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    ++d.openFiles;
    sim::Handle f;
    f.kind = sim::HandleKind::File;
    f.device = i;
    f.flags = flags;
    if (d.onFile) {
      d.onFile(d, true);
    }
    return AsHandle(W().NewHandle(std::move(f)));
  }
  r.Fail(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

BOOL CloseHandle(HANDLE handle) {
  Recorder r(Op::CloseHandle);
  auto it = W().handles.find(Id(handle));
  if (it == W().handles.end() ||
      (it->second.kind != sim::HandleKind::File && it->second.kind != sim::HandleKind::Event)) {
    Violation("CloseHandle: not a live file or event");
    return r.Fail(ERROR_INVALID_HANDLE);
  }
  for (const sim::Transfer& t : W().transfers) {
    if ((it->second.kind == sim::HandleKind::Event && t.event == Id(handle)) ||
        (it->second.kind == sim::HandleKind::File && t.device == it->second.device)) {
      Violation("CloseHandle: a transfer is still outstanding on it");
    }
  }
  if (it->second.kind == sim::HandleKind::File && it->second.device < W().devices.size()) {
    sim::Device& d = W().devices[it->second.device];
    --d.openFiles;
    if (d.onFile) {
      d.onFile(d, false);
    }
  }
  W().handles.erase(it);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  Recorder r(Op::Wait);
  r.call.length = milliseconds;
  DWORD error = 0;
  if (r.Faulted(ERROR_INVALID_HANDLE, error)) {
    r.Fail(error);
    return WAIT_FAILED;
  }
  const uintptr_t id = Id(handle);
  sim::Handle* e = W().Find(id, sim::HandleKind::Event);
  if (e == nullptr) {
    r.Fail(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  uint64_t due = sim::kNever;
  for (const sim::Transfer& t : W().transfers) {
    if (t.event == id && t.completeAt < due) {
      due = t.completeAt;
    }
  }
  const uint64_t limit =
      milliseconds == INFINITE ? sim::kNever : W().nowMs + static_cast<uint64_t>(milliseconds);
  if (!e->signalled) {
    if (due != sim::kNever && due <= limit) {
      RunUntil(due);
    } else if (limit == sim::kNever) {
      Violation("WaitForSingleObject: waits for ever");
    } else {
      RunUntil(limit);
    }
  }
  e = W().Find(id, sim::HandleKind::Event);
  if (e != nullptr && e->signalled) {
    if (!e->manualReset) {
      e->signalled = false;
    }
    return WAIT_OBJECT_0;
  }
  // Transfers scripted to end just after the waiter gave up.
  for (size_t i = 0; i < W().transfers.size();) {
    if (W().transfers[i].event == id && W().transfers[i].afterWait) {
      End(i);
    } else {
      ++i;
    }
  }
  return WAIT_TIMEOUT;
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
  Recorder r(Op::CancelIo);
  sim::Handle* f = W().Find(Id(file), sim::HandleKind::File);
  DWORD error = 0;
  if (r.Faulted(ERROR_INVALID_HANDLE, error)) {
    if (error == ERROR_NOT_FOUND) {
      // What the system says of a transfer that has ended: it ended just
      // before the cancellation came.
      EndBeforeCancel(f, overlapped);
    } else {
      MarkCancelFailed(f, overlapped, nullptr);
    }
    return r.Fail(error);
  }
  if (f == nullptr) {
    return r.Fail(ERROR_INVALID_HANDLE);
  }
  bool found = false;
  for (sim::Transfer& t : W().transfers) {
    if (t.device == f->device && (overlapped == nullptr || t.overlapped == overlapped)) {
      RequestCancel(t);
      found = true;
    }
  }
  return found ? TRUE : r.Fail(ERROR_NOT_FOUND);
}

DWORD GetLastError() {
  return lastError;
}

void SetLastError(DWORD code) {
  lastError = code;
}

BOOL WinUsb_Initialize(HANDLE file, PWINUSB_INTERFACE_HANDLE handle) {
  Recorder r(Op::WinUsbInitialize);
  DWORD error = 0;
  if (r.Faulted(ERROR_GEN_FAILURE, error)) {
    return r.Fail(error);
  }
  sim::Handle* f = W().Find(Id(file), sim::HandleKind::File);
  if (f == nullptr) {
    return r.Fail(ERROR_INVALID_HANDLE);
  }
  if ((f->flags & FILE_FLAG_OVERLAPPED) == 0) {
    return r.Fail(ERROR_INVALID_PARAMETER);
  }
  sim::Handle u;
  u.kind = sim::HandleKind::WinUsb;
  u.device = f->device;
  u.file = Id(file);
  *handle = AsHandle(W().NewHandle(std::move(u)));
  return TRUE;
}

BOOL WinUsb_Free(WINUSB_INTERFACE_HANDLE handle) {
  Recorder r(Op::WinUsbFree);
  if (W().Find(Id(handle), sim::HandleKind::WinUsb) == nullptr) {
    Violation("WinUsb_Free: not a live interface handle");
    return r.Fail(ERROR_INVALID_HANDLE);
  }
  W().handles.erase(Id(handle));
  return TRUE;
}

BOOL WinUsb_QueryDeviceInformation(WINUSB_INTERFACE_HANDLE handle, ULONG type, PULONG length,
                                   PVOID buffer) {
  Recorder r(Op::QueryDeviceInformation);
  r.call.index = type;
  r.call.length = length != nullptr ? *length : 0;
  DWORD error = 0;
  if (r.Faulted(ERROR_GEN_FAILURE, error)) {
    return r.Fail(error);
  }
  sim::Device* d = DeviceOf(W().Find(Id(handle), sim::HandleKind::WinUsb));
  if (d == nullptr) {
    return r.Fail(ERROR_INVALID_HANDLE);
  }
  if (type != DEVICE_SPEED || length == nullptr || buffer == nullptr) {
    return r.Fail(ERROR_INVALID_PARAMETER);
  }
  if (*length < 1) {
    return r.Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  *static_cast<UCHAR*>(buffer) = d->speed;
  *length = 1;
  return TRUE;
}

BOOL WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE handle, UCHAR alternate,
                                   PUSB_INTERFACE_DESCRIPTOR descriptor) {
  Recorder r(Op::QueryInterfaceSettings);
  r.call.index = alternate;
  DWORD error = 0;
  if (r.Faulted(ERROR_GEN_FAILURE, error)) {
    return r.Fail(error);
  }
  sim::Device* d = DeviceOf(W().Find(Id(handle), sim::HandleKind::WinUsb));
  if (d == nullptr) {
    return r.Fail(ERROR_INVALID_HANDLE);
  }
  if (alternate != 0) {
    return r.Fail(ERROR_NO_MORE_ITEMS);
  }
  USB_INTERFACE_DESCRIPTOR out = {};
  out.bLength = sizeof(USB_INTERFACE_DESCRIPTOR);
  out.bDescriptorType = 4;
  out.bNumEndpoints = static_cast<UCHAR>(std::min<size_t>(d->pipes.size(), 255));
  out.bInterfaceClass = 0xFF;
  *descriptor = out;
  return TRUE;
}

BOOL WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR alternate, UCHAR index,
                      PWINUSB_PIPE_INFORMATION info) {
  Recorder r(Op::QueryPipe);
  r.call.index = index;
  DWORD error = 0;
  if (r.Faulted(ERROR_GEN_FAILURE, error)) {
    return r.Fail(error);
  }
  sim::Device* d = DeviceOf(W().Find(Id(handle), sim::HandleKind::WinUsb));
  if (d == nullptr) {
    return r.Fail(ERROR_INVALID_HANDLE);
  }
  if (alternate != 0 || index >= d->pipes.size()) {
    return r.Fail(ERROR_NO_MORE_ITEMS);
  }
  const sim::Pipe& p = d->pipes[index];
  info->PipeType = static_cast<USBD_PIPE_TYPE>(p.type);
  info->PipeId = p.id;
  info->MaximumPacketSize = p.maxPacketSize;
  info->Interval = p.interval;
  return TRUE;
}

BOOL WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, ULONG type, ULONG length,
                          PVOID value) {
  Recorder r(Op::SetPipePolicy);
  r.call.pipe = pipe;
  r.call.policy = type;
  r.call.length = length;
  if (length == 4 && value != nullptr) {
    std::memcpy(&r.call.value, value, 4);
  }
  DWORD error = 0;
  if (r.Faulted(ERROR_GEN_FAILURE, error)) {
    return r.Fail(error);
  }
  sim::Device* d = DeviceOf(W().Find(Id(handle), sim::HandleKind::WinUsb));
  if (d == nullptr) {
    return r.Fail(ERROR_INVALID_HANDLE);
  }
  if (!HasPipe(*d, pipe, (pipe & 0x80) != 0)) {
    return r.Fail(ERROR_INVALID_PARAMETER);
  }
  return TRUE;
}

BOOL WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG length,
                     PULONG transferred, LPOVERLAPPED overlapped) {
  Recorder r(Op::ReadPipe);
  return StartTransfer(r, handle, pipe, buffer, length, transferred, overlapped, true);
}

BOOL WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG length,
                      PULONG transferred, LPOVERLAPPED overlapped) {
  Recorder r(Op::WritePipe);
  return StartTransfer(r, handle, pipe, buffer, length, transferred, overlapped, false);
}

BOOL WinUsb_GetOverlappedResult(WINUSB_INTERFACE_HANDLE handle, LPOVERLAPPED overlapped,
                                LPDWORD transferred, BOOL wait) {
  Recorder r(Op::GetOverlappedResult);
  r.call.flags = wait ? 1 : 0;
  const bool known =
      W().Find(Id(handle), sim::HandleKind::WinUsb) != nullptr && overlapped != nullptr;
  const size_t i = known ? FindTransfer(overlapped) : W().transfers.size();
  // A waiting query returns only once the transfer has ended, even when it
  // then reports a failure of its own.
  if (i != W().transfers.size() && wait) {
    sim::Transfer& t = W().transfers[i];
    if (t.completeAt == sim::kNever && t.cancelFailed) {
      // Only an injected fault made its cancellation fail: for a live handle
      // Windows cancels it.
      RequestCancel(t);
    } else if (t.completeAt == sim::kNever) {
      // Nothing would ever end it: on Windows this call would never return.
      Violation("WinUsb_GetOverlappedResult: waits for a transfer nobody ended");
      t.cancelRequested = true;
      t.completeAt = W().nowMs;
    }
    RunUntil(t.completeAt);
  } else if (known && wait && overlapped->Internal == kStatusPending) {
    Violation("WinUsb_GetOverlappedResult: waits on a record no transfer will complete");
  }
  DWORD error = 0;
  if (r.Faulted(ERROR_GEN_FAILURE, error)) {
    return r.Fail(error);
  }
  if (!known) {
    return r.Fail(ERROR_INVALID_HANDLE);
  }
  if (i != W().transfers.size() && !wait) {
    return r.Fail(ERROR_IO_INCOMPLETE);
  }
  if (overlapped->Internal == kStatusPending) {
    return r.Fail(ERROR_IO_INCOMPLETE);
  }
  *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  if (overlapped->Internal != ERROR_SUCCESS) {
    return r.Fail(static_cast<DWORD>(overlapped->Internal));
  }
  return TRUE;
}

BOOL WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) {
  Recorder r(Op::AbortPipe);
  r.call.pipe = pipe;
  sim::Handle* h = W().Find(Id(handle), sim::HandleKind::WinUsb);
  DWORD error = 0;
  if (r.Faulted(ERROR_GEN_FAILURE, error)) {
    MarkCancelFailed(h, nullptr, &pipe);
    return r.Fail(error);
  }
  if (h == nullptr) {
    return r.Fail(ERROR_INVALID_HANDLE);
  }
  for (sim::Transfer& t : W().transfers) {
    if (t.device == h->device && t.pipe == pipe) {
      RequestCancel(t);
    }
  }
  return TRUE;
}
