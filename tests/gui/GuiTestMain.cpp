// Runs the GUI tests in a child process, on an X server of their own when no
// display is set, with a temporary directory of their own for the whole run.
// The parent waits for the child and then ends the server and removes the
// directory, whatever became of the tests: their exit code is the run's.
#include <glib-unix.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/forms/Application.h"
#include "support/TempDir.h"

namespace {

constexpr int kXvfbStartSeconds = 15;

// The X server of the run. Xvfb picks a free display itself (-displayfd:
// it takes the first display whose socket it can bind and writes the number
// to the descriptor), so runs side by side never share one. It ends with the
// process that started it, even when that one is killed.
class Xvfb {
 public:
  Xvfb() = default;
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb() { Stop(); }

  // Starts the server and returns its display (":N"), or "" with a message.
  std::string Start() {
    int fds[2];
    GError* error = nullptr;
    if (!g_unix_open_pipe(fds, FD_CLOEXEC, &error)) return Failed(error);
    const std::string fd = std::to_string(fds[1]);
    const gchar* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen",  "0",
                           "1280x1024x24", "-nolisten",  "tcp",      "-noreset", nullptr};
    const auto flags = static_cast<GSpawnFlags>(
        G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL |
        G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    const bool spawned = g_spawn_async_with_pipes_and_fds(
        nullptr, argv, nullptr, flags, [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr,
        -1, -1, -1, &fds[1], &fds[1], 1, &pid_, nullptr, nullptr, nullptr, &error);
    close(fds[1]);
    if (!spawned) {
      close(fds[0]);
      pid_ = 0;
      return Failed(error);
    }
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kXvfbStartSeconds);
    while (number.empty() || number.back() != '\n') {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd ready{fds[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
        close(fds[0]);
        std::fprintf(stderr, "Xvfb did not report its display in %d s\n", kXvfbStartSeconds);
        return "";
      }
      char chunk[16];
      const ssize_t n = read(fds[0], chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[0]);
        std::fprintf(stderr, "Xvfb ended without reporting a display\n");
        return "";
      }
      number.append(chunk, static_cast<size_t>(n));
    }
    close(fds[0]);
    number.pop_back();
    return ":" + number;
  }

  // Ends the server: politely first, then for sure.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      g_usleep(10000);
    }
    pid_ = 0;
  }

 private:
  static std::string Failed(GError* error) {
    std::fprintf(stderr, "cannot start Xvfb: %s\n", error->message);
    g_error_free(error);
    return "";
  }

  GPid pid_ = 0;
};

// The child that runs the tests; a signal that would end the parent is
// passed on to it, so the parent can still clean up after it.
volatile sig_atomic_t testProcess = 0;
constexpr int kPassedOn[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

void PassOn(int sig) {
  if (testProcess > 0) kill(testProcess, sig);
}

int RunTests(int argc, char** argv) {
  // GLib takes the home, data and configuration directories once, at their
  // first use: give the whole run ones that live as long as it, where the
  // file chooser keeps its list of recently used files and its settings.
  // Each test still sets its own HOME and XDG_CONFIG_HOME for the program.
  TempDir sessionHome;
  ::mkdir((sessionHome.Path() + ".local").c_str(), 0777);
  ::mkdir((sessionHome.Path() + ".local/share").c_str(), 0777);
  ::mkdir((sessionHome.Path() + ".config").c_str(), 0777);
  ::setenv("HOME", sessionHome.Path().c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("XDG_CONFIG_HOME", (sessionHome.Path() + ".config").c_str(), 1);
  g_get_home_dir();
  g_get_user_data_dir();
  g_get_user_config_dir();
  ::testing::InitGoogleTest(&argc, argv);
  Application.Initialize(argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace

int main(int argc, char** argv) {
  // Everything the tests put in the temporary directory goes into this one,
  // which goes when the tests have ended, however they ended.
  TempDir runDir;
  ::setenv("TMPDIR", runDir.Path().c_str(), 1);

  Xvfb server;
  if (!std::getenv("DISPLAY")) {
    const std::string display = server.Start();
    if (display.empty()) return 1;
    ::setenv("DISPLAY", display.c_str(), 1);
  }

  // The signals passed on wait until the child is known.
  sigset_t passed, before;
  sigemptyset(&passed);
  for (int sig : kPassedOn) sigaddset(&passed, sig);
  sigprocmask(SIG_BLOCK, &passed, &before);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    // Ends with the parent, so that a killed run leaves no test running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    // Ends without returning: the server and the directory are the parent's.
    std::exit(RunTests(argc, argv));
  }

  testProcess = child;
  struct sigaction passOn = {};
  passOn.sa_handler = PassOn;
  sigemptyset(&passOn.sa_mask);
  for (int sig : kPassedOn) sigaction(sig, &passOn, nullptr);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  server.Stop();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "the GUI tests were ended by signal %d\n", WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  return 1;
}
