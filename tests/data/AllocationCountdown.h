// Makes one chosen allocation of the program's C++ code fail: the global
// operator new of this test binary throws std::bad_alloc (the nothrow forms
// return null) at the countdown's end. Allocations of SQLite and GLib do not
// pass through it.
#pragma once

// The nth operator new from now fails (n >= 1); every other one succeeds.
void FailAllocationAfter(long n);
// Disarms the countdown; true when the failing allocation was reached.
bool StopAllocationCountdown();
