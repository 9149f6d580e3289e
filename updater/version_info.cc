/*
 * Reads the key-value descriptions of the installed system (its model conf and system version
 * file, found below a root) and of a patch (its VERSION file), turns the major, minor and build
 * strings into numbers, and decides whether the patch may go over the system. Both readers fill a
 * local copy and assign `*out` only after every check passes, so a nonzero return leaves the
 * caller's struct untouched. VersionGate takes the two filled descriptions. It either appends an
 * upgrade line to the update log, or writes a message naming the version to install first, which
 * it gets from IntermediateVersion.
 */
#include "updater/version_info.h"

#include "platform/log.h"
#include "platform/paths.h"
#include "updater/codes.h"
#include "updater/file_ops.h"
#include "updater/kv.h"
#include "updater/model_info.h"
#include "updater/progress.h"

namespace dyo::updater {
namespace {

// The build from which the gate only compares build numbers.
constexpr long long kDirectUpdateBuild = 7320;

// When root is "/", the absolute path is used as is, which avoids a doubled slash. Otherwise root
// is prefixed, so "/tmpRoot" with "/x" gives "/tmpRoot/x" before RootPath is applied.
std::string Under(const std::string& root, const char* abs_path) {
  return RootPath(root == "/" ? std::string(abs_path) : root + abs_path);
}

// Only the last two digits of minor are kept: 6 and 2 give 602, and 6 and 123 give 623.
long long VersionNumber(long long major, long long minor) { return major * 100 + minor % 100; }

}  // namespace

int ReadSystemDescription(const std::string& root, SystemDescription* out) {
  SystemDescription d;
  const std::string conf = Under(root, kModelConfPath), version = Under(root, kSystemVersionPath);
  const auto unique = ReadKey(conf, "unique", 128);
  if (!unique) {
    KLIB_LOG(LOG_ERR, "fail to read company in %s", conf.c_str());
    return kNoSystemUnique;
  }
  d.unique = *unique;
  // A missing os_name falls back to "KOR" instead of failing.
  d.os_name = ReadKey(conf, "os_name", 8).value_or("KOR");
  // Each of the four keys is required. The first one missing stops the read with
  // kBadSystemVersion.
  struct Field {
    const char* key;
    size_t len;
    std::string* dst;
    const char* what;
  } fields[] = {{"majorversion", 4, &d.major, "major version"},
                {"minorversion", 4, &d.minor, "minor version"},
                {"buildphase", 16, &d.phase, "buildphase"},
                {"buildnumber", 8, &d.build, "buildnumber"}};
  for (const Field& f : fields) {
    const auto v = ReadKey(version, f.key, f.len);
    if (!v) {
      KLIB_LOG(LOG_ERR, "fail to read %s in %s", f.what, version.c_str());
      return kBadSystemVersion;
    }
    *f.dst = *v;
  }
  // productversion is optional and becomes empty when absent. VersionGate uses that emptiness to
  // choose the log wording.
  d.product = ReadKey(version, "productversion", 32).value_or("");
  // A number that does not parse becomes 0, which the check below then rejects.
  d.major_number = ParseNumber(d.major).value_or(0);
  d.version = VersionNumber(d.major_number, ParseNumber(d.minor).value_or(0));
  d.build_number = ParseNumber(d.build).value_or(0);
  // A version of 99 or less means a major of 0. For example, "0" and "9" give 9. A build of 0
  // covers a build number that is missing or does not parse.
  if (d.build_number == 0 || d.version <= 99) {
    KLIB_LOG(LOG_ERR, "bad buildnumber or version of system in [%s]: %s, %s, %s", version.c_str(),
             d.major.c_str(), d.minor.c_str(), d.build.c_str());
    return kBadSystemVersion;
  }
  *out = d;
  return 0;
}

// Unlike the system reader, this first requires the file to exist. A missing unique returns
// kNoPatchUnique, and every other failure returns kPatchVersion.
int ReadPatchDescription(const std::string& update_dir, PatchDescription* out) {
  const std::string path = update_dir + "/VERSION";
  if (!IsFile(path)) {
    KLIB_LOG(LOG_ERR, "the file [%s]", path.c_str());
    return kPatchVersion;
  }
  PatchDescription d;
  const auto unique = ReadKey(path, "unique", 128);
  if (!unique) return kNoPatchUnique;
  d.unique = *unique;
  struct Field {
    const char* key;
    size_t len;
    std::string* dst;
    const char* message;
  } fields[] = {{"majorversion", 4, &d.major, "Fail to read new major version"},
                {"minorversion", 4, &d.minor, "Fail to read new minor version"},
                {"buildphase", 16, &d.phase, "Fail to read new build phase"},
                {"buildnumber", 8, &d.build, "Fail to read new build number"}};
  for (const Field& f : fields) {
    const auto v = ReadKey(path, f.key, f.len);
    if (!v) {
      KLIB_LOG(LOG_ERR, "%s", f.message);
      return kPatchVersion;
    }
    *f.dst = *v;
  }
  const auto product = ReadKey(path, "productversion", 32);
  // A missing product version is logged only at info level and does not fail the read.
  if (!product) KLIB_LOG(LOG_INFO, "Fail to read new product version");
  d.product = product.value_or("");
  // All four extract sizes are required numbers.
  struct Size {
    const char* key;
    long long* dst;
    const char* message;
  } sizes[] = {{"extractsize", &d.extract, "Fail to get patch size"},
               {"packageextractsize", &d.package, "Fail to get package size"},
               {"indexdbextractsize", &d.indexdb, "Fail to get indexdb size"},
               {"kivohdpackimgextractsize", &d.hdpack, "Fail to get kivohdpack size"}};
  for (const Size& s : sizes) {
    const auto v = ReadNumber(path, s.key);
    if (!v) {
      KLIB_LOG(LOG_ERR, "%s", s.message);
      return kPatchVersion;
    }
    *s.dst = *v;
  }
  d.major_number = ParseNumber(d.major).value_or(0);
  d.version = VersionNumber(d.major_number, ParseNumber(d.minor).value_or(0));
  d.build_number = ParseNumber(d.build).value_or(0);
  if (d.build_number == 0 || d.version <= 99) {
    KLIB_LOG(LOG_ERR, "bad buildnumber or version of patch in [%s]: %s, %s, %s", path.c_str(),
             d.major.c_str(), d.minor.c_str(), d.build.c_str());
    return kPatchVersion;
  }
  *out = d;
  return 0;
}

// The thresholds are tested in ascending order and the first match wins. Below 500 the build is
// ignored. At 502 with build 5564 the result is "5.2-5565", and with build 5565 it is "6.0-7321".
const char* IntermediateVersion(long long version, long long build) {
  if (version <= 200) return "2.1";
  if (version <= 402) return "4.3";
  if (version <= 499) return "5.0";
  if (build <= 5564) return "5.2-5565";
  return "6.0-7321";
}

int VersionGate(const SystemDescription& in, const PatchDescription& patch, bool network_install) {
  // A major below 2 on either side is rejected before any build comparison.
  if (in.major_number < 2 || patch.major_number < 2) {
    KLIB_LOG(LOG_ERR, "orgMajorVersion=%lld, patch version: %lld", in.major_number, patch.major_number);
    return kTooOldMajor;
  }
  // Network installs and installed builds above 7320 compare builds only. A network install also
  // accepts an equal build, so 9000 over 9000 returns 0 there but kNotNewer otherwise.
  if (network_install || in.build_number > kDirectUpdateBuild) {
    KLIB_LOG(LOG_INFO, "orgBuildNumber = %lld, newBuildNumber=%lld", in.build_number, patch.build_number);
    const bool newer =
        network_install ? patch.build_number >= in.build_number : patch.build_number > in.build_number;
    if (!newer) return kNotNewer;
    // The short form uses the installed product version. Without one, the four installed version
    // parts are spelled out.
    if (!in.product.empty()) {
      AppendUpdateLog("Upgrade from version " + in.product + "." + in.build + " to version " + patch.product +
                      "." + patch.build);
    } else {
      AppendUpdateLog("Upgrade from version " + in.major + "." + in.minor + "." + in.phase + "." + in.build +
                      " to version " + patch.product + "." + patch.build);
    }
    return 0;
  }
  // Reached only for a non-network install over build 7320 or lower, whatever the patch's build.
  KLIB_LOG(LOG_ERR, "orgKORVersion=%lld", in.version);
  WriteMessage("extramsg", std::string("Please upgrade to KOR ") +
                               IntermediateVersion(in.version, in.build_number) + " first.");
  return kTooOldForDirect;
}

}  // namespace dyo::updater
