/*
 * Tests the C file-lock API inside a TempRoot, whose Path maps machine paths into a scratch tree
 * and whose Log collects the error messages. FileLockTest creates /tmp/dyo there before each test;
 * the UI directory appears only when a test makes it. LockHolder keeps a resource or command lock
 * taken on the test's behalf until Release or Kill, which lets tests check exclusion, retry
 * timing, a killed holder and forced unlocks.
 */
#include "core/file_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/lock_holder_testing.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::LockHolder;
using dyo::testing::TempRoot;

// Machine path; tests map it through root_.Path before looking at the filesystem directly.
constexpr const char* kStatusLockFile = "/tmp/dyo/.dyo.ha.status.lock";

class FileLockTest : public ::testing::Test {
 protected:
  // Only the run directory is created, so the UI lock types fail unless a test adds /tmp/dyo/ui.
  void SetUp() override { root_.MakeDir("/tmp/dyo"); }
  TempRoot root_;
};

// Taking the lock also creates its file, and the file must carry owner-only mode 0600.
TEST_F(FileLockTest, TakesAndReleases) {
  FILE* handle = nullptr;
  ASSERT_EQ(DYOFileLock(DYO_LOCK_HA_STATUS, 0, &handle), 0);
  ASSERT_NE(handle, nullptr);
  struct stat st {};
  ASSERT_EQ(stat(root_.Path(kStatusLockFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(DYOFileUnlock(&handle), 0);
  EXPECT_EQ(handle, nullptr);
  // The first release emptied the handle, so a second release has nothing to act on.
  EXPECT_EQ(DYOFileUnlock(&handle), -1);  // empty handle
  EXPECT_EQ(DYOFileUnlock(nullptr), -1);
  // Taking the lock a second time shows that the release really freed it.
  ASSERT_EQ(DYOFileLock(DYO_LOCK_HA_STATUS, 0, &handle), 0);  // free again
  DYOFileUnlock(&handle);
}

// Each type's file appears when the lock is taken and disappears only through DYOForceFileUnlock.
TEST_F(FileLockTest, EveryTableTypeHasItsFile) {
  root_.MakeDir("/tmp/dyo/ui");
  const struct {
    int type;
    const char* file;
  } cases[] = {
      {DYO_LOCK_HA_CONF, "/tmp/dyo/.dyo.ha.conf.lock"},
      {DYO_LOCK_HA_STATUS, "/tmp/dyo/.dyo.ha.status.lock"},
      {DYO_LOCK_HW_INFO, "/tmp/dyo/.dyo.ha.hwinfo.lock"},
      {DYO_LOCK_ADJUST_SYS_DISK, "/tmp/dyo/.dyo.adjust.sys.disk.lock"},
      {DYO_LOCK_BOOT_PROCEDURE, "/tmp/dyo/.dyo.boot.procedure.lock"},
      {DYO_LOCK_BOOT_UPDATE_DAEMON_FILE, "/tmp/dyo/.dyo.boot.update.daemon.file.lock"},
      {DYO_LOCK_BOOT_RECEIVE_DAEMON_FILE, "/tmp/dyo/.dyo.boot.receive.daemon.file.lock"},
      {DYO_LOCK_UI_DYOINFO, "/tmp/dyo/ui/.dyo.lock.load.ui.dyoinfo"},
      {DYO_LOCK_UI_LOCALNODE, "/tmp/dyo/ui/.dyo.lock.load.ui.dyolocalnode"},
      {DYO_LOCK_UI_REMOTENODE, "/tmp/dyo/ui/.dyo.lock.load.ui.dyoremotenode"},
      {DYO_LOCK_UPGRADE_BIOS, "/tmp/dyo/.dyo.lock.upgrade.bios"},
      {DYO_LOCK_CHECK_HEALTHY_STATUS, "/tmp/dyo/.dyo.check.healthy.status.lock"},
  };
  for (const auto& c : cases) {
    FILE* handle = nullptr;
    EXPECT_EQ(DYOFileLock(c.type, 0, &handle), 0) << c.type;
    EXPECT_TRUE(root_.Exists(c.file)) << c.file;
    DYOFileUnlock(&handle);
    EXPECT_EQ(DYOForceFileUnlock(c.type), 0);
    EXPECT_FALSE(root_.Exists(c.file)) << c.file;
  }
}

// 4 is the gap in the types and 14 lies past the table. The handle is preset to a non-null value
// to show that a failure resets it to nullptr.
TEST_F(FileLockTest, RefusesUnknownTypesAndMissingSlot) {
  for (int type : {4, 14, -1, 100}) {
    FILE* handle = reinterpret_cast<FILE*>(0x1);
    EXPECT_EQ(DYOFileLock(type, 0, &handle), -1) << type;
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(DYOForceFileUnlock(type), -1);
  }
  EXPECT_NE(root_.Log().find("Error file lock type : 4"), std::string::npos);
  EXPECT_EQ(DYOFileLock(DYO_LOCK_HA_STATUS, 0, nullptr), -1);
  EXPECT_NE(root_.Log().find("Error parameter"), std::string::npos);
}

TEST_F(FileLockTest, UiLocksNeedTheUiDirectory) {
  FILE* handle = nullptr;
  EXPECT_EQ(DYOFileLock(DYO_LOCK_UI_DYOINFO, 0, &handle), -1);
  EXPECT_EQ(handle, nullptr);
  root_.MakeDir("/tmp/dyo/ui");
  EXPECT_EQ(DYOFileLock(DYO_LOCK_UI_DYOINFO, 0, &handle), 0);
  DYOFileUnlock(&handle);
}

// Existing contents of the lock file survive a take and a release, so the file is opened without
// truncation.
TEST_F(FileLockTest, LockFileIsNotTruncated) {
  root_.WriteFile(kStatusLockFile, "left by someone");
  FILE* handle = nullptr;
  ASSERT_EQ(DYOFileLock(DYO_LOCK_HA_STATUS, 0, &handle), 0);
  DYOFileUnlock(&handle);
  EXPECT_EQ(root_.ReadFile(kStatusLockFile), "left by someone");
}

// A symlink at the lock path makes the take fail, and the file it points to keeps its contents.
TEST_F(FileLockTest, SymlinkedLockFileIsNotFollowed) {
  const std::string target = root_.Path("/victim");
  root_.WriteFile("/victim", "precious");
  std::filesystem::create_symlink(target, root_.Path(kStatusLockFile));
  FILE* handle = nullptr;
  EXPECT_EQ(DYOFileLock(DYO_LOCK_HA_STATUS, 0, &handle), -1);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(root_.ReadFile("/victim"), "precious");
}

// Uses its own TempRoot without SetUp, so /tmp/dyo is missing at first. It then checks a symlinked
// directory and a world-writable one; each must make the take fail.
TEST(FileLockDirTest, RunDirectoryMustBeTrusted) {
  TempRoot root;
  FILE* handle = nullptr;
  EXPECT_EQ(DYOFileLock(DYO_LOCK_HA_STATUS, 0, &handle), -1);  // missing
  root.MakeDir("/elsewhere");
  root.MakeDir("/tmp");
  std::filesystem::create_directory_symlink(root.Path("/elsewhere"), root.Path("/tmp/dyo"));
  EXPECT_EQ(DYOFileLock(DYO_LOCK_HA_STATUS, 0, &handle), -1);  // symlink
  EXPECT_EQ(DYOForceFileUnlock(DYO_LOCK_HA_STATUS), -1);
  // A forced unlock through the symlinked directory must not act there, and no lock file may
  // appear in its target.
  EXPECT_FALSE(root.Exists("/elsewhere/.dyo.ha.status.lock"));
  std::filesystem::remove(root.Path("/tmp/dyo"));
  root.MakeDir("/tmp/dyo");
  chmod(root.Path("/tmp/dyo").c_str(), 0777);  // writable by anyone, no sticky bit
  EXPECT_EQ(DYOFileLock(DYO_LOCK_HA_STATUS, 0, &handle), -1);
  EXPECT_EQ(handle, nullptr);
}

// flock locks belong to an open file description, and each take opens the file anew, so a second
// thread of the same process conflicts. Two retries give three attempts, and all of them fail.
TEST_F(FileLockTest, ExcludesThreadsOfOneProcess) {
  FILE* mine = nullptr;
  ASSERT_EQ(DYOFileLock(DYO_LOCK_HA_CONF, 0, &mine), 0);
  int other_rc = 0;
  std::thread([&] {
    FILE* h = nullptr;
    other_rc = DYOFileLock(DYO_LOCK_HA_CONF, 2, &h);
    if (h != nullptr) DYOFileUnlock(&h);
  }).join();
  EXPECT_EQ(other_rc, -1);
  // Not re-entrant: the holder itself waits in vain.
  FILE* again = nullptr;
  EXPECT_EQ(DYOFileLock(DYO_LOCK_HA_CONF, 1, &again), -1);
  DYOFileUnlock(&mine);
  std::thread([&] {
    FILE* h = nullptr;
    other_rc = DYOFileLock(DYO_LOCK_HA_CONF, 0, &h);
    DYOFileUnlock(&h);
  }).join();
  EXPECT_EQ(other_rc, 0);
}

// With zero retries the take fails at once. Three retries give four attempts with three waits
// between them, so 29 ms leaves 1 ms of slack under the scaled 30 ms.
TEST_F(FileLockTest, ExcludesOtherProcessesAndRetriesForTheirTime) {
  LockHolder holder(DYO_LOCK_HA_STATUS);
  ASSERT_TRUE(holder.taken());
  FILE* handle = nullptr;
  EXPECT_EQ(DYOFileLock(DYO_LOCK_HA_STATUS, 0, &handle), -1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DYOFileLock(DYO_LOCK_HA_STATUS, 3, &handle), -1);
  // Three retry intervals (scaled by the root's time scale 0.01) at the least.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
  EXPECT_EQ(handle, nullptr);
  holder.Release();
  EXPECT_EQ(DYOFileLock(DYO_LOCK_HA_STATUS, 0, &handle), 0);
  DYOFileUnlock(&handle);
}

// The kernel drops a flock lock when its last descriptor closes, so a killed holder frees the lock
// without any unlock call.
TEST_F(FileLockTest, KilledHolderReleases) {
  LockHolder holder(DYO_LOCK_BOOT_PROCEDURE);
  ASSERT_TRUE(holder.taken());
  holder.Kill();
  FILE* handle = nullptr;
  EXPECT_EQ(DYOFileLock(DYO_LOCK_BOOT_PROCEDURE, 0, &handle), 0);
  DYOFileUnlock(&handle);
}

// After the forced removal, the take creates a new file that the holder's lock does not cover, so
// it succeeds although the holder still runs.
TEST_F(FileLockTest, ForcedUnlockFreesALockStillHeld) {
  LockHolder holder(DYO_LOCK_BOOT_PROCEDURE);
  ASSERT_TRUE(holder.taken());
  FILE* handle = nullptr;
  ASSERT_EQ(DYOFileLock(DYO_LOCK_BOOT_PROCEDURE, 0, &handle), -1);
  EXPECT_EQ(DYOForceFileUnlock(DYO_LOCK_BOOT_PROCEDURE), 0);
  EXPECT_EQ(DYOFileLock(DYO_LOCK_BOOT_PROCEDURE, 0, &handle), 0);
  DYOFileUnlock(&handle);
  EXPECT_EQ(DYOForceFileUnlock(DYO_LOCK_BOOT_PROCEDURE), 0);  // missing file is fine
}

// rc starts at 1, a value DYOFileLock never returns, so any other value means the waiter has
// finished. Its huge retry count ends only because the forced unlock lets a later attempt take the
// new file.
TEST_F(FileLockTest, WaiterGetsTheLockOnceItIsForced) {
  LockHolder holder(DYO_LOCK_BOOT_PROCEDURE);
  ASSERT_TRUE(holder.taken());
  std::atomic<int> rc{1};
  std::thread waiter([&] {
    FILE* h = nullptr;
    rc = DYOFileLock(DYO_LOCK_BOOT_PROCEDURE, 100000, &h);
    DYOFileUnlock(&h);
  });
  EXPECT_EQ(DYOForceFileUnlock(DYO_LOCK_BOOT_PROCEDURE), 0);
  EXPECT_TRUE(dyo::testing::WaitFor([&] { return rc.load() != 1; }));
  waiter.join();
  EXPECT_EQ(rc.load(), 0);
}

// Besides every grouped command, the neighbours of each group (2, 4, 12, 23, 27, 46, 49) and
// values out of range must map to group 0.
TEST(CmdLockGroupTest, GroupsOfCommands) {
  const struct {
    int command;
    int group;
  } cases[] = {{3, 1}, {11, 1}, {13, 1}, {48, 1}, {24, 2}, {25, 2}, {26, 2}, {47, 3}, {0, 0},
               {2, 0}, {4, 0},  {12, 0}, {23, 0}, {27, 0}, {46, 0}, {49, 0}, {-1, 0}, {63, 0}};
  for (const auto& c : cases) EXPECT_EQ(DYOGetCmdLockGroupID(c.command), c.group) << c.command;
}

// Command 12 has no group: 1 both ways with the handle untouched, but a null handle pointer still
// gives -1.
TEST_F(FileLockTest, CommandWithoutGroupTakesNothing) {
  FILE* handle = nullptr;
  EXPECT_EQ(DYOChkIfLockAndLock(12, 10, &handle), 1);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(DYOChkIfUnlockAndUnlock(12, &handle), 1);
  EXPECT_EQ(DYOChkIfLockAndLock(12, 10, nullptr), -1);
}

// The holder takes group 1 through command 11, so command 3 of the same group times out and logs
// both lines, while groups 2 and 3 stay free.
TEST_F(FileLockTest, CommandGroupsExcludeWithinAGroupOnly) {
  LockHolder holder(11, LockHolder::kCommand);  // group 1
  ASSERT_TRUE(holder.taken());
  EXPECT_TRUE(root_.Exists("/tmp/dyo/.dyo.ha.sys.cmd.lock"));
  FILE* handle = nullptr;
  EXPECT_EQ(DYOChkIfLockAndLock(3, 2, &handle), -1);
  EXPECT_EQ(handle, nullptr);
  const std::string log = root_.Log();
  EXPECT_NE(log.find("get lock on state controller timeout"), std::string::npos);
  EXPECT_NE(log.find("Failed to get lock on command: 3"), std::string::npos);

  FILE* hw = nullptr;
  FILE* install = nullptr;
  EXPECT_EQ(DYOChkIfLockAndLock(24, 0, &hw), 0);
  EXPECT_EQ(DYOChkIfLockAndLock(47, 0, &install), 0);
  EXPECT_TRUE(root_.Exists("/tmp/dyo/.dyo.ha.hwinfo.cmd.lock"));
  EXPECT_TRUE(root_.Exists("/tmp/dyo/.dyo.ha.install.cmd.lock"));
  EXPECT_EQ(DYOChkIfUnlockAndUnlock(24, &hw), 0);
  EXPECT_EQ(hw, nullptr);
  EXPECT_EQ(DYOChkIfUnlockAndUnlock(47, &install), 0);

  holder.Release();
  // Once the holder lets go, command 48 of group 1 can take the group's lock.
  EXPECT_EQ(DYOChkIfLockAndLock(48, 0, &handle), 0);
  EXPECT_EQ(DYOChkIfUnlockAndUnlock(48, &handle), 0);
}

// Releasing an empty handle fails and logs the group index and path first, then the thread id
// line.
TEST_F(FileLockTest, CommandReleaseWithoutHandleFails) {
  FILE* handle = nullptr;
  EXPECT_EQ(DYOChkIfUnlockAndUnlock(3, &handle), -1);
  const std::string log = root_.Log();
  EXPECT_NE(log.find("Failed to unlock, pointer is null index:1 path:/tmp/dyo/.dyo.ha.sys.cmd.lock"),
            std::string::npos);
  EXPECT_NE(log.find("UNLOCK FAILED!!!! (command:3 tid:"), std::string::npos);
}

// The take has a single attempt, so the second thread fails at once while the first holds the
// lock; a second release of the emptied handle fails and logs.
TEST_F(FileLockTest, AdjustSystemRaidLockTakesOnce) {
  FILE* handle = nullptr;
  ASSERT_EQ(KIVODYOAdjustSystemRaidLock(&handle, 1), 0);
  FILE* other = nullptr;
  std::thread([&] { EXPECT_EQ(KIVODYOAdjustSystemRaidLock(&other, 1), -1); }).join();
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(KIVODYOAdjustSystemRaidLock(&handle, 0), 0);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(KIVODYOAdjustSystemRaidLock(&handle, 0), -1);
  EXPECT_NE(root_.Log().find("Failed to unlock."), std::string::npos);
}

}  // namespace
