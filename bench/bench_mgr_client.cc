// Round trip of one request through the manager queues: DYOSendReqToMgr puts
// it on queue 1, an answering fake manager replies on queue 2, the client
// matches the reply. Reports the median and the 99th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "core/mgr_client.h"
#include "core/testing/fake_manager.h"
#include "core/testing/node_files.h"
#include "platform/testing/ipc_namespace.h"
#include "platform/testing/temp_root.h"

namespace {

void BM_MgrRequestRoundTrip(benchmark::State& state) {
  // Private queues with limits that admit the 32536-byte records.
  if (!dyo::testing::InPrivateIpcNamespace() && !dyo::testing::EnterPrivateIpcNamespace()) {
    state.SkipWithError("needs root for a private IPC namespace");
    return;
  }
  dyo::testing::TempRoot root;
  dyo::testing::NodeFiles node(root);
  node.ReadyForRequests();
  dyo::testing::FakeManager manager;
  manager.On(1, {dyo::testing::FakeReply::Mode::kAnswer, 1, "pong", -1, {}});
  std::vector<double> micros;
  for (auto _ : state) {
    DYO_MGR_REQ req{};
    req.commandType = 1;
    req.waitResponse = 1;
    const auto start = std::chrono::steady_clock::now();
    const int rc = DYOSendReqToMgr(&req);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::free(req.dataOut);
    if (rc != 0) {
      state.SkipWithError("request failed");
      return;
    }
    state.SetIterationTime(took.count());
    micros.push_back(took.count() * 1e6);
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
BENCHMARK(BM_MgrRequestRoundTrip)->UseManualTime()->Iterations(2000);

}  // namespace
