// The simulated port's transfers: each waits for the part of its device's
// queue it takes, or for the time its device takes it, on the virtual clock,
// and ends as the clock reaches it.
#include "link/seam/sim/scheduler.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "link/seam/emulated/objects.h"
#include "link/seam/sim/sim_port.h"

namespace SimSeam {

namespace {

void Violation(std::string what) {
  L().violations.push_back(std::move(what));
}

constexpr uint32_t kStalled = ERROR_GEN_FAILURE;  // what WinUSB reports for a halted pipe

// Ends transfer `index` with this outcome and forgets it.
void EndTransfer(size_t index, DWORD status, uint32_t moved) {
  std::vector<Transfer>& transfers = L().transfers;
  OVERLAPPED* record = static_cast<OVERLAPPED*>(transfers[index].overlapped);
  transfers.erase(transfers.begin() + static_cast<std::ptrdiff_t>(index));
  Emulated::TransferEnded(record, status, moved);
}

// The front part of the device's queue becomes the one the read waits for;
// with nothing queued it waits until something is, or until it is cancelled.
void TakePart(Transfer& t, Sim::Device& d) {
  // An unplug mark is no part: the read waits at it for the unplug.
  t.waiting = d.in.empty() || d.in.front().unplug;
  t.read = Sim::InTransfer();
  t.fromQueue = false;
  t.afterWait = false;
  t.completeAt = Sim::kNever;
  if (t.waiting) {
    return;
  }
  t.read = std::move(d.in.front());
  d.in.pop_front();
  const Sim::Timing timing = t.read.timing;
  t.fromQueue = timing != Sim::Timing::Never;
  t.afterWait = timing == Sim::Timing::AfterWaitGivesUp;
  if (timing != Sim::Timing::Never && timing != Sim::Timing::AfterWaitGivesUp) {
    t.completeAt = W().nowMs + t.read.delayMs;
  }
}

// Whether the part a read waits for comes within the transfer call.
bool ComesAtOnce(const Transfer& t) {
  return !t.waiting && (t.read.timing == Sim::Timing::AtOnce ||
                        (t.read.timing == Sim::Timing::Fail && t.read.delayMs == 0));
}

// Copies a part's bytes into the host's buffer. When the buffer starts a
// few bytes past the part's bytes within a 4 KiB page, as two blocks of one
// large size allocated one after the other do, the loads of a forward copy
// keep waiting on the stores just made at the same page offsets (4 KiB
// aliasing), and `memcpy` costs up to half again as much on some
// processors; copied from the end, no load follows a store it could alias.
void CopyIn(uint8_t* to, const uint8_t* from, size_t n) {
  constexpr size_t kPage = 4096;
  constexpr size_t kChunk = 64;
  const uintptr_t distance =
      (reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from)) % kPage;
  if (n < kPage || distance == 0 || distance >= kChunk) {
    std::memcpy(to, from, n);
    return;
  }
  size_t left = n;
  while (left >= kChunk) {
    left -= kChunk;
    std::memcpy(to + left, from + left, kChunk);
  }
  std::memcpy(to, from, left);
}

// What a part leaves for the next read: the bytes from `at` on, and its
// zero-length packet if it has not gone out.
void PutBack(Sim::Device& d, Sim::InTransfer& part, size_t at) {
  if (at >= part.bytes.size() && !part.zlp) {
    return;
  }
  Sim::InTransfer rest;
  rest.bytes = Sim::PartBytes::Rest(std::move(part.bytes), at);
  rest.zlp = part.zlp && !rest.bytes.empty();
  rest.timing = part.timing == Sim::Timing::AtOnce ? Sim::Timing::AtOnce : Sim::Timing::Pending;
  d.in.push_front(std::move(rest));
}

// The part read `index` waits for arrives, packet by packet, as a host
// controller takes them: the read ends when full, at a short packet (an
// empty part or a part's zero-length packet is one) or with an error;
// otherwise it goes on with the next part. True when it ended.
bool Deliver(size_t index) {
  Sim::World& w = W();
  std::vector<Transfer>& transfers = L().transfers;
  Transfer& t = transfers[index];
  Sim::Device* device = t.device < w.devices.size() ? &w.devices[t.device] : nullptr;
  Sim::InTransfer& part = t.read;
  if (device == nullptr) {
    EndTransfer(index, ERROR_BAD_COMMAND, t.got);
    return true;
  }
  if (part.stall) {
    device->Halt(t.pipe);
    EndTransfer(index, kStalled, t.got);
    return true;
  }
  if (part.timing == Sim::Timing::Fail || part.vanishes) {
    const size_t n = std::min<size_t>(t.length - t.got, part.bytes.size());
    if (n > 0) {
      std::memcpy(t.buffer + t.got, part.bytes.data(), n);
    }
    const uint32_t moved = t.got + static_cast<uint32_t>(n);
    if (part.vanishes) {
      w.Unplug(t.device);
      EndTransfer(index, ERROR_BAD_COMMAND, moved);
    } else {
      EndTransfer(index, part.error, moved);
    }
    return true;
  }
  // The packets are taken in one copy: the whole part when it fits, else
  // as many whole packets as fit, then, when the room left is not a whole
  // packet, the front of the next one, which is babble (the rest of that
  // packet is lost).
  const size_t packet = device->PacketSize(t.pipe);
  const size_t size = part.bytes.size();
  const size_t room = t.length - t.got;
  size_t taken = size;  // bytes that arrive
  size_t at = size;     // bytes of the part that went out
  bool ended = size == 0 || size % packet != 0 || size == room;
  DWORD status = ERROR_SUCCESS;
  if (size > room) {
    taken = room;
    at = room;
    ended = true;
    if (room % packet != 0) {
      at = std::min(size, room / packet * packet + packet);
      status = ERROR_GEN_FAILURE;
    }
  }
  if (taken > 0) {
    CopyIn(t.buffer + t.got, part.bytes.data(), taken);
  }
  t.got += static_cast<uint32_t>(taken);
  if (!ended && part.zlp) {
    part.zlp = false;  // the zero-length packet that follows ends it
    ended = true;
  }
  if (!ended) {
    TakePart(t, *device);
    return false;
  }
  PutBack(*device, part, at);
  EndTransfer(index, status, t.got);
  return true;
}

// Transfer `index` has reached its time (or its wait gave up): it ends as
// cancelled or failed, or its part arrives. True when it ended.
bool StepUnguarded(size_t index) {
  Sim::World& w = W();
  std::vector<Transfer>& transfers = L().transfers;
  Transfer& t = transfers[index];
  Sim::Device* device = t.device < w.devices.size() ? &w.devices[t.device] : nullptr;
  if (t.cancelRequested) {
    // What the device had not sent yet goes to the next read; what had
    // arrived is lost with the cancelled read.
    if (t.in && t.fromQueue && device != nullptr) {
      device->in.push_front(std::move(t.read));
    }
    EndTransfer(index, ERROR_OPERATION_ABORTED, 0);
    return true;
  }
  if (t.endError != 0) {
    EndTransfer(index, t.endError, t.got);
    return true;
  }
  if (t.in) {
    return Deliver(index);
  }
  DWORD status = ERROR_SUCCESS;
  uint32_t moved = 0;
  if (t.write.timing == Sim::Timing::Fail) {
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
  EndTransfer(index, status, moved);
  return true;
}

// The same, and the record is completed whatever happens: a device model
// that throws (a test's firmware, a container out of memory) ends the
// transfer with a failure rather than leave it pending for ever.
bool Step(size_t index) {
  std::vector<Transfer>& transfers = L().transfers;
  void* record = transfers[index].overlapped;
  try {
    return StepUnguarded(index);
  } catch (const std::exception& e) {
    if (index < transfers.size() && transfers[index].overlapped == record) {
      EndTransfer(index, Emulated::ErrorOfException(e), transfers[index].got);
    }
    return true;
  }
}

// Reads that waited on a silent device take what it has queued since.
void Wake() {
  Sim::World& w = W();
  std::vector<Transfer>& transfers = L().transfers;
  for (Transfer& t : transfers) {
    if (t.in && t.waiting && !t.cancelRequested && t.endError == 0 && t.device < w.devices.size() &&
        !w.devices[t.device].in.empty()) {
      TakePart(t, w.devices[t.device]);
    }
  }
}

}  // namespace

Emulated::Started Start(Transfer&& t, Sim::Device& d) {
  Sim::World& w = W();
  std::vector<Transfer>& transfers = L().transfers;
  if (t.in) {
    if (d.Halted(t.pipe)) {
      // The device answers every request on a halted pipe with a stall.
      t.endError = kStalled;
      t.completeAt = w.nowMs;
      transfers.push_back(std::move(t));
      return Emulated::Started::Pending;
    }
    TakePart(t, d);
    const bool atOnce = ComesAtOnce(t);
    transfers.push_back(std::move(t));
    // Parts that come at once are taken within the call, as long as they
    // keep coming at once and the read goes on.
    for (bool next = atOnce; next;) {
      const size_t last = transfers.size() - 1;
      if (Step(last)) {
        return Emulated::Started::Ended;
      }
      next = ComesAtOnce(transfers[last]);
    }
    return Emulated::Started::Pending;
  }
  if (!d.out.empty()) {
    t.write = d.out.front();
    d.out.pop_front();
  } else {
    t.write = d.writeDefault;
  }
  if (d.onWriteStart) {
    d.onWriteStart(d, t.buffer, t.length, t.write);
  }
  const Sim::Timing timing = t.write.timing;
  const uint32_t delay = t.write.delayMs;
  const bool atOnce = timing == Sim::Timing::AtOnce || (timing == Sim::Timing::Fail && delay == 0);
  t.completeAt = timing == Sim::Timing::Never || timing == Sim::Timing::AfterWaitGivesUp
                     ? Sim::kNever
                     : w.nowMs + delay;
  t.afterWait = timing == Sim::Timing::AfterWaitGivesUp;
  transfers.push_back(std::move(t));
  if (!atOnce) {
    return Emulated::Started::Pending;
  }
  Step(transfers.size() - 1);
  return Emulated::Started::Ended;
}

size_t FindTransfer(const OVERLAPPED* record) {
  const std::vector<Transfer>& transfers = L().transfers;
  for (size_t i = 0; i < transfers.size(); ++i) {
    if (transfers[i].overlapped == record) {
      return i;
    }
  }
  return transfers.size();
}

void RequestCancel(Transfer& t) {
  // Cancelling the host's read does not change when the device sends: what
  // it was about to send stays due at the same moment, for the next read.
  if (t.in && t.fromQueue && t.completeAt != Sim::kNever && t.completeAt > W().nowMs) {
    t.read.delayMs = static_cast<uint32_t>(t.completeAt - W().nowMs);
  }
  t.cancelRequested = true;
  t.afterWait = false;
  t.completeAt = W().nowMs;
}

void RunUntil(uint64_t until) {
  Sim::World& w = W();
  std::vector<Transfer>& transfers = L().transfers;
  for (;;) {
    Wake();
    size_t next = transfers.size();
    for (size_t i = 0; i < transfers.size(); ++i) {
      const Transfer& t = transfers[i];
      if (t.completeAt != Sim::kNever && t.completeAt <= until &&
          (next == transfers.size() || t.completeAt < transfers[next].completeAt)) {
        next = i;
      }
    }
    // A device's event comes first when it is due before the next transfer.
    const uint64_t event = w.NextEventAt();
    if (event <= until && (next == transfers.size() || event < transfers[next].completeAt)) {
      w.Advance(event > w.nowMs ? event - w.nowMs : 0);
      continue;
    }
    if (next == transfers.size()) {
      break;
    }
    const uint64_t at = std::max(w.nowMs, transfers[next].completeAt);
    w.Advance(at - w.nowMs);
    Step(next);
  }
  if (until > w.nowMs && until != Sim::kNever) {
    w.Advance(until - w.nowMs);
  }
}

void Finish(Transfer& t) {
  if (t.completeAt == Sim::kNever && t.cancelFailed) {
    // Only an injected fault made its cancellation fail: for a live handle
    // Windows cancels it.
    RequestCancel(t);
  } else if (t.completeAt == Sim::kNever) {
    // Nothing would ever end it: on Windows this call would never return.
    Violation("WinUsb_GetOverlappedResult: waits for a transfer nobody ended");
    t.cancelRequested = true;
    t.completeAt = W().nowMs;
  }
  RunUntil(t.completeAt);
}

bool Wait(HANDLE event, DWORD ms) {
  Sim::World& w = W();
  std::vector<Transfer>& transfers = L().transfers;
  const uintptr_t id = Id(event);
  const uint64_t limit = ms == INFINITE ? Sim::kNever : w.nowMs + static_cast<uint64_t>(ms);
  // A read may take several parts before it ends: the clock runs from one
  // to the next until the event is signalled or the wait is over.
  for (;;) {
    // A read may wait at the mark of an unplug that is now due.
    w.RunEvents();
    Wake();
    uint64_t due = Sim::kNever;
    for (const Transfer& t : transfers) {
      if (t.event == id && t.completeAt < due) {
        due = t.completeAt;
      }
    }
    // A device's unplug may end what the wait is for.
    due = std::min(due, w.NextEventAt());
    if (due != Sim::kNever && due <= limit) {
      RunUntil(due);
      if (Emulated::Signalled(event)) {
        return true;
      }
      continue;
    }
    if (limit == Sim::kNever) {
      Violation("WaitForSingleObject: waits for ever");
    } else {
      RunUntil(limit);
    }
    break;
  }
  if (Emulated::Signalled(event)) {
    return true;
  }
  // Transfers scripted to end just after the waiter gave up.
  for (size_t i = 0; i < transfers.size();) {
    Transfer& t = transfers[i];
    if (t.event == id && t.afterWait) {
      t.afterWait = false;
      if (!Step(i)) {
        ++i;
      }
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace SimSeam
