// SQLite allocates and frees many small blocks for every statement it
// prepares and runs (Debian's library is built without its lookaside
// allocator), and the program prepares one statement per imported line. Small
// blocks therefore come from free lists per size class, carved from slabs that
// are kept for the life of the thread; larger ones (pages of the cache) come
// from malloc. Every block carries an 8-byte header: its size class, or its
// size with the top bit set for a malloc'ed one.
//
// The lists belong to the thread that frees a block, so no lock is needed
// whichever thread SQLite runs on; a block freed on another thread than the
// one that allocated it simply joins that thread's list.
//
// Why not one of the allocators Debian 12 ships (measured through the same
// SQLITE_CONFIG_MALLOC hook; bench/README.md has the table): mimalloc runs as
// few instructions as these pools but keeps 8.8 MiB more at rest with 100,000
// entries and 74 MiB more with 1,000,000, because the memory of the freed read
// cache is not reused for the grid's rows; jemalloc costs 3 to 4 % more
// instructions and 3.5 / 15 MiB more; the C library's allocator alone costs
// 13 % more instructions. The pools cost neither.
#include "platform/db/SQLiteMemory.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kStep = 16;           // size classes every 16 bytes
constexpr std::size_t kLargestSmall = 512;  // larger blocks come from malloc
constexpr std::size_t kClasses = kLargestSmall / kStep;
constexpr std::size_t kHeader = 8;  // keeps blocks 8-byte aligned
constexpr std::size_t kSlabBytes = 64 * 1024;
constexpr std::uint64_t kLargeFlag = std::uint64_t{1} << 63;

struct FreeBlock {
  FreeBlock* next;
};

struct Pools {
  FreeBlock* heads[kClasses + 1];
  char* slab;
  std::size_t slabLeft;
};

thread_local Pools pools{};

std::uint64_t& HeaderOf(void* block) {
  return *reinterpret_cast<std::uint64_t*>(static_cast<char*>(block) - kHeader);
}

std::size_t ClassOf(std::size_t size) {
  return (size + kStep - 1) / kStep;
}

void* Allocate(int requested) {
  const std::size_t size = requested > 0 ? static_cast<std::size_t>(requested) : 1;
  if (size > kLargestSmall) {
    const std::size_t rounded = (size + 7) / 8 * 8;
    char* raw = static_cast<char*>(std::malloc(rounded + kHeader));
    if (!raw) return nullptr;
    *reinterpret_cast<std::uint64_t*>(raw) = rounded | kLargeFlag;
    return raw + kHeader;
  }
  Pools& p = pools;
  const std::size_t c = ClassOf(size);
  if (FreeBlock* block = p.heads[c]) {
    p.heads[c] = block->next;
    return block;
  }
  const std::size_t blockBytes = kHeader + c * kStep;
  if (p.slabLeft < blockBytes) {
    // The rest of the old slab stays unused; its blocks in use are unaffected.
    char* slab = static_cast<char*>(std::malloc(kSlabBytes));
    if (!slab) return nullptr;
    p.slab = slab;
    p.slabLeft = kSlabBytes;
  }
  char* raw = p.slab;
  p.slab += blockBytes;
  p.slabLeft -= blockBytes;
  *reinterpret_cast<std::uint64_t*>(raw) = c;
  return raw + kHeader;
}

void Release(void* block) {
  if (!block) return;
  const std::uint64_t header = HeaderOf(block);
  if (header & kLargeFlag) {
    std::free(static_cast<char*>(block) - kHeader);
    return;
  }
  Pools& p = pools;
  auto* freed = static_cast<FreeBlock*>(block);
  freed->next = p.heads[header];
  p.heads[header] = freed;
}

int SizeOf(void* block) {
  if (!block) return 0;
  const std::uint64_t header = HeaderOf(block);
  return static_cast<int>(header & kLargeFlag ? header & ~kLargeFlag : header * kStep);
}

void* Reallocate(void* block, int requested) {
  const std::size_t size = requested > 0 ? static_cast<std::size_t>(requested) : 1;
  const std::uint64_t header = HeaderOf(block);
  if (header & kLargeFlag && size > kLargestSmall) {
    const std::size_t rounded = (size + 7) / 8 * 8;
    char* raw =
        static_cast<char*>(std::realloc(static_cast<char*>(block) - kHeader, rounded + kHeader));
    if (!raw) return nullptr;
    *reinterpret_cast<std::uint64_t*>(raw) = rounded | kLargeFlag;
    return raw + kHeader;
  }
  if (!(header & kLargeFlag) && size <= kLargestSmall && ClassOf(size) == header) return block;
  void* moved = Allocate(requested);
  if (!moved) return nullptr;
  const auto old = static_cast<std::size_t>(SizeOf(block));
  std::memcpy(moved, block, old < size ? old : size);
  Release(block);
  return moved;
}

int Roundup(int requested) {
  if (requested <= 0) return static_cast<int>(kStep);
  const auto size = static_cast<std::size_t>(requested);
  return static_cast<int>(size > kLargestSmall ? (size + 7) / 8 * 8 : ClassOf(size) * kStep);
}

int Init(void*) {
  return SQLITE_OK;
}

void Shutdown(void*) {}

}  // namespace

bool UsePooledSQLiteMemory() {
  static const sqlite3_mem_methods methods = {Allocate, Release, Reallocate, SizeOf,
                                              Roundup,  Init,    Shutdown,   nullptr};
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
}
