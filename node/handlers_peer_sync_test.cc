// The partner's password hash (42), the passive node's log records (34) and
// notifications (52) and the partner's command line (22), each pass on one
// node's root: what the partner may send, what it must not, and what the
// requester gets back.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "node/handler_record_testing.h"
#include "node/mgr_handlers.h"
#include "platform/event_log.h"
#include "platform/notify.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::From;
using dyo::testing::Msg;

constexpr char kShadow[] = "/etc/shadow";
// Four accounts with the administrator's line third, so a rewrite must keep the lines before and
// after it byte for byte; its hash "$6$old$oldhash" is 14 characters, which the replacement below
// relies on.
constexpr char kShadowText[] =
    "root:$6$rs$roothash:19000:0:99999:7:::\n"
    "bin:*:19000:0:99999:7:::\n"
    "admin:$6$old$oldhash:19001:0:99999:7:::\n"
    "guest:!:19000:0:99999:7:::\n";
// Mirrors the handler's fixed payload: the origin always sends this many bytes, whatever the hash
// length.
constexpr uint32_t kHashPayload = 16384;

// Stops at the first NUL but never reads past dataSize, so a zero-filled 16384-byte payload yields
// only the hash and a reason yields only its text.
std::string Data(const DYO_MSG& m) { return std::string(m.data, strnlen(m.data, m.dataSize)); }

class PeerSyncHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.MakeDir("/tmp/dyo");
    root_.WriteFile("/proc/sys/kernel/kivo_serial", dyo::testing::kNodeSerial);
  }
  // The partner gets the opposite side: an active local node gets a passive partner, and every
  // other local role (passive, junior, unknown) gets an active one.
  void Role(int local) {
    dyo::testing::Roles(local, local == DYO_ROLE_ACTIVE ? DYO_ROLE_PASSIVE : DYO_ROLE_ACTIVE);
  }

  dyo::testing::TempRoot root_;
};

// Password hash.

class PasswordHandler : public PeerSyncHandlers {
 protected:
  void SetUp() override {
    PeerSyncHandlers::SetUp();
    root_.WriteFile(kShadow, kShadowText);
    // An explicit 0640 lets the later checks tell a carried-over mode from one set by the process
    // umask.
    ASSERT_EQ(chmod(root_.Path(kShadow).c_str(), 0640), 0);
  }
  // On a failed stat the test is marked failed and a zeroed struct comes back, so later
  // comparisons fail rather than read garbage.
  struct stat Stat() const {
    struct stat st {};
    EXPECT_EQ(stat(root_.Path(kShadow).c_str(), &st), 0);
    return st;
  }
  // The peer pass with `hash` (NUL-terminated, zero-filled) as the origin
  // sends it.
  static DYO_MSG Received(const std::string& hash) {
    DYO_MSG m = Msg(DYOCmd::SyncPWToRemote, From::kPeer);
    std::memcpy(m.data, hash.data(), hash.size());
    // dataSize is the whole payload, not the hash length, so the handler has to find the
    // terminating NUL itself.
    m.dataSize = kHashPayload;
    return m;
  }
};

TEST_F(PasswordHandler, TheOriginSendsItsAdministratorHashOnly) {
  Role(DYO_ROLE_ACTIVE);
  DYO_MSG m = Msg(DYOCmd::SyncPWToRemote, From::kOrigin);
  ASSERT_EQ(DYOHandleSyncPWToRemote(&m), 0);
  EXPECT_EQ(m.sendToRemote, 1);
  EXPECT_EQ(m.dataSize, kHashPayload);
  // The origin sends only the second field of the "admin:" line, not the line or the file.
  EXPECT_EQ(Data(m), "$6$old$oldhash");

  // Without an administrator line ReadLocalHash fails, so PutLocalHash returns -1 before it sets
  // sendToRemote and nothing leaves the node.
  root_.WriteFile(kShadow, "root:x:1::::::\n");
  DYO_MSG none = Msg(DYOCmd::SyncPWToRemote, From::kOrigin);
  EXPECT_EQ(DYOHandleSyncPWToRemote(&none), -1);
  EXPECT_EQ(none.sendToRemote, 0);
}

TEST_F(PasswordHandler, APassiveOrJuniorPartnerReplacesOnlyTheHashKeepingOwnerAndMode) {
  for (int role : {DYO_ROLE_PASSIVE, DYO_ROLE_JUNIOR}) {
    // Each round starts from the original text and mode, because the round before replaced the
    // hash.
    root_.WriteFile(kShadow, kShadowText);
    ASSERT_EQ(chmod(root_.Path(kShadow).c_str(), 0640), 0);
    const struct stat before = Stat();
    Role(role);
    DYO_MSG m = Received("$6$new$newhash");
    ASSERT_EQ(DYOHandleSyncPWToRemote(&m), 0) << role << root_.Log();
    std::string want = kShadowText;
    // 14 is the length of "$6$old$oldhash"; the new hash has the same length, so only those bytes
    // may differ.
    want.replace(want.find("$6$old$oldhash"), 14, "$6$new$newhash");
    EXPECT_EQ(root_.ReadFile(kShadow), want) << role;
    const struct stat after = Stat();
    // Masking with 07777 keeps the permission and special bits and drops the file-type bits.
    EXPECT_EQ(after.st_mode & 07777, 0640u) << role;
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(m.dataSize, 0u) << "the hash went back in the answer";
    EXPECT_EQ(root_.Log().find("newhash"), std::string::npos) << "the hash was logged";
  }
}

TEST_F(PasswordHandler, TheSameHashLeavesTheFileUntouched) {
  Role(DYO_ROLE_PASSIVE);
  const struct stat before = Stat();
  DYO_MSG m = Received("$6$old$oldhash");
  ASSERT_EQ(DYOHandleSyncPWToRemote(&m), 0);
  const struct stat after = Stat();
  // A rewrite goes through a temporary file and a rename, which would give a new inode; an
  // unchanged inode shows the lambda returned kKeep when the field already matched.
  EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten";
  EXPECT_EQ(root_.ReadFile(kShadow), kShadowText);
}

TEST_F(PasswordHandler, RefusalsLeaveTheFileAsItWasAndTellWhy) {
  struct Case {
    const char* name;
    int role;
    std::string hash;
    bool terminated;
    const char* reason;
  } const cases[] = {
      {"active partner", DYO_ROLE_ACTIVE, "$6$new$h", true, "not passive or junior"},
      {"role unknown", DYO_ROLE_UNKNOWN, "$6$new$h", true, "not passive or junior"},
      {"empty hash", DYO_ROLE_PASSIVE, "", true, "empty"},
      {"field separator", DYO_ROLE_PASSIVE, "$6$a:19999", true, "field separator"},
      {"line break", DYO_ROLE_PASSIVE, "$6$a\nroot2::0:0", true, "line break"},
      {"carriage return", DYO_ROLE_PASSIVE, "$6$a\r", true, "line break"},
      {"no NUL within the data", DYO_ROLE_PASSIVE, std::string(kHashPayload, 'a'), false, "NUL"},
  };
  for (const Case& c : cases) {
    Role(c.role);
    const struct stat before = Stat();
    DYO_MSG m = Received(c.hash);
    EXPECT_EQ(DYOHandleSyncPWToRemote(&m), -1) << c.name;
    EXPECT_EQ(root_.ReadFile(kShadow), kShadowText) << c.name;
    // Role and content refusals happen before RewriteFile is called, so the inode must stay the
    // same as well as the text.
    EXPECT_EQ(Stat().st_ino, before.st_ino) << c.name;
    EXPECT_NE(Data(m).find(c.reason), std::string::npos) << c.name << ": " << Data(m);
    // A dataSize below the payload size shows the answer no longer carries the full record the
    // origin sent.
    EXPECT_LT(m.dataSize, kHashPayload) << c.name;
  }
  // No administrator line: nothing to replace.
  Role(DYO_ROLE_PASSIVE);
  // With no administrator line the lambda sets its reason and keeps the file, RewriteFile returns
  // 0, and the non-empty reason turns the answer into a refusal.
  root_.WriteFile(kShadow, "root:x:1::::::\n");
  DYO_MSG m = Received("$6$new$h");
  EXPECT_EQ(DYOHandleSyncPWToRemote(&m), -1);
  EXPECT_EQ(root_.ReadFile(kShadow), "root:x:1::::::\n");
}

// The return pass: the partner's refusal is reported with its reason, and a
// record the link failed back (it still holds the hash) never hands the hash
// to the requester.
TEST_F(PasswordHandler, TheReturnPassReportsThePartnersReasonAndNeverTheHash) {
  Role(DYO_ROLE_ACTIVE);
  // With result 1 the handler treats the partner as having succeeded: it returns 0 and clears the
  // data.
  DYO_MSG ok = Msg(DYOCmd::SyncPWToRemote, From::kReturn, 1);
  EXPECT_EQ(DYOHandleSyncPWToRemote(&ok), 0);
  EXPECT_EQ(ok.dataSize, 0u);

  DYO_MSG refused = Msg(DYOCmd::SyncPWToRemote, From::kReturn, 0);
  const std::string reason = "the partner is not passive or junior";
  // The reason is copied with its NUL, and the size includes it, so the handler keeps it as the
  // partner's answer.
  std::memcpy(refused.data, reason.c_str(), reason.size() + 1);
  refused.dataSize = static_cast<uint32_t>(reason.size() + 1);
  EXPECT_EQ(DYOHandleSyncPWToRemote(&refused), -1);
  EXPECT_EQ(Data(refused), reason);

  DYO_MSG failed_back = Msg(DYOCmd::SyncPWToRemote, From::kReturn, 0);
  std::strcpy(failed_back.data, "$6$old$oldhash");
  // A full-payload record that failed back still holds the hash, so the handler must overwrite it
  // instead of passing it on.
  failed_back.dataSize = kHashPayload;
  EXPECT_EQ(DYOHandleSyncPWToRemote(&failed_back), -1);
  EXPECT_EQ(Data(failed_back), "the partner did not answer");
  // The whole buffer is searched, not just the text up to the first NUL, so no trace of the hash
  // may remain past the new reason.
  EXPECT_EQ(std::string(failed_back.data, sizeof failed_back.data).find("oldhash"), std::string::npos);
}

// Log records and notifications.

using JsonPtr = std::unique_ptr<json_object, decltype(&json_object_put)>;

// The lines of a JSON-lines log below the root.
std::vector<JsonPtr> JsonLines(const std::string& path) {
  std::vector<JsonPtr> out;
  // A missing file gives an empty stream and an empty result, which the cases that write nothing
  // rely on.
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (json_object* o = json_tokener_parse(line.c_str())) out.emplace_back(o, &json_object_put);
  return out;
}

std::string Member(json_object* o, const char* key) {
  json_object* v = nullptr;
  // A missing key yields "(none)", so a comparison fails with a readable value instead of a null
  // string.
  return json_object_object_get_ex(o, key, &v) && v != nullptr ? json_object_get_string(v) : "(none)";
}

class ForwardedRecordHandlers : public PeerSyncHandlers {
 protected:
  static DYO_MSG LogMsg(const DYO_LOG_RECORD& r, uint32_t size = sizeof(DYO_LOG_RECORD)) {
    DYO_MSG m = Msg(DYOCmd::SendLogToRemote, From::kPeer);
    std::memcpy(m.data, &r, sizeof r);
    // The size defaults to the exact record size; the cases pass one byte less or more to check
    // that only an exact size is accepted.
    m.dataSize = size;
    return m;
  }
  static DYO_MSG NotifyMsg(const DYO_NOTIFY_RECORD& r, uint32_t size = sizeof(DYO_NOTIFY_RECORD)) {
    DYO_MSG m = Msg(DYOCmd::SendNotifyDataToRemote, From::kPeer);
    std::memcpy(m.data, &r, sizeof r);
    m.dataSize = size;
    return m;
  }
  static DYO_LOG_RECORD Record() {
    DYO_LOG_RECORD r{};
    r.logType = KIVO_LOG_TYPE_DYO;
    r.level = 2;
    // The test later expects this value rendered as the hex string "0x13450002".
    r.eventId = 0x13450002;
    std::strcpy(r.text1, "SN-B");
    return r;
  }
  // Notification `tag` with `count` as its pair count and every one of its
  // ten pairs filled.
  static DYO_NOTIFY_RECORD Notification(const char* tag, int32_t count) {
    DYO_NOTIFY_RECORD r{};
    std::strcpy(r.tag, tag);
    for (int i = 0; i < 10; ++i) {
      // Keys run "%K0%" to "%K9%" and values "v0" to "v9", so the pair count is the only thing
      // that limits how many are spooled.
      std::snprintf(r.params[i].key, sizeof r.params[i].key, "%%K%d%%", i);
      std::snprintf(r.params[i].value, sizeof r.params[i].value, "v%d", i);
    }
    r.count = count;
    return r;
  }
  std::string LogPath() const { return root_.Path(KIVO_DYO_EVENT_LOG_PATH); }
  // Parameter counts of the spooled notifications, by tag.
  std::map<std::string, int> Spooled() const {
    std::map<std::string, int> out;
    std::error_code ec;
    // With the error_code overload a missing spool directory sets ec and yields no entries, not an
    // exception.
    for (const auto& f : std::filesystem::directory_iterator(root_.Path(KIVO_NOTIFY_SPOOL_DIR), ec)) {
      json_object* r = json_object_from_file(f.path().c_str());
      if (r == nullptr) continue;
      json_object* params = nullptr;
      json_object_object_get_ex(r, "params", &params);
      // A record without params counts as -1, so it can never match an expected count of zero.
      out[Member(r, "mail_tag")] = params != nullptr ? json_object_object_length(params) : -1;
      json_object_put(r);
    }
    return out;
  }
};

TEST_F(ForwardedRecordHandlers, OnlyTheActiveNodeWritesAWholeRecord) {
  struct Case {
    const char* name;
    int role;
    uint32_t log_size, notify_size;
    bool written;
  } const cases[] = {
      {"passive", DYO_ROLE_PASSIVE, sizeof(DYO_LOG_RECORD), sizeof(DYO_NOTIFY_RECORD), false},
      {"junior", DYO_ROLE_JUNIOR, sizeof(DYO_LOG_RECORD), sizeof(DYO_NOTIFY_RECORD), false},
      {"short", DYO_ROLE_ACTIVE, sizeof(DYO_LOG_RECORD) - 1, sizeof(DYO_NOTIFY_RECORD) - 1, false},
      {"long", DYO_ROLE_ACTIVE, sizeof(DYO_LOG_RECORD) + 1, sizeof(DYO_NOTIFY_RECORD) + 1, false},
      {"active", DYO_ROLE_ACTIVE, sizeof(DYO_LOG_RECORD), sizeof(DYO_NOTIFY_RECORD), true},
  };
  for (const Case& c : cases) {
    Role(c.role);
    DYO_MSG log = LogMsg(Record(), c.log_size);
    DYO_MSG note = NotifyMsg(Notification("dyo_test", 1), c.notify_size);
    EXPECT_EQ(DYOHandleSendLogToRemote(&log), c.written ? 0 : -1) << c.name;
    EXPECT_EQ(DYOHandleSendNotifyDataToRemote(&note), c.written ? 0 : -1) << c.name;
    EXPECT_EQ(JsonLines(LogPath()).size(), c.written ? 1u : 0u) << c.name;
    EXPECT_EQ(Spooled().size(), c.written ? 1u : 0u) << c.name;
  }
}

TEST_F(ForwardedRecordHandlers, TextFieldsEndWithinTheirWidthAndThePairCountIsClamped) {
  Role(DYO_ROLE_ACTIVE);
  DYO_LOG_RECORD r = Record();
  // The field is filled with no terminator; the handler has to cut it at its last byte, giving
  // sizeof text2 - 1 'x's.
  std::memset(r.text2, 'x', sizeof r.text2);
  std::memset(r.extra, 'y', sizeof r.extra);
  DYO_MSG log = LogMsg(r);
  ASSERT_EQ(DYOHandleSendLogToRemote(&log), 0);
  const auto lines = JsonLines(LogPath());
  ASSERT_EQ(lines.size(), 1u);
  json_object* texts = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(lines[0].get(), "texts", &texts));
  EXPECT_EQ(json_object_get_string(json_object_array_get_idx(texts, 0)), std::string("SN-B"));
  EXPECT_EQ(json_object_get_string(json_object_array_get_idx(texts, 1)),
            std::string(sizeof r.text2 - 1, 'x'));
  EXPECT_EQ(Member(lines[0].get(), "event"), "0x13450002");

  struct Case {
    const char* tag;
    int32_t count;
    int params;
  } const cases[] = {{"dyo_none", 0, 0},  {"dyo_negative", -5, 0}, {"dyo_three", 3, 3},
                     {"dyo_ten", 10, 10}, {"dyo_eleven", 11, 10},  {"dyo_huge", 1 << 30, 10}};
  std::map<std::string, int> want;
  for (const Case& c : cases) {
    DYO_NOTIFY_RECORD n = Notification(c.tag, c.count);
    // Unterminated fields are cut at their last byte.
    std::memset(n.params[0].value, 'v', sizeof n.params[0].value);
    std::memset(n.tag + std::strlen(c.tag), 0, 1);
    DYO_MSG note = NotifyMsg(n);
    EXPECT_EQ(DYOHandleSendNotifyDataToRemote(&note), 0) << c.tag;
    want[c.tag] = c.params;
  }
  // Each case uses its own tag, so the map holds one pair count per spooled file.
  EXPECT_EQ(Spooled(), want);

  DYO_NOTIFY_RECORD n = Notification("", 1);
  // A tag with no NUL anywhere must come out as its first sizeof tag - 1 bytes.
  std::memset(n.tag, 't', sizeof n.tag);
  DYO_MSG note = NotifyMsg(n);
  EXPECT_EQ(DYOHandleSendNotifyDataToRemote(&note), 0);
  EXPECT_EQ(Spooled().count(std::string(sizeof n.tag - 1, 't')), 1u);
}

TEST_F(ForwardedRecordHandlers, TheOriginForwardsAndNoReturnPassSucceeds) {
  Role(DYO_ROLE_PASSIVE);
  for (DYOCmd cmd : {DYOCmd::SendLogToRemote, DYOCmd::SendNotifyDataToRemote}) {
    const auto handler =
        cmd == DYOCmd::SendLogToRemote ? DYOHandleSendLogToRemote : DYOHandleSendNotifyDataToRemote;
    DYO_MSG m = Msg(cmd, From::kOrigin);
    EXPECT_EQ(handler(&m), 0);
    EXPECT_EQ(m.sendToRemote, 1);
    // On both results a return pass fails, since a forwarded record is never answered, and the
    // handler logs that.
    for (int result : {0, 1}) {
      DYO_MSG back = Msg(cmd, From::kReturn, result);
      EXPECT_EQ(handler(&back), -1) << result;
    }
  }
  EXPECT_NE(root_.Log().find("Should not receive response"), std::string::npos);
}

// The partner's command line.

class RemoteCommandHandler : public PeerSyncHandlers {
 protected:
  void SetUp() override {
    PeerSyncHandlers::SetUp();
    // Real time for the commands; the test of the bound shortens it.
    setenv("DYO_TIME_SCALE", "1", 1);
    root_.MakeDir("/bin");
    // Creates /bin/sh below the temporary root, pointing at the system shell.
    ASSERT_EQ(symlink("/bin/sh", root_.Path("/bin/sh").c_str()), 0);
    Role(DYO_ROLE_PASSIVE);
  }
  static DYO_MSG Received(const std::string& text) {
    DYO_MSG m = Msg(DYOCmd::AskRemoteExecCommand, From::kPeer);
    std::memcpy(m.data, text.c_str(), text.size() + 1);
    // The size is the whole data area, as the origin sends it.
    m.dataSize = DYO_MSG_DATA_SIZE;
    return m;
  }
};

TEST_F(RemoteCommandHandler, TheOriginSendsTheCommandZeroFilledToTheWholeData) {
  DYO_MSG m = Msg(DYOCmd::AskRemoteExecCommand, From::kOrigin);
  std::memset(m.data, 'z', sizeof m.data);
  std::strcpy(m.data, "echo hi");
  m.dataSize = 8;
  ASSERT_EQ(DYOHandleAskRemoteExecCommand(&m), 0);
  EXPECT_EQ(m.sendToRemote, 1);
  EXPECT_EQ(m.dataSize, static_cast<uint32_t>(DYO_MSG_DATA_SIZE));
  // Past the command's NUL the origin zero-fills the rest of the data, overwriting the 'z' bytes;
  // 7 is the length of "echo hi".
  EXPECT_EQ(std::string(m.data, sizeof m.data),
            std::string("echo hi") + std::string(sizeof m.data - 7, '\0'));

  DYO_MSG open_ended = Msg(DYOCmd::AskRemoteExecCommand, From::kOrigin);
  std::memset(open_ended.data, 'z', 16);
  open_ended.dataSize = 16;
  // With no NUL within dataSize there is no command to send, so the origin refuses and leaves
  // sendToRemote at 0.
  EXPECT_EQ(DYOHandleAskRemoteExecCommand(&open_ended), -1);
  EXPECT_EQ(open_ended.sendToRemote, 0);
}

TEST_F(RemoteCommandHandler, OutputComesBackOnlyForACommandThatSucceeds) {
  const std::string just_fits =
      "head -c " + std::to_string(DYO_MSG_DATA_SIZE - 1) + " /dev/zero | tr '\\0' a";
  const std::string fills = "head -c " + std::to_string(DYO_MSG_DATA_SIZE) + " /dev/zero | tr '\\0' a";
  struct Case {
    const char* name;
    std::string command;
    int rc;
    std::string output;  // the answer on success, a part of the reason on failure
  } const cases[] = {
      {"output", "echo hi", 0, "hi\n"},
      {"output in pieces", "printf a; sleep 0.05; printf b", 0, "ab"},
      {"standard error is not output", "echo out; echo err >&2", 0, "out\n"},
      {"no output", "true", 0, ""},
      {"just below the bound", just_fits, 0, std::string(DYO_MSG_DATA_SIZE - 1, 'a')},
      {"exactly the bound", fills, -1, "too large"},
      {"far more", "yes | head -c 100000", -1, "too large"},
      {"failure status", "echo partial; exit 3", -1, "status 3"},
      {"killed", "kill -9 $$", -1, "signal 9"},
  };
  for (const Case& c : cases) {
    DYO_MSG m = Received(c.command);
    EXPECT_EQ(DYOHandleAskRemoteExecCommand(&m), c.rc) << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(std::string(m.data, m.dataSize), c.output) << c.name;
    } else {
      EXPECT_NE(Data(m).find(c.output), std::string::npos) << c.name << ": " << Data(m);
      // On failure none of the command's output, such as "partial", may appear in the answer; only
      // the reason does.
      EXPECT_EQ(Data(m).find("partial"), std::string::npos) << c.name;
      EXPECT_LT(m.dataSize, static_cast<uint32_t>(DYO_MSG_DATA_SIZE)) << c.name;
    }
  }
  DYO_MSG open_ended = Received("");
  // The data is overwritten with 'z' so the empty command has no NUL at all, and the partner
  // refuses it.
  std::memset(open_ended.data, 'z', sizeof open_ended.data);
  EXPECT_EQ(DYOHandleAskRemoteExecCommand(&open_ended), -1);
}

TEST_F(RemoteCommandHandler, ACommandThatNeverEndsIsStoppedAtTheBound) {
  // The scale shortens the bound so the test finishes quickly; the command's "started" output must
  // still never come back.
  setenv("DYO_TIME_SCALE", "0.01", 1);
  DYO_MSG m = Received("echo started; sleep 1000");
  EXPECT_EQ(DYOHandleAskRemoteExecCommand(&m), -1);
  EXPECT_NE(Data(m).find("did not finish"), std::string::npos) << Data(m);
  EXPECT_EQ(Data(m).find("started"), std::string::npos);
}

TEST_F(RemoteCommandHandler, TheReturnPassPassesOutputOnOrThePartnersReason) {
  Role(DYO_ROLE_ACTIVE);
  DYO_MSG ok = Msg(DYOCmd::AskRemoteExecCommand, From::kReturn, 1);
  std::strcpy(ok.data, "hi\n");
  ok.dataSize = 3;
  EXPECT_EQ(DYOHandleAskRemoteExecCommand(&ok), 0);
  // On success the output passes through unchanged, with its size.
  EXPECT_EQ(std::string(ok.data, ok.dataSize), "hi\n");

  DYO_MSG refused = Msg(DYOCmd::AskRemoteExecCommand, From::kReturn, 0);
  std::strcpy(refused.data, "the command exited with status 3");
  refused.dataSize = 33;
  EXPECT_EQ(DYOHandleAskRemoteExecCommand(&refused), -1);
  EXPECT_EQ(Data(refused), "the command exited with status 3");

  // Failed back by the link: the command line is still in the data.
  DYO_MSG failed_back = Msg(DYOCmd::AskRemoteExecCommand, From::kReturn, 0);
  std::strcpy(failed_back.data, "cat /etc/secret");
  failed_back.dataSize = DYO_MSG_DATA_SIZE;
  EXPECT_EQ(DYOHandleAskRemoteExecCommand(&failed_back), -1);
  // A full-size record that failed back still holds the command line, so the handler replaces it
  // with its own reason.
  EXPECT_EQ(Data(failed_back), "the partner did not answer");
}

}  // namespace
