// A stand-in for the manager's state controller on the node's real queues:
// reads requests from queue 1 and answers on queue 2 by message number, as the
// manager does. Each command can be answered normally, with failure, late,
// twice, with a wrong send time or command, or not at all.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/dyo_msg.h"

namespace dyo::testing {

struct FakeReply {
  enum class Mode { kAnswer, kSilent, kLate, kTwice, kWrongSendTime, kWrongCommand };
  Mode mode = Mode::kAnswer;
  int result = 1;
  std::string payload;
  // Reported data size when set (to send an out-of-range size).
  int64_t data_size = -1;
  std::chrono::milliseconds delay{0};  // for kLate
};

// A request as the fake saw it.
struct SeenRequest {
  int64_t msgIdn;
  uint32_t commandType;
  int waitResponse;
  int64_t sendTime;
  std::string data;
  std::string sn;
  std::string processName;
  std::chrono::steady_clock::time_point at;  // when the fake took it
};

class FakeManager {
 public:
  // Needs the key file of the queues (NodeFiles::ReadyForRequests).
  FakeManager();
  ~FakeManager();  // stops serving and removes the seven queues
  FakeManager(const FakeManager&) = delete;
  FakeManager& operator=(const FakeManager&) = delete;

  void On(uint32_t command, FakeReply reply);
  std::vector<SeenRequest> Seen() const;
  size_t SeenCount() const;
  // Removes the node's seven queues (a later test may reuse the key file's
  // inode, and with it the queue keys).
  static void RemoveQueues();
  // Puts a reply for `msgIdn` on queue 2 directly (a stray or stale reply).
  static void PutReply(int64_t msgIdn, uint32_t command, int64_t sendTime, int result);

 private:
  void Serve();
  void Answer(const DYO_MSG& request, const FakeReply& plan);

  mutable std::mutex mutex_;
  std::map<uint32_t, FakeReply> plans_;
  std::vector<SeenRequest> seen_;
  std::vector<std::thread> late_;
  std::atomic<bool> stop_{false};
  std::thread server_;
};

}  // namespace dyo::testing
