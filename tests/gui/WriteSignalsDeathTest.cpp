// A failed write never ends the program by a signal: the application's
// initialisation ignores SIGPIPE (standard output a pipe whose reader has
// gone) and SIGXFSZ (a write past "ulimit -f"), so the write fails with its
// error instead. GTK 2's own initialisation happens to ignore SIGPIPE too; the
// check runs in a process of its own, with both signals at their default
// action before the application initialises, so that it holds without it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "platform/forms/Application.h"

namespace {

bool Ignored(int signal) {
  struct sigaction action {};
  return ::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// In the child: both signals at their default action, then the application
// initialised (the toolkit is initialised already; this does the rest again).
[[noreturn]] void InitialiseWithDefaultActions() {
  std::signal(SIGPIPE, SIG_DFL);
  std::signal(SIGXFSZ, SIG_DFL);
  char name[] = "gui_tests";
  char* args[] = {name, nullptr};
  int argc = 1;
  char** argv = args;
  Application.Initialize(argc, argv);
  std::_Exit((Ignored(SIGPIPE) ? 0 : 1) | (Ignored(SIGXFSZ) ? 0 : 2));
}

TEST(WriteSignalsDeathTest, InitialisationIgnoresTheSignalsOfAFailedWrite) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 1: SIGPIPE not ignored; 2: SIGXFSZ not ignored; 3: neither.
  EXPECT_EXIT(InitialiseWithDefaultActions(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
