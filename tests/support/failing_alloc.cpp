#include "tests/support/failing_alloc.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// The test programs are single-threaded: plain counters suffice.
struct State {
  bool armed = false;
  uint64_t failAt = 0;
  uint64_t counted = 0;
  bool failed = false;
  int scopes = 0;
  uint64_t live = 0;
};

State& S() {
  static State state;
  return state;
}

// True when this allocation is the one chosen to fail.
bool Fails(bool nothrow) {
  State& s = S();
  if (!s.armed || (!nothrow && s.scopes == 0)) {
    return false;
  }
  ++s.counted;
  if (s.counted == s.failAt) {
    s.failed = true;
    return true;
  }
  return false;
}

void* Allocate(std::size_t bytes) {
  void* block = std::malloc(bytes > 0 ? bytes : 1);
  if (block != nullptr) {
    ++S().live;
  }
  return block;
}

void Release(void* block) {
  if (block != nullptr) {
    --S().live;
    std::free(block);
  }
}

void* Throwing(std::size_t bytes) {
  void* block = Fails(false) ? nullptr : Allocate(bytes);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

void* Nothrow(std::size_t bytes) noexcept {
  return Fails(true) ? nullptr : Allocate(bytes);
}

}  // namespace

void* operator new(std::size_t bytes) {
  return Throwing(bytes);
}
void* operator new[](std::size_t bytes) {
  return Throwing(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return Nothrow(bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return Nothrow(bytes);
}
void operator delete(void* block) noexcept {
  Release(block);
}
void operator delete[](void* block) noexcept {
  Release(block);
}
void operator delete(void* block, std::size_t) noexcept {
  Release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  Release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  Release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  Release(block);
}

namespace FailingAlloc {

void Arm(uint64_t n) {
  State& s = S();
  s.armed = true;
  s.failAt = n;
  s.counted = 0;
  s.failed = false;
}

void Disarm() {
  S().armed = false;
}

uint64_t Counted() {
  return S().counted;
}

bool Failed() {
  return S().failed;
}

uint64_t Live() {
  return S().live;
}

CountedScope::CountedScope() {
  ++S().scopes;
}

CountedScope::~CountedScope() {
  --S().scopes;
}

}  // namespace FailingAlloc
