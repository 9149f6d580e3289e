/*
 * Sends and receives the key-offer announcement as a fixed 80-byte UDP datagram, held to the
 * cluster interface by SO_BINDTODEVICE. BeaconSender packs both serials into a BeaconRecord once;
 * a background thread then broadcasts it to the link-local broadcast address until the destructor
 * sets stop_ and joins. WaitForBeacon listens on the port until a deadline and drops datagrams
 * that have the wrong size, come from outside 169.254/16, carry another magic or hold unreadable
 * fields. It returns the first that accepts this node's serial or any board. ClusterAddress reads
 * the interface's IPv4 address through DYOGetNetInfo.
 */
#include "node/pair_beacon.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "node/host_if_info.h"
#include "node/pair_text.h"
#include "node/version_socket.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::pairing {
namespace {

constexpr char kClusterIf[] = "mon.hb0";
constexpr char kBroadcast[] = "169.254.255.255";
constexpr char kBeaconMagic[8] = {'D', 'Y', 'O', 'P', 'A', 'I', 'R', 'B'};
constexpr size_t kSerialSize = 36;

// The wire layout, checked below: 8 bytes of magic plus two 36-byte fields gives 80 bytes with no
// padding.
struct BeaconRecord {
  char magic[8];
  char accepted[kSerialSize];  // NUL-terminated; empty: any one board
  char offerer[kSerialSize];   // NUL-terminated
};
static_assert(sizeof(BeaconRecord) == 80);
static_assert(offsetof(BeaconRecord, accepted) == 8);
static_assert(offsetof(BeaconRecord, offerer) == 44);

bool OnClusterInterface(int fd) {
  // The length passed includes the NUL of kClusterIf. On failure the sender thread ends without
  // sending, and the listener only sleeps.
  if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, kClusterIf, sizeof kClusterIf) != 0) {
    DYO_ERR("Cannot keep the key offer's announcement on %s: %s", kClusterIf, strerror(errno));
    return false;
  }
  return true;
}

bool LinkLocal(const sockaddr_in& from) { return (ntohl(from.sin_addr.s_addr) >> 16) == 0xA9FE; }

}  // namespace

BeaconSender::BeaconSender(std::string accepted, std::string offerer, int port) {
  BeaconRecord record{};
  std::memcpy(record.magic, kBeaconMagic, sizeof record.magic);
  PutField(accepted, record.accepted, sizeof record.accepted);
  PutField(offerer, record.offerer, sizeof record.offerer);
  // The record is copied into the lambda. If the socket cannot be opened or bound, the thread
  // returns at once, and the destructor still joins it.
  thread_ = std::thread([this, record, port] {
    UniqueFd fd = version::OpenUdp(0);
    if (!fd.valid() || !OnClusterInterface(fd.get())) return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    const std::vector<uint8_t> datagram(bytes, bytes + sizeof record);
    while (!stop_.load()) {
      version::SendTo(fd.get(), datagram, kBroadcast, static_cast<uint16_t>(port));
      // Short steps, so the sender stops soon after the offer ended.
      for (int i = 0; i < 10 && !stop_.load(); ++i) SleepFor(timing::kPairBeaconInterval / 10.0);
    }
  });
}

BeaconSender::~BeaconSender() {
  // stop_ is set before the join; otherwise the loop never ends and the join blocks.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

std::optional<Beacon> WaitForBeacon(const std::string& own_serial, int port, Duration wait) {
  UniqueFd fd = version::OpenUdp(port);
  if (!fd.valid() || !OnClusterInterface(fd.get())) {
    SleepFor(wait);  // nothing to listen with: the caller's pace stays
    return std::nullopt;
  }
  // The remaining time is worked out again on each pass and used as the receive time-out, so
  // datagrams that are dropped do not stretch the total wait.
  const auto deadline = std::chrono::steady_clock::now() + Scaled(wait);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    version::Datagram d;
    const auto status = version::ReceiveDatagram(fd.get(), -1, static_cast<int>(left.count()), &d);
    // A time-out loops back, finds no time left and returns nullopt; any other failure ends the
    // wait at once.
    if (status == version::RecvStatus::kTimeout) continue;
    if (status != version::RecvStatus::kOk) return std::nullopt;
    if (d.bytes.size() != sizeof(BeaconRecord) || !LinkLocal(d.from)) continue;
    BeaconRecord record;
    std::memcpy(&record, d.bytes.data(), sizeof record);
    if (std::memcmp(record.magic, kBeaconMagic, sizeof kBeaconMagic) != 0) continue;
    const auto accepted = FieldText(record.accepted, sizeof record.accepted);
    const auto offerer = FieldText(record.offerer, sizeof record.offerer);
    // The record is kept only when both fields read as text, the offerer serial passes SerialFits,
    // and accepted is empty or equals own_serial.
    if (!accepted || !offerer || !SerialFits(*offerer) || (!accepted->empty() && *accepted != own_serial))
      continue;
    return Beacon{d.from_text, *accepted, *offerer};
  }
}

std::string ClusterAddress() {
  DYO_NET_INFO info{};
  if (DYOGetNetInfo(kClusterIf, &info, DYO_NET_INFO_ADDR) != 0) return "";
  // Ends the buffer at its last byte, so the string built from it stays inside info.ip.
  info.ip[sizeof info.ip - 1] = '\0';
  return info.ip;
}

}  // namespace dyo::pairing
