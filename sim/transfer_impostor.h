// What a node's partner may receive on the file transfer port when the
// stream does not come whole from the genuine server: an impostor that
// stands at this node's cluster address and serves a file once, tampered.
// The chassis' scenarios run it inside a node (dyo_node_call) to show that a
// receiver keeps nothing of such a stream.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dyo::sim {

enum class Tamper {
  kForged,   // sealed with a key of its own, as a third party would
  kAltered,  // sealed with the pair's key, one byte of the file then changed
  kCut,      // the pair's stream, stopped halfway with the connection held
};

std::optional<Tamper> ParseTamper(std::string_view word);

// Serves `path` (a path on the node) once, tampered, to whoever connects to
// this node's cluster address on the file transfer port. For kCut it writes
// "/tmp/dyo_impostor.half" once half the file went out and holds the
// connection until the peer closes it or "/tmp/dyo_impostor.release"
// appears (bounded). 0 when a peer got the stream, else -1 (logged).
int ServeTampered(Tamper tamper, const std::string& path);

}  // namespace dyo::sim
