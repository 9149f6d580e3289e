// Opening the node's seven System V message queues. Every queue's key is made
// by ftok on one key file under /tmp/dyo with the queue number as project id;
// the request client here and the queue functions of the node library both
// open their queues through this one place.
#pragma once

namespace dyo::msgq {

inline constexpr const char* kKeyFile = "/tmp/dyo/.msg_queue_key_file";

// The queue id of queue `queue_no` (1 to 7), creating the queue (mode 0600)
// when it does not exist yet; -1 with "Failed to get key (%d)" when the key
// file is missing, or "Failed to get message queue: %s".
int Open(int queue_no);

}  // namespace dyo::msgq
