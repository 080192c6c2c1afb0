// Allocation failures on demand, for tests of what a failure in the middle of
// an operation leaves behind: the Nth allocation from now fails once.
#pragma once

#include <sqlite3.h>

// The program's own C++ allocations: the test binary replaces the global
// operator new, which throws std::bad_alloc when the countdown reaches 0.
// Arm only around the code under test; disarming returns what was left of
// the countdown (0 once the failure happened), so that it can go on later.
void ArmNewFailure(long nth);
long DisarmNewFailure();
// Whether the armed failure happened (and the countdown is spent).
bool NewFailureFired();

// SQLite's allocations: while an object lives, SQLite runs on a wrapper of
// the allocator it had, whose xMalloc and xRealloc return NULL when the
// countdown reaches 0. SQLite takes an allocator only while it is shut down,
// so every connection must be closed when this is made and when it goes.
class SQLiteAllocationFaults {
 public:
  SQLiteAllocationFaults();
  ~SQLiteAllocationFaults();
  SQLiteAllocationFaults(const SQLiteAllocationFaults&) = delete;
  SQLiteAllocationFaults& operator=(const SQLiteAllocationFaults&) = delete;
  bool Installed() const { return installed_; }
  void Arm(long nth);
  long Disarm();
  bool Fired() const;

 private:
  bool installed_ = false;
};
