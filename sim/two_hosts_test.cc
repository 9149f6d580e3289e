// The two-host harness itself: separate namespaces and roots, the cluster
// link between them, cut and heal, and the end of everything at tear-down.
#include "sim/two_hosts.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "platform/unique_fd.h"

namespace dyo::sim {
namespace {

// Declares `why` and `hosts` in the enclosing scope, so it can be used only once per scope. It
// skips the test when hosts are unsupported and fails it when they are supported but could not be
// made.
#define DYO_REQUIRE_HOSTS(hosts)                    \
  std::string why;                                  \
  auto hosts = TwoHosts::Create(&why);              \
  if (!hosts) {                                     \
    if (!HostsSupported(&why)) GTEST_SKIP() << why; \
    FAIL() << why;                                  \
  }

// Connects from `from` to `to_addr`:port; true when the connection stood.
bool CanConnect(Host& from, Host& to, const char* to_addr, uint16_t port) {
  // The listening socket is made inside `to`'s namespaces but held out here, so it keeps listening
  // while `from` connects from its own namespaces.
  UniqueFd listener;
  to.InNamespaces([&] {
    listener.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, to_addr, &a.sin_addr);
    const int on = 1;
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A failed bind or listen resets `listener`, so the check below returns false without trying
    // to connect.
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener.get(), 1) != 0)
      listener.reset();
  });
  if (!listener.valid()) return false;
  bool ok = false;
  from.InNamespaces([&] {
    UniqueFd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const timeval tv{1, 0};
    // The send timeout bounds a blocked connect to about one second, which keeps a cut link from
    // hanging the test.
    setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, to_addr, &a.sin_addr);
    // Success only needs the listen backlog to take the connection; nothing accepts it, and both
    // sockets close when this function returns.
    ok = connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  });
  return ok;
}

TEST(TwoHosts, HostsHaveTheirOwnRootsLimitsAndNetworkJoinedByTheClusterLink) {
  DYO_REQUIRE_HOSTS(hosts);
  for (Host* h : {&hosts->a(), &hosts->b()}) {
    std::string out;
    ASSERT_EQ(h->Run({"/bin/cat", "/proc/sys/kernel/msgmax"}, &out), 0);
    EXPECT_EQ(out, "65536\n") << h->name();
    ASSERT_EQ(h->Run({"/usr/bin/env"}, &out), 0);
    EXPECT_NE(out.find("DYO_ROOT=" + h->root() + "\n"), std::string::npos) << out;
    ASSERT_EQ(h->Run({IpTool(), "-o", "addr", "show", "dev", kClusterLinkName}, &out), 0) << h->name();
    EXPECT_NE(out.find(h == &hosts->a() ? kAddressA : kAddressB), std::string::npos) << out;
    // Its own PID namespace: a program sees itself as a low pid.
    ASSERT_EQ(h->Run({"/bin/readlink", "/proc/self"}, &out), 0);
    // std::stoi stops at the trailing newline, so "1\n" parses as 1.
    EXPECT_LT(std::stoi(out), 100) << out;
  }
  EXPECT_NE(hosts->a().root(), hosts->b().root());
  EXPECT_TRUE(CanConnect(hosts->a(), hosts->b(), kAddressB, 7399));
  EXPECT_TRUE(CanConnect(hosts->b(), hosts->a(), kAddressA, 7399));
}

TEST(TwoHosts, CutAndHealTheLink) {
  DYO_REQUIRE_HOSTS(hosts);
  ASSERT_TRUE(hosts->link().Cut());
  EXPECT_FALSE(CanConnect(hosts->a(), hosts->b(), kAddressB, 7398));
  ASSERT_TRUE(hosts->link().Heal());
  // Carrier and addresses come back by themselves.
  bool ok = false;
  // Up to 50 tries 100 ms apart: about five seconds for the link to come back after Heal.
  for (int i = 0; i < 50 && !ok; ++i) {
    ok = CanConnect(hosts->a(), hosts->b(), kAddressB, 7398);
    if (!ok) usleep(100000);
  }
  EXPECT_TRUE(ok);
}

TEST(TwoHosts, TearDownEndsEveryProcessOfTheHosts) {
  // -1 stays only if the body skips or fails before Spawn.
  pid_t sleeper = -1;
  std::string dir;
  {
    DYO_REQUIRE_HOSTS(hosts);
    dir = hosts->dir();
    sleeper = hosts->a().Spawn({"/bin/sleep", "600"});
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(hosts->a().Running(sleeper));
  }
  // Gone, or a zombie left to the machine's init once the host's init died.
  const auto ended = [&] {
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string line;
    // An unreadable stat file means the process no longer exists.
    if (!std::getline(stat, line)) return true;
    const size_t paren = line.rfind(')');
    // The state letter follows ") " after the command name, and rfind handles a name that itself
    // contains ')'. For "42 (sleep) Z 1", paren is 9 and line[11] is 'Z'.
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
  };
  // Up to 100 polls 10 ms apart, about one second.
  for (int i = 0; i < 100 && !ended(); ++i) usleep(10000);
  EXPECT_TRUE(ended());
  // The destructor of the inner scope's TwoHosts must have removed the run directory.
  EXPECT_NE(access(dir.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace dyo::sim
