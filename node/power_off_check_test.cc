// The power-off check over the node's running tasks, the HaltCheck command
// (60) that carries it between the nodes, and the texts of task descriptions.
#include "node/power_off_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/halt_check.h"
#include "core/kv_file.h"
#include "core/testing/node_files.h"
#include "node/command_table.h"
#include "node/mgr_handlers.h"
#include "platform/feasibility.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::feasibility::kTasksFile;
using dyo::testing::NodeFiles;
using dyo::testing::TempRoot;

// Msg takes this serial for records from this node, and kPartnerSn for records from the partner.
constexpr char kLocalSn[] = "SNHALT0001";
constexpr char kPartnerSn[] = "SNHALT0002";
// Must equal kUnknownTask in power_off_check.cc, which callers cannot reach.
constexpr char kUnknown[] = "KIVO.UIX.DYO.Instance:uicommon:unknown";

class PowerOffCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.StartManager();
    node_.SetSerial(kLocalSn);
  }
  TempRoot root_;
  NodeFiles node_{root_};
};

// Task-file lines are "class name". In "blocking", scrub is not listed because class 1 had tasks
// and class 2 was never asked. A blank line adds nothing.
TEST_F(PowerOffCheckTest, KindAndTextByTaskClass) {
  const struct {
    const char* name;
    const char* file;  // nullptr: no task file
    int kind;
    const char* text;
  } cases[] = {
      {"no file", nullptr, -7, ""},
      {"empty", "", -7, ""},
      {"blocking", "1 raid_rebuild\n2 scrub\n1 space_expand\n", 1, "raid_rebuild,space_expand"},
      {"second class only", "2 scrub\n\n2 {\"task_i18n\":\"ui:defrag\"}\n", 0, "scrub,ui:defrag"},
      {"nameless", "1\n", 1, kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from no task file, so no earlier case's file leaks in.
    std::remove(root_.Path(kTasksFile).c_str());
    if (c.file != nullptr) root_.WriteFile(kTasksFile, c.file);
    DYO_POWEROFF_CHECK result{};
    // Uses -7 because 0 is a real answer (class-2 tasks only). Both "no file" and "empty" must
    // leave -7 and an empty text.
    result.kind = -7;  // left as it was when nothing runs
    EXPECT_EQ(DYOGetPowerOffSystemCheck(&result), 0);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_STREQ(result.text, c.text);
  }
}

// A class that is not a number fails the whole check rather than skipping the line. So does a
// directory in the file's place, and so does a null result.
TEST_F(PowerOffCheckTest, CheckThatCannotBeMadeFails) {
  DYO_POWEROFF_CHECK result{};
  root_.WriteFile(kTasksFile, "urgent raid_rebuild\n");
  EXPECT_EQ(DYOGetPowerOffSystemCheck(&result), -1) << "a line without its class";
  std::remove(root_.Path(kTasksFile).c_str());
  root_.MakeDir(kTasksFile);  // there, but not readable as a file
  EXPECT_EQ(DYOGetPowerOffSystemCheck(&result), -1);
  EXPECT_EQ(DYOGetPowerOffSystemCheck(nullptr), -1);
}

TEST_F(PowerOffCheckTest, TaskTexts) {
  std::unique_ptr<KLIBC_SZLIST, decltype(&KLIBCSzListFree)> tasks(KLIBCSzListAlloc(0), &KLIBCSzListFree);
  // The six descriptions, in order. A non-string "task_i18n" falls back to "task". "task_i18n"
  // wins over "task". A description with neither member gets the fallback. An empty "task" gets
  // the fallback. Non-JSON gets the fallback. An escaped quote comes back decoded as a"b.
  for (const char* t :
       {R"({"task_i18n":5,"task":"raid_rebuild"})", R"({"task_i18n":"ui:scrub","task":"scrub"})",
        R"({"other":"x"})", R"({"task":""})", "not json", R"({"task":"a\"b"})"})
    KLIBCSzListPush(tasks.get(), t);
  char out[DYO_HALT_TEXT_SIZE];
  ASSERT_EQ(DYOFeasibilityCheck2Str(tasks.get(), out), 0);
  EXPECT_EQ(std::string(out),
            std::string("raid_rebuild,ui:scrub,") + kUnknown + "," + kUnknown + "," + kUnknown + ",a\"b");
  EXPECT_EQ(DYOFeasibilityCheck2Str(nullptr, out), -1);

  // More than the text holds fails rather than cutting a name.
  KLIBCSzListRemoveAll(tasks.get());
  // Two such names joined by "," come to 1201 characters, more than the 1024-byte text.
  const std::string long_task = "{\"task\":\"" + std::string(600, 'n') + "\"}";
  KLIBCSzListPush(tasks.get(), long_task.c_str());
  KLIBCSzListPush(tasks.get(), long_task.c_str());
  EXPECT_EQ(DYOFeasibilityCheck2Str(tasks.get(), out), -1);
}

TEST_F(PowerOffCheckTest, PlainNamesAreDescribedAsJson) {
  // A plain name with quotes and backslashes comes back unchanged. The quoting needed to read it
  // as a description must be undone exactly.
  root_.WriteFile(kTasksFile, "1 name \"quoted\" \\ back\n");
  DYO_POWEROFF_CHECK result{};
  ASSERT_EQ(DYOGetPowerOffSystemCheck(&result), 0);
  EXPECT_STREQ(result.text, "name \"quoted\" \\ back");
}

// ---- HaltCheck (60) ----

class HaltCheckTest : public PowerOffCheckTest {
 protected:
  // A HaltCheck record with waitResponse set. Its data is a zeroed DYO_HALT_CHECK with only
  // `flags` filled in, and dataSize is that record's size.
  static DYO_MSG Msg(bool from_partner, bool request, int flags) {
    DYO_MSG m{};
    m.commandType = DYOCmdId(DYOCmd::HaltCheck);
    m.isRequest = request ? 1 : 0;
    m.waitResponse = 1;
    std::strcpy(m.sn, from_partner ? kPartnerSn : kLocalSn);
    DYO_HALT_CHECK rec{};
    rec.flags = flags;
    std::memcpy(m.data, &rec, sizeof rec);
    m.dataSize = sizeof rec;
    return m;
  }
  // Copies the record back out of the message bytes, as the handler left them.
  static DYO_HALT_CHECK Record(const DYO_MSG& m) {
    DYO_HALT_CHECK rec;
    std::memcpy(&rec, m.data, sizeof rec);
    return rec;
  }
};

// Sent from this node, flag DYO_HALT_ORIGIN fills the origin block. The record goes to the partner
// only when DYO_HALT_PARTNER is set.
TEST_F(HaltCheckTest, OriginFillsItsBlockAndForwardsOnlyForThePartner) {
  root_.WriteFile(kTasksFile, "1 raid_rebuild\n");
  DYO_MSG m = Msg(false, true, DYO_HALT_ORIGIN);
  EXPECT_EQ(DYOHandleHaltCheck(&m), 0);
  EXPECT_EQ(m.sendToRemote, 0) << "flags 1 is not forwarded";
  EXPECT_EQ(Record(m).originHas, 1);
  EXPECT_STREQ(Record(m).originText, "raid_rebuild");
  EXPECT_EQ(Record(m).partnerHas, 0);

  m = Msg(false, true, DYO_HALT_ORIGIN | DYO_HALT_PARTNER);
  EXPECT_EQ(DYOHandleHaltCheck(&m), 0);
  EXPECT_EQ(m.sendToRemote, 1);
  EXPECT_STREQ(Record(m).originText, "raid_rebuild");

  m = Msg(false, true, DYO_HALT_PARTNER);
  EXPECT_EQ(DYOHandleHaltCheck(&m), 0);
  EXPECT_EQ(m.sendToRemote, 1);
  // With only the partner flag, this node's block stays zeroed, even though class-1 tasks run
  // here.
  EXPECT_STREQ(Record(m).originText, "") << "the origin's block only with flag 1";
}

// Flags 0 and 4 are refused and not forwarded. An unaccepted dataSize is refused with its own log
// line.
TEST_F(HaltCheckTest, BadRecordsRefused) {
  for (int flags : {0, 4}) {
    DYO_MSG m = Msg(false, true, flags);
    EXPECT_EQ(DYOHandleHaltCheck(&m), -1);
    EXPECT_EQ(m.sendToRemote, 0);
  }
  EXPECT_NE(root_.Log().find("Bad parameter"), std::string::npos);
  DYO_MSG m = Msg(false, true, DYO_HALT_ORIGIN);
  m.dataSize = 2059;
  EXPECT_EQ(DYOHandleHaltCheck(&m), -1);
  EXPECT_NE(root_.Log().find("Parameter error"), std::string::npos);
}

// A request carrying the partner's serial makes this node the peer. It fills partnerText with its
// own tasks. partnerHas stays 0 because only class-2 tasks run, and the record is not forwarded
// again.
TEST_F(HaltCheckTest, PeerFillsThePartnerBlockAndReturnReportsIt) {
  root_.WriteFile(kTasksFile, "2 scrub\n");
  DYO_MSG m = Msg(true, true, DYO_HALT_ORIGIN | DYO_HALT_PARTNER);
  EXPECT_EQ(DYOHandleHaltCheck(&m), 0);
  EXPECT_EQ(Record(m).partnerHas, 0);
  EXPECT_STREQ(Record(m).partnerText, "scrub");
  EXPECT_EQ(m.sendToRemote, 0);

  // "{" starts a description, so a broken one still succeeds and gets the fallback text. A
  // directory in the file's place fails.
  root_.WriteFile(kTasksFile, "1 {\n");  // the check breaks on the partner
  m = Msg(true, true, DYO_HALT_PARTNER);
  EXPECT_EQ(DYOHandleHaltCheck(&m), 0) << "a brace is a task description, even a broken one";
  std::remove(root_.Path(kTasksFile).c_str());
  root_.MakeDir(kTasksFile);
  m = Msg(true, true, DYO_HALT_PARTNER);
  EXPECT_EQ(DYOHandleHaltCheck(&m), -1);

  // The return pass: the partner's outcome, its texts kept inside the record.
  m = Msg(false, false, DYO_HALT_ORIGIN | DYO_HALT_PARTNER);
  DYO_HALT_CHECK rec = Record(m);
  std::memset(rec.partnerText, 'p', sizeof rec.partnerText);
  std::memcpy(m.data, &rec, sizeof rec);
  m.result = 1;
  EXPECT_EQ(DYOHandleHaltCheck(&m), 0);
  EXPECT_EQ(std::strlen(Record(m).partnerText), sizeof rec.partnerText - 1);
  m.result = 0;
  EXPECT_EQ(DYOHandleHaltCheck(&m), -1);
}

}  // namespace
