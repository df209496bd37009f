// Broadcast discovery: both requests out of every IPv4 adapter, then one collection window
// for the answers of all of them.
#include "merovan/discovery.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "merovan/coinstaller/coinstaller_settings.h"
#include "merovan/coinstaller/dialup.h"
#include "merovan/coinstaller/discovery_internal.h"
#include "merovan/coinstaller/discovery_wire.h"
#include "merovan/coinstaller/unit_text.h"
#include "merovan/link/wide_text.h"
#include "merovan/platform/datagram.h"
#include "merovan/platform/iphelper.h"
#include "merovan/platform/sync.h"

namespace merovan::coinstaller {
namespace {

namespace mp = merovan::platform;

constexpr std::size_t kMaxSockets = 32;

// Where an adapter's requests go: the server of its dial-up link, or its subnet's broadcast
// address; none for a link without a known server.
std::optional<std::uint32_t> destination_of(const mp::iphelper::Adapter& adapter) {
  if (adapter.peer != 0) {
    DWORD server = 0;
    if (GetPppServerAddressForClient(network_order(adapter.address), &server) != 0)
      return std::nullopt;
    return host_order(server);
  }
  return adapter.address | ~adapter.mask;
}

// Sends both requests out of the socket to the destination, the pause between them; true
// when the two sends together got anything out.
bool send_both(mp::DatagramSocket& socket, std::uint32_t destination, DWORD pauseMs) {
  socket.allow_broadcast();
  const int first = socket.send_to(wire::kVersionQuery.data(), wire::kVersionQuery.size(),
                                   destination, wire::kDevicePort);
  mp::sleep_ms(pauseMs);
  const int second = socket.send_to(wire::kAddressRequest.data(), wire::kAddressRequest.size(),
                                    destination, wire::kDevicePort);
  return first + second > 0;
}

// Sends both requests out of every usable adapter; the sockets whose sends went out.
std::vector<std::unique_ptr<mp::DatagramSocket>> send_requests(DWORD pauseMs) {
  std::vector<std::unique_ptr<mp::DatagramSocket>> kept;
  std::vector<mp::iphelper::Adapter> adapters;
  if (mp::iphelper::adapters(adapters) != 0) return kept;
  for (const auto& adapter : adapters) {
    if (kept.size() == kMaxSockets) break;
    if (adapter.address == 0) continue;
    DWORD error = 0;
    // Addresses ending in 128 or more are left to the system's choice of interface.
    auto socket = mp::DatagramSocket::open(
        (adapter.address & 0xFF) < 128 ? std::optional(adapter.address) : std::nullopt, error);
    if (!socket) continue;
    const auto destination = destination_of(adapter);
    if (!destination) continue;
    if (send_both(*socket, *destination, pauseMs)) kept.push_back(std::move(socket));
  }
  return kept;
}

// Collects replies for the window. With onlyInterface set, a datagram that did not arrive on
// that interface is dropped unread.
void collect_replies(const std::vector<std::unique_ptr<mp::DatagramSocket>>& sockets,
                     DWORD windowMs, DiscoveryRecords& records, std::uint32_t onlyInterface = 0) {
  std::vector<mp::DatagramSocket*> waiting;
  for (const auto& socket : sockets) waiting.push_back(socket.get());
  const std::uint32_t start = mp::tick_count();
  for (;;) {
    const std::uint32_t elapsed = mp::tick_count() - start;
    if (elapsed >= windowMs) return;
    std::vector<bool> ready;
    if (mp::DatagramSocket::wait_readable(waiting, windowMs - elapsed, ready) <= 0) return;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (!ready[i]) continue;
      BYTE datagram[wire::kReplyBufferSize];
      DWORD received = 0;
      std::uint32_t from = 0, arrival = 0;
      std::uint16_t port = 0;
      if (!waiting[i]->receive_from(datagram, sizeof datagram, received, from, port, &arrival))
        continue;
      if (onlyInterface != 0 && arrival != onlyInterface) continue;
      HandleDiscoveryReply(datagram, received, network_order(from), records);
    }
  }
}

// A narrow text field from a wide one, cut to the field with its terminator.
template <std::size_t N, std::size_t M>
void put_narrow(char (&field)[N], const WCHAR (&text)[M]) {
  WCHAR terminated[M + 1] = {};
  std::memcpy(terminated, text, sizeof text);
  const std::string narrow = link::wide_to_narrow(link::wide_view(terminated));
  const std::size_t n = std::min(narrow.size(), N - 1);
  std::memcpy(field, narrow.data(), n);
  field[n] = 0;
}

}  // namespace

DWORD DiscoverOnAdapter(std::uint32_t interfaceIndex, tagMVDISCINFOW* records, DWORD capacity,
                        const Deadline& deadline) {
  if (records == nullptr || capacity == 0 || deadline.passed()) return 0;
  std::vector<mp::iphelper::Adapter> adapters;
  if (mp::iphelper::adapters(adapters) != 0) return 0;
  const auto adapter = std::find_if(adapters.begin(), adapters.end(),
                                    [&](const auto& a) { return a.index == interfaceIndex; });
  if (adapter == adapters.end() || adapter->address == 0) return 0;
  const auto destination = destination_of(*adapter);
  if (!destination) return 0;
  DWORD error = 0;
  auto socket = mp::DatagramSocket::open_on_interface(interfaceIndex, adapter->address, error);
  if (!socket) return 0;
  const CoinstallerSettings settings = coinstaller_settings();
  if (!send_both(*socket, *destination, deadline.cap(settings.discoveryPauseMs))) return 0;

  DiscoveryRecords target;
  target.records = reinterpret_cast<BYTE*>(records);
  target.capacity = capacity;
  target.stride = target.recordSize = target.firstCbSize = sizeof(tagMVDISCINFOW);
  std::memset(records, 0, sizeof(tagMVDISCINFOW) * capacity);
  records[0].cbSize = sizeof(tagMVDISCINFOW);
  std::vector<std::unique_ptr<mp::DatagramSocket>> sockets;
  sockets.push_back(std::move(socket));
  collect_replies(sockets, deadline.cap(settings.discoveryWindowMs), target, interfaceIndex);
  return target.found;
}

}  // namespace merovan::coinstaller

using namespace merovan::coinstaller;

BOOL DiscoverNetworkMerovansW(tagMVDISCINFOW* records, DWORD* count) {
  if (count == nullptr) return 0;
  const DWORD capacity = records != nullptr ? *count : 0;
  const CoinstallerSettings settings = coinstaller_settings();
  const auto sockets = send_requests(settings.discoveryPauseMs);
  if (sockets.empty()) {
    *count = 0;
    return 1;
  }
  DiscoveryRecords target;
  if (records != nullptr && capacity > 0) {
    target.records = reinterpret_cast<BYTE*>(records);
    target.capacity = capacity;
    target.stride = sizeof(tagMVDISCINFOW);
    target.firstCbSize = records[0].cbSize;
    // A cbSize beyond the record would write past it; only the record's own bytes are written.
    target.recordSize = std::min<DWORD>(target.firstCbSize, sizeof(tagMVDISCINFOW));
    std::memset(records, 0, std::size_t{target.recordSize} * capacity);
    records[0].cbSize = target.firstCbSize;
  }
  collect_replies(sockets, settings.discoveryWindowMs, target);
  *count = target.found;
  return 1;
}

BOOL DiscoverNetworkMerovansA(tagMVDISCINFOA* records, DWORD* count) {
  if (count == nullptr) return 0;
  const DWORD capacity = records != nullptr ? *count : 0;
  std::unique_ptr<tagMVDISCINFOW[]> wide(new (std::nothrow)
                                             tagMVDISCINFOW[std::max<DWORD>(capacity, 1)]());
  if (!wide) {
    *count = 0;
    return 0;
  }
  wide[0].cbSize = sizeof(tagMVDISCINFOW);
  DWORD found = capacity;
  const BOOL result = DiscoverNetworkMerovansW(wide.get(), &found);
  const DWORD cbSize = capacity > 0 ? records[0].cbSize : 0;
  const std::size_t size = std::min<std::size_t>(cbSize, sizeof(tagMVDISCINFOA));
  for (DWORD i = 0; i < found && i < capacity; ++i) {
    tagMVDISCINFOA narrow{};
    narrow.cbSize = cbSize;
    narrow.dwSerialNumber = wide[i].dwSerialNumber;
    put_narrow(narrow.szAddress, wide[i].szAddress);
    put_narrow(narrow.szSubnetMask, wide[i].szSubnetMask);
    put_narrow(narrow.szIdentity1, wide[i].szIdentity1);
    put_narrow(narrow.szIdentity2, wide[i].szIdentity2);
    put_narrow(narrow.szMacAddress, wide[i].szMacAddress);
    std::memcpy(reinterpret_cast<BYTE*>(records) + std::size_t{i} * sizeof(tagMVDISCINFOA), &narrow,
                size);
  }
  *count = found;
  return result;
}
