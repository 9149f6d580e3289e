// Scenario test support: the audit of the pair's first promise, never two
// nodes active on md0 at once. A thread reads the chassis' status at every
// poll while a scenario runs; it counts the polls at which both powered
// nodes run on md0 as active holding disks (never allowed: a node whose
// disks were taken over is fenced and no longer writes md0) and sums the
// time both claim "active" in their status stores (bounded by the
// scenario).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "sim/chassis_status.h"

namespace dyo::sim::chassis::testing {

struct PairAuditFigures {
  int polls = 0;
  int both_on_md0 = 0;                       // polls at which both nodes ran on md0 as active holding disks
  std::chrono::milliseconds both_active{0};  // time both claimed "active"
  std::chrono::milliseconds longest_both_active{0};
  std::string first_both_active;  // what the first such poll read, for the report
};

class PairAudit {
 public:
  static constexpr std::chrono::milliseconds kPoll{50};

  explicit PairAudit(std::string dir) : dir_(std::move(dir)), thread_([this] { Run(); }) {}
  ~PairAudit() { Stop(); }
  PairAudit(const PairAudit&) = delete;
  PairAudit& operator=(const PairAudit&) = delete;

  // Ends the audit; its figures.
  PairAuditFigures Stop() {
    {
      std::lock_guard<std::mutex> hold(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> hold(mu_);
    return figures_;
  }

 private:
  static bool Active(const NodeStatus& n) { return n.powered && n.role == "active"; }
  static bool OnMd0HoldingDisks(const NodeStatus& n) { return n.root == "md0" && !n.disks_held.empty(); }

  static std::string Describe(const ChassisStatus& st) {
    std::string out;
    for (const NodeStatus& n : st.nodes)
      out += n.name + ": role " + n.role + ", stage " + n.stage + ", manager " + n.manager + " (start " +
             std::to_string(n.manager_starts) + "), root " + n.root + ", boot stage " + n.boot_stage + "\n";
    return out;
  }

  void Run() {
    auto last = std::chrono::steady_clock::now();
    std::chrono::milliseconds run{0};
    std::unique_lock<std::mutex> hold(mu_);
    while (!stop_) {
      hold.unlock();
      const ChassisStatus st = ReadStatus(dir_);
      const auto now = std::chrono::steady_clock::now();
      hold.lock();
      ++figures_.polls;
      const bool both_active = st.nodes.size() == 2 && Active(st.nodes[0]) && Active(st.nodes[1]);
      if (both_active) {
        const auto step = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
        figures_.both_active += step;
        run += step;
        if (run > figures_.longest_both_active) figures_.longest_both_active = run;
        if (OnMd0HoldingDisks(st.nodes[0]) && OnMd0HoldingDisks(st.nodes[1])) ++figures_.both_on_md0;
        if (figures_.first_both_active.empty()) figures_.first_both_active = Describe(st);
      } else {
        run = std::chrono::milliseconds(0);
      }
      last = now;
      wake_.wait_for(hold, kPoll, [this] { return stop_; });
    }
  }

  const std::string dir_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  PairAuditFigures figures_;
  std::thread thread_;  // last: starts once the rest is made
};

}  // namespace dyo::sim::chassis::testing
