/*
 * Runs the collector inside a temporary root that has scripts in place of mount and umount, a
 * fixed serial file and a fixed +08:00 time zone. Each test checks the per-kind log files, which
 * pstore records survive, the mount calls made and the log messages. The fixture builds the root
 * in its constructor. Tests add records with Record, call Run, which puts the program name in
 * front as argv[0], and read files back from the root. Mount state lives in one marker file shared
 * by the scripts and the is_pstore_mounted hook, so the hook reports pstore as mounted only after
 * the mount script has succeeded.
 */
#include "pstore/collector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/exec.h"
#include "platform/testing/captured_stream.h"
#include "platform/testing/temp_root.h"
#include "pstore/fixed_time_zone.h"

namespace dyo::pstore {
namespace {

// Relative to the test root, like every path the fixture passes to TempRoot.
constexpr char kPstore[] = "/sys/fs/pstore/";

// Stand-ins for mount(8) and umount(8): they record their arguments in
// "<root>/calls" and keep the mount state in "<root>/pstore.mounted", failing
// (status 32) where the real programs fail: a missing mount point, pstore
// already mounted, a refused mount ("<root>/mount.refuse"), nothing to
// unmount.
constexpr char kMountScript[] = R"(#!/bin/sh
root="$DYO_ROOT"
[ -n "$root" ] || exit 1
echo "mount $*" >> "$root/calls"
if [ "$#" -ne 4 ] || [ "$1" != -t ] || [ "$2" != pstore ] || [ "$3" != pstore ]; then
  echo "mount: bad usage" >&2; exit 1
fi
if [ -e "$root/mount.refuse" ]; then echo "mount: $4: permission denied" >&2; exit 32; fi
if [ ! -d "$4" ]; then echo "mount: $4: mount point does not exist" >&2; exit 32; fi
if [ -e "$root/pstore.mounted" ]; then echo "mount: $4: pstore already mounted" >&2; exit 32; fi
: > "$root/pstore.mounted"
)";

// Takes exactly one argument, the mount point, and fails with 32 when the marker file is absent,
// so an unmount after a failed mount is still recorded in calls.
constexpr char kUmountScript[] = R"(#!/bin/sh
root="$DYO_ROOT"
[ -n "$root" ] || exit 1
echo "umount $*" >> "$root/calls"
if [ "$#" -ne 1 ]; then echo "umount: bad usage" >&2; exit 1; fi
if [ ! -e "$root/pstore.mounted" ]; then echo "umount: $1: not mounted" >&2; exit 32; fi
rm -f "$root/pstore.mounted"
)";

class CollectorTest : public ::testing::Test {
 protected:
  // /var/log exists but /var/log/pstore does not, so each run has to create the log directory
  // itself. The serial file's content becomes the SN in each dump header.
  CollectorTest() {
    root_.MakeDir("/var/log");
    root_.MakeDir(kPstore);
    root_.WriteFile("/proc/sys/kernel/kivo_serial", "SN0001\n");
    StandIn("/bin/mount", kMountScript);
    StandIn("/bin/umount", kUmountScript);
    options_.out = out_.get();
    // Reports mounted only for the pstore directory under this root while the marker file exists;
    // any other path counts as not mounted.
    options_.is_pstore_mounted = [this](const std::string& path) {
      return path == root_.Path(kPstore) && root_.Exists("/pstore.mounted");
    };
  }

  void StandIn(const char* path, const char* script) {
    root_.WriteFile(path, script);
    // The scripts need execute bits to be run as programs.
    std::filesystem::permissions(root_.Path(path), std::filesystem::perms(0755));
  }
  void Record(const std::string& name, const std::string& content) {
    root_.WriteFile(kPstore + name, content);
  }
  bool HasRecord(const std::string& name) { return root_.Exists(kPstore + name); }
  // args.data() points into this local vector, which lives until RunCollector returns.
  int Run(std::vector<const char*> args) {
    args.insert(args.begin(), "kivo_pstore_collect");
    return RunCollector(static_cast<int>(args.size()), args.data(), options_);
  }
  std::string Calls() { return root_.ReadFile("/calls"); }
  // The calls expected from a run that mounts and unmounts once: the mount with type and source
  // pstore on the root's pstore directory, then the unmount of the same directory.
  std::string MountCalls() {
    return "mount -t pstore pstore " + root_.Path(kPstore) + "\numount " + root_.Path(kPstore) + "\n";
  }

  dyo::testing::TempRoot root_;
  // Fixes the time zone for the fixture's lifetime, so the local times in the expected logs do not
  // depend on the machine.
  testing::FixedTimeZone tz_{testing::kPlusEight};
  dyo::testing::CapturedStream out_;
  CollectorOptions options_;
};

TEST_F(CollectorTest, PartsOfOneDumpGoToKindFileOldestPartFirst) {
  // Each line's bracketed seconds are added to btime, with the priority prefix dropped. Here 1.0
  // gives 06:13:21, and 61.5, sixty seconds later, gives 06:14:21; a line without a timestamp is
  // copied as it is.
  Record("dmesg-ramoops-170000010000000", "Panic#1 Part1, btime 1700000000\n<6>[   61.5] last words\n");
  Record("dmesg-ramoops-170000020000000", "Panic#1 Part2, btime 1700000000\n<6>[    1.0] early\nplain\n");
  EXPECT_EQ(Run({}), 0);
  // The dump time comes from the first part written: part 2's file name.
  EXPECT_EQ(root_.ReadFile("/var/log/pstore/panic"),
            "\n\nSN: SN0001, Panic#1 at 2023-11-15T06:16:40+08:00 \n"
            "2023-11-15T06:13:21+08:00  early\n"
            "plain\n"
            "2023-11-15T06:14:21+08:00  last words\n");
  // Exactly one mount and one unmount, and the marker is gone, so the run leaves pstore unmounted.
  EXPECT_EQ(Calls(), MountCalls());
  EXPECT_FALSE(root_.Exists("/pstore.mounted"));
  EXPECT_TRUE(HasRecord("dmesg-ramoops-170000010000000"));  // kept without --clean
  EXPECT_TRUE(HasRecord("dmesg-ramoops-170000020000000"));
  struct stat st {};
  ASSERT_EQ(stat(root_.Path("/var/log/pstore").c_str(), &st), 0);
  // The mode is masked with 0777 so that only the permission bits of the created log directory are
  // compared.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(out_.text(), "");
}

TEST_F(CollectorTest, DumpsAppendedInAscendingBootTime) {
  // The kind file's existing content is kept, and new dumps are appended after it.
  root_.WriteFile("/var/log/pstore/oops", "old log");
  // File-name order differs from btime order: the oops dumps are appended by btime (100, 200,
  // 300), and the panic dump goes to its own file.
  Record("dmesg-efi-100", "Oops#3 Part1, btime 300\nthird\n");
  Record("dmesg-efi-200", "Oops#1 Part1, btime 100\nfirst\n");
  Record("dmesg-efi-300", "Oops#2 Part1, btime 200\nsecond\n");
  Record("dmesg-efi-400", "Panic#9 Part1, btime 50\nother kind\n");
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(root_.ReadFile("/var/log/pstore/oops"),
            "old log"
            "\n\nSN: SN0001, Oops#1 at 1970-01-01T08:00:00+08:00 \nfirst\n"
            "\n\nSN: SN0001, Oops#2 at 1970-01-01T08:00:00+08:00 \nsecond\n"
            "\n\nSN: SN0001, Oops#3 at 1970-01-01T08:00:00+08:00 \nthird\n");
  EXPECT_EQ(root_.ReadFile("/var/log/pstore/panic"),
            "\n\nSN: SN0001, Panic#9 at 1970-01-01T08:00:00+08:00 \nother kind\n");
}

TEST_F(CollectorTest, NoRecordsWritesNothing) {
  // With no records, --clean still mounts and unmounts pstore, but no kind file is created.
  EXPECT_EQ(Run({"--clean"}), 0);
  EXPECT_TRUE(std::filesystem::is_empty(root_.Path("/var/log/pstore")));
  EXPECT_EQ(Calls(), MountCalls());
}

TEST_F(CollectorTest, CleanRemovesCollectedAndUnparsableKeepsUnwritten) {
  // dmesg-a-1 and dmesg-b-2 are the two parts of one panic dump; part 2 is written first, so
  // "saved too" comes before "saved".
  Record("dmesg-a-1", "Panic#1 Part1, btime 10\nsaved\n");
  Record("dmesg-b-2", "Panic#1 Part2, btime 10\nsaved too\n");
  // garbage-3 has no record header, so it is unparsable, and --clean removes it although nothing
  // was written from it.
  Record("garbage-3", "not a record header\n");
  // The oops kind file is made a directory below, so this dump's write fails and its record is
  // kept.
  Record("dmesg-c-4", "Oops#1 Part1, btime 10\nwrite fails\n");
  // A kind that holds path components is refused rather than written outside the log directory,
  // and its record stays.
  Record("dmesg-d-5", "../../etc/evil#1 Part1, btime 10\nhostile\n");
  // The record's name has no dash, and the test expects this dump uncollected and its record kept.
  Record("nodash", "Panic#2 Part1, btime 20\nno dump time\n");
  root_.WriteFile("/outside", "not a record");
  // A symbolic link inside pstore that points outside it must survive, and its target must be
  // neither removed nor changed.
  std::filesystem::create_symlink(root_.Path("/outside"), root_.Path(kPstore) + "link-6");
  root_.MakeDir("/var/log/pstore/oops");  // the oops file cannot be opened for writing

  EXPECT_EQ(Run({"--clean"}), 0);
  EXPECT_NE(root_.ReadFile("/var/log/pstore/panic").find("saved too\nsaved\n"), std::string::npos);
  EXPECT_FALSE(HasRecord("dmesg-a-1"));
  EXPECT_FALSE(HasRecord("dmesg-b-2"));
  EXPECT_FALSE(HasRecord("garbage-3"));
  EXPECT_TRUE(HasRecord("dmesg-c-4"));
  EXPECT_TRUE(HasRecord("dmesg-d-5"));
  EXPECT_TRUE(HasRecord("nodash"));
  EXPECT_TRUE(std::filesystem::is_symlink(root_.Path(kPstore) + "link-6"));
  EXPECT_EQ(root_.ReadFile("/outside"), "not a record");
  EXPECT_FALSE(root_.Exists("/etc/evil"));
  const std::string log = root_.Log();
  EXPECT_NE(log.find("Fail to parse partial dmesg attribute of garbage-3"), std::string::npos) << log;
  EXPECT_NE(log.find("Kept " + root_.Path(kPstore) + "dmesg-c-4"), std::string::npos) << log;
  EXPECT_NE(log.find("Refused the kind of dump ../../etc/evil#1"), std::string::npos) << log;
}

TEST_F(CollectorTest, MountFailureCollectsAndRemovesNothing) {
  // The marker makes the mount script fail with 32, so Collect stops after creating the log
  // directory and before reading any record.
  root_.WriteFile("/mount.refuse", "");
  Record("dmesg-a-1", "Panic#1 Part1, btime 10\nsaved\n");
  EXPECT_EQ(Run({"--clean"}), 0);
  EXPECT_TRUE(HasRecord("dmesg-a-1"));
  EXPECT_FALSE(root_.Exists("/var/log/pstore/panic"));
  EXPECT_NE(root_.Log().find("pstore_mount.cc:"), std::string::npos);
  EXPECT_NE(root_.Log().find("Failed to mount pstore"), std::string::npos);
  EXPECT_EQ(Calls(), MountCalls());  // the unmount is tried on every path
}

TEST_F(CollectorTest, AlreadyMountedPstoreIsCollected) {
  // The hook reports pstore as already mounted, and no mount failure is logged, although the mount
  // script would refuse a second mount.
  root_.WriteFile("/pstore.mounted", "");
  Record("dmesg-a-1", "Panic#1 Part1, btime 10\nsaved\n");
  EXPECT_EQ(Run({}), 0);
  EXPECT_NE(root_.ReadFile("/var/log/pstore/panic").find("saved\n"), std::string::npos);
  EXPECT_EQ(root_.Log().find("Failed to mount pstore"), std::string::npos);
}

TEST_F(CollectorTest, MissingLogParentEndsBeforeMount) {
  // Without /var/log, mkdir of the log directory fails, so the run ends before mounting and only
  // the unmount is tried.
  std::filesystem::remove_all(root_.Path("/var/log"));
  Record("dmesg-a-1", "Panic#1 Part1, btime 10\nsaved\n");
  EXPECT_EQ(Run({"--clean"}), 0);
  EXPECT_NE(root_.Log().find("Fail to create folder: " + root_.Path("/var/log/pstore/")), std::string::npos);
  EXPECT_EQ(Calls(), "umount " + root_.Path(kPstore) + "\n");
  EXPECT_TRUE(HasRecord("dmesg-a-1"));
}

// Each parameter makes a serial file that yields no serial: the file removed (nullptr), left
// empty, or holding a lone newline.
class SerialTest : public CollectorTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SerialTest, UnknownSerialIsNamedSo) {
  if (GetParam() == nullptr) {
    std::filesystem::remove(root_.Path("/proc/sys/kernel/kivo_serial"));
  } else {
    root_.WriteFile("/proc/sys/kernel/kivo_serial", GetParam());
  }
  Record("dmesg-a-1", "Panic#1 Part1, btime 10\nsaved\n");
  EXPECT_EQ(Run({}), 0);
  // rfind at position 0 checks that the panic file starts with the unknown-serial header.
  EXPECT_EQ(root_.ReadFile("/var/log/pstore/panic").rfind("\n\nSN: <Unknow SN>, Panic#1 at ", 0), 0u);
  EXPECT_NE(root_.Log().find("Failed to get SN by KLIBGetSerialNumber"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Serials, SerialTest, ::testing::Values(nullptr, "", "\n"));

class UsageTest : public CollectorTest, public ::testing::WithParamInterface<std::vector<const char*>> {};

// Any argument list other than none or a single --clean prints the usage, creates no log
// directory, keeps every record and only tries the unmount.
TEST_P(UsageTest, OtherArgumentsPrintUsageAndTouchNothing) {
  Record("dmesg-a-1", "Panic#1 Part1, btime 10\nsaved\n");
  EXPECT_EQ(Run(GetParam()), 0);
  EXPECT_EQ(out_.text(),
            "Reassemble the pstore log from /sys/fs/pstore into /var/log/pstore\n"
            "Usage: kivo_pstore_collect [option]\n"
            "option:\n"
            "\t--clean\t Clean the pstore log after reassemble\n");
  EXPECT_FALSE(root_.Exists("/var/log/pstore"));
  EXPECT_TRUE(HasRecord("dmesg-a-1"));
  EXPECT_EQ(Calls(), "umount " + root_.Path(kPstore) + "\n");
}

// The last case, a single empty argument, is neither no argument nor --clean, so it also prints
// the usage.
INSTANTIATE_TEST_SUITE_P(Args, UsageTest,
                         ::testing::Values(std::vector<const char*>{"--bogus"},
                                           std::vector<const char*>{"-clean"},
                                           std::vector<const char*>{"--clean", "--clean"},
                                           std::vector<const char*>{""}));

// The installed program, end to end in the test's root.
TEST_F(CollectorTest, ProgramCollectsAndCleans) {
  // The built binary runs as a separate process with --clean, so the record must be gone
  // afterwards.
  Record("dmesg-ramoops-170000010000000", "Panic#1 Part1, btime 1700000000\n<6>[ 0.5] end\n");
  ExecOptions exec;
  exec.resolve_in_root = false;
  EXPECT_EQ(Exec({DYO_PSTORE_BIN, "--clean"}, nullptr, exec), 0);
  // 0.5 added to btime gives 06:13:20, which is the same second as btime itself.
  EXPECT_EQ(root_.ReadFile("/var/log/pstore/panic"),
            "\n\nSN: SN0001, Panic#1 at 2023-11-15T06:15:00+08:00 \n2023-11-15T06:13:20+08:00  end\n");
  EXPECT_FALSE(HasRecord("dmesg-ramoops-170000010000000"));
  EXPECT_EQ(Calls(), MountCalls());
}

}  // namespace
}  // namespace dyo::pstore
