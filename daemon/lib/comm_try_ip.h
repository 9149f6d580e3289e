// The sender's address try state: the partner's cluster-link addresses and
// ours in the same order (entry i of both lists is one link), and the
// rotation over them after failed connects (GetNextTryIP).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dyo::comm {

struct CommTryState {
  std::vector<std::string> remote_list;
  std::vector<std::string> local_list;
  int retry_count = 0;      // connect attempts since the last success or refresh
  size_t index = 0;         // entry of both lists in use
  bool list_valid = false;  // the remote list was filled
  bool connected_once = false;
  std::string remote_address;  // at most kAddressTextMax characters
  std::string local_address;   // bind address; empty: let the kernel choose
};

// What GetNextTryIP reads and changes outside the try state; the default
// works on the status store and the routing.
struct TryIpEnv {
  std::function<bool()> net_status_changed;
  std::function<bool()> reset_net_status_changed;  // false on failure
  std::function<int()> read_and_set_routing;       // 0 or -1
  // The partner's cluster-link addresses (comma-separated), nullopt when
  // unreadable.
  std::function<std::optional<std::string>()> remote_dyo_ips;
};
TryIpEnv StatusStoreTryIpEnv();

// Splits a comma-separated address list; false (logged "Failed to strsep")
// when it cannot be split, holds an over-long entry or no address at all. An
// empty entry stays in its place: entry k is a port, and a port without a
// cluster address (one that carries no cluster traffic) leaves it empty.
bool SplitAddressList(const std::string& text, std::vector<std::string>* out);

// Moves to the next address pair. After a first success, when the list is
// not valid or the network status changed, the remote list is read afresh
// (routes set first). 0, or -1 when that refresh fails.
int GetNextTryIP(CommTryState& state, const TryIpEnv& env);

// Makes entry `state.index` of both lists the addresses in use.
void UseCurrentEntry(CommTryState& state);

}  // namespace dyo::comm
