// A try/finally block: the body runs, then the clean-up, whether the body
// threw or not.
#pragma once

#include <type_traits>

// The body's exception is passed on once the clean-up has run; an exception of
// the clean-up itself takes its place (and skips the rest of the clean-up).
// What the body returns is returned once the clean-up has run.
template <class Body, class CleanUp>
std::invoke_result_t<Body&> TryFinally(Body&& body, CleanUp&& cleanUp) {
  using Result = std::invoke_result_t<Body&>;
  auto guarded = [&]() -> Result {
    try {
      return body();
    } catch (...) {
      cleanUp();
      throw;
    }
  };
  if constexpr (std::is_void_v<Result>) {
    guarded();
    cleanUp();
  } else {
    Result result = guarded();
    cleanUp();
    return result;
  }
}
