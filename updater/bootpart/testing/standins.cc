#include "updater/bootpart/testing/standins.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace dyo::bootpart::testing {
namespace {

constexpr char kMount[] = R"SH(#!/bin/sh
type=""
while [ $# -gt 2 ]; do
  case "$1" in
    -t) type="$2"; shift 2 ;;
    -o) shift 2 ;;
    *) shift ;;
  esac
done
dev="$1"; mp="$2"; tab="$DYO_ROOT/proc/mounts"
echo "$type $dev $mp" >> "$DYO_ROOT/calls.mount"
n=$(wc -l < "$DYO_ROOT/calls.mount")
if [ -f "$DYO_ROOT/fail.mount" ] && grep -qx "$n" "$DYO_ROOT/fail.mount"; then
  echo "mount: injected failure" >&2; exit 32
fi
[ -d "$dev" ] || { echo "mount: $dev: special device does not exist" >&2; exit 32; }
want=ext2; [ -f "$dev.fstype" ] && want=$(cat "$dev.fstype")
[ -z "$type" ] || [ "$type" = "$want" ] || { echo "mount: $dev: wrong fs type" >&2; exit 32; }
if grep -qF " $mp " "$tab"; then echo "mount: $mp: busy" >&2; exit 32; fi
if [ ! -d "$mp" ] || [ -L "$mp" ]; then echo "mount: $mp: mount point does not exist" >&2; exit 32; fi
mv -T "$mp" "$mp.covered" && ln -s "$dev" "$mp" || exit 32
echo "$dev $mp $type rw 0 0" >> "$tab"
)SH";

constexpr char kUmount[] = R"SH(#!/bin/sh
mp="$1"; tab="$DYO_ROOT/proc/mounts"
echo "$mp" >> "$DYO_ROOT/calls.umount"
n=$(wc -l < "$DYO_ROOT/calls.umount")
if [ -f "$DYO_ROOT/fail.umount" ] && grep -qx "$n" "$DYO_ROOT/fail.umount"; then
  echo "umount: injected failure" >&2; exit 32
fi
grep -qF " $mp " "$tab" || { echo "umount: $mp: not mounted" >&2; exit 32; }
rm "$mp" && mv -T "$mp.covered" "$mp" || exit 32
grep -vF " $mp " "$tab" > "$tab.new"; mv "$tab.new" "$tab"
)SH";

constexpr char kRecorder[] = R"SH(#!/bin/sh
name=$(basename "$0")
echo "$*" >> "$DYO_ROOT/calls.$name"
[ -f "$DYO_ROOT/out.$name" ] && cat "$DYO_ROOT/out.$name"
[ -f "$DYO_ROOT/exit.$name" ] && exit "$(cat "$DYO_ROOT/exit.$name")"
exit 0
)SH";

}  // namespace

void WriteScript(const dyo::testing::TempRoot& root, std::string_view abs_path, std::string_view body) {
  root.WriteFile(abs_path, body);
  chmod(root.Path(abs_path).c_str(), 0755);
}

void InstallMountStandins(const dyo::testing::TempRoot& root) {
  WriteScript(root, "/bin/mount", kMount);
  WriteScript(root, "/bin/umount", kUmount);
  root.WriteFile("/proc/mounts", "");
  root.WriteFile("/proc/sys/kernel/kivo_install_flag", "");
}

void MakeDevice(const dyo::testing::TempRoot& root, std::string_view abs_path, std::string_view fstype) {
  root.MakeDir(abs_path);
  // The mount script compares -t against this '.fstype' file and assumes ext2 when the file is
  // absent.
  root.WriteFile(std::string(abs_path) + ".fstype", fstype);
}

void InstallRecorder(const dyo::testing::TempRoot& root, std::string_view abs_path) {
  WriteScript(root, abs_path, kRecorder);
}

std::vector<std::string> Calls(const dyo::testing::TempRoot& root, std::string_view name) {
  std::istringstream in(root.ReadFile("/calls." + std::string(name)));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void SetExit(const dyo::testing::TempRoot& root, std::string_view name, int code) {
  root.WriteFile("/exit." + std::string(name), std::to_string(code));
}

void LinkHostTool(const dyo::testing::TempRoot& root, std::string_view abs_path,
                  const std::string& host_path) {
  const std::filesystem::path p = root.Path(abs_path);
  std::filesystem::create_directories(p.parent_path());
  // Throws when a file already exists at the link path, as the throwing std::filesystem overloads
  // do.
  std::filesystem::create_symlink(host_path, p);
}

}  // namespace dyo::bootpart::testing
