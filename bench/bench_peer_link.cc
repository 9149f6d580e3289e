// Records per second from one host to the other: batches put on queue 5 of
// host A go through both communication daemons over the veth link and are
// taken from queue 1 of host B. Beside it, in the same run, the frames one
// core seals per second ("seal_limit": the cipher and the MAC of a frame, the
// ceiling of the link), the link's share of it ("of_limit"), and the CPU
// time per record of A's sender and of B's connection child ("tx_cpu_us",
// "rx_cpu_us"), which other work on the machine does not change. Needs root
// (skips otherwise). DYO_BENCH_DAEMON_DIR names another build's daemon
// directory, to compare two builds under the same load.
#include <benchmark/benchmark.h>
#include <sys/msg.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "messaging/frame_seal.h"
#include "messaging/msg_queue.h"
#include "messaging/queue_key.h"
#include "node/command_table.h"
#include "sim/node_root.h"
#include "sim/process_record.h"
#include "sim/two_hosts.h"

namespace {

using namespace dyo::sim;
using namespace std::chrono_literals;

void SetLink(Host& h, const char* local, const char* remote, const char* remote_sn) {
  ScopedRoot root(h);
  DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_DYO_IP, local);
  DYOSetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP, remote);
  DYOSetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP_LIST, remote);
  DYOSetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_SN, remote_sn);
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Frames one core seals per second: sealed for `span` of this thread's CPU
// time, so other work on a shared machine does not lower the ceiling.
double SealLimit(double span) {
  dyo::link::FrameSealer sealer(dyo::link::DefaultLinkKeys());
  std::vector<uint8_t> record(dyo::link::kRecordSize, 0x5A), frame(dyo::link::kFrameSize);
  const double start = ThreadCpuSeconds();
  double now = start;
  long frames = 0;
  for (; now - start < span; now = ThreadCpuSeconds(), ++frames) {
    if (sealer.Seal(record.data(), frame.data()) != dyo::link::SealResult::kOk) return 0;
    benchmark::DoNotOptimize(frame.data());
  }
  return static_cast<double>(frames) / (now - start);
}

// Waits (bounded) until a record of `m`'s command put on A's queue 5 comes
// out of B's queue 1: both daemons are up and connected.
bool LinkUp(Host& a, Host& b, int q5, int q1, const DYO_MSG& m) {
  bool sent = false, got = false;
  a.InNamespaces([&] { sent = msgsnd(q5, &m, DYO_MSG_TEXT_SIZE, 0) == 0; });
  if (!sent) return false;
  b.InNamespaces([&] {
    DYO_MSG in{};
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!got && std::chrono::steady_clock::now() < end) {
      if (msgrcv(q1, &in, DYO_MSG_TEXT_SIZE, 0, IPC_NOWAIT) == DYO_MSG_TEXT_SIZE)
        got = true;
      else
        std::this_thread::sleep_for(10ms);
    }
  });
  return got;
}

std::string DaemonPath() {
  const char* dir = std::getenv("DYO_BENCH_DAEMON_DIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : DYO_DAEMON_DIR) +
         "/kivo_dyo_comm_to_remote_daemon";
}

void BM_RecordsHostToHost(benchmark::State& state) {
  std::string why;
  auto hosts = TwoHosts::Create(&why);
  if (!hosts) {
    state.SkipWithError(why.c_str());
    return;
  }
  Host& a = hosts->a();
  Host& b = hosts->b();
  PrepareNodeRoot(a, "SNA0000001");
  PrepareNodeRoot(b, "SNB0000002");
  // The pair's own key on both nodes: the link runs with no other.
  const auto keys = dyo::link::NewLinkKeys();
  for (Host* h : {&a, &b})
    if (!keys || !dyo::link::StoreLinkKeyFile(h->Path(dyo::link::kLinkKeyFile), *keys)) {
      state.SkipWithError("cannot give the nodes a pair key");
      return;
    }
  SetLink(a, kAddressA, kAddressB, "SNB0000002");
  SetLink(b, kAddressB, kAddressA, "SNA0000001");
  for (Host* h : {&a, &b}) h->SetEnv("DYO_TIME_SCALE", "0.1");
  const pid_t sender = a.Spawn({DaemonPath()});  // the daemon's own process sends
  const pid_t b_daemon = b.Spawn({DaemonPath()});
  const int batch = static_cast<int>(state.range(0));
  DYO_MSG m{};
  m.isRequest = 1;
  m.commandType = DYOCmdId(DYOCmd::Test);
  std::strcpy(m.sn, "SNA0000001");
  m.dataSize = 1024;
  m.msgIdn = 1;
  // Stamped as the partner stamps its records (the receiver refuses ones
  // stamped long before the newest it took).
  m.sendTime = static_cast<int64_t>(time(nullptr));

  int q5 = -1, q1 = -1;
  {
    ScopedRoot root(a);
    a.InNamespaces([&] { q5 = dyo::msg::OpenQueue(DYO_QUEUE_TO_REMOTE); });
  }
  {
    ScopedRoot root(b);
    b.InNamespaces([&] { q1 = dyo::msg::OpenQueue(DYO_QUEUE_MGR_REQUEST); });
  }
  // Queue ids are only valid inside their IPC namespace: every put and take
  // runs on a thread that joined it. The daemons' start and first connection
  // are not timed.
  if (!LinkUp(a, b, q5, q1, m)) {
    state.SkipWithError("the link did not come up");
    return;
  }
  const double limit = SealLimit(0.5);
  // B's connection child is the child of its receiver, the daemon's child.
  const auto receivers = ChildrenOf(b_daemon);
  const auto conns = receivers.size() == 1 ? ChildrenOf(receivers[0]) : std::vector<pid_t>{};
  const pid_t conn = conns.size() == 1 ? conns[0] : -1;
  const double tx0 = CpuSeconds(sender).value_or(0), rx0 = CpuSeconds(conn).value_or(0);
  bool ok = true;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    a.InNamespaces([&] {
      for (int i = 0; i < batch; ++i) {
        m.msgIdn = i + 1;
        m.sendTime = static_cast<int64_t>(time(nullptr));  // stamped at creation, as the sender does
        ok = ok && msgsnd(q5, &m, DYO_MSG_TEXT_SIZE, 0) == 0;
      }
    });
    b.InNamespaces([&] {
      DYO_MSG got{};
      for (int i = 0; i < batch && ok; ++i)
        ok = msgrcv(q1, &got, DYO_MSG_TEXT_SIZE, 0, 0) == DYO_MSG_TEXT_SIZE;
    });
    if (!ok) {
      state.SkipWithError("queue operation failed");
      break;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto records = static_cast<int64_t>(state.iterations()) * batch;
  state.SetItemsProcessed(records);
  state.counters["seal_limit"] = limit;
  if (records == 0) return;
  if (const auto tx = CpuSeconds(sender)) state.counters["tx_cpu_us"] = (*tx - tx0) * 1e6 / records;
  if (const auto rx = CpuSeconds(conn)) state.counters["rx_cpu_us"] = (*rx - rx0) * 1e6 / records;
  if (limit > 0 && seconds > 0) state.counters["of_limit"] = static_cast<double>(records) / seconds / limit;
}
BENCHMARK(BM_RecordsHostToHost)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
