/*
 * Tests the platform helpers: path resolution and directory checks, the time scale, program runs
 * with and without a time limit, detached starts, and log line format. Each test makes a TempRoot,
 * and the path test expects RootPath to resolve below root.dir() while it exists.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/clock.h"
#include "platform/exec.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/testing/temp_root.h"

namespace dyo {
namespace {

using testing::TempRoot;

TEST(Paths, AbsolutePathsGoBelowTheRoot) {
  TempRoot root;
  EXPECT_EQ(RootPath("/tmp/dyo/ha.status"), root.dir() + "/tmp/dyo/ha.status");
  EXPECT_EQ(RootPath("relative/x"), "relative/x");
  // The trailing slashes are stripped, so the prefix is unchanged.
  setenv("DYO_ROOT", (root.dir() + "///").c_str(), 1);
  EXPECT_EQ(RootPath("/a"), root.dir() + "/a");
  // With no setting there is no prefix, and an absolute path comes back as given.
  unsetenv("DYO_ROOT");
  EXPECT_EQ(RootPath("/a"), "/a");
}

TEST(Paths, TrustedDirRefusesSymlinksFilesAndWorldWritable) {
  TempRoot root;
  root.MakeDir("/tmp/real");
  // The link points at a valid directory but is still refused, because lstat sees the link itself.
  ASSERT_EQ(symlink(root.Path("/tmp/real").c_str(), root.Path("/tmp/link").c_str()), 0);
  root.WriteFile("/tmp/file", "x");
  root.MakeDir("/tmp/open");
  // 0777 without the sticky bit makes the directory world-writable, so it is refused.
  chmod(root.Path("/tmp/open").c_str(), 0777);
  EXPECT_TRUE(IsTrustedDir("/tmp/real"));
  EXPECT_FALSE(IsTrustedDir("/tmp/link"));
  EXPECT_FALSE(IsTrustedDir("/tmp/file"));
  EXPECT_FALSE(IsTrustedDir("/tmp/missing"));
  EXPECT_FALSE(IsTrustedDir("/tmp/open"));
}

TEST(Clock, ScaleComesFromTheSettingAndBadValuesMeanOne) {
  TempRoot root;
  struct Case {
    const char* text;
    double want;
  } cases[] = {{"0.5", 0.5}, {"2", 2.0}, {"0", 1.0}, {"-1", 1.0}, {"abc", 1.0}, {"1x", 1.0}, {"", 1.0}};
  for (const auto& c : cases) {
    setenv("DYO_TIME_SCALE", c.text, 1);
    EXPECT_DOUBLE_EQ(TimeScale(), c.want) << c.text;
  }
  setenv("DYO_TIME_SCALE", "0.25", 1);
  // At scale 0.25, four seconds are expected to count as 1.0.
  EXPECT_DOUBLE_EQ(Scaled(std::chrono::seconds(4)).count(), 1.0);
}

TEST(Exec, RunsWithArgumentVectorAndReportsExitCode) {
  TempRoot root;
  ExecOptions no_root;
  no_root.resolve_in_root = false;
  no_root.capture_output = true;
  ExecResult r;
  // An argument with shell metacharacters reaches the program as one word.
  EXPECT_EQ(Exec({"/bin/echo", "a; touch /tmp/never $(id)"}, &r, no_root), 0);
  EXPECT_EQ(r.output, "a; touch /tmp/never $(id)\n");
  // A nonzero exit gives -1, and the status is kept in exit_code.
  EXPECT_EQ(Exec({"/bin/false"}, &r, no_root), -1);
  EXPECT_EQ(r.exit_code, 1);
  root.WriteFile("/bin/crash", "#!/bin/sh\nkill -9 $$\n");
  chmod(root.Path("/bin/crash").c_str(), 0755);
  // Default options resolve the program below the root. A death by signal 9 gives -1 with
  // term_signal 9.
  EXPECT_EQ(Exec({"/bin/crash"}, &r), -1);
  EXPECT_EQ(r.term_signal, 9);
}

TEST(Exec, ProgramPathResolvesInRootAndMissingProgramFails) {
  TempRoot root;
  root.WriteFile("/sbin/stand-in", "#!/bin/sh\necho \"stand-in $1\"\nexit 3\n");
  chmod(root.Path("/sbin/stand-in").c_str(), 0755);
  ExecOptions opts;
  opts.capture_output = true;
  ExecResult r;
  // A failing status still leaves the captured output.
  EXPECT_EQ(Exec({"/sbin/stand-in", "x"}, &r, opts), -1);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, "stand-in x\n");
  // A program that cannot start has no exit status, so exit_code is -1.
  EXPECT_EQ(Exec({"/sbin/absent"}, &r, opts), -1);
  EXPECT_EQ(r.exit_code, -1);
  // A relative program path and an empty vector are both refused.
  EXPECT_EQ(Exec({"relative"}, &r, opts), -1);
  EXPECT_EQ(Exec({}, &r, opts), -1);
}

// A program run under another name: the file given runs and sees the name
// as its argv[0].
TEST(Exec, ProgramFileRunsUnderTheGivenName) {
  TempRoot root;
  ExecOptions opts;
  opts.capture_output = true;
  opts.resolve_in_root = false;
  opts.program = "/bin/sh";
  ExecResult r;
  // The program field chooses the file that runs, and the first vector entry becomes its $0.
  EXPECT_EQ(Exec({"/volume1/upd@te/updater", "-c", "echo $0"}, &r, opts), 0);
  EXPECT_EQ(r.output, "/volume1/upd@te/updater\n");
  // A relative program path is refused even here.
  opts.program = "bin/sh";
  EXPECT_EQ(Exec({"/volume1/upd@te/updater", "-c", "true"}, &r, opts), -1);
}

// A time-limited run: the program's output read to its end, its status
// kept, and at the bound the program and what it started killed together.
TEST(Exec, TimeLimitedRunReadsToTheEndAndKillsTheWholeGroupAtTheBound) {
  TempRoot root;
  ExecOptions opts;
  opts.resolve_in_root = false;
  opts.capture_output = true;
  opts.capture_stderr = false;
  // An output limit of 8 cuts "0123456789" to "01234567" and sets output_cut. Stderr is not
  // captured, so "err" never appears.
  opts.output_limit = 8;
  opts.time_limit = std::chrono::seconds(30);
  struct Case {
    const char* name;
    const char* script;
    int rc, exit_code;
    std::string output;
    bool cut;
  } const cases[] = {
      {"output in several writes", "printf ab; sleep 0.1; printf cd; echo err >&2", 0, 0, "abcd", false},
      {"failure status", "echo x; exit 4", -1, 4, "x\n", false},
      {"more than the limit", "printf 0123456789", 0, 0, "01234567", true},
  };
  for (const Case& c : cases) {
    ExecResult r;
    EXPECT_EQ(Exec({"/bin/sh", "-c", c.script}, &r, opts), c.rc) << c.name;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(r.output_cut, c.cut) << c.name;
    EXPECT_FALSE(r.timed_out) << c.name;
  }

  // A program that never ends, with a child that holds its output open.
  const std::string pid_file = root.Path("/bg.pid");
  opts.time_limit = std::chrono::milliseconds(300);
  ExecResult r;
  // The shell writes the pid of its background sleep, prints a line, and sleeps. At the 300 ms
  // bound the run is expected to time out with only that line read.
  EXPECT_EQ(
      Exec({"/bin/sh", "-c", "sleep 1000 & echo $! > " + pid_file + "; echo started; sleep 1000"}, &r, opts),
      -1);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.output, "started\n");
  int bg = 0;
  std::ifstream(pid_file) >> bg;
  // The pid stays 0 if nothing could be read, so this checks that a pid was really read.
  ASSERT_GT(bg, 1);
  // Gone, or a zombie waiting for its new parent.
  const auto ended = [bg] {
    std::ifstream stat("/proc/" + std::to_string(bg) + "/stat");
    std::string pid, comm, state;
    // The third field of /proc/<pid>/stat is the process state. A file that cannot be read means
    // the process is gone.
    return !(stat >> pid >> comm >> state) || state == "Z";
  };
  EXPECT_TRUE(testing::WaitFor(ended)) << "the background child survived";

  // The program ended but left a child that keeps the output open.
  EXPECT_EQ(Exec({"/bin/sh", "-c", "sleep 1000 & echo done"}, &r, opts), -1);
  EXPECT_TRUE(r.timed_out);
  // A start failure happens before any wait, so it is not a timeout.
  EXPECT_EQ(Exec({"/bin/absent"}, &r, opts), -1);
  EXPECT_FALSE(r.timed_out);
}

TEST(Exec, DetachedStartRunsAndReportsExecFailure) {
  TempRoot root;
  // The script finds the root through DYO_ROOT in its environment.
  root.WriteFile("/bin/marker", "#!/bin/sh\ntouch \"$DYO_ROOT/ran\"\n");
  chmod(root.Path("/bin/marker").c_str(), 0755);
  // A detached start returns without waiting, so the marker is polled for.
  EXPECT_EQ(ExecDetached({"/bin/marker"}), 0);
  EXPECT_TRUE(testing::WaitFor([&] { return root.Exists("/ran"); }));
  EXPECT_EQ(ExecDetached({"/bin/absent"}), -1);
}

TEST(Log, LinesCarryTheSystemPrefix) {
  TempRoot root;
  DYO_ERR("value %d", 42);
  KLIB_LOG(LOG_NOTICE, "sdk %s", "line");
  const std::string log = root.Log();
  // The error prefix carries the file name, and the function name follows in parentheses.
  EXPECT_NE(log.find("[DYO-ERROR] platform_test.cc:"), std::string::npos) << log;
  EXPECT_NE(log.find("(TestBody): value 42"), std::string::npos) << log;
  EXPECT_NE(log.find("platform_test.cc:"), std::string::npos);
  EXPECT_NE(log.find(" sdk line"), std::string::npos);
}

}  // namespace
}  // namespace dyo
