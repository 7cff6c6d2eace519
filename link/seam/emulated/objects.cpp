#include "link/seam/emulated/objects.h"

#include <algorithm>
#include <map>
#include <new>
#include <utility>

namespace Emulated {

namespace {

// Plain statics: every operation runs while the module is loaded.
std::map<uintptr_t, Object> objects;
std::vector<Outstanding> transfers;
// Few are ever live at once: the link frees each block within the call.
std::vector<void*> blocks;

uintptr_t Id(HANDLE handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

}  // namespace

Remembered remembered[kRemembered];

HANDLE AddObject(Object&& object) {
  // Never reused, so a handle used after its release is recognised.
  static uintptr_t next = 0x1000;
  Object* slot = nullptr;
  try {
    // Made empty first, so that a failure leaves the caller's object whole.
    slot = &objects.try_emplace(next, object.kind).first->second;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  *slot = std::move(object);
  const auto handle = reinterpret_cast<HANDLE>(next);
  next += 4;
  if (Hook* h = TheHook()) {
    const OpenInterface* opened =
        slot->kind == Kind::WinUsb ? slot->fileInterface : slot->opened.get();
    h->Made(handle, slot->kind, opened, slot->file);
  }
  return handle;
}

Object* FindAnyObject(HANDLE handle) {
  const uintptr_t id = Id(handle);
  Remembered& slot = SlotOf(handle);
  if (slot.id == id && slot.object != nullptr) {
    return slot.object;
  }
  auto it = objects.find(id);
  if (it == objects.end()) {
    return nullptr;
  }
  slot.id = id;
  slot.object = &it->second;
  return slot.object;
}

void RemoveObject(HANDLE handle) {
  Remembered& slot = SlotOf(handle);
  if (slot.id == Id(handle)) {
    slot = Remembered{};
  }
  if (objects.erase(Id(handle)) != 0) {
    if (Hook* h = TheHook()) {
      h->Released(handle);
    }
  }
}

void DetachInterfaces(HANDLE file) {
  for (auto& entry : objects) {
    if (entry.second.kind == Kind::WinUsb && entry.second.file == file) {
      entry.second.fileInterface = nullptr;
    }
  }
}

bool NoteOutstanding(Outstanding&& transfer) {
  try {
    transfers.push_back(std::move(transfer));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void DropOutstanding(const OVERLAPPED* record) {
  std::vector<Outstanding>& all = transfers;
  all.erase(std::remove_if(all.begin(), all.end(),
                           [record](const Outstanding& t) { return t.record == record; }),
            all.end());
}

const Outstanding* FindOutstanding(const OVERLAPPED* record) {
  for (const Outstanding& t : transfers) {
    if (t.record == record) {
      return &t;
    }
  }
  return nullptr;
}

bool OutstandingOnPipe(HANDLE file, UCHAR pipe) {
  for (const Outstanding& t : transfers) {
    if (t.file == file && t.pipe == pipe) {
      return true;
    }
  }
  return false;
}

std::vector<OVERLAPPED*> OutstandingOn(HANDLE file, const OVERLAPPED* record) {
  std::vector<OVERLAPPED*> out;
  for (const Outstanding& t : transfers) {
    if (t.file == file && (record == nullptr || t.record == record)) {
      out.push_back(t.record);
    }
  }
  return out;
}

size_t CountOutstanding(HANDLE fileOrEvent) {
  size_t n = 0;
  for (const Outstanding& t : transfers) {
    n += t.file == fileOrEvent || t.event == fileOrEvent ? 1 : 0;
  }
  return n;
}

bool NoteBlock(void* block) {
  try {
    blocks.push_back(block);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool DropBlock(void* block) {
  const auto it = std::find(blocks.begin(), blocks.end(), block);
  if (it == blocks.end()) {
    return false;
  }
  *it = blocks.back();
  blocks.pop_back();
  return true;
}

void TransferEnded(OVERLAPPED* record, DWORD status, uint32_t bytes) {
  auto it = std::find_if(transfers.begin(), transfers.end(),
                         [record](const Outstanding& t) { return t.record == record; });
  if (it == transfers.end()) {
    return;  // forgotten with a reset world: the record may be gone too
  }
  Outstanding* transfer = &*it;
  record->Internal = status;
  record->InternalHigh = transfer->read ? EndRead(*transfer, status, bytes) : bytes;
  if (Object* event = FindObject(transfer->event, Kind::Event)) {
    event->signalled = true;
  }
  DropOutstanding(record);
}

bool Signalled(HANDLE event) {
  const Object* object = FindObject(event, Kind::Event);
  return object != nullptr && object->signalled;
}

size_t KeptBytes() {
  size_t n = 0;
  for (const auto& entry : objects) {
    for (const Kept& k : entry.second.kept) {
      n += k.Size();
    }
  }
  return n;
}

void Forget() {
  for (Remembered& slot : remembered) {
    slot = Remembered{};
  }
  objects.clear();
  transfers.clear();
  blocks.clear();
}

bool Trace::Faulted(bool setLastError) {
  DWORD error = 0;
  if (!hook_->Fault(call, error)) {
    return false;
  }
  if (setLastError) {
    Fail(error);
  } else {
    call.ok = false;
  }
  return true;
}

BOOL Trace::Fail(DWORD error) {
  call.ok = false;
  call.error = error;
  SetLastError(error);
  return FALSE;
}

void Trace::Misuse(const char* what) {
  if (hook_ != nullptr) {
    hook_->Misuse(what);
  }
}

}  // namespace Emulated
