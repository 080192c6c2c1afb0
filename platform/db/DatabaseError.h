// Failures of connections, transactions and queries.
#pragma once

#include <string>

#include "platform/rtl/SysUtils.h"

// An error that comes from SQLite keeps SQLite's result code; the components'
// own errors have 0.
class EDatabaseError : public Exception {
 public:
  explicit EDatabaseError(std::string message, int errorCode = 0)
      : Exception(std::move(message)), errorCode_(errorCode) {}
  const char* ClassName() const override { return "EDatabaseError"; }
  int ErrorCode() const { return errorCode_; }

 private:
  int errorCode_;
};
