/*
 * Injects one transient fault into a chosen counted event and can divert standard output, all
 * through the single shared State. Events arrive through a counting layer over SQLite's allocator,
 * a wrapping VFS for database files, the replaced global operator new, and a replaced write().
 * Each of them asks Hit, which counts only events that pass its filters and fails exactly the Nth.
 * Install runs once, from a test environment registered at load time, before any test. Arm and
 * Disarm bracket each attempt, and StartCapture and StopCapture bracket the output to keep.
 */
#include "gui/FaultInjection.h"

#include <execinfo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/db/SQLite3.h"

namespace fault {
namespace {

// One instance shared by every hook. Only armed is atomic, and Arm writes the other fields before
// storing it.
struct State {
  std::atomic<bool> armed{false};
  Kind kind = Kind::Allocation;
  long target = 0;
  long counted = 0;
  // Stays true until the next Arm, so an Arm makes at most one event fail.
  bool fired = false;
  // Set by Arm and also by StartCapture, so the later of the two decides which thread counts.
  pthread_t thread{};
  int depth = 0;
  // Nesting count of live Pause scopes, also raised while Captured appends.
  int paused = 0;
  // A fixed buffer lets WriteFails compare paths without allocating; a zero first byte means no
  // watched file.
  char watched[4096] = {};
  bool capturing = false;
  std::string captured;
} state;

// True when this event is the one that fails. Reads nothing that allocates.
bool Hit(Kind kind) {
  // Once fired, every later event returns here without counting, so Counted() stays at N.
  if (!state.armed.load(std::memory_order_relaxed) || state.kind != kind || state.fired)
    return false;
  if (!pthread_equal(pthread_self(), state.thread) || state.paused > 0) return false;
  if (g_main_depth() != state.depth) return false;
  // With Arm(kind, 3), the first two qualifying events raise counted to 1 and 2 and pass; the
  // third reaches 3 and fails. A target of 1 or less fails the first one.
  if (++state.counted < state.target) return false;
  // Set before the backtrace, so the backtrace's own writes and allocations are neither counted
  // nor failed.
  state.fired = true;
  // For a closer look at one failing N: where the fault struck.
  if (std::getenv("FAULT_INJECTION_BACKTRACE")) {
    void* frames[48];
    backtrace_symbols_fd(frames, backtrace(frames, 48), STDERR_FILENO);
  }
  return true;
}

// ---- SQLite's allocator -----------------------------------------------------

sqlite3_mem_methods realMemory;

void* CountedMalloc(int size) {
  // Returning nullptr is how SQLite sees out of memory; otherwise the call goes to the allocator
  // that was active before Install.
  if (Hit(Kind::Allocation)) return nullptr;
  return realMemory.xMalloc(size);
}

void* CountedRealloc(void* block, int size) {
  // On failure the real realloc is never called, so the original block stays valid for SQLite.
  if (Hit(Kind::Allocation)) return nullptr;
  return realMemory.xRealloc(block, size);
}

// ---- the test VFS -----------------------------------------------------------

sqlite3_vfs* realVfs = nullptr;
sqlite3_vfs faultVfs;
sqlite3_io_methods faultMethods;

// Our file, with the real VFS's file right behind it.
struct FaultFile {
  sqlite3_file base;
  bool counted;  // the main database or its rollback journal
  // The real VFS's file lives in the bytes right after this struct, inside the szOsFile space that
  // InstallVfs enlarges.
  sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

FaultFile* AsFault(sqlite3_file* file) {
  return reinterpret_cast<FaultFile*>(file);
}

sqlite3_file* Real(sqlite3_file* file) {
  return AsFault(file)->Real();
}

// DatabaseIo is tried first. For a write armed with DatabaseFull, that Hit returns false on the
// kind check, and the second Hit counts it. Reads, syncs and truncates never count toward
// DatabaseFull.
bool IoFails(sqlite3_file* file, bool isWrite) {
  if (!AsFault(file)->counted) return false;
  if (Hit(Kind::DatabaseIo)) return true;
  return isWrite && Hit(Kind::DatabaseFull);
}

int FaultClose(sqlite3_file* file) {
  return Real(file)->pMethods->xClose(Real(file));
}
int FaultRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  if (IoFails(file, false)) return SQLITE_IOERR_READ;
  return Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
}
int FaultWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  if (IoFails(file, true))
    return state.kind == Kind::DatabaseFull ? SQLITE_FULL : SQLITE_IOERR_WRITE;
  return Real(file)->pMethods->xWrite(Real(file), buffer, amount, offset);
}
int FaultTruncate(sqlite3_file* file, sqlite3_int64 size) {
  if (IoFails(file, false)) return SQLITE_IOERR_TRUNCATE;
  return Real(file)->pMethods->xTruncate(Real(file), size);
}
int FaultSync(sqlite3_file* file, int flags) {
  if (IoFails(file, false)) return SQLITE_IOERR_FSYNC;
  return Real(file)->pMethods->xSync(Real(file), flags);
}
// From here on, the calls are passed through uncounted.
int FaultFileSize(sqlite3_file* file, sqlite3_int64* size) {
  return Real(file)->pMethods->xFileSize(Real(file), size);
}
int FaultLock(sqlite3_file* file, int level) {
  return Real(file)->pMethods->xLock(Real(file), level);
}
int FaultUnlock(sqlite3_file* file, int level) {
  return Real(file)->pMethods->xUnlock(Real(file), level);
}
int FaultCheckReservedLock(sqlite3_file* file, int* out) {
  return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}
int FaultFileControl(sqlite3_file* file, int op, void* arg) {
  return Real(file)->pMethods->xFileControl(Real(file), op, arg);
}
int FaultSectorSize(sqlite3_file* file) {
  return Real(file)->pMethods->xSectorSize(Real(file));
}
int FaultDeviceCharacteristics(sqlite3_file* file) {
  return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}
int FaultShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return Real(file)->pMethods->xShmMap(Real(file), page, size, extend, out);
}
int FaultShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return Real(file)->pMethods->xShmLock(Real(file), offset, n, flags);
}
void FaultShmBarrier(sqlite3_file* file) {
  Real(file)->pMethods->xShmBarrier(Real(file));
}
int FaultShmUnmap(sqlite3_file* file, int deleteFlag) {
  return Real(file)->pMethods->xShmUnmap(Real(file), deleteFlag);
}
int FaultFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return Real(file)->pMethods->xFetch(Real(file), offset, amount, out);
}
int FaultUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return Real(file)->pMethods->xUnfetch(Real(file), offset, page);
}

int FaultOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  FaultFile* f = AsFault(file);
  // Cleared first so that, if the real open leaves its methods unset, SQLite has no close to call
  // on this file.
  f->base.pMethods = nullptr;
  // Temporary files, WAL files and other kinds open through the wrapper but are never counted.
  f->counted = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL)) != 0;
  const int rc = realVfs->xOpen(realVfs, name, f->Real(), flags, outFlags);
  // SQLite closes a file whose methods are set, even after a failed open.
  if (f->Real()->pMethods) f->base.pMethods = &faultMethods;
  return rc;
}

void InstallVfs() {
  realVfs = sqlite3_vfs_find(nullptr);
  faultVfs = *realVfs;
  faultVfs.pNext = nullptr;
  faultVfs.zName = "fault-injection";
  // The wrapper's bytes plus the real file's, so for example a real size of 100 becomes
  // sizeof(FaultFile) + 100.
  faultVfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + realVfs->szOsFile;
  faultVfs.xOpen = FaultOpen;
  // Version 3 methods: the real ones of the unix VFS are too; the shared
  // memory and memory-mapped calls are only passed on.
  faultMethods = {3,
                  FaultClose,
                  FaultRead,
                  FaultWrite,
                  FaultTruncate,
                  FaultSync,
                  FaultFileSize,
                  FaultLock,
                  FaultUnlock,
                  FaultCheckReservedLock,
                  FaultFileControl,
                  FaultSectorSize,
                  FaultDeviceCharacteristics,
                  FaultShmMap,
                  FaultShmLock,
                  FaultShmBarrier,
                  FaultShmUnmap,
                  FaultFetch,
                  FaultUnfetch};
  // Registered as default, so every connection opened afterward without naming a VFS uses it.
  sqlite3_vfs_register(&faultVfs, 1);
}

// Standard output always qualifies; any other descriptor qualifies only when its /proc link
// resolves exactly to the watched path.
bool WriteFails(int fd) {
  if (!state.armed.load(std::memory_order_relaxed)) return false;
  if (state.kind != Kind::WriteError && state.kind != Kind::WriteDiskFull) return false;
  if (fd != STDOUT_FILENO) {
    if (!state.watched[0]) return false;
    char link[64];
    char target[sizeof state.watched];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink does not terminate the string, hence the reserved byte and the explicit terminator.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    if (std::strcmp(target, state.watched) != 0) return false;
  }
  // Hit still applies the thread, depth and pause filters.
  return Hit(state.kind);
}

// Sets the layers up at the start of the run, before any test opens a
// connection of its own.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override { Install(); }
};

// Runs during static initialization, so the environment exists before the test framework starts.
const bool registered = [] {
  ::testing::AddGlobalTestEnvironment(new Environment);
  return true;
}();

}  // namespace

// Readable labels for messages; "?" is reached only by a value outside the enum.
const char* Name(Kind kind) {
  switch (kind) {
    case Kind::Allocation:
      return "allocation failure";
    case Kind::DatabaseIo:
      return "database I/O error";
    case Kind::DatabaseFull:
      return "database disk full";
    case Kind::WriteError:
      return "write error (EIO)";
    case Kind::WriteDiskFull:
      return "write error (ENOSPC)";
  }
  return "?";
}

void Install() {
  // Later calls do nothing; the flag is a plain static.
  static bool installed = false;
  if (installed) return;
  installed = true;
  (void)registered;
  {
    // The program configures SQLite on its first connection: let it, then
    // put the counting layer over the allocator it chose.
    TSQLite3Connection connection("fault");
    connection.DatabaseName = ":memory:";
    connection.Open();
    connection.Close();
  }
  // sqlite3_config is accepted only while SQLite is shut down, hence the shutdown here and the
  // re-initialize after it.
  sqlite3_shutdown();
  sqlite3_config(SQLITE_CONFIG_GETMALLOC, &realMemory);
  // Only malloc and realloc are wrapped; free, size and the rest stay the real ones.
  sqlite3_mem_methods counted = realMemory;
  counted.xMalloc = CountedMalloc;
  counted.xRealloc = CountedRealloc;
  if (sqlite3_config(SQLITE_CONFIG_MALLOC, &counted) != SQLITE_OK)
    ADD_FAILURE() << "SQLite refused the counting allocator";
  sqlite3_initialize();
  InstallVfs();
}

void Arm(Kind kind, long n) {
  state.kind = kind;
  state.target = n;
  state.counted = 0;
  state.fired = false;
  state.thread = pthread_self();
  // The depth is taken here, so Arm must be called at the depth where the command's own code runs.
  state.depth = g_main_depth();
  state.paused = 0;
  state.armed.store(true);
}

// counted is left as it is. A false result with Counted() below n means the command ended before
// event n.
bool Disarm() {
  state.armed.store(false);
  return state.fired;
}

long Counted() {
  return state.counted;
}

void SetWatchedFile(const std::string& path) {
  // The size check leaves room for the terminator; an empty path copies just the zero byte and
  // clears the watch.
  if (path.size() >= sizeof state.watched) {
    ADD_FAILURE() << "path too long: " << path;
    return;
  }
  std::memcpy(state.watched, path.c_str(), path.size() + 1);
}

void StartCapture() {
  state.thread = pthread_self();
  state.captured.clear();
  state.capturing = true;
}

std::string StopCapture() {
  state.capturing = false;
  // After the move the string is emptied again by the next StartCapture.
  return std::move(state.captured);
}

// Keeps a write to standard output while capturing; true when kept.
bool Captured(int fd, const void* buffer, size_t size) {
  if (fd != STDOUT_FILENO || !state.capturing || !pthread_equal(pthread_self(), state.thread))
    return false;
  // Raised so that the string's growth, which goes through operator new, is neither counted nor
  // failed.
  ++state.paused;
  state.captured.append(static_cast<const char*>(buffer), size);
  --state.paused;
  return true;
}

// Nests: events stay uncounted until every Pause has ended.
Pause::Pause() {
  ++state.paused;
}
Pause::~Pause() {
  --state.paused;
}

// Gives the global operators, outside this namespace, access to Hit.
bool AllocationFails() {
  return Hit(Kind::Allocation);
}

}  // namespace fault

// ---- the replaced allocation and write functions ------------------------------

namespace {

void* Allocate(std::size_t size) {
  if (fault::AllocationFails()) throw std::bad_alloc();
  // A zero size becomes 1 so each call still returns a distinct non-null block.
  void* p = std::malloc(size ? size : 1);
  // A real out-of-memory still throws as the standard requires.
  if (!p) throw std::bad_alloc();
  return p;
}

void* AllocateNoThrow(std::size_t size) noexcept {
  if (fault::AllocationFails()) return nullptr;
  return std::malloc(size ? size : 1);
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
  if (fault::AllocationFails()) throw std::bad_alloc();
  void* p = nullptr;
  // posix_memalign needs at least pointer alignment, so on a 64-bit build a request for 4 becomes
  // 8.
  const std::size_t a = std::max(static_cast<std::size_t>(align), sizeof(void*));
  if (posix_memalign(&p, a, size ? size : 1) != 0) throw std::bad_alloc();
  return p;
}

void* AllocateAlignedNoThrow(std::size_t size, std::align_val_t align) noexcept {
  try {
    // Reuses the throwing path and turns its exception into nullptr.
    return AllocateAligned(size, align);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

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
void* operator new(std::size_t size, std::align_val_t align) {
  return AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return AllocateAligned(size, align);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return AllocateAlignedNoThrow(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return AllocateAlignedNoThrow(size, align);
}

// Every new form gets its memory from malloc or posix_memalign, so each delete form just calls
// free.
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
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}

// Every write(2) of the process comes here (the C library's own stdio does
// not: it calls the system directly). It goes to the system unless it is the
// armed write fault's turn.
extern "C" ssize_t write(int fd, const void* buffer, size_t size) {
  // The fault check comes first, so a failed write is not captured.
  if (fault::WriteFails(fd)) {
    errno = fault::state.kind == fault::Kind::WriteDiskFull ? ENOSPC : EIO;
    return -1;
  }
  // A captured write reports every byte written without reaching the descriptor.
  if (fault::Captured(fd, buffer, size)) return static_cast<ssize_t>(size);
  // Calls the system directly, because calling write here would re-enter this function.
  return syscall(SYS_write, fd, buffer, size);
}
