// `kivodyo update`: what is refused before the manager is asked, what the
// manager and the updater are asked in which order, what a failure undoes,
// and what the operator is told.
#include "tools/update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/dyo_types.h"
#include "node/version_readers.h"
#include "platform/testing/temp_root.h"

namespace dyo::tools {
namespace {

// Its parent, "/volume1", is the staging volume that RunUpdate derives and checks.
constexpr char kPackage[] = "/volume1/upd@te";

// Plays the status store, the manager, the updater and the restart; records
// the calls in order.
struct FakeNode {
  // Each default lets RunUpdate reach the restart; a test changes one field to steer a single
  // step.
  int role = DYO_ROLE_ACTIVE;
  int upgrade_rc = 0;
  int install_rc = 0;
  std::string install_output;
  int fail_rc = 0;
  int restart_rc = 0;
  // local_role adds nothing here, so a refusal before the manager is asked leaves this empty.
  std::vector<std::string> calls;
  // The last arguments seen, so tests can check what the manager and the updater were given.
  std::string version, install_dir, install_volume;

  UpdateDeps Deps() {
    UpdateDeps d;
    d.local_role = [this] { return role; };
    d.upgrade = [this](const char* v) {
      calls.push_back("upgrade");
      version = v;
      return upgrade_rc;
    };
    d.upgrade_fail = [this] {
      calls.push_back("upgrade-fail");
      return fail_rc;
    };
    d.install = [this](const std::string& dir, const std::string& volume, std::string* output) {
      calls.push_back("install");
      install_dir = dir;
      install_volume = volume;
      *output = install_output;
      return install_rc;
    };
    d.restart = [this] {
      calls.push_back("restart");
      return restart_rc;
    };
    return d;
  }
};

class UpdateVerb : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test's package carries build 7343 and small fix 1, so PackageFlashVersion succeeds on
    // kPackage.
    root_.WriteFile(std::string(kPackage) + "/VERSION", "buildnumber=\"7343\"\nsmallfixnumber=\"1\"\n");
  }
  testing::TempRoot root_;
  FakeNode node_;
};

TEST_F(UpdateVerb, InstallsThroughTheManagerAndRestarts) {
  const CommandOutcome out = RunUpdate(kPackage, node_.Deps());
  EXPECT_TRUE(out.accepted) << out.reason;
  EXPECT_EQ(node_.calls, (std::vector<std::string>{"upgrade", "install", "restart"}));
  // The manager is told the version the boot devices carry afterwards.
  EXPECT_EQ(node_.version, version::FlashVersionText("7343", "1"));
  // The updater gets the package's path under the temporary root, not kPackage itself.
  EXPECT_EQ(node_.install_dir, root_.Path(kPackage));
  EXPECT_EQ(node_.install_volume, "/volume1");
  EXPECT_EQ(FormatUpdate(out, kPackage, false),
            "update accepted: /volume1/upd@te (" + node_.version +
                ") is installed; this node restarts into it and the partner follows\n");
  // The JSON form carries no version text, only the outcome.
  EXPECT_EQ(FormatUpdate(out, kPackage, true),
            "{\"command\":\"update\",\"accepted\":true,\"reason\":null}\n");
}

TEST_F(UpdateVerb, RefusedBeforeTheManagerIsAsked) {
  // One directory holds a file but no VERSION; the other has build "4x", which fails the digit
  // check.
  root_.WriteFile("/volume1/empty/README", "no update here\n");
  root_.WriteFile("/volume1/bad/VERSION", "buildnumber=\"4x\"\n");
  const struct {
    const char* name;
    int role;
    const char* package;
    const char* reason_part;
  } cases[] = {
      {"passive node", DYO_ROLE_PASSIVE, kPackage, "not the active one"},
      {"manager not running", 0, kPackage, "not the active one"},
      {"relative path", DYO_ROLE_ACTIVE, "volume1/upd@te", "absolute path"},
      {"no volume", DYO_ROLE_ACTIVE, "/upd@te", "volume"},
      {"no VERSION", DYO_ROLE_ACTIVE, "/volume1/empty", "holds no update"},
      {"bad build", DYO_ROLE_ACTIVE, "/volume1/bad", "names no build"},
      {"missing directory", DYO_ROLE_ACTIVE, "/volume1/none", "holds no update"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh fake, so the empty-calls check sees only that case's calls.
    FakeNode node;
    node.role = c.role;
    const CommandOutcome out = RunUpdate(c.package, node.Deps());
    EXPECT_FALSE(out.accepted) << c.name;
    EXPECT_NE(out.reason.find(c.reason_part), std::string::npos) << c.name << ": " << out.reason;
    EXPECT_TRUE(node.calls.empty()) << c.name;
  }
}

TEST_F(UpdateVerb, RefusedByTheManagerInstallsNothing) {
  // -2 has its own reason; -1 gets the generic refusal.
  for (const int rc : {-1, -2}) {
    FakeNode node;
    node.upgrade_rc = rc;
    const CommandOutcome out = RunUpdate(kPackage, node.Deps());
    EXPECT_FALSE(out.accepted);
    EXPECT_NE(out.reason.find(rc == -2 ? "not on the network" : "manager refused"), std::string::npos)
        << out.reason;
    // A refused start goes no further than the upgrade call.
    EXPECT_EQ(node.calls, std::vector<std::string>{"upgrade"});
  }
}

// A failed install ends the update on both nodes through the manager and
// tells the operator the updater's code and its last words; the node does
// not restart.
TEST_F(UpdateVerb, FailedInstallIsReportedToTheManagerWithTheUpdatersReason) {
  node_.install_rc = 20;
  // Only the last line of this output, without its newline, reaches the reason.
  node_.install_output = "analysis...\nPlease upgrade to KOR 6.0-7321 first.\n";
  CommandOutcome out = RunUpdate(kPackage, node_.Deps());
  EXPECT_FALSE(out.accepted);
  EXPECT_EQ(node_.calls, (std::vector<std::string>{"upgrade", "install", "upgrade-fail"}));
  EXPECT_EQ(out.reason, "the updater failed (code 20): Please upgrade to KOR 6.0-7321 first.");
  EXPECT_EQ(FormatUpdate(out, kPackage, false), "update refused: " + out.reason + "\n");

  // This updater never ran (-1), printed nothing and is paired with a failing upgrade_fail, so the
  // reason has no words part but notes that the manager was not told.
  FakeNode silent;
  silent.install_rc = -1;
  silent.fail_rc = -1;
  out = RunUpdate(kPackage, silent.Deps());
  EXPECT_EQ(out.reason, "the updater failed (code -1); the manager was not told (the update marks may stay)");
}

TEST_F(UpdateVerb, InstalledButNoRestartIsSaid) {
  node_.restart_rc = -1;
  const CommandOutcome out = RunUpdate(kPackage, node_.Deps());
  EXPECT_FALSE(out.accepted);
  // The install succeeded, yet the outcome is refused, and the reason asks for a restart.
  EXPECT_NE(out.reason.find("restart"), std::string::npos);
}

// The node's updater runs the installed program, under the package's name,
// with an argument vector.
TEST_F(UpdateVerb, TheInstalledUpdaterRunsOnThePackage) {
  // A script at the installed updater's path under the root that echoes its arguments and exits 7.
  root_.WriteFile(kInstalledUpdater, "#!/bin/sh\necho \"updating $*\"\nexit 7\n");
  chmod(root_.Path(kInstalledUpdater).c_str(), 0755);
  std::string output;
  // The script's exit code 7 comes back unchanged as a positive exit.
  EXPECT_EQ(NodeUpdateDeps().install(root_.Path(kPackage), "/volume1", &output), 7);
  // $* leaves out argv[0], so only "-v" and the volume appear.
  EXPECT_EQ(output, "updating -v /volume1\n");
  std::filesystem::remove(root_.Path(kInstalledUpdater));
  // With the program removed nothing runs, which gives -1.
  EXPECT_EQ(NodeUpdateDeps().install(root_.Path(kPackage), "/volume1", &output), -1);
}

}  // namespace
}  // namespace dyo::tools
