// The passive node's debug archive (command 41): the requesting node keeps
// its destination directory and one collection at a time; the partner
// collects its logs and /tmp/dyo into a private directory, packs them and
// serves the archive once on the file transfer port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dyo::debug {

// The archive's name in the requester's destination directory.
inline constexpr char kArchiveName[] = "passive_debug.dat";
// The record of this node's collection in progress.
inline constexpr char kPendingFile[] = "/tmp/dyo/debug_collect.pending";

// A collection this node started: which request it answers and where the
// archive goes.
struct Pending {
  int64_t msg_idn = 0;
  int64_t send_time = 0;
  std::string destination;  // machine path
};

// The destination named by a request: an absolute machine path without "."
// or ".." components that is a real directory (no symlink) of root. The
// reason when refused.
std::optional<std::string> DestinationRefusal(const std::string& destination);

// Records `pending` unless another collection of this node is in progress
// (one left longer than the collection's wait is taken as abandoned). False
// (with the reason) when refused.
bool BeginCollection(const Pending& pending, std::string* reason);

// Takes back the collection that the answer (msg_idn, send_time) belongs to
// and ends it; nullopt when none is waiting for that answer.
std::optional<Pending> EndCollection(int64_t msg_idn, int64_t send_time);

// The partner's side: collects and packs this node's debug data into a fresh
// private directory and serves the archive once in a detached child, which
// removes the directory when done. False (logged, nothing left) on failure.
bool CollectAndServe();

}  // namespace dyo::debug
