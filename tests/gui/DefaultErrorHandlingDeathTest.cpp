// The default error handling where it ends the process, or where the
// application state it relies on cannot be undone: each case runs in a
// process of its own. The death test re-executes this binary (the child
// reaches the same X server through DISPLAY); the child inherits standard
// output, which the test points at a file and reads once the child has ended.
// A child that does not end by itself is ended by an alarm, which fails the
// test.
#include <fcntl.h>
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

#include "platform/forms/Application.h"
#include "platform/rtl/SysUtils.h"
#include "support/TempDir.h"

namespace {

constexpr unsigned kChildSeconds = 20;

// Standard output sent to a file for the life of the object.
class OutputToFile {
 public:
  OutputToFile() : path_(dir_ / "stdout.txt") {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~OutputToFile() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  OutputToFile(const OutputToFile&) = delete;
  OutputToFile& operator=(const OutputToFile&) = delete;

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  TempDir dir_;
  std::string path_;
  int saved_ = -1;
};

// Runs child() in a process of its own, expects it to end with exit code 0,
// and returns the lines it wrote to standard output. The death test runs the
// whole test again in the child, up to this statement, so standard output is
// sent to the file in the parent only.
std::vector<std::string> LinesWrittenBy(const std::function<void()>& child) {
  std::optional<OutputToFile> output;
  if (!::testing::internal::InDeathTestChild()) output.emplace();
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  return output ? output->Lines() : std::vector<std::string>{};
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

// Message boxes shown in this process; each one is also passed to onBoxShown.
int boxesShown = 0;
std::function<void(GtkDialog*)> onBoxShown;

gboolean CountBox(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
  if (GTK_IS_MESSAGE_DIALOG(object)) {
    ++boxesShown;
    if (onBoxShown) onBoxShown(GTK_DIALOG(object));
  }
  return TRUE;
}

void WatchBoxes(std::function<void(GtkDialog*)> shown) {
  onBoxShown = std::move(shown);
  gpointer widgetClass = g_type_class_ref(GTK_TYPE_WIDGET);
  g_signal_add_emission_hook(g_signal_lookup("show", GTK_TYPE_WIDGET), 0, CountBox, nullptr,
                             nullptr);
  g_type_class_unref(widgetClass);
}

// Answers a box once its modal loop runs.
void Answer(GtkDialog* box, GtkResponseType response) {
  g_object_ref(box);
  Glib::signal_idle().connect_once(
      [box, response] {
        gtk_dialog_response(box, response);
        g_object_unref(box);
      },
      Glib::PRIORITY_HIGH);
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
      Answer(box, GTK_RESPONSE_CANCEL);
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
  WatchBoxes([](GtkDialog* box) { Answer(box, GTK_RESPONSE_OK); });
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
