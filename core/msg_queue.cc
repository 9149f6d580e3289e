/*
 * Maps a queue number to a System V queue id: ftok on the key file, resolved through the root,
 * gives the key, and msgget opens the queue or creates it.
 */
#include "core/msg_queue.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <string>

#include "platform/log.h"
#include "platform/paths.h"

namespace dyo::msgq {

int Open(int queue_no) {
  const std::string key_file = RootPath(kKeyFile);
  const key_t key = ftok(key_file.c_str(), queue_no);
  if (key == static_cast<key_t>(-1)) {
    DYO_ERR("Failed to get key (%d)", queue_no);
    return -1;
  }
  const int id = msgget(key, IPC_CREAT | 0600);
  if (id < 0) {
    DYO_ERR("Failed to get message queue: %m");
    return -1;
  }
  return id;
}

}  // namespace dyo::msgq
