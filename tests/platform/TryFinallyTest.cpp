#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TryFinally.h"

TEST(TryFinally, CleanUpRunsAfterTheBodyAndItsExceptionWins) {
  struct Case {
    bool bodyThrows, cleanUpThrows;
    std::string escaped;  // the kind and message of what comes out, "" for nothing
  };
  const std::vector<Case> cases = {
      {false, false, ""},
      {true, false, "EAbort: body"},
      {false, true, "EConvertError: clean-up"},
      {true, true, "EConvertError: clean-up"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> steps;
    std::string escaped;
    try {
      TryFinally(
          [&] {
            steps.push_back("body");
            if (c.bodyThrows) throw EAbort("body");
            steps.push_back("body done");
          },
          [&] {
            steps.push_back("clean-up");
            if (c.cleanUpThrows) throw EConvertError("clean-up");
          });
    } catch (const Exception& e) {
      escaped = std::string(e.ClassName()) + ": " + e.Message();
    }
    const std::vector<std::string> expected =
        c.bodyThrows ? std::vector<std::string>{"body", "clean-up"}
                     : std::vector<std::string>{"body", "body done", "clean-up"};
    EXPECT_EQ(steps, expected) << c.bodyThrows << c.cleanUpThrows;
    EXPECT_EQ(escaped, c.escaped) << c.bodyThrows << c.cleanUpThrows;
  }
}
