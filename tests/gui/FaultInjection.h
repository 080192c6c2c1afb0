// Faults injected at a chosen point of a command, as SQLite tests itself: the
// Nth allocation fails, or the Nth read, write, sync or truncate of the
// database file or its journal, or the Nth write to standard output or to a
// chosen file. Each fault is transient: the Nth event fails, those after it
// succeed again, so the program can still show what went wrong.
//
// Allocations: SQLite's come through a counting layer over the allocator the
// program installs; the program's own C++ allocations through a replaced
// global operator new (the nothrow forms return nullptr). One countdown counts
// both. GLib's own allocations are never counted: GLib aborts on a failed
// allocation by design.
//
// Database I/O: a VFS registered as the default wraps the real one and counts
// the calls made on the main database and its rollback journal.
//
// Writes: the test binary defines write(2); while armed, a write to standard
// output or to the chosen file counts and the Nth fails with EIO or ENOSPC.
//
// What counts: only events on the thread that armed the fault and at the main
// loop dispatch depth it was armed at. A command's own code runs at that depth
// (a click or a focus change calls its handler at once); what the event loop
// dispatches inside the command's dialogs (drawing, the file chooser's work,
// the tests' own scheduled answers and watchdog ticks) runs deeper and is left
// out. That keeps every count independent of timing, and it keeps failures
// out of toolkit callbacks that run while a modal dialog waits (the toolkit
// would otherwise get an exception in its C frames from the test's own code).
// Left out with them, and not tried by the loops: the program's own code that
// the event loop runs inside a modal dialog (the editor's buttons and boxes,
// the grid's drawing through its row model), and anything that runs between
// commands. The toolkit code that a command calls directly (building a window,
// showing a box) is counted with the command.
#pragma once

#include <string>

namespace fault {

enum class Kind {
  Allocation,     // the Nth allocation fails (std::bad_alloc / NULL to SQLite)
  DatabaseIo,     // the Nth read/write/sync/truncate: SQLITE_IOERR_READ/_WRITE/_FSYNC/_TRUNCATE
  DatabaseFull,   // the Nth write of the database or journal: SQLITE_FULL
  WriteError,     // the Nth write to standard output or the chosen file: EIO
  WriteDiskFull,  // the same with ENOSPC
};

const char* Name(Kind kind);

// Sets the counting layers up: call once, with no connection open, after the
// program has configured SQLite (its first connection does that).
void Install();

// Arms the fault: the Nth counted event from now on fails (n >= 1).
void Arm(Kind kind, long n);
// Disarms; true when the Nth event was reached (the fault happened).
bool Disarm();
// Counted events since Arm.
long Counted();

// The file whose writes count besides standard output ("" for none).
void SetWatchedFile(const std::string& path);

// Keeps what the process writes to standard output through write(2) (the
// program's trace and reports; not the C library's stdio, so the test
// framework's own output still shows) from reaching it, until StopCapture
// returns it.
void StartCapture();
std::string StopCapture();

// Leaves the events of a scope uncounted (for test code that runs inside an
// armed command at the command's own depth).
class Pause {
 public:
  Pause();
  ~Pause();
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;
};

}  // namespace fault
