// What the simulated platform adds around the emulated operations: every
// call recorded in the world, faults armed with World::FailNext injected at
// each operation's fault point, misuse kept as violations, and the world's
// view of the live handles and heap blocks that tests count.
#include <cstring>
#include <string>

#include "link/seam/emulated/hook.h"
#include "link/seam/sim/sim_port.h"

namespace SimSeam {

namespace {

using Emulated::Op;

static_assert(static_cast<size_t>(Op::kCount) == static_cast<size_t>(Sim::Op::kCount) &&
                  static_cast<size_t>(Op::Wait) == static_cast<size_t>(Sim::Op::Wait) &&
                  static_cast<size_t>(Op::CancelIo) == static_cast<size_t>(Sim::Op::CancelIo),
              "the world names the operations in the same order");

Sim::Op SimOp(Op op) {
  return static_cast<Sim::Op>(op);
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

Sim::HandleKind SimKind(Emulated::Kind kind) {
  switch (kind) {
    case Emulated::Kind::InfoSet:
      return Sim::HandleKind::InfoSet;
    case Emulated::Kind::File:
      return Sim::HandleKind::File;
    case Emulated::Kind::WinUsb:
      return Sim::HandleKind::WinUsb;
    case Emulated::Kind::Event:
      break;
  }
  return Sim::HandleKind::Event;
}

// Marks the transfers a faulted cancellation (of one record, or of every
// transfer on the handle's device) or abort (of one pipe) was aimed at.
void MarkCancelFailed(const Sim::Handle* h, const OVERLAPPED* record, const UCHAR* pipe) {
  if (h == nullptr) {
    return;
  }
  for (Sim::Transfer& t : W().transfers) {
    if (t.device == h->device && (record == nullptr || t.overlapped == record) &&
        (pipe == nullptr || t.pipe == *pipe)) {
      t.cancelFailed = true;
    }
  }
}

// What the system says of a transfer that has ended: it ended just before
// the cancellation came.
void EndBeforeCancel(const Sim::Handle* file, const OVERLAPPED* record) {
  if (file == nullptr) {
    return;
  }
  for (Sim::Transfer& t : W().transfers) {
    if (t.device == file->device && (record == nullptr || t.overlapped == record)) {
      RequestCancel(t);
    }
  }
  RunUntil(W().nowMs);
}

Sim::Call Recorded(const Emulated::Call& call) {
  Sim::Call out;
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

class SimHook : public Emulated::Hook {
 public:
  // A reset world is a restarted system: nothing made before is live.
  SimHook() {
    W().onReset = [] { Emulated::Forget(); };
  }

  bool Fault(const Emulated::Call& call, DWORD& error) override {
    uint32_t chosen = 0;
    if (!W().TakeFault(SimOp(call.op), chosen)) {
      return false;
    }
    error = chosen != 0 ? chosen : UsualError(call.op);
    if (call.op == Op::CancelIo) {
      const Sim::Handle* file = W().Find(Id(call.handle), Sim::HandleKind::File);
      if (error == ERROR_NOT_FOUND) {
        EndBeforeCancel(file, call.record);
      } else {
        MarkCancelFailed(file, call.record, nullptr);
      }
    } else if (call.op == Op::AbortPipe) {
      MarkCancelFailed(W().Find(Id(call.handle), Sim::HandleKind::WinUsb), nullptr, &call.pipe);
    }
    return true;
  }

  void End(const Emulated::Call& call) override {
    if (W().recordCalls) {
      W().calls.push_back(Recorded(call));
    }
  }

  void Misuse(const char* what) override { W().violations.emplace_back(what); }

  void Made(HANDLE handle, Emulated::Kind kind, const Emulated::OpenInterface* opened,
            HANDLE file) override {
    Sim::Handle seen;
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

}  // namespace SimSeam

Emulated::Hook* Emulated::TheHook() {
  static SimSeam::SimHook hook;
  return &hook;
}
