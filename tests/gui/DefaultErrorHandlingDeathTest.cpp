// The default error handling where it ends the process, or where the
// application state it relies on cannot be undone: each case runs in a
// process of its own. The death test re-executes this binary (the child
// reaches the same X server through DISPLAY); the child inherits standard
// output, which the test points at a file and reads once the child has ended.
// A child that does not end by itself is ended by an alarm, which fails the
// test.
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gui/fixture/Widgets.h"
#include "platform/forms/Application.h"
#include "platform/rtl/SysUtils.h"
#include "support/StdoutCapture.h"

namespace {

constexpr unsigned kChildSeconds = 20;

// Runs child() in a process of its own, expects it to end with exit code 0,
// and returns the lines it wrote to standard output. The death test runs the
// whole test again in the child, up to this statement, so standard output is
// sent to the file in the parent only.
std::vector<std::string> LinesWrittenBy(const std::function<void()>& child) {
  std::optional<StdoutCapture> output;
  if (!::testing::internal::InDeathTestChild()) output.emplace();
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  std::vector<std::string> lines;
  std::istringstream in(output ? output->Stop() : "");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// --- in the child ---

// Message boxes shown in this process; each one is also passed to shown.
int boxesShown = 0;

void WatchBoxes(std::function<void(GtkDialog*)> shown) {
  WatchMessageBoxes([shown = std::move(shown)](GtkMessageDialog* box) {
    ++boxesShown;
    shown(GTK_DIALOG(box));
  });
}

void WriteLine(const std::string& line) {
  std::fflush(stdout);
  const std::string text = line + "\n";
  (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

// A failure that repeats on every redraw, raised again while the box for the
// first one waits for its answer: the program ends at once, with one box.
[[noreturn]] void FailAgainWhileTheBoxIsUp() {
  ::alarm(kChildSeconds);
  Application.OnHalt = [](int code) {
    WriteLine("halted with " + std::to_string(code) + " after " + std::to_string(boxesShown) +
              " box(es)");
  };
  WatchBoxes([](GtkDialog* box) {
    if (boxesShown == 1) {
      // The box's first draw fails again, through the toolkit's guard.
      Glib::signal_idle().connect_once([] { throw EListError("List index (3) out of bounds"); });
    } else {
      // A box on top of a box: Cancel it, so that the run ends.
      RespondSoon(box, GTK_RESPONSE_CANCEL);
    }
  });
  Glib::signal_idle().connect_once([] { throw EInOutError("Disk Full", ENOSPC); });
  Gtk::Main::run();
  WriteLine("the event loop ended");
  std::_Exit(1);
}

// An EInOutError handled by the application given, which shows no box then.
[[noreturn]] void HandleAccessDenied(TApplication& application) {
  ::alarm(kChildSeconds);
  WatchBoxes([](GtkDialog* box) { RespondSoon(box, GTK_RESPONSE_OK); });
  try {
    throw EInOutError("Access denied", EACCES);
  } catch (...) {
    application.HandleException();
  }
  WriteLine("handled after " + std::to_string(boxesShown) + " box(es)");
  std::_Exit(0);
}

// --- the tests ---

class DefaultErrorHandlingDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(DefaultErrorHandlingDeathTest, AFurtherExceptionWhileTheBoxIsUpEndsTheProgramWithoutABox) {
  const std::vector<std::string> lines = LinesWrittenBy(FailAgainWhileTheBoxIsUp);
  EXPECT_TRUE(HasLine(lines, "Unhandled exception EInOutError: Disk Full")) << Joined(lines);
  EXPECT_TRUE(HasLine(lines,
                      "Exception while handling an exception: EListError: "
                      "List index (3) out of bounds"))
      << Joined(lines);
  EXPECT_TRUE(HasLine(lines, "halted with 0 after 1 box(es)")) << Joined(lines);
}

// Before the application is initialised and once its event loop has ended,
// the exception's class and message are written in place of the box.
TEST_F(DefaultErrorHandlingDeathTest, WithoutTheEventLoopTheClassAndMessageAreWritten) {
  const struct {
    const char* when;
    std::function<void()> child;
  } cases[] = {
      {"before initialisation",
       [] {
         TApplication notInitialised;
         HandleAccessDenied(notInitialised);
       }},
      {"after the end of the event loop",
       [] {
         Application.Terminate();
         HandleAccessDenied(Application);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    const std::vector<std::string> lines = LinesWrittenBy(c.child);
    EXPECT_TRUE(HasLine(lines, "EInOutError: Access denied")) << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "handled after 0 box(es)")) << Joined(lines);
  }
}

}  // namespace
