#include "updater/bootpart/boot_lock.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/testing/ipc_namespace.h"
#include "platform/testing/temp_root.h"
#include "updater/bootpart/boot_mount.h"
#include "updater/bootpart/testing/standins.h"

namespace dyo::bootpart {
namespace {

using dyo::testing::TempRoot;
using namespace dyo::bootpart::testing;

int SemValue() { return semctl(BootSemGet(), 0, GETVAL); }

// Whether another process could take the semaphore now (tried without waiting).
bool FreeForOthers() {
  const pid_t pid = fork();
  if (pid == 0) {
    // IPC_NOWAIT makes the child fail at once instead of blocking. SEM_UNDO gives back a
    // successful take when the child exits, so the probe leaves the value unchanged.
    sembuf op{0, -1, IPC_NOWAIT | SEM_UNDO};
    _exit(semop(BootSemGet(), &op, 1) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class BootLockTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallMountStandins(root_); }
  void TearDown() override { ReleaseBootLock(); }
  std::string UseCount() { return root_.ReadFile(kInstallFlagPath); }
  TempRoot root_;
};

TEST_F(BootLockTest, TakeAndReleaseMoveTheSemaphoreAndTheUseCount) {
  DYO_REQUIRE_PRIVATE_IPC();
  semid_ds ds{};
  ASSERT_EQ(semctl(BootSemGet(), 0, IPC_STAT, &ds), 0);
  // The set must be created with mode 0600 and value 1.
  EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
  EXPECT_EQ(SemValue(), 1);
  ASSERT_TRUE(TakeBootLock());
  EXPECT_TRUE(HoldsBootLock());
  EXPECT_EQ(SemValue(), 0);
  EXPECT_EQ(UseCount(), "1");
  EXPECT_TRUE(TakeBootLock());  // held already: not taken twice
  EXPECT_EQ(SemValue(), 0);
  ASSERT_TRUE(ReleaseBootLock());
  EXPECT_EQ(SemValue(), 1);
  EXPECT_EQ(UseCount(), "0");
  EXPECT_TRUE(ReleaseBootLock());  // not held: no second signal
  EXPECT_EQ(SemValue(), 1);
}

TEST_F(BootLockTest, FailedUseCountGivesTheSemaphoreBack) {
  DYO_REQUIRE_PRIVATE_IPC();
  // Removing the use-count file makes the raise fail after the semaphore was taken.
  std::filesystem::remove(root_.Path(kInstallFlagPath));
  EXPECT_FALSE(TakeBootLock());
  EXPECT_FALSE(HoldsBootLock());
  EXPECT_EQ(SemValue(), 1);
  EXPECT_NE(root_.Log().find("boot/boot_lock("), std::string::npos);
}

TEST_F(BootLockTest, AHolderThatDiesFreesTheLock) {
  DYO_REQUIRE_PRIVATE_IPC();
  const pid_t pid = fork();
  // The child exits holding the lock; SEM_UNDO must bring the value back to 1.
  if (pid == 0) _exit(TakeBootLock() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(SemValue(), 1);
  EXPECT_TRUE(TakeBootLock());
}

TEST_F(BootLockTest, ASecondTakerWaitsForTheFirst) {
  DYO_REQUIRE_PRIVATE_IPC();
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    char c = TakeBootLock() ? 'y' : 'n';
    // The child reports whether it took the lock, then waits for the parent's byte before
    // releasing, so the parent probes while the child still holds the lock.
    if (write(to_parent[1], &c, 1) != 1 || read(to_child[0], &c, 1) != 1) _exit(2);
    _exit(ReleaseBootLock() ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_FALSE(FreeForOthers());
  ASSERT_EQ(write(to_child[1], "x", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(TakeBootLock());
  // Now the parent holds the lock, so the probe fails again.
  EXPECT_FALSE(FreeForOthers());
}

TEST_F(BootLockTest, ForkedChildDoesNotInheritTheHold) {
  DYO_REQUIRE_PRIVATE_IPC();
  ASSERT_TRUE(TakeBootLock());
  const pid_t pid = fork();
  if (pid == 0) {
    // The child has a copy of g_holder but a different pid, so its release must not signal the
    // parent's hold; the value stays 0.
    ReleaseBootLock();
    _exit(HoldsBootLock() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(SemValue(), 0);
}

class BootMountTest : public BootLockTest {
 protected:
  void SetUp() override {
    BootLockTest::SetUp();
    MakeDevice(root_, kBootDevice);
    root_.WriteFile(std::string(kBootDevice) + "/zImage", "kernel");
  }
};

TEST_F(BootMountTest, MountShowsThePartitionUntilUnmount) {
  DYO_REQUIRE_PRIVATE_IPC();
  ASSERT_EQ(KIVOBootLockPartition(), 0);
  EXPECT_EQ(root_.ReadFile("/tmp/bootmnt/zImage"), "kernel");
  EXPECT_TRUE(IsMountedAt(kBootDevice, kBootMountPoint));
  EXPECT_EQ(SemValue(), 0);
  EXPECT_EQ(KIVOBootUnlockPartition(), 0);
  EXPECT_FALSE(IsMountPoint(kBootMountPoint));
  EXPECT_FALSE(root_.Exists("/tmp/bootmnt/zImage"));
  EXPECT_EQ(SemValue(), 1);
  // Exactly one mount call, with ext2 tried first.
  EXPECT_EQ(Calls(root_, "mount"),
            std::vector<std::string>{"ext2 " + root_.Path(kBootDevice) + " " + root_.Path(kBootMountPoint)});
}

TEST_F(BootMountTest, AlreadyMountedCountsAsSuccessAndKeepsTheLock) {
  DYO_REQUIRE_PRIVATE_IPC();
  // A mount made without the lock still counts as mounted; MountBootPartition takes the lock but
  // does not run mount again.
  ASSERT_TRUE(MountDevice(kBootDevice, kBootMountPoint));  // mounted without the lock
  ASSERT_EQ(MountBootPartition(), 0);
  EXPECT_TRUE(HoldsBootLock());
  EXPECT_EQ(Calls(root_, "mount").size(), 1u);
  UnmountBootPartition();
  EXPECT_EQ(SemValue(), 1);
}

TEST_F(BootMountTest, VfatIsTriedAfterExt2) {
  DYO_REQUIRE_PRIVATE_IPC();
  MakeDevice(root_, kFactoryDevice, "vfat");
  ASSERT_EQ(MountBootPartition(kFactoryDevice), 0);
  // The ext2 attempt fails on the vfat device, so two mount calls are made.
  EXPECT_EQ(Calls(root_, "mount").size(), 2u);
  UnmountBootPartition();
}

TEST_F(BootMountTest, FailedMountReleasesAndALaterUnmountDoesNotRaise) {
  DYO_REQUIRE_PRIVATE_IPC();
  EXPECT_EQ(MountBootPartition("/dev/missing"), -1);
  EXPECT_FALSE(HoldsBootLock());
  EXPECT_EQ(SemValue(), 1);
  // The lock was released after the failed mount, so this unmount must not raise the semaphore
  // above 1.
  EXPECT_EQ(UnmountBootPartition(), 0);
  EXPECT_EQ(SemValue(), 1);
  EXPECT_NE(root_.Log().find("failed to mount boot device"), std::string::npos);
}

}  // namespace
}  // namespace dyo::bootpart
