/*
 * Checks that DescribeException turns each exception pointer into the class name, message and
 * silent flag shown to the user, and that ExceptionMessage gives the same message. The cases cover
 * database, I/O and abort errors, std::bad_alloc, other standard exceptions, Glib::Error and a
 * thrown int.
 */
#include <glibmm/error.h>
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/DB.h"
#include "platform/rtl/ExceptionText.h"

// Every kind of exception the program can meet reads the same to the user
// wherever it is shown.
TEST(ExceptionText, EachKindHasItsClassAndText) {
  struct Case {
    // Held as an exception_ptr so that each case can carry an exception of a different type,
    // including a thrown value that is not an exception.
    std::exception_ptr e;
    TExceptionInfo expected;
  };
  const std::vector<Case> cases = {
      {std::make_exception_ptr(EDatabaseError("no such table: qslmgrs", 1)),
       {"EDatabaseError", "no such table: qslmgrs"}},
      {std::make_exception_ptr(EInOutError("Disk Full", 28)), {"EInOutError", "Disk Full"}},
      {std::make_exception_ptr(EAbort("quiet")), {"EAbort", "quiet", true}},
      {std::make_exception_ptr(std::bad_alloc()), {"EOutOfMemory", "Out of memory"}},
      {std::make_exception_ptr(std::runtime_error("odd")), {"Exception", "odd"}},
      {std::make_exception_ptr(Glib::Error(G_FILE_ERROR, G_FILE_ERROR_NOENT, "gone")),
       {"EExternal", "gone"}},
      {std::make_exception_ptr(42), {"Exception", "Unknown exception"}},
  };
  for (const Case& c : cases) {
    const TExceptionInfo info = DescribeException(c.e);
    // Each failure names its case: by the message here, and by the class name in the checks below.
    EXPECT_EQ(info.ClassName, c.expected.ClassName) << c.expected.Message;
    EXPECT_EQ(info.Message, c.expected.Message) << c.expected.ClassName;
    EXPECT_EQ(info.Silent, c.expected.Silent) << c.expected.ClassName;
    EXPECT_EQ(ExceptionMessage(c.e), c.expected.Message) << c.expected.ClassName;
  }
}
