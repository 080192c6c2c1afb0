// A try/finally block: the body runs, then the clean-up, whether the body
// threw or not.
#pragma once

// The body's exception is passed on once the clean-up has run; an exception of
// the clean-up itself takes its place (and skips the rest of the clean-up).
template <class Body, class CleanUp>
void TryFinally(Body&& body, CleanUp&& cleanUp) {
  try {
    body();
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
}
