/*
 * Keeps the installed exception handler in a function-local static, so it exists on first use.
 * When no handler is set, the exception's kind and message go to standard error.
 */
#include "platform/rtl/ExceptionHook.h"

#include <cstdio>
#include <exception>

#include "platform/rtl/ExceptionText.h"

namespace {
std::function<void()>& Handler() {
  static std::function<void()> handler;
  return handler;
}
}  // namespace

void HandleCurrentException() {
  if (Handler()) {
    Handler()();
    return;
  }
  const TExceptionInfo info = DescribeException(std::current_exception());
  std::fprintf(stderr, "%s: %s\n", info.ClassName.c_str(), info.Message.c_str());
}

void SetExceptionHandler(std::function<void()> handler) {
  Handler() = std::move(handler);
}
