// The message of the input/output error an action raises.
#pragma once

#include <string>

#include "platform/rtl/SysUtils.h"

template <typename F>
std::string IoMessageOf(F&& action) {
  try {
    action();
  } catch (const EInOutError& e) {
    return e.Message();
  }
  return "(no error)";
}
