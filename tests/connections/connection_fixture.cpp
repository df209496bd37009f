/*
 * Fixtures for the connection tests. start_device launches the simulator for a transport and
 * records the address and protocol that OpenMerovanConnection needs. Connection closes what it
 * holds at scope exit, and take copies a received frame and frees it. listed and debug_log look
 * into a live connection's frame list and the trace file.
 */
#include "connection_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "loopback_peer.h"
#include "merovan/link/connection_internal.h"
#include "merovan/platform/sync.h"

namespace connections_test {

namespace pf = merovan::platform;

std::string transport_name(Transport t) {
  // Also supplies the names of the parameterised test cases.
  return t == Transport::Udp ? "Udp" : t == Transport::Tcp ? "Tcp" : "Pty";
}

Device start_device(Transport transport, int n, std::vector<std::string> options) {
  const std::string address = interfaces_test::loopback_address(n, kAddressGroup);
  Device d;
  switch (transport) {
    case Transport::Udp:
      options.insert(options.end(),
                     {"--udp", "2729", "--address", address, "--udp-version-replies", "version"});
      // The narrow address widens character by character, which keeps the dotted ASCII text
      // intact.
      d.address.assign(address.begin(), address.end());
      d.protocol = nullptr;
      break;
    case Transport::Tcp:
      options.insert(options.end(), {"--tcp", "2729", "--address", address});
      d.address.assign(address.begin(), address.end());
      d.protocol = u"tcp";
      break;
    case Transport::Pty:
      options.push_back("--pty");
      d.protocol = u"TCP";  // a device name is a serial line whatever the protocol says
      break;
  }
  d.sim = std::make_unique<merovan::test::SimProcess>(options);
  // The pseudo-terminal's path is known only once the simulator runs, so the address is set after
  // it starts.
  if (transport == Transport::Pty) d.address.assign(d.sim->ptyPath().begin(), d.sim->ptyPath().end());
  return d;
}

Connection::~Connection() {
  if (conn != nullptr) CloseMerovanConnection(conn);
}

Bytes take(limp_msg* frame) {
  if (frame == nullptr) return {};
  const auto* p = reinterpret_cast<const BYTE*>(frame);
  // limp_len reads the frame's length from the frame itself; the bytes are copied before the frame
  // is freed.
  Bytes out(p, p + limp_len(frame));
  std::free(frame);
  return out;
}

const limp_msg* as_frame(const Bytes& bytes) { return reinterpret_cast<const limp_msg*>(bytes.data()); }

std::size_t listed(tagMVINTF* conn) {
  // A failed wait counts nothing rather than reading the list unlocked.
  if (pf::wait_one(conn->msgListLock, pf::INFINITE) != pf::WAIT_OBJECT_0) return 0;
  std::size_t n = 0;
  // msgList is a head node that holds no frame, so counting starts at its next.
  for (auto* node = static_cast<merovan::link::FRAMENODE*>(conn->msgList)->next; node != nullptr;
       node = node->next)
    ++n;
  pf::release_mutex(conn->msgListLock);
  return n;
}

std::string debug_log() {
  // Reads the file named by MEROVAN_DEBUG_OUTPUT afresh on each call, so it holds everything
  // written so far.
  std::ifstream in(std::getenv("MEROVAN_DEBUG_OUTPUT"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace connections_test
