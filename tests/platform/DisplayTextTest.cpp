// Texts made valid UTF-8 for display: each byte that is not part of a UTF-8
// character shows as U+FFFD on its own, a NUL too; valid text is untouched.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "platform/AllocationFaults.h"
#include "platform/rtl/SysUtils.h"

TEST(DisplayText, EveryByteThatIsNotUtf8ShowsAsOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  struct {
    const char* name;
    std::string bytes, shown;
  } cases[] = {
      {"empty", "", ""},
      {"valid text", "D\xC3\x84\xE2\x82\xAC", "D\xC3\x84\xE2\x82\xAC"},
      {"a Latin-1 letter", "c\xE4t", "c" + r + "t"},
      {"two bytes in a row",
       "D\xFF\xFE"
       "E",
       "D" + r + r + "E"},
      {"a NUL inside", std::string("a\0b", 3), "a" + r + "b"},
      {"a character cut at the end", "ab\xE2\x82", "ab" + r + r},
      {"a character cut by ASCII", "\xE2\x82x", r + r + "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidUtf8ForDisplay(c.bytes), c.shown) << c.name;
}

// The text GLib makes is freed also when the copy of it cannot be made
// (LeakSanitizer tells in the sanitizer build).
TEST(DisplayText, AFailedCopyLeavesNothingBehind) {
  // Not valid UTF-8, so that GLib makes the text that must be freed.
  const std::string longText = std::string(100, 'a') + "\xff";
  ArmNewFailure(1);
  EXPECT_THROW(ValidUtf8ForDisplay(longText), std::bad_alloc);
  EXPECT_TRUE(NewFailureFired());
  DisarmNewFailure();
}
