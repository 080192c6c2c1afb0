// The clean-up commands on a real full disk: a small tmpfs holds the database
// and a file that takes the rest of its space. SQLite then rolls the work
// transaction back by itself; the user sees SQLite's text, not a second error
// from ending a transaction that no longer exists.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ModuleFixture.h"

namespace {

class FullDiskTest : public ModuleTest {
 protected:
  void SetUp() override {
    mountPoint_ = config.Path() + "disk/";
    ::mkdir(mountPoint_.c_str(), 0777);
    if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=256k") != 0)
      GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(errno)
                   << "), so a full disk cannot be made";
    mounted_ = true;
    ::setenv("XDG_CONFIG_HOME", mountPoint_.c_str(), 1);
  }
  void TearDown() override {
    dm.reset();
    if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
  }

  // Fills what is left of the disk.
  void FillDisk() {
    const int fd = ::open((mountPoint_ + "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const std::string byte(1, 'x');
    while (::write(fd, byte.data(), 1) > 0) {
    }
    ::close(fd);
  }

  std::string mountPoint_;
  bool mounted_ = false;
  std::unique_ptr<TdmData> dm;
};

TEST_F(FullDiskTest, CleanUpsShowSQLitesTextAndTheGridComesBack) {
  std::string rows;
  for (int i = 0; i < 300; ++i)
    rows += "insert into qslmgrs(call,qsl_via,date_to) values('CALL" + std::to_string(i) +
            "','CALL" + std::to_string(i % 7 == 0 ? i : i + 1) + "','" + std::string(40, 'd') +
            "');";
  dm = CreateWith(rows);
  const std::vector<std::string> stored = Table(*dm);
  FillDisk();
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (const char* command : {"RemoveDupes", "RemoveSelfManaged"}) {
      SCOPED_TRACE(std::string(command) + " attempt " + std::to_string(attempt + 1));
      shown.clear();
      StdoutCapture out;
      if (std::string(command) == "RemoveDupes")
        dm->RemoveDupes();
      else
        dm->RemoveSelfManaged();
      out.Stop();
      EXPECT_EQ(shown, std::vector<std::string>{"database or disk is full"});
      EXPECT_FALSE(dm->trQ->Active());
      EXPECT_TRUE(dm->trMain->Active());
      EXPECT_TRUE(dm->qMain->Active());
      EXPECT_EQ(dm->qMain->RecordCount(), 300);
      EXPECT_EQ(Table(*dm), stored);
    }
  }
}

}  // namespace
