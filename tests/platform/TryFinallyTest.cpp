/*
 * Checks that TryFinally runs the clean-up after the body in every case, both for a body with no
 * result and for one returning a move-only std::unique_ptr. An exception from the clean-up
 * replaces any exception from the body, and the body's value comes back only when nothing escapes.
 * Each of the four throw combinations runs once for each body shape, and each run compares the
 * recorded steps, the escaped exception's class and message, and the returned text.
 */
#include <gtest/gtest.h>

#include <memory>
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
    // The same body once without a result and once returning a value that
    // can only be moved.
    for (bool returnsValue : {false, true}) {
      SCOPED_TRACE(testing::Message() << "body throws " << c.bodyThrows << ", clean-up throws "
                                      << c.cleanUpThrows << ", returns a value " << returnsValue);
      std::vector<std::string> steps;
      std::string escaped, returned;
      auto body = [&] {
        steps.push_back("body");
        if (c.bodyThrows) throw EAbort("body");
        steps.push_back("body done");
        return std::make_unique<std::string>("value");
      };
      auto cleanUp = [&] {
        steps.push_back("clean-up");
        if (c.cleanUpThrows) throw EConvertError("clean-up");
      };
      try {
        if (returnsValue)
          returned = *TryFinally(body, cleanUp);
        else
          TryFinally([&] { body(); }, cleanUp);
      } catch (const Exception& e) {
        escaped = std::string(e.ClassName()) + ": " + e.Message();
      }
      const std::vector<std::string> expected =
          c.bodyThrows ? std::vector<std::string>{"body", "clean-up"}
                       : std::vector<std::string>{"body", "body done", "clean-up"};
      EXPECT_EQ(steps, expected);
      EXPECT_EQ(escaped, c.escaped);
      // A value arrives only when the body returns one and nothing escapes; for example, when the
      // body throws, the dereference never happens and returned stays "".
      EXPECT_EQ(returned, returnsValue && c.escaped.empty() ? "value" : "");
    }
  }
}
