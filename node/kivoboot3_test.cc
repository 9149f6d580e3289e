// Boot partition 3 mounted at a directory the caller names: the install flag
// held from before the mount command until the unmount, one "0" for every
// "1", and the locked mount, step and unmount that keeps the processes of a
// node out of each other's mount.
#include "node/kivoboot3.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/kv_file.h"
#include "node/md_uuid.h"
#include "node/role_rig_testing.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace dyo::role::testing {
namespace {

constexpr char kFlag[] = "/proc/sys/kernel/kivo_install_flag";
constexpr char kDir[] = "/tmp/dyo/kivoboot3";

// The install flag as a FIFO that the test keeps open for reading, so every
// write into it is kept in order; Take() returns what was written since.
class FlagWrites {
 public:
  explicit FlagWrites(const dyo::testing::TempRoot& root) : path_(root.Path(kFlag)) {
    std::remove(path_.c_str());
    if (mkfifo(path_.c_str(), 0600) == 0) fd_.reset(open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  }
  bool ok() const { return fd_.valid(); }
  std::string Take() {
    std::string text;
    char buf[64];
    for (;;) {
      const ssize_t n = read(fd_.get(), buf, sizeof buf);
      if (n > 0) {
        text.append(buf, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return text;
      }
    }
  }

 private:
  std::string path_;
  dyo::UniqueFd fd_;
};

class Kivoboot3Test : public RoleRigTest {
 protected:
  // The rig writes the flag file as it is built; the FIFO replaces it after.
  void SetUp() override {
    RoleRigTest::SetUp();
    writes_ = std::make_unique<FlagWrites>(root_);
    ASSERT_TRUE(writes_->ok());
  }
  std::string Writes() { return writes_->Take(); }
  std::unique_ptr<FlagWrites> writes_;
};

// A successful mount keeps its raise while the partition is mounted; a mount
// command that fails lowers its own raise at once and leaves the held one.
TEST_F(Kivoboot3Test, FlagHeldFromMountToUnmount) {
  root_.WriteFile("/dev/kivoboot3/dyo_log/messages", "old log");
  ASSERT_EQ(DYOMountKivoboot3(kDir), 0) << root_.Log();
  EXPECT_EQ(Writes(), "1");
  EXPECT_EQ(root_.ReadFile("/tmp/dyo/kivoboot3/dyo_log/messages"), "old log");

  EXPECT_EQ(DYOMountKivoboot3(kDir), -1) << "already mounted there";
  EXPECT_EQ(Writes(), "10");
  EXPECT_TRUE(Mounted("kivoboot3"));

  EXPECT_EQ(DYOUmountKivoboot3(kDir), 0);
  EXPECT_EQ(Writes(), "0");
  EXPECT_FALSE(Mounted("kivoboot3"));
  EXPECT_EQ(DYOUmountKivoboot3(kDir), -1) << "nothing mounted";
  EXPECT_EQ(Writes(), "");
}

// Ways out before the raise write nothing; a failed mount command writes one
// "1" and one "0".
TEST_F(Kivoboot3Test, FailedMountsLowerOnlyWhatTheyRaised) {
  root_.WriteFile("/tmp/dyo/plain", "");
  const struct {
    const char* name;
    const char* dir;
    const char* message;
  } refused[] = {
      {"no directory", nullptr, "Bad parameter"},
      {"relative directory", "relative/dir", "Bad parameter"},
      {"mkdir fails", "/tmp/dyo/plain/mnt", "Failed to execute command '/bin/mkdir -p"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DYOMountKivoboot3(c.dir), -1);
    EXPECT_TRUE(LogHas(c.message));
    EXPECT_EQ(Writes(), "");
  }

  std::filesystem::remove_all(root_.Path("/dev/kivoboot3"));
  EXPECT_EQ(DYOMountKivoboot3(kDir), -1);
  EXPECT_TRUE(LogHas("Failed to execute command '/bin/mount"));
  EXPECT_EQ(Writes(), "10");
  EXPECT_FALSE(Mounted("kivoboot3"));
}

TEST_F(Kivoboot3Test, FailedRaiseIsNotLowered) {
  std::remove(root_.Path(kFlag).c_str());
  EXPECT_EQ(DYOMountKivoboot3(kDir), -1);
  EXPECT_TRUE(LogHas("Failed to do SetKivoBootLock(TRUE)"));
  EXPECT_FALSE(LogHas("SetKivoBootLock(FALSE)"));
  EXPECT_FALSE(Mounted("kivoboot3"));
}

// Each directory's unmount lowers the raise of its own mount; a mount made
// outside this process lowers nothing when unmounted here.
TEST_F(Kivoboot3Test, EachUnmountLowersItsOwnMountsRaise) {
  ASSERT_EQ(DYOMountKivoboot3("/tmp/a"), 0) << root_.Log();
  ASSERT_EQ(DYOMountKivoboot3("/tmp/b"), 0) << root_.Log();
  EXPECT_EQ(Writes(), "11");
  EXPECT_EQ(DYOUmountKivoboot3("/tmp/b"), 0);
  EXPECT_EQ(Writes(), "0");
  EXPECT_EQ(DYOUmountKivoboot3("/tmp/a"), 0);
  EXPECT_EQ(Writes(), "0");

  root_.MakeDir("/tmp/other");
  ASSERT_TRUE(RunTool({kMount, "/dev/kivoboot3", "/tmp/other"}));
  EXPECT_EQ(DYOUmountKivoboot3("/tmp/other"), 0);
  EXPECT_EQ(Writes(), "");
}

// The step sees the partition's files with the flag up; the partition is
// unmounted and the flag lowered whatever the step answers.
TEST_F(Kivoboot3Test, WithPartitionRunsOneStepOnTheMountedPartition) {
  root_.WriteFile("/dev/kivoboot3/dyo_link.key", "link key");
  for (const bool answer : {true, false}) {
    SCOPED_TRACE(answer);
    std::string seen, flag_in_step;
    EXPECT_EQ(dyo::kivoboot3::WithPartition([&](const std::string& dir) {
                seen = root_.ReadFile(dyo::MachinePath(dir) + "/dyo_link.key");
                flag_in_step = Writes();
                return answer;
              }),
              answer);
    EXPECT_EQ(seen, "link key");
    EXPECT_EQ(flag_in_step, "1");
    EXPECT_EQ(Writes(), "0");
    EXPECT_FALSE(Mounted("kivoboot3"));
  }
}

// Real time: the lock's wait must outlast the other process's mount, step and
// unmount.
class PartitionLockTest : public RoleRigTest {
 protected:
  PartitionLockTest() : RoleRigTest(1.0) {}

  // Rounds of UUID writes and of steps that check nobody else is inside the
  // partition; false at the first failure.
  static bool Rounds(const std::string& who) {
    for (int i = 0; i < 15; ++i) {
      const std::string uuid = who + "-" + std::to_string(i);
      if (KIVODYOSetMDUUIDToSATADOM(uuid.c_str(), uuid.c_str()) != 0) return false;
      const bool alone = dyo::kivoboot3::WithPartition([&](const std::string& dir) {
        const std::string mark = dir + "/in_use";
        const dyo::UniqueFd fd(open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.valid()) return false;
        // Both UUIDs come from one write, never from two processes.
        char md0[64] = {}, md1[64] = {};
        const std::string file = dir + "/md_uuid";
        const bool same = KLIBCFileGetKeyValue(file.c_str(), "md0", md0, sizeof md0, 0) > 1 &&
                          KLIBCFileGetKeyValue(file.c_str(), "md1", md1, sizeof md1, 0) > 1 &&
                          std::string(md0) == md1;
        return unlink(mark.c_str()) == 0 && same;
      });
      if (!alone) return false;
    }
    return true;
  }
};

TEST_F(PartitionLockTest, TwoProcessesTakeTurns) {
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(gate[1]);
    char c;
    while (read(gate[0], &c, 1) < 0 && errno == EINTR) {
    }
    _exit(Rounds("child") ? 0 : 1);
  }
  close(gate[0]);
  close(gate[1]);  // both start now
  const bool mine = Rounds("parent");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(mine) << root_.Log();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << root_.Log();
  EXPECT_FALSE(Mounted("kivoboot3"));
}

}  // namespace
}  // namespace dyo::role::testing
