// Frames of the peer link made and sent by hand, for the scenarios that play
// someone who captured a frame on the cluster link and sends it again later:
// a real request sealed with this node's link keys, written to a file and
// sent to the partner's peer-link port, and a file's bytes sent unchanged on
// a new connection.
#pragma once

#include <cstdint>
#include <string>

namespace dyo::sim {

// Builds the forward-log record (command 34, event `event_id`, cluster log,
// first text `text`) exactly as this node's manager sends it to the partner,
// stamped `age` seconds in the past, seals it, writes the frame to `path`
// and sends it. False with `why` on any failure.
bool CaptureLogFrame(const std::string& path, uint64_t event_id, const std::string& text, int64_t age,
                     std::string* why);

// Sends the frame held in `path` (exactly one frame) to the partner on a new
// connection. False with `why` on any failure.
bool ReplayFrameFile(const std::string& path, std::string* why);

}  // namespace dyo::sim
