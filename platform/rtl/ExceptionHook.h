// The hook through which code below the windows hands on an exception that
// escaped a toolkit callback: the application installs its default error
// handling as the handler at initialisation; until then the exception's kind
// and text go to standard error.
#pragma once

#include <functional>

// Passes the exception being handled to the installed handler (call from
// inside a catch block; the handler finds it with std::current_exception).
void HandleCurrentException();
void SetExceptionHandler(std::function<void()> handler);

// Runs a piece of work coming from a toolkit callback: an exception that
// escapes it goes to the installed handler and never crosses the toolkit's C
// frames.
template <class F>
void Guarded(F&& work) noexcept {
  try {
    work();
  } catch (...) {
    HandleCurrentException();
  }
}
