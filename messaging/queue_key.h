// Opening one of the node's message queues: the ftok key from the shared key
// file (queue number as project id) and msgget with create permission 0600.
// Header-only so the request client of the core library, which cannot link
// the node library, opens queues exactly the same way.
#pragma once

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "platform/paths.h"

namespace dyo::msg {

inline constexpr char kQueueKeyFile[] = "/tmp/dyo/.msg_queue_key_file";

// The System V key of queue `queue`, or -1 (logged) while the key file is
// missing.
inline key_t QueueKey(int queue) {
  const std::string path = RootPath(kQueueKeyFile);
  const key_t key = ftok(path.c_str(), queue);
  if (key == -1) DYO_ERR("Failed to get key (%d)", queue);
  return key;
}

// The id of the queue with `key`, created when missing, or -1 (logged).
inline int OpenQueueWithKey(key_t key) {
  const int id = msgget(key, IPC_CREAT | 0600);
  if (id == -1) DYO_ERR("Failed to get message queue: %s", strerror(errno));
  return id;
}

// The id of queue `queue`, created when missing, or -1 (logged).
inline int OpenQueue(int queue) {
  const key_t key = QueueKey(queue);
  return key == -1 ? -1 : OpenQueueWithKey(key);
}

}  // namespace dyo::msg
