// The link check's passes with the enclosures, heartbeats, version and LAN
// checks scripted: which error each pass records and sends, when it returns,
// and the check-stage page it turns on and off.
#include "daemon/link_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/testing/temp_root.h"

namespace dyo::linkcheck {
namespace {

using testing::TempRoot;

// One pass's view of the world.
struct Pass {
  int linked = 1;
  int encCount = 2;
  int encStatus = DYO_ENC_LIST_SAME;
  bool emptySerialSecond = false;
  bool lastUnlinked = false;
  int version = 2;  // 0/1 partner daemon not reached by network, 2 versions agree
  int expHb = 0;
  int lan = 1;
  int lanStatus = DYO_LAN_CHECK_OK;
  int ifCountDiffers = 0;
  const char* remoteFlash = "";
};

struct Rig {
  std::deque<Pass> passes;
  std::vector<std::string> sent;  // errors sent to the partner ("-" for none)
  int enables = 0, disables = 0, lanChecks = 0, pauses = 0;
  int enableResult = 0;
  std::string fileAtPause;  // CheckLink.error as each pass ends

  const Pass& Now() const { return passes.front(); }

  LinkCheckEnv Env(const TempRoot& root) {
    LinkCheckEnv env;
    env.waitHddReady = [] { return 0; };
    env.encLinked = [this] { return Now().linked; };
    env.localEncList = [this](DYO_ENC_LIST_INFO* list) {
      *list = {};
      list->encListLength = Now().encCount;
      list->encListStatus = Now().encStatus;
      list->hostType = DYO_HOST_TYPE_LOCATION_1;
      for (int i = 0; i < Now().encCount; ++i) {
        std::snprintf(list->enc[i].encId, sizeof list->enc[i].encId, "ENC-%d", i);
        list->enc[i].linkStatus[0] = DYO_ENC_LINKED;
        list->enc[i].linkStatus[1] = DYO_ENC_UNLINKED;  // the other board's side
      }
      if (Now().emptySerialSecond) list->enc[1].encId[0] = '\0';
      if (Now().lastUnlinked && Now().encCount > 0)
        list->enc[Now().encCount - 1].linkStatus[0] = DYO_ENC_UNLINKED;
      return 0;
    };
    env.enclosureId = [](char* buf, int size) {
      std::snprintf(buf, static_cast<size_t>(size), "CHASSIS-1");
      return 0;
    };
    env.remoteDaemonVersion = [this] { return Now().version; };
    env.remoteExpanderHb = [this] { return Now().expHb; };
    env.lanCheck = [this](FILE**, DYO_LAN_CHECK_RESULT* r) {
      ++lanChecks;
      r->status = Now().lanStatus;
      r->ifCountDiffers = Now().ifCountDiffers;
      std::strcpy(r->localFlashVersion, "4201");
      std::strcpy(r->remoteFlashVersion, Now().remoteFlash);
      return Now().lan;
    };
    env.enableUi = [this] {
      ++enables;
      return enableResult;
    };
    env.disableUi = [this] {
      ++disables;
      return 1;
    };
    env.sendBootError = [this](const char* name) {
      sent.push_back(name != nullptr ? name : "-");
      return 1;
    };
    env.pause = [this, &root] {
      ++pauses;
      fileAtPause += root.ReadFile("/tmp/dyo/CheckLink.error");
      enableResult = 0;
      passes.pop_front();
    };
    return env;
  }
};

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

class LinkCheck : public ::testing::Test {
 protected:
  void SetUp() override { root_.MakeDir("/tmp/dyo"); }
  int Run() {
    FILE* lock = nullptr;
    return ChkLink(&lock, rig_.Env(root_));
  }
  TempRoot root_;
  Rig rig_;
};

TEST_F(LinkCheck, ReturnsWhatThePartnerLooksLike) {
  struct Case {
    const char* name;
    Pass pass;
    int expect;
  };
  Pass alone;
  alone.version = 1;
  Pass answered;
  Pass first;
  first.lan = 2;
  Pass otherFlash;  // hardware comparison skipped
  otherFlash.remoteFlash = "4301";
  otherFlash.lanStatus = DYO_LAN_CHECK_ENC_LIST_DIFFERS;
  for (const Case& c :
       {Case{"alone", alone, 0}, Case{"partner answered", answered, 1},
        Case{"partner just starting", first, 2}, Case{"other flash version", otherFlash, 1}}) {
    SCOPED_TRACE(c.name);
    rig_ = Rig{};
    rig_.passes = {c.pass};
    EXPECT_EQ(Run(), c.expect);
    EXPECT_EQ(Join(rig_.sent), "-");  // the partner's copy is cleared
    EXPECT_EQ(rig_.enables, 0);
    EXPECT_EQ(rig_.disables, 0);
    EXPECT_NE(root_.ReadFile("/tmp/dyo/CheckLink.error").find("CheckLinkError=\"Pass\""), std::string::npos);
  }
}

// Each failing pass records its first error only, writes it, sends it to the
// partner; the page goes on once and off at the end; "Pass" is written last.
TEST_F(LinkCheck, FirstErrorOfEachPassWinsAndPassIsWrittenAtTheEnd) {
  Pass noEnclosure;  // two errors: not linked, and the list reports status 2
  noEnclosure.linked = 0;
  noEnclosure.encStatus = DYO_ENC_LIST_NONE;
  Pass emptySerial;  // then the last enclosure is unlinked too
  emptySerial.emptySerialSecond = true;
  emptySerial.lastUnlinked = true;
  Pass listDiffers;
  listDiffers.lanStatus = DYO_LAN_CHECK_ENC_LIST_DIFFERS;
  Pass ifCount;
  ifCount.ifCountDiffers = 1;
  Pass otherStatus;
  otherStatus.lanStatus = 0;
  Pass good;
  rig_.passes = {noEnclosure, emptySerial, listDiffers, ifCount, otherStatus, good};
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Join(rig_.sent),
            "NoEnclosure EnclosureSNIsEmpty EnclosureListNotMatch IFCountNotMatch EnclosureListError -");
  EXPECT_EQ(rig_.fileAtPause,
            "CheckLinkError=\"NoEnclosure\"\nCheckLinkError=\"EnclosureSNIsEmpty\"\n"
            "CheckLinkError=\"EnclosureListNotMatch\"\nCheckLinkError=\"IFCountNotMatch\"\n"
            "CheckLinkError=\"EnclosureListError\"\n");
  EXPECT_EQ(root_.ReadFile("/tmp/dyo/CheckLink.error"), "CheckLinkError=\"Pass\"\n");
  EXPECT_EQ(rig_.enables, 1);
  EXPECT_EQ(rig_.disables, 1);
  const std::string log = root_.Log();
  EXPECT_NE(
      log.find("Enable httpd due to some link error in DYOChkLink(), Check /tmp/dyo/CheckLink.error for "
               "detail infos"),
      std::string::npos);
  EXPECT_NE(log.find("Disable httpd due to DYOChkLink() done"), std::string::npos);
}

// The partner seen on the expander but not on the network holds the boot;
// the message says so once, and the next good pass says the link is back.
TEST_F(LinkCheck, PartnerOnlyOnTheExpanderHoldsTheBoot) {
  Pass expOnly;
  expOnly.version = 0;
  expOnly.expHb = 1;
  Pass good;
  rig_.passes = {expOnly, expOnly, expOnly, good};
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Join(rig_.sent),
            "NoHeartbeatLinkOrEnclosureListNotMatch NoHeartbeatLinkOrEnclosureListNotMatch "
            "NoHeartbeatLinkOrEnclosureListNotMatch -");
  EXPECT_EQ(rig_.lanChecks, 1);
  const std::string log = root_.Log();
  const std::string once = "Remote is alive by expHB, but netHB is not found or first enclosure is not match";
  EXPECT_EQ(log.find(once), log.rfind(once));
  EXPECT_NE(log.find("NetHB is found and first enclosure is matched"), std::string::npos);
}

// A page that could not be turned on is asked for again on the next pass.
TEST_F(LinkCheck, FailedPageRequestIsRetriedNextPass) {
  Pass bad;
  bad.linked = 0;
  rig_.passes = {bad, bad, Pass{}};
  rig_.enableResult = -1;
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(rig_.enables, 2);
  EXPECT_EQ(rig_.disables, 1);
  EXPECT_NE(root_.Log().find("Enable httpd failed."), std::string::npos);
}

TEST_F(LinkCheck, EmptyListAndANullHandle) {
  Pass empty;
  empty.encCount = 0;
  rig_.passes = {empty, Pass{}};
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Join(rig_.sent), "NoEnclosure -");
  EXPECT_EQ(ChkLink(nullptr, rig_.Env(root_)), -1);
}

}  // namespace
}  // namespace dyo::linkcheck
