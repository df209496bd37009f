// One round trip through a connection over UDP loopback (SendToMerovan of the version query,
// merovan-sim's version reply, ReceiveFromMerovan) beside the same exchange on a raw socket to
// the same simulator in the same run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "merovan/connection.h"
#include "merovan/frame.h"
#include "sim_process.h"

namespace {

const BYTE kQuery[kLimpHeaderSize] = {0x21, 0, 2, 0xFF, 0, 4, 0x7E, 0x5C, 8, 0, 0, 0};
constexpr std::size_t kReplySize = 12 + 51;

// The simulator on port 2729 of a loopback address of this process, answering the version
// query with the version reply alone.
std::string sim_address() { return "127.76." + std::to_string(::getpid() % 250 + 1) + ".1"; }

merovan::test::SimProcess& simulator() {
  static auto* sim = new merovan::test::SimProcess(
      {"--udp", "2729", "--address", sim_address(), "--udp-version-replies", "version"});
  return *sim;
}

void BM_ConnectionRoundTripUdp(benchmark::State& state) {
  simulator();
  const std::string address = sim_address();
  const std::u16string wide(address.begin(), address.end());
  tagMVINTF* conn = nullptr;
  if (OpenMerovanConnection(wide.c_str(), u"UDP", &conn) != S_OK) {
    state.SkipWithError("no connection");
    return;
  }
  for (auto _ : state) {
    limp_msg* reply = nullptr;
    if (SendToMerovan(conn, reinterpret_cast<const limp_msg*>(kQuery)) != S_OK ||
        ReceiveFromMerovan(conn, 2000, &reply) != S_OK || limp_len(reply) != kReplySize) {
      state.SkipWithError("no reply");
      std::free(reply);
      break;
    }
    std::free(reply);
  }
  CloseMerovanConnection(conn);
}
BENCHMARK(BM_ConnectionRoundTripUdp)->UseRealTime();

void BM_RawSocketEchoUdp(benchmark::State& state) {
  simulator();
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in device{};
  device.sin_family = AF_INET;
  device.sin_port = htons(2729);
  ::inet_pton(AF_INET, sim_address().c_str(), &device.sin_addr);
  timeval limit{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  BYTE reply[4096];
  for (auto _ : state) {
    if (::sendto(fd, kQuery, sizeof kQuery, 0, reinterpret_cast<sockaddr*>(&device), sizeof device) !=
            static_cast<ssize_t>(sizeof kQuery) ||
        ::recv(fd, reply, sizeof reply, 0) != static_cast<ssize_t>(kReplySize)) {
      state.SkipWithError("no reply");
      break;
    }
  }
  ::close(fd);
}
BENCHMARK(BM_RawSocketEchoUdp)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
