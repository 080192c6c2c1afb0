// SQLite's memory allocator for this program.
#pragma once

// Makes SQLite take its small allocations from size-class pools of its own
// thread. Must run before SQLite initialises; false when SQLite refused it
// (it then keeps the C library's allocator).
bool UsePooledSQLiteMemory();
