// Test support: a node root with a pair key of its own (the link refuses to
// run without one).
#pragma once

#include <sys/stat.h>

#include <initializer_list>
#include <string>

#include "messaging/link_key.h"
#include "platform/testing/temp_root.h"

namespace dyo::link {

// Writes `keys` as the key file of the node whose root is `node_root` (a
// directory inside the test's root; "" the test's root itself).
inline void WriteNodeKey(const dyo::testing::TempRoot& root, const std::string& node_root,
                         const LinkKeys& keys) {
  const std::string file = node_root + kLinkKeyFile;
  root.WriteFile(file, LinkKeyText(keys));
  chmod(root.Path(file).c_str(), 0600);
}

// A new key for each of the nodes whose roots are `node_roots` (the test's
// root itself by default): the pair's.
inline LinkKeys GiveNodeKey(const dyo::testing::TempRoot& root,
                            std::initializer_list<const char*> node_roots = {""}) {
  const LinkKeys keys = *NewLinkKeys();
  for (const char* node_root : node_roots) WriteNodeKey(root, node_root, keys);
  return keys;
}

}  // namespace dyo::link
