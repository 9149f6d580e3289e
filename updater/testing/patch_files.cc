/*
 * Builds update folders for tests. Each given file is written, and files that are boot images are
 * collected under their image name. The folder then gets a VERSION key/value file and a checksum
 * file over those images. The checksum text is computed from the contents in memory, not read back
 * from disk.
 */
#include "updater/testing/patch_files.h"

#include <filesystem>
#include <fstream>

#include "updater/bootpart/checksum_file.h"
#include "updater/bootpart/cksum.h"

namespace dyo::updater::testing {
namespace {

namespace fs = std::filesystem;

bool WriteFile(const std::string& path, const std::string& content, std::string* error) {
  // The open truncates, so an existing file is replaced. Closing before the check lets the stream
  // state include the final flush.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) *error = "cannot write " + path;
  return static_cast<bool>(out);
}

}  // namespace

std::string ChecksumText(const std::map<std::string, std::string>& images) {
  // The header carries the image count, followed by one line per image in name order, since
  // std::map sorts its keys.
  std::string text = "# Kivocksum " + std::to_string(images.size()) + "\n";
  for (const auto& [name, content] : images)
    text += bootpart::ChecksumLine(name, bootpart::CksumOf(content), content.size());
  return text;
}

std::string ImageNameOf(const std::string& patch_name) {
  // These names are patch metadata rather than images, so they get no checksum line.
  if (patch_name == "GRUB_VER" || patch_name == "VERSION" || patch_name == "updater" ||
      patch_name == bootpart::kChecksumFileName)
    return "";
  // The patch name "vender" is listed under the image name "vendor".
  return patch_name == "vender" ? "vendor" : patch_name;
}

// A negative smallfix leaves the smallfixnumber key out; the other three extract sizes are always
// 0.
std::string PatchVersionText(const PatchVersion& v) {
  return "majorversion=\"" + std::to_string(v.major) + "\"\nminorversion=\"" + std::to_string(v.minor) +
         "\"\nbuildphase=\"GM\"\nproductversion=\"" + std::to_string(v.major) + "." +
         std::to_string(v.minor) + "\"\nbuildnumber=\"" + std::to_string(v.build) + "\"\n" +
         (v.smallfix >= 0 ? "smallfixnumber=\"" + std::to_string(v.smallfix) + "\"\n" : "") + "unique=\"" +
         v.unique + "\"\nextractsize=\"" + std::to_string(v.extract_kib) +
         "\"\npackageextractsize=\"0\"\nindexdbextractsize=\"0\"\nkivohdpackimgextractsize=\"0\"\n";
}

bool WritePatch(const std::string& dir, const std::map<std::string, std::string>& files,
                const PatchVersion& version, std::string* error) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    *error = "cannot make " + dir + ": " + ec.message();
    return false;
  }
  std::map<std::string, std::string> images;
  for (const auto& [name, content] : files) {
    if (!WriteFile(dir + "/" + name, content, error)) return false;
    // Both "vender" and "vendor" map to "vendor". Since map iteration visits "vender" first,
    // "vendor"'s content wins when both are given.
    if (const std::string image = ImageNameOf(name); !image.empty()) images[image] = content;
  }
  // Written after the given files, so these two replace any same-named entry in files. The first
  // write error stops the sequence and is reported through error.
  return WriteFile(dir + "/VERSION", PatchVersionText(version), error) &&
         WriteFile(dir + "/" + bootpart::kChecksumFileName, ChecksumText(images), error);
}

}  // namespace dyo::updater::testing
