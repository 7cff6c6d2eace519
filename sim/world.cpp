#include "sim/world.h"

#include <chrono>
#include <thread>
#include <utility>

namespace Sim {

const char* OpName(Op op) {
  static const char* const kNames[] = {
      "GetClassDevs",
      "EnumInterfaces",
      "DetailSize",
      "DetailFetch",
      "DestroyInfoList",
      "HeapAlloc",
      "HeapFree",
      "CreateEvent",
      "CreateFile",
      "CloseHandle",
      "WinUsbInitialize",
      "WinUsbFree",
      "QueryDeviceInformation",
      "QueryInterfaceSettings",
      "QueryPipe",
      "SetPipePolicy",
      "ReadPipe",
      "WritePipe",
      "GetOverlappedResult",
      "CancelIo",
      "AbortPipe",
      "ResetPipe",
      "Wait",
  };
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(Op::kCount),
                "a name for every op");
  return kNames[static_cast<size_t>(op)];
}

void World::Reset() {
  std::function<void()> keep = std::move(onReset);
  *this = World();
  onReset = std::move(keep);
  if (onReset) {
    onReset();
  }
}

void World::FailNext(Op op, uint32_t error, uint32_t skip) {
  faults_.push_back({op, skip, error});
}

bool World::TakeFault(Op op, uint32_t& error) {
  bool hit = false;
  for (auto it = faults_.begin(); it != faults_.end();) {
    if (it->op != op) {
      ++it;
      continue;
    }
    if (it->skip > 0) {
      --it->skip;
      ++it;
      continue;
    }
    if (!hit) {
      hit = true;
      error = it->error;
      it = faults_.erase(it);
      continue;
    }
    ++it;
  }
  return hit;
}

size_t World::LiveHandles() const {
  return handles.size();
}

size_t World::LiveHandles(HandleKind kind) const {
  size_t n = 0;
  for (const auto& entry : handles) {
    n += entry.second.kind == kind ? 1 : 0;
  }
  return n;
}

size_t World::CountCalls(Op op) const {
  size_t n = 0;
  for (const Call& c : calls) {
    n += c.op == op ? 1 : 0;
  }
  return n;
}

std::vector<Call> World::CallsOf(Op op) const {
  std::vector<Call> out;
  for (const Call& c : calls) {
    if (c.op == op) {
      out.push_back(c);
    }
  }
  return out;
}

Handle* World::Find(uintptr_t handle, HandleKind kind) {
  auto it = handles.find(handle);
  return it != handles.end() && it->second.kind == kind ? &it->second : nullptr;
}

void World::Pass(uint64_t to) {
  if (to <= nowMs) {
    return;
  }
  if (realTime) {
    std::this_thread::sleep_for(std::chrono::milliseconds(to - nowMs));
  }
  nowMs = to;
}

void World::Advance(uint64_t ms) {
  const uint64_t target = nowMs + ms;
  // Time passing lets an unplug that waited for a reply to go out happen.
  RunEvents();
  // Each round makes at least one event happen: one is due by then.
  for (uint64_t at = NextEventAt(); at <= target; at = NextEventAt()) {
    Pass(at);
    RunEvents();
  }
  Pass(target);
}

void World::Unplug(size_t i) {
  if (i >= devices.size()) {
    return;
  }
  const bool was = devices[i].present;
  devices[i].present = false;
  devices[i].unplugged = true;
  for (Transfer& t : transfers) {
    if (t.device == i) {
      t.endError = 22;  // ERROR_BAD_COMMAND, as WinUSB reports a removed device
      t.completeAt = nowMs;
      t.afterWait = false;
    }
  }
  if (was && devices[i].onPlug) {
    devices[i].onPlug(devices[i], false);
  }
}

void World::Replug(size_t i) {
  if (i >= devices.size()) {
    return;
  }
  Device& d = devices[i];
  if (d.present) {
    return;
  }
  d.present = true;
  d.unplugged = false;
  ++d.incarnation;
  // The files of the device as it was are cut off from it.
  d.openFiles = 0;
  d.in.clear();
  d.out.clear();
  d.halted.clear();
  d.unplugQueued = false;
  if (d.onPlug) {
    d.onPlug(d, true);
  }
}

void World::StartScenarioClock() {
  scenarioStartMs = nowMs;
  realStart = std::chrono::steady_clock::now();
  for (Device& d : devices) {
    d.nextEvent = 0;
    d.eventBaseMs = nowMs;
    d.blocksSinceEvent = 0;
    d.unplugQueued = false;
  }
}

namespace {

uint64_t DueAt(const Device& d, uint64_t startMs) {
  const DeviceEvent& e = d.events[d.nextEvent];
  return (e.trigger == DeviceEvent::AtMs ? startMs : d.eventBaseMs) + e.value;
}

}  // namespace

uint64_t World::NextEventAt() const {
  uint64_t next = kNever;
  for (const Device& d : devices) {
    if (d.nextEvent < d.events.size() &&
        d.events[d.nextEvent].trigger != DeviceEvent::AfterBlocks) {
      const uint64_t at = DueAt(d, scenarioStartMs);
      next = at < next ? at : next;
    }
  }
  return next;
}

bool World::MarkReached(size_t i) const {
  const Device& d = devices[i];
  if (d.in.empty() || !d.in.front().unplug) {
    return false;
  }
  // A read may hold the last part of the reply, still on its way.
  for (const Transfer& t : transfers) {
    if (t.in && t.device == i && !t.waiting && t.fromQueue && t.endError == 0) {
      return false;
    }
  }
  return true;
}

void World::RunEvents() {
  if (realTime) {
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - realStart)
                          .count();
    const uint64_t at = scenarioStartMs + static_cast<uint64_t>(real > 0 ? real : 0);
    nowMs = at > nowMs ? at : nowMs;
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    Device& d = devices[i];
    while (d.nextEvent < d.events.size()) {
      const DeviceEvent e = d.events[d.nextEvent];
      uint64_t at = nowMs;
      if (e.trigger == DeviceEvent::AfterBlocks) {
        if (!MarkReached(i)) {
          break;
        }
        d.in.pop_front();
      } else {
        at = DueAt(d, scenarioStartMs);
        if (at > nowMs) {
          break;
        }
      }
      // An event noticed late (real time passed between calls) happened
      // when it was due; the next one counts from then.
      ++d.nextEvent;
      d.eventBaseMs = at > d.eventBaseMs ? at : d.eventBaseMs;
      d.blocksSinceEvent = 0;
      d.unplugQueued = false;
      if (e.kind == DeviceEvent::Unplug) {
        Unplug(i);
      } else {
        Replug(i);
      }
    }
  }
}

World& TheWorld() {
  static World world;
  return world;
}

}  // namespace Sim
