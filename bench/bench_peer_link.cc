// Records per second from one host to the other: batches put on queue 5 of
// host A go through both communication daemons over the veth link and are
// taken from queue 1 of host B. Needs root (skips otherwise).
#include <benchmark/benchmark.h>
#include <sys/msg.h>

#include <cstring>

#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "messaging/msg_queue.h"
#include "messaging/queue_key.h"
#include "node/command_table.h"
#include "sim/node_root.h"
#include "sim/two_hosts.h"

namespace {

using namespace dyo::sim;

void SetLink(Host& h, const char* local, const char* remote, const char* remote_sn) {
  ScopedRoot root(h);
  DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_DYO_IP, local);
  DYOSetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP, remote);
  DYOSetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP_LIST, remote);
  DYOSetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_SN, remote_sn);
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
  SetLink(a, kAddressA, kAddressB, "SNB0000002");
  SetLink(b, kAddressB, kAddressA, "SNA0000001");
  for (Host* h : {&a, &b}) {
    h->SetEnv("DYO_TIME_SCALE", "0.1");
    h->Spawn({std::string(DYO_DAEMON_DIR) + "/kivo_dyo_comm_to_remote_daemon"});
  }
  const int batch = static_cast<int>(state.range(0));
  DYO_MSG m{};
  m.isRequest = 1;
  m.commandType = DYOCmdId(DYOCmd::Test);
  std::strcpy(m.sn, "SNA0000001");
  m.dataSize = 1024;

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
  // runs on a thread that joined it.
  bool ok = true;
  for (auto _ : state) {
    a.InNamespaces([&] {
      for (int i = 0; i < batch; ++i) {
        m.msgIdn = i + 1;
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
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * batch);
}
BENCHMARK(BM_RecordsHostToHost)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
