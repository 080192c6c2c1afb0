// Runs the GUI tests on a display: re-runs itself under Xvfb when none is set.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/forms/Application.h"
#include "support/TempDir.h"

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    char path[4096] = {};
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return 1;
    std::string self(path, static_cast<size_t>(n));
    std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                            const_cast<char*>("-s"), const_cast<char*>("-screen 0 1280x1024x24"),
                            self.data()};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    perror("xvfb-run");
    return 1;
  }
  // GLib takes the home directory once, at its first use: give the whole run
  // one that lives as long as it, where the file chooser can keep its list of
  // recently used files. Each test still sets its own HOME for the program.
  TempDir sessionHome;
  ::mkdir((sessionHome.Path() + ".local").c_str(), 0777);
  ::mkdir((sessionHome.Path() + ".local/share").c_str(), 0777);
  ::setenv("HOME", sessionHome.Path().c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  g_get_home_dir();
  g_get_user_data_dir();
  ::testing::InitGoogleTest(&argc, argv);
  Application.Initialize(argc, argv);
  return RUN_ALL_TESTS();
}
