// Test fixture of one node's files under a private root: the run-time
// directory, the node's serial numbers, ha.conf and ha.status entries.
#pragma once

#include <string>
#include <string_view>

#include "platform/testing/temp_root.h"

namespace dyo::testing {

class NodeFiles {
 public:
  explicit NodeFiles(const TempRoot& root) : root_(root) {}

  // /tmp/dyo, the sign that the manager runs.
  void StartManager() const { root_.MakeDir("/tmp/dyo"); }
  void SetSerial(std::string_view sn) const;
  void SetCustomSerial(std::string_view sn) const;
  // Appends `key="value"` lines to ha.conf / ha.status.
  void SetConf(std::string_view key, std::string_view value) const;
  void SetStatus(std::string_view key, std::string_view value) const;
  void SetLocalRole(int role) const;
  // Makes this a dual-controller model (kivoinfo.conf).
  void SetDualController(bool yes) const;
  // Everything a request to the manager needs: a dual-controller model with a
  // serial, the run-time directory, the queues' key file and a ready handler.
  void ReadyForRequests(std::string_view sn = "NODE0001") const;
  std::string Conf(std::string_view key) const;
  std::string Status(std::string_view key) const;

 private:
  const TempRoot& root_;
};

}  // namespace dyo::testing
