/*
 * A fake manager for tests: a background thread reads requests from the manager request queue,
 * records each one, and answers those marked waitResponse on the local reply queue according to a
 * per-command plan set with On. The plans, the record of seen requests and the delayed-reply
 * threads are shared between that thread and the test thread, so each access takes mutex_. The
 * destructor sets stop_ and sends a stop command to wake the blocked read, joins the server and
 * every delayed-reply thread, then removes every queue in the range.
 */
#include "core/testing/fake_manager.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "messaging/queue_key.h"

namespace dyo::testing {

namespace {

// A request with this command ends the server loop.
constexpr uint32_t kStopCommand = 0xFFFFFFFFu;

// IPC_NOWAIT means a full queue drops the message instead of blocking the fake.
void Put(int queue, const DYO_MSG& msg) {
  const int id = dyo::msg::OpenQueue(queue);
  if (id >= 0) msgsnd(id, &msg, DYO_MSG_TEXT_SIZE, IPC_NOWAIT);
}

}  // namespace

// The server thread starts as soon as the object is built, so requests sent right after
// construction are read.
FakeManager::FakeManager() : server_([this] { Serve(); }) {}

// stop_ is set before sending, so the loop ends even if another request is read first. msgIdn is 1
// because msgsnd needs a positive message type.
FakeManager::~FakeManager() {
  stop_ = true;
  auto stop = std::make_unique<DYO_MSG>();
  stop->msgIdn = 1;
  stop->commandType = kStopCommand;
  Put(DYO_QUEUE_MGR_REQUEST, *stop);
  server_.join();
  // Delayed replies sleep before sending, so their threads are joined before the queues they write
  // to are removed.
  for (std::thread& t : late_) t.join();
  RemoveQueues();
}

// Removing every queue in the range keeps messages left by one test from reaching the next.
void FakeManager::RemoveQueues() {
  for (int q = DYO_QUEUE_FIRST; q <= DYO_QUEUE_LAST; ++q) {
    const int id = dyo::msg::OpenQueue(q);
    if (id >= 0) msgctl(id, IPC_RMID, nullptr);
  }
}

// A later call for the same command replaces the earlier plan; commands without a plan get a
// default FakeReply.
void FakeManager::On(uint32_t command, FakeReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  plans_[command] = std::move(reply);
}

std::vector<SeenRequest> FakeManager::Seen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

size_t FakeManager::SeenCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_.size();
}

// Lets a test place a reply on the reply queue without any matching request.
void FakeManager::PutReply(int64_t msgIdn, uint32_t command, int64_t sendTime, int result) {
  auto msg = std::make_unique<DYO_MSG>();
  msg->msgIdn = msgIdn;
  msg->commandType = command;
  msg->sendTime = sendTime;
  msg->result = result;
  Put(DYO_QUEUE_LOCAL_REPLY, *msg);
}

void FakeManager::Serve() {
  const int id = dyo::msg::OpenQueue(DYO_QUEUE_MGR_REQUEST);
  if (id < 0) return;
  auto msg = std::make_unique<DYO_MSG>();
  while (!stop_) {
    std::memset(msg.get(), 0, sizeof *msg);
    // Type 0 takes the first message of any type, blocking until one arrives; an interrupted call
    // retries, and any other error ends the loop.
    if (msgrcv(id, msg.get(), DYO_MSG_TEXT_SIZE, 0, 0) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (msg->commandType == kStopCommand) return;
    FakeReply plan;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Data is copied up to dataSize but never past the data field, and sn and processName are
      // measured with strnlen, so unterminated fields are not overrun.
      seen_.push_back({msg->msgIdn, msg->commandType, msg->waitResponse, msg->sendTime,
                       std::string(msg->data, std::min<size_t>(msg->dataSize, DYO_MSG_DATA_SIZE)),
                       std::string(msg->sn, strnlen(msg->sn, sizeof msg->sn)),
                       std::string(msg->processName, strnlen(msg->processName, sizeof msg->processName)),
                       std::chrono::steady_clock::now()});
      // The plan is copied while the lock is held, so Answer can use it without holding mutex_.
      if (auto it = plans_.find(msg->commandType); it != plans_.end()) plan = it->second;
    }
    // Like the manager: requests that expect no reply get none.
    if (msg->waitResponse) Answer(*msg, plan);
  }
}

// The reply starts as a copy of the request, so msgIdn, commandType and sendTime match it unless a
// mode alters them.
void FakeManager::Answer(const DYO_MSG& request, const FakeReply& plan) {
  auto reply = std::make_unique<DYO_MSG>(request);
  reply->isRequest = 0;
  reply->result = plan.result;
  reply->dataSize = static_cast<uint32_t>(std::min<size_t>(plan.payload.size(), DYO_MSG_DATA_SIZE));
  std::memset(reply->data, 0, sizeof reply->data);
  std::memcpy(reply->data, plan.payload.data(), reply->dataSize);
  // A non-negative data_size overrides the size sent, without changing the payload bytes copied.
  if (plan.data_size >= 0) reply->dataSize = static_cast<uint32_t>(plan.data_size);
  using Mode = FakeReply::Mode;
  switch (plan.mode) {
    case Mode::kSilent:
      return;
    case Mode::kLate: {
      // The thread shares ownership, so the reply outlives this call until the delayed send is
      // done.
      std::shared_ptr<DYO_MSG> late(reply.release());
      std::lock_guard<std::mutex> lock(mutex_);
      late_.emplace_back([late, delay = plan.delay] {
        std::this_thread::sleep_for(delay);
        Put(DYO_QUEUE_LOCAL_REPLY, *late);
      });
      return;
    }
    // One copy is sent here and another by the send at the end, so the reply arrives twice.
    case Mode::kTwice:
      Put(DYO_QUEUE_LOCAL_REPLY, *reply);
      break;
    // The mismatched copy is sent first, followed by the correct reply.
    case Mode::kWrongSendTime: {
      auto wrong = std::make_unique<DYO_MSG>(*reply);
      wrong->sendTime -= 1000;
      Put(DYO_QUEUE_LOCAL_REPLY, *wrong);
      break;
    }
    case Mode::kWrongCommand: {
      auto wrong = std::make_unique<DYO_MSG>(*reply);
      wrong->commandType += 1;
      Put(DYO_QUEUE_LOCAL_REPLY, *wrong);
      break;
    }
    case Mode::kAnswer:
      break;
  }
  // Reached by every mode except kSilent and kLate, which have already returned.
  Put(DYO_QUEUE_LOCAL_REPLY, *reply);
}

}  // namespace dyo::testing
