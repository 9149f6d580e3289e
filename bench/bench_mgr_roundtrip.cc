// Round trip of a request through the real manager: the request client puts
// Test (1) on the request queue, a state-controller request thread passes it
// to a handler process, the result comes back through a response thread to
// the reply queue. Runs in a private IPC namespace (needs root), at the
// system's own timings (time scale 1), so the figures are what a tool sees.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/mgr_client.h"
#include "daemon/mgr_test_fixture.h"
#include "node/command_table.h"
#include "platform/testing/ipc_namespace.h"

namespace {

void BM_ManagerRoundTrip(benchmark::State& state) {
  if (!dyo::testing::InPrivateIpcNamespace() && !dyo::testing::EnterPrivateIpcNamespace()) {
    state.SkipWithError("needs root for a private IPC namespace");
    return;
  }
  dyo::testing::ManagerNode node(1.0);
  node.Start("active_stage");
  if (!node.WaitForLog("HA manager is now running", std::chrono::minutes(3))) {
    state.SkipWithError("the manager did not start");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    DYO_MGR_REQ req{};
    req.commandType = DYOCmdId(DYOCmd::Test);
    req.waitResponse = 1;
    const auto start = std::chrono::steady_clock::now();
    const int ret = DYOSendReqToMgr(&req);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    free(req.dataOut);
    if (ret != 0) {
      state.SkipWithError("request failed");
      break;
    }
  }
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
BENCHMARK(BM_ManagerRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
