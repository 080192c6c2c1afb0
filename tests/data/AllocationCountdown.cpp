/*
 * Replaces every global operator new and delete form of this test binary with malloc and free.
 * Each new form counts down one shared counter, which FailAllocationAfter arms and
 * StopAllocationCountdown disarms and reads. The deletes must call free because every new here
 * returns memory from malloc.
 */
#include "AllocationCountdown.h"

#include <cstdlib>
#include <new>

namespace {

long remaining = 0;  // 0: disarmed
bool reached = false;

// False when this allocation is the one to fail.
bool CountAllocation() {
  if (remaining == 0) return true;
  // With FailAllocationAfter(3) the first two calls leave 2 and then 1. The third reaches 0, fails
  // and leaves the counter disarmed, so every later allocation succeeds.
  if (--remaining > 0) return true;
  reached = true;
  return false;
}

void* Allocate(std::size_t size) {
  if (!CountAllocation()) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void* AllocateNoThrow(std::size_t size) noexcept {
  return CountAllocation() ? std::malloc(size ? size : 1) : nullptr;
}

}  // namespace

void FailAllocationAfter(long n) {
  reached = false;
  remaining = n;
}

bool StopAllocationCountdown() {
  remaining = 0;
  return reached;
}

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
