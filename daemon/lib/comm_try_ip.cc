/*
 * Builds the working environment for the address rotation from status-store and routing calls,
 * splits the partner's comma-separated address list, and steps the sender's try state to the next
 * address pair. GetNextTryIP reaches the outside only through TryIpEnv, and only when it
 * refreshes. A refresh resets the changed flag, sets routes, then re-reads and splits the list,
 * and all of this comes before the rotation. UseCurrentEntry copies entry `index` of both lists
 * into the addresses in use.
 */
#include "daemon/lib/comm_try_ip.h"

#include "core/dyo_types.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "core/sz_list_ptr.h"
#include "daemon/lib/comm_link.h"
#include "daemon/lib/comm_routing.h"
#include "platform/log.h"

namespace dyo::comm {
namespace {

// Big enough for the partner's address list as the routing stores it.
constexpr int kDyoIpsSize = 180;

}  // namespace

TryIpEnv StatusStoreTryIpEnv() {
  TryIpEnv env;
  env.net_status_changed = [] { return DYOIsNetStatusChanged() == 1; };
  env.reset_net_status_changed = [] {
    return DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_NET_STATUS_CHANGED, "no") == 0;
  };
  env.read_and_set_routing = [] { return DYOReadAndSetRouting(); };
  env.remote_dyo_ips = []() -> std::optional<std::string> {
    char buf[kDyoIpsSize] = {};
    // Only a return of exactly 1 counts as a read; any other value yields nullopt.
    if (DYOGetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_HOST_DYO_IP, buf, sizeof buf) != 1) {
      DYO_ERR("Failed to get net");
      return std::nullopt;
    }
    return std::string(buf);
  };
  return env;
}

bool SplitAddressList(const std::string& text, std::vector<std::string>* out) {
  std::vector<std::string> items;
  if (!SplitText(text.c_str(), ",", &items)) {
    DYO_ERR("Failed to strsep");
    return false;
  }
  bool any = false;
  for (const auto& item : items) {
    if (item.size() > kAddressTextMax) {
      DYO_ERR("Failed to strsep");
      return false;
    }
    // Empty entries are allowed, but at least one must be non-empty, so "" and ",," are refused.
    any = any || !item.empty();
  }
  if (!any) {
    DYO_ERR("Failed to strsep");
    return false;
  }
  *out = std::move(items);
  return true;
}

void UseCurrentEntry(CommTryState& state) {
  state.remote_address = state.index < state.remote_list.size() ? state.remote_list[state.index] : "";
  // The local list may be shorter than the partner's: then the kernel picks
  // the source address.
  state.local_address = state.index < state.local_list.size() ? state.local_list[state.index] : "";
}

int GetNextTryIP(CommTryState& state, const TryIpEnv& env) {
  ++state.retry_count;
  // Before the first successful connect no refresh happens, whatever the flags say.
  if (state.connected_once && (!state.list_valid || env.net_status_changed())) {
    // A failed reset is only logged; the refresh goes on.
    if (!env.reset_net_status_changed()) DYO_ERR("Failed to reset net status changed");
    if (env.read_and_set_routing() != 0) {
      DYO_ERR("Failed to set routing");
      return -1;
    }
    const auto text = env.remote_dyo_ips();
    std::vector<std::string> list;
    if (!text) {
      DYO_ERR("Failed to get remote ips");
      return -1;
    }
    if (text->empty()) {
      DYO_ERR("Get empty parameter on ips, %s", text->c_str());
      DYO_ERR("Failed to get remote ips");
      return -1;
    }
    if (!SplitAddressList(*text, &list)) {
      DYO_ERR("Failed to get remote ips");
      return -1;
    }
    // The list is replaced only after routing, reading and splitting have all succeeded, so a
    // failure keeps the old list.
    state.remote_list = std::move(list);
    // The index is kept across a refresh, so with index 0 and a new two-entry list the rotation
    // below lands on entry 1.
    state.retry_count = 0;
  }
  // The next entry that names an address (a port without one is passed over).
  for (size_t step = 0; step < state.remote_list.size(); ++step) {
    ++state.index;
    if (state.index >= state.remote_list.size()) state.index = 0;
    if (!state.remote_list[state.index].empty()) break;
  }
  UseCurrentEntry(state);
  // From here on, a refresh after a success happens only when the network status reports a change.
  state.list_valid = true;
  return 0;
}

}  // namespace dyo::comm
