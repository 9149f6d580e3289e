/*
 * Exercises the plain key/value C functions on a store file inside a temporary root. It checks how
 * reads follow the line syntax and size the caller's buffer, how set and remove rewrite the file,
 * and which error code each refusal leaves in the last-error record. The fixture resolves the
 * store's path through the root, and DirEntries lists the store's directory so each rewrite can be
 * checked to leave no extra file. Write failures are forced in a forked child with a file size
 * limit. Concurrent writers in forked children check that readers only ever see whole files.
 */
#include "core/kv_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/temp_root.h"

namespace {

// Quotes the value so blanks around it survive, since reads strip blanks and then one pair of
// enclosing quotes.
constexpr const char* kQuoted = "%s=\"%s\"\n";

class KvFileTest : public ::testing::Test {
 protected:
  void Write(const std::string& text) { root_.WriteFile(kFile, text); }
  std::string Read() const { return root_.ReadFile(kFile); }
  const char* path() const { return path_.c_str(); }
  // Names in the store's directory: a rewrite must leave no temporary behind.
  std::vector<std::string> DirEntries() const {
    std::vector<std::string> names;
    DIR* d = opendir(root_.Path("/tmp/dyo").c_str());
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
      // Dot entries are skipped, so a directory holding only the store lists exactly "ha.status".
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
    return names;
  }
  struct stat Stat() const {
    struct stat st {};
    EXPECT_EQ(stat(path(), &st), 0);
    return st;
  }

  static constexpr const char* kFile = "/tmp/dyo/ha.status";
  dyo::testing::TempRoot root_;
  // root_ is declared before path_, so it is built first and path_ can be resolved through it;
  // swapping the two members would resolve the path through an unbuilt root.
  std::string path_ = root_.Path(kFile);
};

// One read case: size is passed as the buffer size, and result is the expected return (length plus
// one on success, 0 for an absent key, -1 for failure).
struct GetCase {
  const char* name;
  const char* text;
  const char* key;
  int flags;
  int size;
  int result;
  const char* value;  // buffer afterwards ("XXXX..." when left alone)
  int error;          // checked when result <= 0
};

TEST_F(KvFileTest, GetFollowsTheLineSyntax) {
  const std::string twenty(20, 'v');
  // Examples: " role = \"  a b  \" " loses the outer blanks, then the quotes, leaving 7 characters
  // and the result 8. Twenty v's need 21 bytes, so size 21 fits and 16 fails with 0x0100. An
  // indented '#' starts no comment: that line's key is "#role". A line with nothing or only blanks
  // after '=' holds no value, so a later line wins.
  const GetCase cases[] = {
      {"first occurrence", "role=1\nrole=2\n", "role", 0, 64, 2, "1", 0},
      {"last occurrence", "role=1\nrole=2\n", "role", 1, 64, 2, "2", 0},
      {"comments never match", "#role=1\n;role=2\n  #role=3\n", "role", 0, 64, 0, nullptr, 0x2000},
      {"blank-indented comment is a key", "  #role=3\n", "#role", 0, 64, 2, "3", 0},
      {"blanks then quotes", " role = \"  a b  \" \n", "role", 0, 64, 8, "  a b  ", 0},
      {"two quotes are empty", "role=\"\"\n", "role", 0, 64, 1, "", 0},
      {"nothing after =", "role=\n", "role", 0, 64, 0, nullptr, 0x2000},
      {"only blanks after =", "role=  \t\n", "role", 0, 64, 0, nullptr, 0x2000},
      {"key alone", "role\n", "role", 0, 64, 0, nullptr, 0x2000},
      {"second = kept", "role=a=b\n", "role", 0, 64, 4, "a=b", 0},
      {"leading = skipped", "==role=1\n", "role", 0, 64, 2, "1", 0},
      {"keys are case-sensitive", "Role=1\n", "role", 0, 64, 0, nullptr, 0x2000},
      {"CRLF line", "role=1\r\n", "role", 0, 64, 2, "1", 0},
      {"last line without newline", "a=0\nrole=7", "role", 0, 64, 2, "7", 0},
      {"valueless line does not win", "role=\nrole=5\n", "role", 0, 64, 2, "5", 0},
      {"section lines are no keys", "[role]\nrole=1\n", "role", 0, 64, 2, "1", 0},
      {"too long", "k=vvvvvvvvvvvvvvvvvvvv\n", "k", 0, 16, -1, nullptr, 0x0100},
      {"just fits", "k=vvvvvvvvvvvvvvvvvvvv\n", "k", 0, 21, 21, twenty.c_str(), 0},
      {"size zero asks nothing", "k=v\n", "k", 0, 0, -1, nullptr, 0x0100},
      // A later value that does not fit must not leave a half-copied or an
      // earlier value in the buffer.
      {"last too long", "k=ab\nk=vvvvvvvvvvvvvvvvvvvv\n", "k", 1, 16, -1, nullptr, 0x0100},
      {"last fits after a long one", "k=vvvvvvvvvvvvvvvvvvvv\nk=ab\n", "k", 1, 16, 3, "ab", 0},
  };
  for (const GetCase& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.text);
    char buf[64];
    // Filling with 'X' shows whether a failed call wrote anything.
    memset(buf, 'X', sizeof buf);
    // Size 0 passes a null buffer, the one null case ValidBuffer allows; with a value present, the
    // call then fails on size.
    const int rc = KLIBCFileGetKeyValue(path(), c.key, c.size == 0 ? nullptr : buf, c.size, c.flags);
    EXPECT_EQ(rc, c.result);
    if (c.value != nullptr) {
      EXPECT_STREQ(buf, c.value);
    } else {
      EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'X')) << "buffer changed";
    }
    if (c.result <= 0) {
      EXPECT_EQ(KLIBCErrGet(), c.error);
    }
  }
}

TEST_F(KvFileTest, GetRefusesBadParametersAndUnreadablePaths) {
  Write("k=v\n");
  char buf[8];
  // A missing file and a directory both fail to open with 0x0900; the rest are refused before any
  // file access with 0x0D00.
  struct Case {
    const char* name;
    const char* path;
    const char* key;
    char* buf;
    int size;
    int flags;
    int error;
  } cases[] = {
      {"no path", nullptr, "k", buf, 8, 0, 0x0D00},
      {"no key", path(), nullptr, buf, 8, 0, 0x0D00},
      {"empty key", path(), "", buf, 8, 0, 0x0D00},
      {"negative flags", path(), "k", buf, 8, -1, 0x0D00},
      {"no buffer with a size", path(), "k", nullptr, 8, 0, 0x0D00},
      {"negative size", path(), "k", buf, -1, 0, 0x0D00},
      {"missing file", "/nonexistent/dyo/x", "k", buf, 8, 0, 0x0900},
      {"directory", root_.dir().c_str(), "k", buf, 8, 0, 0x0900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KLIBCFileGetKeyValue(c.path, c.key, c.buf, c.size, c.flags), -1);
    EXPECT_EQ(KLIBCErrGet(), c.error);
    // Every failure also records a non-empty source file name and a non-zero line.
    EXPECT_NE(KLIBCErrorGetLine(), 0);
    EXPECT_STRNE(KLIBCErrorGetFile(), "");
  }
}

struct SetCase {
  const char* name;
  const char* before;
  const char* key;
  const char* value;
  const char* format;
  const char* after;
};

TEST_F(KvFileTest, SetKeepsOneEntryAtThePlaceOfTheFirst) {
  // Examples: duplicate role lines collapse into one at the first one's place; a bare "role" line
  // counts as the key; "%%" in a format renders as one '%'; and a file without a final newline
  // gets one before the appended entry.
  const SetCase cases[] = {
      {"duplicates", "a=0\nrole=1\nb=x\nrole=2\n", "role", "3", nullptr, "a=0\nrole=3\nb=x\n"},
      {"key alone replaced", "role\nb=x\n", "role", "3", nullptr, "role=3\nb=x\n"},
      {"append", "a=0\n", "role", "3", nullptr, "a=0\nrole=3\n"},
      {"append after unterminated line", "a=0", "role", "3", nullptr, "a=0\nrole=3\n"},
      {"empty file", "", "role", "3", nullptr, "role=3\n"},
      {"comments kept", "#role=1\nrole=2\n", "role", "3", nullptr, "#role=1\nrole=3\n"},
      {"quoted format", "role=\"1\"\n", "role", " 3 ", kQuoted, "role=\" 3 \"\n"},
      {"section format", "", "k", "v", "\t%s=%s\n", "\tk=v\n"},
      {"percent literal", "", "k", "v", "%s=%s 100%%\n", "k=v 100%\n"},
      {"value with =", "", "k", "a=b", nullptr, "k=a=b\n"},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.before);
    EXPECT_EQ(KLIBCFileSetKeyValue(path(), c.key, c.value, c.format), 1);
    EXPECT_EQ(Read(), c.after);
  }
  // After all the rewrites the directory still holds only the store, so no temporary file was
  // left.
  EXPECT_EQ(DirEntries(), std::vector<std::string>{"ha.status"});
}

TEST_F(KvFileTest, SetValueReadsBackWithItsBlanksWhenQuoted) {
  root_.MakeDir("/tmp/dyo");
  // The value has 11 characters, so the read returns 12, and the quotes keep its blanks.
  ASSERT_EQ(KLIBCFileSetKeyValue(path(), "peer", "  10.0.0.1 ", kQuoted), 1);
  char buf[32];
  EXPECT_EQ(KLIBCFileGetKeyValue(path(), "peer", buf, sizeof buf, 0), 12);
  EXPECT_STREQ(buf, "  10.0.0.1 ");
}

TEST_F(KvFileTest, SetCreatesAMissingFileWithOneEntry) {
  root_.MakeDir("/tmp/dyo");
  // With umask 027, a new file gets 0666 & ~027 = 0640.
  const mode_t mask = umask(027);
  EXPECT_EQ(KLIBCFileSetKeyValue(path(), "role", "3", nullptr), 1);
  umask(mask);
  EXPECT_EQ(Read(), "role=3\n");
  EXPECT_EQ(Stat().st_mode & 07777, 0640u);  // as an ordinary creation would give
  EXPECT_EQ(DirEntries(), std::vector<std::string>{"ha.status"});
}

// Each refused call must leave the store unchanged and add no file. The format rules reject one or
// three %s, other conversions, a width and a trailing '%'.
TEST_F(KvFileTest, SetRefusesInjectedLinesAndBadFormats) {
  Write("role=1\n");
  const std::string below_file = path_ + "/x";
  struct Case {
    const char* name;
    const char* path;
    const char* key;
    const char* value;
    const char* format;
    int error;
  } cases[] = {
      {"no path", nullptr, "k", "v", nullptr, 0x0D00},
      {"no key", path(), nullptr, "v", nullptr, 0x0D00},
      {"empty key", path(), "", "v", nullptr, 0x0D00},
      {"no value", path(), "k", nullptr, nullptr, 0x0D00},
      {"LF in value", path(), "k", "1\nrole=2", nullptr, 0x0D00},
      {"CR in value", path(), "k", "1\rrole=2", nullptr, 0x0D00},
      {"LF in key", path(), "x\nrole", "2", nullptr, 0x0D00},
      {"one %s", path(), "k", "v", "%s\n", 0x0D00},
      {"three %s", path(), "k", "v", "%s=%s%s\n", 0x0D00},
      {"other conversion", path(), "k", "v", "%s=%s%d\n", 0x0D00},
      {"%n", path(), "k", "v", "%n%s=%s\n", 0x0D00},
      {"width", path(), "k", "v", "%10s=%s\n", 0x0D00},
      {"trailing %", path(), "k", "v", "%s=%s%", 0x0D00},
      {"directory", root_.dir().c_str(), "k", "v", nullptr, 0x0900},
      {"missing directory", "/nonexistent/dyo/x", "k", "v", nullptr, 0x0900},
      {"not a directory on the way", below_file.c_str(), "k", "v", nullptr, 0x0900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KLIBCFileSetKeyValue(c.path, c.key, c.value, c.format), -1);
    EXPECT_EQ(KLIBCErrGet(), c.error);
  }
  EXPECT_EQ(Read(), "role=1\n");
  EXPECT_EQ(DirEntries(), std::vector<std::string>{"ha.status"});
}

// Runs `fn` in a child whose file size limit is `limit` bytes, so writes
// beyond it fail (EFBIG) as on a full disk. Returns the child's result.
int WithFileSizeLimit(rlim_t limit, int (*fn)(const char*), const char* path) {
  // The limit is set in a forked child so it never affects the test process.
  const pid_t pid = fork();
  if (pid == 0) {
    // With SIGXFSZ ignored, an over-limit write fails with EFBIG instead of killing the child.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit rl{limit, limit};
    // Exit codes: 0 means the call failed with 0x0B00 as expected, 100 that the limit could not be
    // set, 101 any other outcome, and 102 that the child did not exit normally.
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(100);
    const int rc = fn(path);
    _exit(rc == -1 && KLIBCErrGet() == 0x0B00 ? 0 : 101);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 102;
}

int SetLongValue(const char* path) {
  // 4096 bytes are far beyond the 64-byte limit, so the new file cannot be written.
  const std::string value(4096, 'x');
  return KLIBCFileSetKeyValue(path, "role", value.c_str(), nullptr);
}

TEST_F(KvFileTest, AWriteFailureNeverTruncatesTheStore) {
  Write("role=1\nother=2\n");
  EXPECT_EQ(WithFileSizeLimit(64, SetLongValue, path()), 0);
  // The old content survives the failed rewrite, and no temporary is left.
  EXPECT_EQ(Read(), "role=1\nother=2\n");
  EXPECT_EQ(DirEntries(), std::vector<std::string>{"ha.status"});
}

TEST_F(KvFileTest, AWriteFailureCreatesNoFile) {
  root_.MakeDir("/tmp/dyo");
  EXPECT_EQ(WithFileSizeLimit(64, SetLongValue, path()), 0);
  EXPECT_TRUE(DirEntries().empty());
}

TEST_F(KvFileTest, RemoveDropsEveryOccurrence) {
  // The bare "role" line and the unterminated last line also match, so three lines are dropped and
  // the return is 3.
  Write("role=1\na=0\nrole\nrole=2");
  EXPECT_EQ(KLIBCFileRemoveKey(path(), "role"), 3);
  EXPECT_EQ(Read(), "a=0\n");
  EXPECT_EQ(DirEntries(), std::vector<std::string>{"ha.status"});
}

TEST_F(KvFileTest, RemoveOfAnAbsentKeyLeavesTheFileAlone) {
  Write("a=0\n#role=1\n");
  // An unchanged inode shows the file was not replaced.
  const ino_t inode = Stat().st_ino;
  EXPECT_EQ(KLIBCFileRemoveKey(path(), "role"), 0);
  EXPECT_EQ(KLIBCErrGet(), 0x2000);
  EXPECT_EQ(Stat().st_ino, inode);
  EXPECT_EQ(Read(), "a=0\n#role=1\n");
}

TEST_F(KvFileTest, RemoveFailsOnMissingFilesAndDirectories) {
  root_.MakeDir("/tmp/dyo");
  EXPECT_EQ(KLIBCFileRemoveKey(path(), "role"), -1);
  EXPECT_EQ(KLIBCErrGet(), 0x0900);
  // Remove never creates the missing file.
  EXPECT_FALSE(root_.Exists(kFile));
  EXPECT_EQ(KLIBCFileRemoveKey(root_.dir().c_str(), "role"), -1);
  EXPECT_EQ(KLIBCErrGet(), 0x0900);
  EXPECT_EQ(KLIBCFileRemoveKey(path(), nullptr), -1);
  EXPECT_EQ(KLIBCErrGet(), 0x0D00);
}

TEST_F(KvFileTest, RewritesKeepOwnerGroupAndMode) {
  Write("role=1\nb=2\n");
  // 02640 includes the setgid bit, so the special bits are checked too. The owner is changed only
  // when running as root, since chown to other ids needs privilege.
  ASSERT_EQ(chmod(path(), 02640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path(), 1234, 5678), 0);
  }
  const struct stat before = Stat();
  ASSERT_EQ(KLIBCFileSetKeyValue(path(), "role", "2", nullptr), 1);
  ASSERT_EQ(KLIBCFileRemoveKey(path(), "b"), 1);
  const struct stat after = Stat();
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(Read(), "role=2\n");
}

TEST_F(KvFileTest, CheckComparesTheFirstValueIgnoringCase) {
  // The 600-byte value cannot fit the 512-byte buffer of the check.
  Write("flag=YES\nflag=no\nlong=" + std::string(600, 'y') + "\n");
  EXPECT_EQ(KLIBCFileCheckKeyValue(path(), "flag", "yes", 0), 1);
  // The first value, YES, decides, so "no" does not match although a later line holds it;
  // ifMissing is ignored because the key exists.
  EXPECT_EQ(KLIBCFileCheckKeyValue(path(), "flag", "no", 1), 0);
  EXPECT_EQ(KLIBCFileCheckKeyValue(path(), "absent", "yes", 7), 7);
  // A read failure gives 0, not ifMissing.
  EXPECT_EQ(KLIBCFileCheckKeyValue("/nonexistent/dyo/x", "flag", "yes", 7), 0);
  EXPECT_EQ(KLIBCFileCheckKeyValue(path(), "long", "yes", 7), 0);
  // The failure is logged with the key, the error code as four hex digits and its source position.
  EXPECT_NE(root_.Log().find("KLIBCFileGetKeyValue(long) failed [0x0100 "), std::string::npos) << root_.Log();
}

TEST_F(KvFileTest, TouchExistAndCheckDir) {
  root_.MakeDir("/tmp/dyo");
  EXPECT_EQ(KLIBCFileExist(path()), 0);
  EXPECT_EQ(KLIBCFileTouch(path()), 0);
  EXPECT_EQ(KLIBCFileExist(path()), 1);
  EXPECT_EQ(Read(), "");

  // An existing file keeps its content and its time stamps.
  Write("k=v\n");
  // Both time stamps are set back to 1000 seconds, so a touch that updated them would show.
  const timespec old_times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path(), old_times, 0), 0);
  EXPECT_EQ(KLIBCFileTouch(path()), 0);
  EXPECT_EQ(Read(), "k=v\n");
  EXPECT_EQ(Stat().st_mtim.tv_sec, 1000);

  const std::string dir = root_.Path("/tmp/dyo");
  // A directory does not count as an existing file and cannot be touched; the path and errno are
  // logged.
  EXPECT_EQ(KLIBCFileExist(dir.c_str()), 0);
  EXPECT_EQ(KLIBCFileTouch(dir.c_str()), -1);
  EXPECT_NE(root_.Log().find("file exist: " + dir + ", errno="), std::string::npos);
  EXPECT_EQ(KLIBCFileTouch(nullptr), -1);
  EXPECT_NE(root_.Log().find("Bad parameters"), std::string::npos);

  EXPECT_EQ(KLIBCFileCheckDir(dir.c_str()), 1);
  EXPECT_EQ(KLIBCFileCheckDir(path()), 0);
  EXPECT_EQ(KLIBCFileCheckDir("tmp/dyo"), 0);  // relative paths never count
  // The record is set to 0x0D00 first, so the next check can show that a missing directory leaves
  // it alone.
  KLIBCFileExist(nullptr);                     // records 0x0D00
  EXPECT_EQ(KLIBCFileCheckDir((dir + "/missing").c_str()), 0);
  EXPECT_EQ(KLIBCErrGet(), 0x0D00) << "a missing directory records nothing";
  EXPECT_EQ(KLIBCFileCheckDir((path_ + "/below-a-file").c_str()), 0);
  // A path below a regular file fails to stat, which is recorded as 0x2700.
  EXPECT_EQ(KLIBCErrGet(), 0x2700);
}

// Writers rewrite the store over and over while a reader checks that every
// read sees a whole file: every key present, every value complete.
TEST_F(KvFileTest, ReadersNeverSeeAPartialFile) {
  // Each value is 3000 bytes, so the store is 3 × 3004 + 6 = 9018 bytes.
  constexpr int kWriters = 3;
  constexpr int kRounds = 150;
  constexpr size_t kLen = 3000;
  std::string initial;
  for (int w = 0; w < kWriters; ++w) initial += "w" + std::to_string(w) + "=" + std::string(kLen, 'a') + "\n";
  initial += "end=1\n";
  Write(initial);

  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string key = "w" + std::to_string(w);
      for (int i = 0; i < kRounds; ++i) {
        // Each round writes one letter repeated, so a value mixing two letters would reveal a torn
        // read.
        const std::string value(kLen, static_cast<char>('a' + i % 26));
        if (KLIBCFileSetKeyValue(path(), key.c_str(), value.c_str(), nullptr) != 1) _exit(1);
      }
      _exit(0);
    }
    writers.push_back(pid);
  }

  std::vector<char> buf(kLen + 1);
  int reads = 0, bad = 0;
  // A writer counts as running while it exists and waitpid with WNOHANG still returns 0; a
  // finished one is reaped here.
  auto running = [&] {
    for (pid_t pid : writers) {
      if (kill(pid, 0) == 0) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == 0) return true;
      }
    }
    return false;
  };
  // Reads stop when every writer is done or after 200000 rounds.
  while (running() && reads < 200000) {
    ++reads;
    // end=1 must always read back with result 2.
    if (KLIBCFileGetKeyValue(path(), "end", buf.data(), static_cast<int>(buf.size()), 0) != 2) ++bad;
    for (int w = 0; w < kWriters; ++w) {
      const std::string key = "w" + std::to_string(w);
      // Each writer's value must come back whole: 3001 returned, and all 3000 bytes the same
      // letter.
      if (KLIBCFileGetKeyValue(path(), key.c_str(), buf.data(), static_cast<int>(buf.size()), 0) !=
              static_cast<int>(kLen + 1) ||
          std::string(buf.data(), kLen) != std::string(kLen, buf[0])) {
        ++bad;
      }
    }
  }
  for (pid_t pid : writers) {
    int status = 0;
    // Only writers not yet reaped by running are checked here.
    if (waitpid(pid, &status, 0) == pid) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  EXPECT_EQ(bad, 0) << "of " << reads << " rounds of reads";
  EXPECT_GT(reads, 0);
}

}  // namespace
