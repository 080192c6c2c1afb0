#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/IniFiles.h"
#include "platform/rtl/SysUtils.h"
#include "support/Messages.h"
#include "support/TempDir.h"

namespace {

// Runs an action in a child process, so that an action that waits for ever
// fails the test instead of hanging it. The result is the message of the
// input/output error the action raised, "(no error)", or "(still waiting)"
// when it has not ended within five seconds; the child is then killed.
std::string BoundedIoMessageOf(const std::function<void()>& action) {
  int fds[2];
  if (::pipe(fds) != 0) return "(no pipe)";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const std::string message = IoMessageOf(action);
    const ssize_t written = ::write(fds[1], message.data(), message.size());
    ::_exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) == 0) {
      ::kill(child, SIGKILL);
      result = "(still waiting)";
      break;
    }
    char buffer[256];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  return result;
}

const char* const kMessyFile =
    "; kept comment\n"
    "  [ Main ]  \r\n"
    "WIDTH = 800 \n"
    "\n"
    "\theight=600\n"
    "top=\"-5\"\n"
    "left='12'\n"
    "mixed=\"1'\n"
    "lone=\"\n"
    "Max=true\n"
    "ten=10\n"
    "zero=0\n"
    "quotedOne='1'\n"
    "empty=\n"
    "big=2147483648\n"
    "small=-2147483649\n"
    "min=-2147483648\n"
    "plus=+5\n"
    "hex=0x10\n"
    "word=abc\n"
    "inner=1 2\n"
    "eq = 1 = 0\n"
    "width=999\n"
    "[Other]\n"
    "width=1\n"
    "[main]\n"
    "later=3\n";

TEST(IniFile, ReadingRules) {
  TempDir dir;
  WriteFile(dir / "k.cfg", kMessyFile);
  TIniFile ini(dir / "k.cfg");

  struct IntCase {
    const char* section;
    const char* key;
    std::int32_t def;
    std::int32_t expected;
  };
  const std::vector<IntCase> ints = {
      // A repeated header continues its section ("main" / "later").
      {"Main", "width", 1, 800},                           // case-blind key, first of two wins
      {"MAIN", "HEIGHT", 1, 600}, {"Main", "top", 1, -5},  // quotes removed
      {"Main", "left", 1, 12},    {"Main", "min", 1, INT32_MIN},
      {"Main", "big", 7, 7},                               // out of range
      {"Main", "small", 7, 7},    {"Main", "plus", 7, 7},  // plain decimal only
      {"Main", "hex", 7, 7},      {"Main", "word", 7, 7},
      {"Main", "inner", 7, 7},    {"Main", "empty", 7, 7},
      {"Main", "missing", 7, 7},  {"Other", "width", 7, 1},
      {"Nowhere", "width", 7, 7}, {"main", "later", 7, 3},
  };
  for (const auto& c : ints)
    EXPECT_EQ(ini.ReadInteger(c.section, c.key, c.def), c.expected) << c.section << "/" << c.key;

  struct BoolCase {
    const char* key;
    bool def;
    bool expected;
  };
  const std::vector<BoolCase> bools = {
      {"Max", true, false},  // only a leading "1" counts
      {"ten", false, true},   {"zero", true, false},   {"quotedOne", false, true},
      {"empty", true, true},  {"empty", false, false}, {"missing", true, true},
      {"mixed", true, false},                       // quotes that do not match stay
      {"lone", true, false},  {"eq", false, true},  // split at the first "="
  };
  for (const auto& c : bools)
    EXPECT_EQ(ini.ReadBool("Main", c.key, c.def), c.expected) << c.key << " default " << c.def;
}

TEST(IniFile, MissingFileReadsAsEmptyAndFreeingWritesNothing) {
  TempDir dir;
  {
    TIniFile ini(dir / "sub/k.cfg");
    EXPECT_FALSE(ini.ReadBool("Main", "Max", false));
    EXPECT_EQ(ini.ReadInteger("Main", "top", 10), 10);
  }
  EXPECT_FALSE(FileExists(dir / "sub"));

  WriteFile(dir / "k.cfg", kMessyFile);
  { TIniFile ini(dir / "k.cfg"); }
  EXPECT_EQ(ReadFile(dir / "k.cfg"), kMessyFile);
}

TEST(IniFile, FreshFileKeepsOrderOfCreationAndEachWriteIsComplete) {
  TempDir dir;
  const std::string path = dir / "config/deeper/kestrel.cfg";  // two missing levels
  {
    TIniFile ini(path);
    ini.WriteInteger("Main", "width", 800);
    EXPECT_EQ(ReadFile(path), "[Main]\nwidth=800\n");
    ini.WriteInteger("Main", "height", 600);
    ini.WriteInteger("Main", "top", -20);
    ini.WriteInteger("Main", "left", INT32_MIN);
    ini.WriteBool("Main", "Max", false);
  }
  EXPECT_EQ(ReadFile(path), "[Main]\nwidth=800\nheight=600\ntop=-20\nleft=-2147483648\nMax=0\n");

  {  // A maximised close changes Max only.
    TIniFile ini(path);
    ini.WriteBool("Main", "Max", true);
  }
  EXPECT_EQ(ReadFile(path), "[Main]\nwidth=800\nheight=600\ntop=-20\nleft=-2147483648\nMax=1\n");

  TIniFile back(path);
  EXPECT_TRUE(back.ReadBool("Main", "Max", false));
  EXPECT_EQ(back.ReadInteger("Main", "left", 0), INT32_MIN);
}

TEST(IniFile, MaxFirstThenNormalAppendsAfterIt) {
  TempDir dir;
  const std::string path = dir / "k.cfg";
  TIniFile(path).WriteBool("Main", "Max", true);
  EXPECT_EQ(ReadFile(path), "[Main]\nMax=1\n");
  TIniFile ini(path);
  ini.WriteInteger("Main", "width", 5);
  ini.WriteInteger("Main", "height", 6);
  ini.WriteBool("Main", "Max", false);
  EXPECT_EQ(ReadFile(path), "[Main]\nMax=0\nwidth=5\nheight=6\n");
}

TEST(IniFile, RewriteKeepsOtherContentAndSpelling) {
  TempDir dir;
  const std::string path = dir / "k.cfg";
  WriteFile(path,
            "; top comment\n"
            "orphan = 1\n"
            "\n"
            "[Other]\n"
            "  ; about a\n"
            "a = 1\n"
            "\n"
            "\n"
            "stray line\n"
            "[mAiN]\n"
            "MAX=1\n"
            "Width = \"800\"\n"
            "[Third]\n"
            "[main]\n"
            "top=3\n");
  TIniFile ini(path);
  EXPECT_TRUE(ini.ReadBool("Main", "Max", false));
  ini.WriteBool("Main", "Max", false);
  ini.WriteInteger("Main", "left", 10);
  ini.WriteString("New", "k", "v");
  EXPECT_EQ(ReadFile(path),
            "; top comment\n"
            "orphan=1\n"  // lines before the first header stay first
            "\n"
            "[Other]\n"
            "; about a\n"
            "a=1\n"
            "stray line\n"
            "\n"
            "[mAiN]\n"
            "MAX=0\n"
            "Width=\"800\"\n"
            "top=3\n"
            "left=10\n"
            "\n"
            "[Third]\n"
            "\n"
            "[New]\n"
            "k=v\n");
}

TEST(IniFile, Failures) {
  TempDir dir;
  // Directory creation fails below a regular file.
  WriteFile(dir / "plain", "x");
  TIniFile blocked(dir / "plain/sub/k.cfg");  // reads as missing
  EXPECT_EQ(IoMessageOf([&] { blocked.WriteBool("Main", "Max", true); }),
            "Could not create directory \"" + dir.Path() + "plain/sub\"");
  TIniFile fileAsDir(dir / "plain/k.cfg");
  EXPECT_EQ(IoMessageOf([&] { fileAsDir.WriteBool("Main", "Max", true); }),
            "Could not create directory \"" + dir.Path() + "plain\"");

  // The file's name is taken by a directory: reading and writing are refused.
  CreateDir(dir / "taken");
  EXPECT_EQ(IoMessageOf([&] { TIniFile ini(dir / "taken"); }), "Access denied");
  TIniFile late(dir / "late.cfg");
  CreateDir(dir / "late.cfg");
  EXPECT_EQ(IoMessageOf([&] { late.WriteInteger("Main", "top", 1); }), "Access denied");
}

// A settings file is read only when its reading ends at once and written
// only when writing cannot wait for another program; nothing ever waits.
TEST(IniFile, WhatWouldWaitOrNeverEndIsRefusedAndNothingWaits) {
  TempDir dir;
  int other = -1;  // the other end: a pipe's reader, a bound socket, a terminal
  const auto link = [](const char* target) {
    return [target](const std::string& path) { ASSERT_EQ(::symlink(target, path.c_str()), 0); };
  };
  struct Case {
    const char* what;  // also the file's name
    std::function<void(const std::string& path)> make;
    std::string reading, writing;  // the messages of the two, or "(no error)"
  };
  const std::string denied = "Access denied", fine = "(no error)";
  const std::vector<Case> cases = {
      {"named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); },
       denied, denied},
      {"named pipe with a reader",
       [&](const std::string& path) {
         ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
         other = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(other, 0);
       },
       denied, denied},
      {"socket",
       [&](const std::string& path) {
         other = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(path.size(), sizeof address.sun_path);
         path.copy(address.sun_path, path.size());
         ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ASSERT_EQ(::listen(other, 1), 0);
       },
       denied, denied},
      {"directory", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0777), 0); },
       denied, denied},
      // A device is read only when it is at its end; it is written as a file.
      {"null device", link("/dev/null"), fine, fine},
      {"zero device", link("/dev/zero"), denied, fine},
      {"terminal without input",
       [&](const std::string& path) {
         other = ::posix_openpt(O_RDWR | O_NOCTTY);
         ASSERT_GE(other, 0);
         ASSERT_EQ(::grantpt(other), 0);
         ASSERT_EQ(::unlockpt(other), 0);
         ASSERT_EQ(::symlink(::ptsname(other), path.c_str()), 0);
       },
       denied, fine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / c.what;
    TIniFile ini(path);  // not there yet: reads as empty
    c.make(path);
    EXPECT_EQ(BoundedIoMessageOf([&] { TIniFile again(path); }), c.reading);
    EXPECT_EQ(BoundedIoMessageOf([&] { ini.WriteBool("Main", "Max", true); }), c.writing);
    if (std::string(c.what) == "named pipe with a reader") {
      char byte;
      EXPECT_EQ(::read(other, &byte, 1), 0) << "something was written into the pipe";
    }
    if (other >= 0) ::close(other);
    other = -1;
  }
}

// Linking the settings file to the null device keeps no settings: it reads
// as empty, takes every write, and stays the link it was.
TEST(IniFile, SettingsFileLinkedToTheNullDeviceReadsEmptyAndTakesWrites) {
  TempDir dir;
  const std::string path = dir / "k.cfg";
  ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0);
  {
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("Main", "width", 7), 7);
    ini.WriteInteger("Main", "width", 800);
    ini.WriteBool("Main", "Max", false);
  }
  EXPECT_EQ(TIniFile(path).ReadInteger("Main", "width", 7), 7);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
