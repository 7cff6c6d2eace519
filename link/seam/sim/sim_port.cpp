// The port over the simulated world (sim/world.h): its devices are the
// interfaces, their queues the transfers. A transfer ends when the virtual
// clock reaches it, and the clock runs only in waits; the end is reported to
// the emulated layer, which completes the overlapped record.
#include "link/seam/sim/sim_port.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "link/seam/emulated/objects.h"
#include "sim/notes.h"
#include "sim/scenario.h"

namespace simseam {

namespace {

sim::Guid ToGuid(const GUID& guid) {
  sim::Guid out{};
  static_assert(sizeof(GUID) == 16, "GUID layout");
  std::memcpy(out.data(), &guid, 16);
  return out;
}

void Violation(std::string what) {
  W().violations.push_back(std::move(what));
}

// Ends transfer `index` with its outcome and forgets it.
void End(size_t index) {
  sim::World& w = W();
  // Moved, not copied: a copy would cost the bytes of a read once more.
  sim::Transfer t = std::move(w.transfers[index]);
  w.transfers.erase(w.transfers.begin() + static_cast<std::ptrdiff_t>(index));
  sim::Device* device = t.device < w.devices.size() ? &w.devices[t.device] : nullptr;
  DWORD status = ERROR_SUCCESS;
  uint32_t moved = 0;
  // The record is completed whatever happens here: a device model that
  // throws (a test's firmware, a container out of memory) ends the transfer
  // with a failure rather than leave it pending for ever.
  try {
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
        rest.timing =
            item.timing == sim::Timing::AtOnce ? sim::Timing::AtOnce : sim::Timing::Pending;
        device->in.push_front(std::move(rest));
      }
      if (item.vanishes) {
        w.Unplug(t.device);
        status = ERROR_BAD_COMMAND;
      }
    } else {
      if (t.write.timing == sim::Timing::Fail) {
        status = t.write.error;
      } else {
        moved = t.write.takes < 0
                    ? t.length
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
  } catch (const std::exception& e) {
    status = emulated::ErrorOfException(e);
  }
  emulated::TransferEnded(static_cast<OVERLAPPED*>(t.overlapped), status, moved);
}

// Why the scenario gave no device; null until it was read.
const std::string* complaint = nullptr;

// The simulation variant's devices come from the scenario file, read once
// when the module first looks for a device.
void LoadScenario() {
  static const std::string loaded = sim::ScenarioFromEnvironment(W());
  complaint = &loaded;
}

size_t FindTransfer(const OVERLAPPED* record) {
  const std::vector<sim::Transfer>& transfers = W().transfers;
  for (size_t i = 0; i < transfers.size(); ++i) {
    if (transfers[i].overlapped == record) {
      return i;
    }
  }
  return transfers.size();
}

class SimPort : public emulated::Port {
 public:
  DWORD Enumerate(const GUID* classGuid, bool presentOnly, emulated::Interfaces& out) override {
    LoadScenario();
    const sim::Guid wanted = classGuid != nullptr ? ToGuid(*classGuid) : sim::Guid{};
    for (size_t i = 0; i < W().devices.size(); ++i) {
      const sim::Device& d = W().devices[i];
      if ((d.present || !presentOnly) && (classGuid == nullptr || d.interfaceClass == wanted)) {
        out.push_back(std::make_unique<SimInterface>(d.path, i));
      }
    }
    return ERROR_SUCCESS;
  }

  std::unique_ptr<emulated::Interface> Find(const std::string& path) override {
    for (size_t i = 0; i < W().devices.size(); ++i) {
      const sim::Device& d = W().devices[i];
      if (d.present && d.path == path) {
        return std::make_unique<SimInterface>(d.path, i);
      }
    }
    return nullptr;
  }

  std::unique_ptr<emulated::OpenInterface> Open(const emulated::Interface& which,
                                                DWORD& error) override {
    const size_t i = static_cast<const SimInterface&>(which).device;
    if (i >= W().devices.size()) {
      error = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    sim::Device& d = W().devices[i];
    if (d.refuseOpen) {
      error = d.refuseError;
      return nullptr;
    }
    if (d.openFiles > 0) {
      // WinUSB admits one open file per device.
      error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    auto file = std::make_unique<SimFile>(i);
    ++d.openFiles;
    if (d.onFile) {
      d.onFile(d, true);
    }
    return file;
  }

  void Cancel(OVERLAPPED* record) override {
    const size_t i = FindTransfer(record);
    if (i != W().transfers.size()) {
      RequestCancel(W().transfers[i]);
    }
  }

  void Finish(OVERLAPPED* record) override {
    const size_t i = FindTransfer(record);
    if (i == W().transfers.size()) {
      return;
    }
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
  }

  bool Wait(HANDLE event, DWORD ms) override {
    sim::World& w = W();
    const uintptr_t id = Id(event);
    uint64_t due = sim::kNever;
    for (const sim::Transfer& t : w.transfers) {
      if (t.event == id && t.completeAt < due) {
        due = t.completeAt;
      }
    }
    const uint64_t limit = ms == INFINITE ? sim::kNever : w.nowMs + static_cast<uint64_t>(ms);
    if (due != sim::kNever && due <= limit) {
      RunUntil(due);
    } else if (limit == sim::kNever) {
      Violation("WaitForSingleObject: waits for ever");
    } else {
      RunUntil(limit);
    }
    if (emulated::Signalled(event)) {
      return true;
    }
    // Transfers scripted to end just after the waiter gave up.
    for (size_t i = 0; i < w.transfers.size();) {
      if (w.transfers[i].event == id && w.transfers[i].afterWait) {
        End(i);
      } else {
        ++i;
      }
    }
    return false;
  }

  const char* Note() const override { return complaint != nullptr ? complaint->c_str() : ""; }

  const char* NextMessage() override {
    if (pendingMessages.empty()) {
      pendingMessages = sim::TakeNotes();
      nextMessage = 0;
    }
    if (nextMessage >= pendingMessages.size()) {
      pendingMessages.clear();
      return nullptr;
    }
    return pendingMessages[nextMessage++].c_str();
  }

  // What the simulation has said since the gateway last asked, being handed
  // out one line at a time.
  std::vector<std::string> pendingMessages;
  size_t nextMessage = 0;
};

}  // namespace

void RequestCancel(sim::Transfer& t) {
  // Cancelling the host's read does not change when the device sends: what
  // it was about to send stays due at the same moment, for the next read.
  if (t.in && t.fromQueue && t.completeAt != sim::kNever && t.completeAt > W().nowMs) {
    t.read.delayMs = static_cast<uint32_t>(t.completeAt - W().nowMs);
  }
  t.cancelRequested = true;
  t.afterWait = false;
  t.completeAt = W().nowMs;
}

void RunUntil(uint64_t until) {
  sim::World& w = W();
  for (;;) {
    const std::vector<sim::Transfer>& transfers = w.transfers;
    size_t next = transfers.size();
    for (size_t i = 0; i < transfers.size(); ++i) {
      const sim::Transfer& t = transfers[i];
      if (t.completeAt != sim::kNever && t.completeAt <= until &&
          (next == transfers.size() || t.completeAt < transfers[next].completeAt)) {
        next = i;
      }
    }
    if (next == transfers.size()) {
      break;
    }
    const uint64_t at = std::max(w.nowMs, transfers[next].completeAt);
    w.Advance(at - w.nowMs);
    End(next);
  }
  if (until > w.nowMs && until != sim::kNever) {
    w.Advance(until - w.nowMs);
  }
}

sim::Device* SimFile::Find() const {
  return device < W().devices.size() ? &W().devices[device] : nullptr;
}

UCHAR SimFile::Speed() const {
  const sim::Device* d = Find();
  return d != nullptr ? d->speed : 0;
}

bool SimFile::Setting(UCHAR alternate, USB_INTERFACE_DESCRIPTOR& out) const {
  const sim::Device* d = Find();
  if (d == nullptr || alternate != 0) {
    return false;
  }
  out = {};
  out.bLength = sizeof(USB_INTERFACE_DESCRIPTOR);
  out.bDescriptorType = 4;
  out.bNumEndpoints = static_cast<UCHAR>(std::min<size_t>(d->pipes.size(), 255));
  out.bInterfaceClass = 0xFF;
  return true;
}

bool SimFile::EndpointAt(UCHAR alternate, UCHAR index, emulated::Endpoint& out) const {
  const sim::Device* d = Find();
  if (d == nullptr || alternate != 0 || index >= d->pipes.size()) {
    return false;
  }
  const sim::Pipe& p = d->pipes[index];
  out.address = p.id;
  out.attributes = static_cast<uint8_t>(p.type);
  out.maxPacketSize = p.maxPacketSize;
  out.interval = p.interval;
  return true;
}

bool SimFile::Removed() const {
  const sim::Device* d = Find();
  return d == nullptr || d->unplugged;
}

emulated::Started SimFile::Submit(const emulated::Transfer& transfer, DWORD&) {
  sim::World& w = W();
  sim::Device& d = w.devices[device];
  sim::Transfer t;
  t.overlapped = transfer.record;
  t.event = Id(transfer.event);
  t.device = device;
  t.in = transfer.in;
  t.pipe = transfer.pipe;
  t.buffer = transfer.buffer;
  t.length = transfer.length;

  sim::Timing timing = sim::Timing::Never;
  uint32_t delay = 0;
  if (t.in) {
    if (!d.in.empty()) {
      t.read = std::move(d.in.front());
      d.in.pop_front();
      t.fromQueue = t.read.timing != sim::Timing::Never;
      timing = t.read.timing;
      delay = t.read.delayMs;
    }
  } else {
    if (!d.out.empty()) {
      t.write = d.out.front();
      d.out.pop_front();
    } else {
      t.write = d.writeDefault;
    }
    if (d.onWriteStart) {
      d.onWriteStart(d, t.buffer, t.length, t.write);
    }
    timing = t.write.timing;
    delay = t.write.delayMs;
  }

  const bool atOnce = timing == sim::Timing::AtOnce || (timing == sim::Timing::Fail && delay == 0);
  t.completeAt = timing == sim::Timing::Never || timing == sim::Timing::AfterWaitGivesUp
                     ? sim::kNever
                     : w.nowMs + delay;
  t.afterWait = timing == sim::Timing::AfterWaitGivesUp;
  w.transfers.push_back(std::move(t));
  if (!atOnce) {
    return emulated::Started::Pending;
  }
  End(w.transfers.size() - 1);
  return emulated::Started::Ended;
}

void SimFile::AbortPipe(UCHAR pipe) {
  for (sim::Transfer& t : W().transfers) {
    if (t.device == device && t.pipe == pipe) {
      RequestCancel(t);
    }
  }
}

void SimFile::Close() {
  if (sim::Device* d = Find()) {
    --d->openFiles;
    if (d->onFile) {
      d->onFile(*d, false);
    }
  }
}

}  // namespace simseam

emulated::Port& emulated::ThePort() {
  static simseam::SimPort port;
  return port;
}
