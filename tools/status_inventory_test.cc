// The links, failed hardware, arrays and spaces of the operator's view: the
// status keys of both nodes and a hardware information file written into a
// node root, read back and shown as text and JSON.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <memory>
#include <string>
#include <vector>

#include "core/testing/node_files.h"
#include "platform/testing/temp_root.h"
#include "tools/status_view.h"

namespace dyo::tools {
namespace {

using dyo::testing::NodeFiles;
using dyo::testing::TempRoot;

// The expected state of one parsed link, with -1 meaning unknown for up and speed; an empty
// expected name is not checked.
struct LinkWant {
  std::string name;
  int up;      // 1 up, 0 down, -1 unknown
  long speed;  // -1 unknown
  std::vector<long> members;
};

// ParseLinks puts the monitor's own entry "mon.hb0" first, so status and speed entry i pair with
// name i-1.
TEST(StatusLinks, EntriesPairNamesWithStatusAndSpeed) {
  struct Case {
    const char* what;
    std::optional<std::string> names, status, speed;
    std::vector<LinkWant> want;
  };
  // For "plain and bond", the names give eth0 and bond0 (the members after ':' are dropped). The
  // speed "-1" is rejected, so eth0's speed is unknown, and "1000:100" becomes member speeds. Two
  // names give three entries even with one status. An empty name list falls back to "entry1",
  // "garbage" stays unknown, and eleven states are cut to nine.
  const Case cases[] = {
      {"plain and bond",
       "eth0,bond0:eth1:eth2",
       "yes,no,yes",
       "1000,-1,1000:100",
       {{"mon.hb0", 1, 1000, {}}, {"eth0", 0, -1, {}}, {"bond0", 1, -1, {1000, 100}}}},
      {"nothing published", std::nullopt, std::nullopt, std::nullopt, {}},
      {"texts shorter than the names",
       "eth0,eth1",
       "yes",
       std::nullopt,
       {{"mon.hb0", 1, -1, {}}, {"eth0", -1, -1, {}}, {"eth1", -1, -1, {}}}},
      {"more entries than names",
       "",
       "yes,YES",
       "10000,garbage",
       {{"mon.hb0", 1, 10000, {}}, {"entry1", 1, -1, {}}}},
      {"member states after the entry",
       "bond0:eth0",
       "no,yes:no",
       "-1,1000:x",
       {{"mon.hb0", 0, -1, {}}, {"bond0", 1, -1, {1000, -1}}}},
      {"at most nine entries", std::nullopt, "yes,yes,yes,yes,yes,yes,yes,yes,yes,yes,yes", std::nullopt,
       std::vector<LinkWant>(9, {"", 1, -1, {}})},
  };
  for (const auto& c : cases) {
    const auto links = ParseLinks(c.names, c.status, c.speed);
    ASSERT_EQ(links.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < links.size(); ++i) {
      const LinkWant& w = c.want[i];
      if (!w.name.empty()) {
        EXPECT_EQ(links[i].name, w.name) << c.what << " " << i;
      }
      // A present state becomes 1 or 0 and a missing one becomes -1, matching LinkWant.
      EXPECT_EQ(links[i].up.has_value() ? int{*links[i].up} : -1, w.up) << c.what << " " << i;
      EXPECT_EQ(links[i].speed.value_or(-1), w.speed) << c.what << " " << i;
      EXPECT_EQ(links[i].member_speeds, w.members) << c.what << " " << i;
    }
  }
}

// Two nodes: this one active with two links, the partner with one down;
// a fan failed on the partner; md0 normal, md2 degraded, md3's section gone.
class StatusInventory : public ::testing::Test {
 protected:
  // Each node gets the monitor entry plus eth0 and bond0. The local bond is down with both member
  // speeds at -1, and the remote bond is up at 1000:1000.
  void SetUp() override {
    NodeFiles node(root_);
    node.StartManager();
    root_.WriteFile("/tmp/dyo/ha.status",
                    "local_host_ifname=\"eth0,bond0:eth1:eth2\"\n"
                    "local_host_if_status=\"yes,yes,no\"\n"
                    "local_host_if_speed=\"1000,1000,-1:-1\"\n"
                    "remote_host_ifname=\"eth0,bond0:eth1:eth2\"\n"
                    "remote_host_if_status=\"yes,no,yes\"\n"
                    "remote_host_if_speed=\"1000,-1,1000:1000\"\n"
                    "failed_local_hardware=\"\"\n"
                    "failed_remote_hardware=\"fan\"\n"
                    "failed_enc_hardware=\"enc2:fan\"\n");
    // RAIDLength 3 asks for RAID_0 to RAID_2 (md2 to md4); RAID_2 and SYS_RAID_1 have no section,
    // leaving md0, md2 and md3. SYS_RAID_0's map 3 (bits 0 and 1) gives position 1 slots 1 and 2,
    // and map 4 (bit 2) gives position 2 slot 3. RAID_0's 99999 exceeds 16 bits and is dropped.
    root_.WriteFile("/tmp/dyo/hw_info",
                    "[COMMON]\n"
                    "\tRAIDLength=\"3\"\n"
                    "\tMDEncList=\"ENC-A,ENC-B\"\n"
                    "\tAllSpaceRAID=\"uuid-2\"\n"
                    "\tCrashedSpaces=\"0\"\n"
                    "\tDegradedSpaces=\"1\"\n"
                    "\tCrashedFCache=\"0\"\n"
                    "\tDegradedFCache=\"-1\"\n"
                    "[SYS_RAID_0]\n"
                    "\tRAIDUUID=\"uuid-0\"\n"
                    "\tRAIDDiskList=\"3,4,0,0,0,0,0,0,0,0,0,0,0,0,0\"\n"
                    "\tRAIDStatus=\"1\"\n"
                    "\tRAIDDiskCount=\"3\"\n"
                    "[RAID_0]\n"
                    "\tRAIDUUID=\"uuid-2\"\n"
                    "\tRAIDDiskList=\"0,4,0,0,0,0,0,0,0,0,0,0,0,0,99999\"\n"
                    "\tRAIDStatus=\"2\"\n"
                    "\tRAIDDiskCount=\"1\"\n"
                    "[RAID_1]\n"
                    "\tRAIDUUID=\"uuid-3\"\n"
                    "\tRAIDStatus=\"4\"\n");
  }
  TempRoot root_;
};

// Searching for "\n" + label matches only at a line start and skips the first line. When the match
// is on the last line, end is npos and substr takes the rest; an absent label gives "".
std::string Line(const std::string& text, const std::string& label) {
  const size_t at = text.find("\n" + label);
  if (at == std::string::npos) return "";
  const size_t end = text.find('\n', at + 1);
  return text.substr(at + 1, end - at - 1);
}

TEST_F(StatusInventory, TextShowsLinksHardwareArraysAndSpaces) {
  const StatusView view = ReadStatusView();
  const std::string text = FormatStatusText(view);
  SCOPED_TRACE(text);
  EXPECT_NE(Line(text, "Link mon.hb0:").find("up 1000"), std::string::npos);
  const std::string bond = Line(text, "Link bond0:");
  // The bond row holds both columns: local "down ?:?" from "-1:-1" and remote "up 1000:1000".
  EXPECT_NE(bond.find("down ?:?"), std::string::npos);
  EXPECT_NE(bond.find("up 1000:1000"), std::string::npos);
  const std::string hw = Line(text, "Failed hardware:");
  // The local failed hardware was read as empty, so it shows "none", while the remote column shows
  // "fan".
  EXPECT_NE(hw.find("none"), std::string::npos);
  EXPECT_NE(hw.find("fan"), std::string::npos);
  EXPECT_NE(Line(text, "Failed enclosures:").find("enc2:fan"), std::string::npos);
  EXPECT_NE(Line(text, "Array md0:").find("normal, 3 disks, members 1[1,2] 2[3], uuid uuid-0"),
            std::string::npos);
  EXPECT_NE(Line(text, "Array md2:").find("degraded, 1 disks, members 2[3]"), std::string::npos)
      << "a bitmap beyond 16 slots is left out";
  EXPECT_NE(Line(text, "Array md3:").find("crashed"), std::string::npos);
  EXPECT_EQ(Line(text, "Array md4:"), "") << "absent section";
  // DegradedFCache "-1" counts as never scanned and shows as unknown, not as -1.
  EXPECT_NE(Line(text, "Spaces:").find("crashed 0, degraded 1, flash cache crashed 0, degraded unknown"),
            std::string::npos);
  EXPECT_NE(Line(text, "Space arrays:").find("uuid-2"), std::string::npos);
}

// Records a failure when the key is absent but still returns nullptr. A key present with a JSON
// null also yields nullptr, which the tests use to check nulls.
json_object* Get(json_object* o, const char* key) {
  json_object* v = nullptr;
  EXPECT_TRUE(json_object_object_get_ex(o, key, &v)) << key;
  return v;
}

TEST_F(StatusInventory, JsonCarriesTheSame) {
  const std::string text = FormatStatusJson(ReadStatusView());
  std::unique_ptr<json_object, decltype(&json_object_put)> root(json_tokener_parse(text.c_str()),
                                                                &json_object_put);
  ASSERT_NE(root, nullptr) << text;
  json_object* remote = Get(root.get(), "remote");
  json_object* links = Get(remote, "links");
  ASSERT_EQ(json_object_array_length(links), 3u);
  // Index 2 is the bond, after mon.hb0 at 0 and eth0 at 1.
  json_object* bond = json_object_array_get_idx(links, 2);
  EXPECT_STREQ(json_object_get_string(Get(bond, "name")), "bond0");
  EXPECT_STREQ(json_object_get_string(Get(bond, "link")), "up");
  // The bond's speed is null because its speed text had members; those go to member_speeds
  // instead.
  EXPECT_EQ(Get(bond, "speed"), nullptr);
  EXPECT_EQ(json_object_array_length(Get(bond, "member_speeds")), 2u);
  EXPECT_STREQ(json_object_get_string(Get(remote, "failed_hardware")), "fan");
  EXPECT_STREQ(json_object_get_string(Get(root.get(), "failed_enc_hardware")), "enc2:fan");

  json_object* arrays = Get(root.get(), "arrays");
  ASSERT_EQ(json_object_array_length(arrays), 3u);
  json_object* md0 = json_object_array_get_idx(arrays, 0);
  EXPECT_STREQ(json_object_get_string(Get(md0, "status")), "normal");
  EXPECT_EQ(json_object_get_int(Get(md0, "disk_count")), 3);
  json_object* pos2 = json_object_array_get_idx(Get(md0, "members"), 1);
  EXPECT_EQ(json_object_get_int(Get(pos2, "position")), 2);
  // Position 2 takes the second name in MDEncList.
  EXPECT_STREQ(json_object_get_string(Get(pos2, "enclosure")), "ENC-B");
  EXPECT_EQ(json_object_get_int(json_object_array_get_idx(Get(pos2, "slots"), 0)), 3);
  json_object* md3 = json_object_array_get_idx(arrays, 2);
  // md3's section has no RAIDDiskCount, so the key is present with null.
  EXPECT_EQ(Get(md3, "disk_count"), nullptr);

  json_object* spaces = Get(root.get(), "spaces");
  EXPECT_EQ(json_object_array_length(Get(spaces, "arrays")), 1u);
  EXPECT_EQ(json_object_get_int(Get(spaces, "degraded")), 1);
  EXPECT_EQ(Get(spaces, "degraded_fcache"), nullptr);
}

// Whether the empty list is bare or quoted, and even with CrashedSpaces -1 and a RAIDLength
// pointing at a missing section, the list must read as present and empty rather than unread.
TEST(StatusInventoryEmpty, ScannedSpacesWithoutArraysShowNone) {
  // The active node's scan, and the passive node's copy without counts.
  for (const char* common : {"[COMMON]\n\tRAIDLength=0\n\tCrashedSpaces=0\n\tAllSpaceRAID=\n",
                             "[COMMON]\n\tRAIDLength=0\n\tCrashedSpaces=0\n\tAllSpaceRAID=\"\"\n",
                             "[COMMON]\n\tRAIDLength=1\n\tCrashedSpaces=-1\n\tAllSpaceRAID=\n"}) {
    const std::string list = common;
    TempRoot root;
    NodeFiles(root).StartManager();
    root.WriteFile("/tmp/dyo/hw_info", list);
    const StatusView view = ReadStatusView();
    ASSERT_TRUE(view.spaces.arrays.has_value()) << list;
    EXPECT_TRUE(view.spaces.arrays->empty()) << list;
    EXPECT_NE(Line(FormatStatusText(view), "Space arrays:").find("none"), std::string::npos) << list;
  }
}

TEST(StatusInventoryEmpty, NoInventoryShowsUnknownSpacesAndNoArrays) {
  TempRoot root;
  NodeFiles(root).StartManager();
  root.WriteFile("/tmp/dyo/hw_info", "[COMMON]\n\tRAIDLength=\"-1\"\n\tAllSpaceRAID=\"-1\"\n");
  const StatusView view = ReadStatusView();
  // RAIDLength "-1" is rejected, so no data arrays are read, and there are no SYS_RAID sections.
  EXPECT_TRUE(view.arrays.empty());
  EXPECT_FALSE(view.spaces.arrays.has_value());
  EXPECT_TRUE(view.local.links.empty());
  const std::string text = FormatStatusText(view);
  EXPECT_NE(Line(text, "Space arrays:").find("unknown"), std::string::npos) << text;

  // Without the file, the fallback check for the COMMON section fails as well, so the list stays
  // unread rather than empty.
  TempRoot bare;  // no inventory file at all
  NodeFiles(bare).StartManager();
  EXPECT_FALSE(ReadStatusView().spaces.arrays.has_value());
}

}  // namespace
}  // namespace dyo::tools
