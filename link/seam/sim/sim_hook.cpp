// What the simulated platform adds around the emulated operations: every
// call recorded in the world, faults armed with World::FailNext injected at
// each operation's fault point, misuse kept as violations, and the world's
// view of the live handles and heap blocks that tests count.
#include <cstring>
#include <string>

#include "link/seam/emulated/hook.h"
#include "link/seam/sim/sim_port.h"

namespace simseam {

namespace {

using emulated::Op;

static_assert(static_cast<size_t>(Op::kCount) == static_cast<size_t>(sim::Op::kCount) &&
                  static_cast<size_t>(Op::Wait) == static_cast<size_t>(sim::Op::Wait) &&
                  static_cast<size_t>(Op::CancelIo) == static_cast<size_t>(sim::Op::CancelIo),
              "the world names the operations in the same order");

sim::Op SimOp(Op op) {
  return static_cast<sim::Op>(op);
}

// The code an injected fault fails with when none was chosen: what the
// operation reports when the system itself fails.
DWORD UsualError(Op op) {
  switch (op) {
    case Op::GetClassDevs:
    case Op::HeapAlloc:
    case Op::CreateEvent:
      return ERROR_NOT_ENOUGH_MEMORY;
    case Op::CreateFile:
      return ERROR_ACCESS_DENIED;
    case Op::CancelIo:
    case Op::Wait:
      return ERROR_INVALID_HANDLE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

sim::HandleKind SimKind(emulated::Kind kind) {
  switch (kind) {
    case emulated::Kind::InfoSet:
      return sim::HandleKind::InfoSet;
    case emulated::Kind::File:
      return sim::HandleKind::File;
    case emulated::Kind::WinUsb:
      return sim::HandleKind::WinUsb;
    case emulated::Kind::Event:
      break;
  }
  return sim::HandleKind::Event;
}

// Marks the transfers a faulted cancellation (of one record, or of every
// transfer on the handle's device) or abort (of one pipe) was aimed at.
void MarkCancelFailed(const sim::Handle* h, const OVERLAPPED* record, const UCHAR* pipe) {
  if (h == nullptr) {
    return;
  }
  for (sim::Transfer& t : W().transfers) {
    if (t.device == h->device && (record == nullptr || t.overlapped == record) &&
        (pipe == nullptr || t.pipe == *pipe)) {
      t.cancelFailed = true;
    }
  }
}

// What the system says of a transfer that has ended: it ended just before
// the cancellation came.
void EndBeforeCancel(const sim::Handle* file, const OVERLAPPED* record) {
  if (file == nullptr) {
    return;
  }
  for (sim::Transfer& t : W().transfers) {
    if (t.device == file->device && (record == nullptr || t.overlapped == record)) {
      RequestCancel(t);
    }
  }
  RunUntil(W().nowMs);
}

sim::Call Recorded(const emulated::Call& call) {
  sim::Call out;
  out.op = SimOp(call.op);
  if (call.guid != nullptr) {
    std::memcpy(out.guid.data(), call.guid, out.guid.size());
  }
  out.flags = call.flags;
  out.index = call.index;
  out.size = call.size;
  out.length = call.length;
  out.access = call.access;
  out.share = call.share;
  out.creation = call.creation;
  out.pipe = call.pipe;
  out.policy = call.policy;
  out.value = call.value;
  if (call.path != nullptr) {
    out.path = call.path;
  }
  out.ok = call.ok;
  out.error = call.error;
  return out;
}

class SimHook : public emulated::Hook {
 public:
  // A reset world is a restarted system: nothing made before is live.
  SimHook() {
    W().onReset = [] { emulated::Forget(); };
  }

  bool Fault(const emulated::Call& call, DWORD& error) override {
    uint32_t chosen = 0;
    if (!W().TakeFault(SimOp(call.op), chosen)) {
      return false;
    }
    error = chosen != 0 ? chosen : UsualError(call.op);
    if (call.op == Op::CancelIo) {
      const sim::Handle* file = W().Find(Id(call.handle), sim::HandleKind::File);
      if (error == ERROR_NOT_FOUND) {
        EndBeforeCancel(file, call.record);
      } else {
        MarkCancelFailed(file, call.record, nullptr);
      }
    } else if (call.op == Op::AbortPipe) {
      MarkCancelFailed(W().Find(Id(call.handle), sim::HandleKind::WinUsb), nullptr, &call.pipe);
    }
    return true;
  }

  void End(const emulated::Call& call) override {
    if (W().recordCalls) {
      W().calls.push_back(Recorded(call));
    }
  }

  void Misuse(const char* what) override { W().violations.emplace_back(what); }

  void Made(HANDLE handle, emulated::Kind kind, const emulated::OpenInterface* opened,
            HANDLE file) override {
    sim::Handle seen;
    seen.kind = SimKind(kind);
    if (opened != nullptr) {
      seen.device = static_cast<const SimFile*>(opened)->device;
    }
    seen.file = Id(file);
    W().handles[Id(handle)] = seen;
  }

  void Released(HANDLE handle) override { W().handles.erase(Id(handle)); }

  void Allocated(void* block, size_t bytes) override { W().heapBlocks[block] = bytes; }

  void Freed(void* block) override { W().heapBlocks.erase(block); }
};

}  // namespace

}  // namespace simseam

emulated::Hook* emulated::TheHook() {
  static simseam::SimHook hook;
  return &hook;
}
