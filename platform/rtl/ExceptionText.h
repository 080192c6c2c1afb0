// What the user and the debug report see of an exception: its kind and its
// text. Every place that shows an exception to the user takes the text here,
// so that one failure reads the same wherever it is shown.
#pragma once

#include <exception>
#include <string>

struct TExceptionInfo {
  std::string ClassName;
  std::string Message;
  bool Silent = false;  // EAbort: the default error handling shows nothing
};

TExceptionInfo DescribeException(const std::exception_ptr& e);
// The text the user sees: the message, or "Out of memory" for a failed
// allocation.
std::string ExceptionMessage(const std::exception_ptr& e);
