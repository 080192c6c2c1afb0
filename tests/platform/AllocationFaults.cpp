/*
 * Makes one chosen allocation fail, either in the replaced global operator new or in a wrapper
 * around SQLite's allocator. Each side keeps a countdown and a fired flag at file level, and Fails
 * spends the countdown one allocation at a time. The wrapper copies the allocator SQLite had,
 * installs itself between a shutdown and a fresh initialise, and puts the copy back when
 * destroyed.
 */
#include "AllocationFaults.h"

#include <cstdlib>
#include <new>

namespace {

long newCountdown = 0;
bool newFired = false;

// True when this allocation is the one that fails.
bool Fails(long& countdown, bool& fired) {
  // A countdown of 0 means disarmed. Armed with 3, calls one and two leave 2 and 1; call three
  // reaches 0 and fails. Later calls see 0 and pass, so it fails once.
  if (countdown <= 0 || --countdown > 0) return false;
  fired = true;
  return true;
}

sqlite3_mem_methods realMethods{};
long sqliteCountdown = 0;
bool sqliteFired = false;

void* FaultyMalloc(int size) {
  return Fails(sqliteCountdown, sqliteFired) ? nullptr : realMethods.xMalloc(size);
}
void* FaultyRealloc(void* p, int size) {
  return Fails(sqliteCountdown, sqliteFired) ? nullptr : realMethods.xRealloc(p, size);
}
void RealFree(void* p) {
  realMethods.xFree(p);
}
int RealSize(void* p) {
  return realMethods.xSize(p);
}
int RealRoundup(int size) {
  return realMethods.xRoundup(size);
}
int RealInit(void*) {
  return realMethods.xInit(realMethods.pAppData);
}
void RealShutdown(void*) {
  realMethods.xShutdown(realMethods.pAppData);
}

}  // namespace

void* operator new(std::size_t size) {
  if (Fails(newCountdown, newFired)) throw std::bad_alloc();
  // Zero bytes are asked for as one, since malloc(0) may return null.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

void ArmNewFailure(long nth) {
  newFired = false;
  newCountdown = nth;
}

long DisarmNewFailure() {
  const long left = newCountdown;
  newCountdown = 0;
  return left;
}

bool NewFailureFired() {
  return newFired;
}

SQLiteAllocationFaults::SQLiteAllocationFaults() {
  // SQLite takes a new allocator only while shut down. Any failure here leaves installed_ false,
  // and the destructor then restores nothing.
  if (sqlite3_shutdown() != SQLITE_OK) return;
  if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &realMethods) != SQLITE_OK) return;
  static const sqlite3_mem_methods faulty = {FaultyMalloc, RealFree, FaultyRealloc, RealSize,
                                             RealRoundup,  RealInit, RealShutdown,  nullptr};
  installed_ = sqlite3_config(SQLITE_CONFIG_MALLOC, &faulty) == SQLITE_OK;
  sqlite3_initialize();
}

SQLiteAllocationFaults::~SQLiteAllocationFaults() {
  Disarm();
  if (!installed_) return;
  sqlite3_shutdown();
  sqlite3_config(SQLITE_CONFIG_MALLOC, &realMethods);
  sqlite3_initialize();
}

void SQLiteAllocationFaults::Arm(long nth) {
  sqliteFired = false;
  sqliteCountdown = nth;
}

long SQLiteAllocationFaults::Disarm() {
  const long left = sqliteCountdown;
  sqliteCountdown = 0;
  return left;
}

bool SQLiteAllocationFaults::Fired() const {
  return sqliteFired;
}
