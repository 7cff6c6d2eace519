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

void World::Advance(uint64_t ms) {
  nowMs += ms;
  if (realTime && ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

void World::Unplug(size_t i) {
  if (i >= devices.size()) {
    return;
  }
  devices[i].present = false;
  devices[i].unplugged = true;
  for (Transfer& t : transfers) {
    if (t.device == i) {
      t.endError = 22;  // ERROR_BAD_COMMAND, as WinUSB reports a removed device
      t.completeAt = nowMs;
      t.afterWait = false;
    }
  }
}

World& TheWorld() {
  static World world;
  return world;
}

}  // namespace Sim
