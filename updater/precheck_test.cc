/*
 * Tests RunPrecheck against a fake node that has a patch folder and a root. The fixture writes an
 * English string table into the patch and selects it through opt_.lang. Each test then installs
 * packages, changes the patch's rules or stubs the cluster query through env_ before running and
 * reading back the verdict keys.
 */
#include "updater/precheck.h"

#include <gtest/gtest.h>

#include "updater/codes.h"
#include "updater/kv.h"
#include "updater/package_rules.h"
#include "updater/service_conf.h"
#include "updater/testing/patch_fixture.h"

namespace dyo::updater {
namespace {

using testing::PatchNode;

class PrecheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The texts are plain so that each expected reason can be matched exactly.
    node_.PatchFile(
        "texts/enu/strings",
        "not_enough_version=\"Please update to \"\nfull_volume_desc=\"Volume full.\"\n"
        "incompatible_desc=\"Update these packages:\"\nnever_support_desc=\"No longer supported:\"\n"
        "ldap_server_in_cluster_desc=\"Directory server in a cluster.\"\n");
    opt_.lang = "enu";
  }
  void Package(const std::string& name, bool enabled) {
    node_.root().MakeDir(std::string(kPackagesDir) + "/" + name);
    // The enabled marker file decides whether a package is taken into account by the rules, as
    // Gamma below shows.
    if (enabled) node_.root().WriteFile(std::string(kPackagesDir) + "/" + name + "/enabled", "");
  }
  std::string Verdict(const char* key) {
    // A missing key reads as empty, which the tests compare against.
    return ReadKey(node_.root().Path(kReasonPath), key, 4096).value_or("");
  }
  int Run() { return RunPrecheck(node_.update_dir(), opt_, env_); }
  PatchNode node_;
  Options opt_;
  PrecheckEnv env_;
};

TEST_F(PrecheckTest, PackageRules) {
  Package("Alpha", true);
  Package("Beta", true);
  Package("Gamma", false);  // installed, not enabled: not checked
  Package("Delta", true);   // no rule
  // A stale reason must be cleared by the run rather than carried into a verdict that has no
  // reason of its own.
  node_.root().WriteFile("/tmp/customized_reason", "reason=\"left from an earlier run\"\n");
  EXPECT_EQ(Run(), 0);  // the update carries no rules
  EXPECT_EQ(Verdict("can_continue"), "yes");
  EXPECT_EQ(Verdict("reason"), "");

  // Gamma's never_support is ignored because Gamma is not enabled, and Delta's unknown value is
  // ignored too, so only Alpha shows and the update may go on.
  node_.PatchFile(kPackageRulesFile, "Alpha=\"incompatible\"\nGamma=\"never_support\"\nDelta=\"whatever\"\n");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Verdict("can_continue"), "yes");
  EXPECT_EQ(Verdict("reason"),
            "Update these packages:<li style=\"list-style-position: inside;\">Alpha</li><br>");

  // One enabled never-supported package blocks the update, and both lists appear in the reason,
  // incompatible first.
  node_.PatchFile(kPackageRulesFile, "Alpha=\"incompatible\"\nBeta=\"never_support\"\n");
  EXPECT_EQ(Run(), kPrecheckBlocked);
  EXPECT_EQ(Verdict("can_continue"), "no");
  EXPECT_EQ(Verdict("reason"),
            "Update these packages:<li style=\"list-style-position: inside;\">Alpha</li><br>"
            "No longer supported:<li style=\"list-style-position: inside;\">Beta</li><br>");
}

TEST_F(PrecheckTest, DirectoryServerOfAClusterMember) {
  node_.root().WriteFile(std::string(kServiceConfDir) + "/ldap-server.conf", "enabled=\"yes\"\n");
  // Each case changes one condition from the blocking first case.
  struct Case {
    int build;
    bool member, enabled;
    int code;
  } const cases[] = {
      {15016, true, true, kPrecheckBlocked},
      {15017, true, true, 0},
      {15016, false, true, 0},
      {15016, true, false, 0},
  };
  for (const Case& c : cases) {
    node_.SetInstalled(7, 1, c.build);
    node_.root().WriteFile(std::string(kServiceConfDir) + "/ldap-server.conf",
                           c.enabled ? "enabled=\"yes\"\n" : "enabled=\"no\"\n");
    // Captures the array element by reference; the element outlives the loop.
    env_.in_package_cluster = [&c] { return c.member; };
    // Streams the case values so that a failure shows which case it was.
    EXPECT_EQ(Run(), c.code) << c.build << c.member << c.enabled;
    if (c.code != 0) {
      EXPECT_EQ(Verdict("reason"), "Directory server in a cluster.");
    }
    EXPECT_EQ(Verdict("can_continue"), c.code == 0 ? "yes" : "no");
  }
  // Without a query for that product no node counts as a member.
  EXPECT_FALSE(InPackageCluster());
}

TEST_F(PrecheckTest, TooOldABuildComesFirst) {
  // One below the first build allowed to update directly.
  node_.SetInstalled(6, 0, 7320);
  EXPECT_EQ(Run(), kPrecheckBlocked);
  // The text from the table is followed by IntermediateVersion's result.
  EXPECT_EQ(Verdict("reason"), "Please update to 6.0-7321");
}

}  // namespace
}  // namespace dyo::updater
