// The configuration base, the application name and the trace line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Sets or unsets an environment variable for one scope.
class EnvVar {
 public:
  // Saves the current value before changing it so the destructor can put it back. Only the pointer
  // to the name is kept, so the name must outlive the object; the string literals used here do.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // Restores the saved value, or unsets the variable if it had none. Each loop iteration in the
  // test below therefore starts from the environment the test process began with.
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  // Copies are deleted so that two objects never restore the same variable.
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The cases expect the following. A non-empty XDG_CONFIG_HOME is used as given, even when
// relative, with one trailing slash. An empty or unset one falls back to HOME plus ".config/"
// without doubling HOME's slash. With no usable HOME, the relative ".config/" remains.
TEST(PathsTest, ConfigurationBaseFromTheEnvironment) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string base;
  };
  const std::vector<Case> cases = {
      {"/x/conf", "/home/u", "/x/conf/"},
      {"/x/conf/", std::nullopt, "/x/conf/"},
      {"rel", "/home/u", "rel/"},
      {"", "/home/u", "/home/u/.config/"},
      {std::nullopt, "/home/u/", "/home/u/.config/"},
      {std::nullopt, "", ".config/"},
      {std::nullopt, std::nullopt, ".config/"},
      {"", "", ".config/"},
  };
  for (const Case& c : cases) {
    EnvVar xdg("XDG_CONFIG_HOME", c.xdg);
    EnvVar home("HOME", c.home);
    // Streams both inputs, with "<unset>" for an absent value, so a failing case names itself.
    EXPECT_EQ(ConfigurationBase(), c.base)
        << c.xdg.value_or("<unset>") << " / " << c.home.value_or("<unset>");
  }
}

// Only the text after the last dot of the final component is dropped. So "kestrel.v2.bin" gives
// "kestrel.v2", and a name that starts with its only dot gives "".
TEST(PathsTest, ApplicationNameDropsDirectoryAndLastExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/kestrel", "kestrel"},
      {"/opt/kestrel.bin", "kestrel"},
      {"/opt/kestrel.v2.bin", "kestrel.v2"},
      {"/opt/dotted.dir/kestrel", "kestrel"},
      {"kestrel", "kestrel"},
      {"/opt/.hidden", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(ApplicationNameFromPath(path), name) << path;
  EXPECT_EQ(ApplicationName(), "platform_tests");
}

// The child of ApplicationNameFollowsSymbolicLinks, started through a link,
// writes the name it sees and ends before any test runs.
[[maybe_unused]] static const bool kChildWritesItsApplicationName = [] {
  // Runs during static initialisation, before main and any test. It acts only in a process started
  // with KESTREL_APPNAME_OUT set.
  if (const char* out = std::getenv("KESTREL_APPNAME_OUT")) {
    WriteFile(out, ApplicationName());
    std::_Exit(0);
  }
  return false;
}();

TEST(PathsTest, ApplicationNameFollowsSymbolicLinks) {
  TempDir dir;
  // The link name holds dots of its own. If the link's name were used, the result would be
  // "other.name", not the name of the target.
  const std::string link = dir / "other.name.exe";
  // Reading /proc/self/exe gives the path of this test binary, so the link points at it.
  std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), link);
  const std::string out = dir / "name.txt";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("KESTREL_APPNAME_OUT", out.c_str(), 1);
    // In the child, output goes to /dev/null so it does not mix with the parent's. The exit code
    // 127 is reached only if execl fails.
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, STDOUT_FILENO);
    ::execl(link.c_str(), link.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit status 0 shows that the child reached the _Exit(0) in the static initialiser.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(out), "platform_tests");
}

TEST(PathsTest, TraceLineToAFailedStdoutRaisesInOutError) {
  ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // nobody reads: the write fails with EPIPE
  // Flushes first so buffered output goes to the real stdout before the descriptor is swapped.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  std::optional<EInOutError> caught;
  try {
    WriteLineToStdout("select 1\n");
  } catch (const EInOutError& e) {
    caught = e;
  }
  ::close(STDOUT_FILENO);
  std::optional<EInOutError> closed;
  try {
    WriteLineToStdout("select 2\n");
  } catch (const EInOutError& e) {
    closed = e;
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  // The assertions come after stdout is restored, because a failing ASSERT returns at once and
  // would leave later test output going nowhere.
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->ErrorCode, EPIPE);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->Message(), "Invalid file handle");
}

}  // namespace
