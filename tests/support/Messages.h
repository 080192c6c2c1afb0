// The message of the error an action raises.
#pragma once

#include <string>

#include "platform/rtl/SysUtils.h"

// Only EInOutError is caught; any other exception passes on to the caller.
template <typename F>
std::string IoMessageOf(F&& action) {
  try {
    action();
  } catch (const EInOutError& e) {
    return e.Message();
  }
  return "(no error)";
}

// Any Exception is caught, so its subclasses all report their message here.
template <typename F>
std::string MessageOf(F&& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<no exception>";
}
