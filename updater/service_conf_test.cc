/*
 * Tests the service configuration helpers against files written into a temporary root. One test
 * builds a mix of package and system services, some malformed, and checks both the enumeration and
 * ResetServiceReason's results and logs. Another checks that failures to enumerate or to store are
 * logged. The last test checks the name rule.
 */
#include "updater/service_conf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updater/testing/patch_fixture.h"

namespace dyo::updater {
namespace {

class ServiceConfTest : public ::testing::Test {
 protected:
  // Writes the configuration and, when package is set, the package folder that makes
  // IsInstalledPackage true.
  void Service(const std::string& name, const std::string& body, bool package) {
    root_.WriteFile(std::string(kServiceConfDir) + "/" + name + ".conf", body);
    if (package) root_.MakeDir(std::string(kPackagesDir) + "/" + name);
  }
  std::string Reasons(const std::string& name) {
    ServiceInfo info;
    // Fails the test instead of quietly returning empty reasons when the configuration cannot be
    // read.
    EXPECT_TRUE(GetServiceInfo(name, &info)) << name;
    return info.reasons;
  }
  dyo::testing::TempRoot root_;
};

TEST_F(ServiceConfTest, ResetTakesTheReasonBackFromInstalledPackagesOnly) {
  Service("Alpha", "enabled=\"no\"\nreasons=\"kor-upgrade,user\"\n", true);
  Service("Beta", "reasons=\"kor-upgrade\"\n", true);
  Service("Gamma", "reasons=\"user,kor-upgrade,kor-upgrade\"\n", true);
  Service("Delta", "enabled=\"yes\"\n", true);                   // no reasons at all
  Service("sshd", "reasons=\"kor-upgrade\"\n", false);           // a system service, not a package
  Service("Epsilon", "reasons=\"kor-upgrade-later\"\n", true);   // only whole entries count
  // A folder named like a configuration is enumerated but cannot be read, so the reset logs it and
  // skips it.
  root_.MakeDir(std::string(kServiceConfDir) + "/Broken.conf");  // unreadable configuration
  root_.MakeDir(std::string(kPackagesDir) + "/Broken");
  // Strips to ".", which the name check refuses, so it is not listed.
  root_.WriteFile(std::string(kServiceConfDir) + "/..conf", "reasons=\"kor-upgrade\"\n");  // no valid name

  std::vector<std::string> names;
  ASSERT_TRUE(EnumServices(&names));
  // Sorted, with Broken present and "..conf" absent.
  EXPECT_EQ(names,
            (std::vector<std::string>{"Alpha", "Beta", "Broken", "Delta", "Epsilon", "Gamma", "sshd"}));

  ResetServiceReason("kor-upgrade");
  EXPECT_EQ(Reasons("Alpha"), "user");
  EXPECT_EQ(Reasons("Beta"), "");
  EXPECT_EQ(Reasons("Gamma"), "user");
  EXPECT_EQ(Reasons("Delta"), "");
  // Not a package, so its reasons are left as they were.
  EXPECT_EQ(Reasons("sshd"), "kor-upgrade");
  EXPECT_EQ(Reasons("Epsilon"), "kor-upgrade-later");
  // The rest of the configuration stays.
  ServiceInfo info;
  ASSERT_TRUE(GetServiceInfo("Delta", &info));
  EXPECT_TRUE(info.enabled);
  EXPECT_FALSE(ServiceEnabled("Alpha"));
  EXPECT_NE(root_.Log().find("Failed to get info of Broken ["), std::string::npos);
}

TEST_F(ServiceConfTest, FailuresAreLogged) {
  // No service configuration at all.
  ResetServiceReason("kor-upgrade");
  // Without a configuration folder, enumeration fails and the reset only logs.
  EXPECT_NE(root_.Log().find("Failed to enum service [0x0900"), std::string::npos);
  // A configuration that cannot be stored again.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Service("Alpha", "reasons=\"kor-upgrade,user\"\n", true);
  // In this test a read-only folder makes storing the reasons fail, while reading still works.
  chmod(root_.Path(kServiceConfDir).c_str(), 0555);
  ResetServiceReason("kor-upgrade");
  // Restored before the checks so the rest of the test sees a writable folder.
  chmod(root_.Path(kServiceConfDir).c_str(), 0755);
  EXPECT_NE(root_.Log().find("Failed to reset Alpha ["), std::string::npos);
  // A failed store leaves the old list untouched.
  EXPECT_EQ(Reasons("Alpha"), "kor-upgrade,user");
}

TEST(ServiceNames, OnlyPlainNamesGoIntoPaths) {
  for (const char* ok : {"ldap-server", "Virtualization", "pkg_1.2+x"})
    EXPECT_TRUE(ValidServiceName(ok)) << ok;
  for (const char* bad : {"", "..", ".hidden", "a/b", "a b", "x\"y"})
    EXPECT_FALSE(ValidServiceName(bad)) << bad;
  // 65 characters, one over the limit.
  EXPECT_FALSE(ValidServiceName(std::string(65, 'a')));
}

}  // namespace
}  // namespace dyo::updater
