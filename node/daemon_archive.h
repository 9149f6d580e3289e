// The archive in which a node hands its daemon program to the partner: a
// gzip tar holding two copies of the program under fixed names. Packing and
// unpacking run the real tar through dyo::Exec; unpacking first lists the
// members and refuses anything but the two expected regular files, extracts
// into a fresh private directory and checks the result again.
#pragma once

#include <string>

namespace dyo::version {

inline constexpr char kMgrCopyName[] = "kivo_dyo_mgr_daemon_static";
inline constexpr char kCommCopyName[] = "kivo_dyo_comm_to_remote_daemon_static";

// Packs `program` (a real path) into `archive` (a real path) as the two
// copies. False on failure (nothing left behind but maybe `archive`).
bool PackDaemonArchive(const std::string& program, const std::string& archive);

// Unpacks `archive` into `dir` (a real path; must not exist yet, made with
// mode 0700). The two copies must be the only members, regular files, of at
// most `max_member` bytes each, and identical. False otherwise; on failure
// `dir` may hold partial files the caller removes.
bool UnpackDaemonArchive(const std::string& archive, const std::string& dir, unsigned long long max_member);

}  // namespace dyo::version
