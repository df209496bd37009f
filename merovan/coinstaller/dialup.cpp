// Dial-up links are the host's point-to-point interfaces, as the IP helper lists them.
#include "merovan/coinstaller/dialup.h"

#include <array>

#include "merovan/coinstaller/coinstaller_results.h"
#include "merovan/coinstaller/coinstaller_texts.h"
#include "merovan/coinstaller/unit_text.h"
#include "merovan/log.h"
#include "merovan/platform/iphelper.h"

namespace merovan::coinstaller {
namespace {

namespace iphelper = platform::iphelper;

constexpr DWORD kEchoTimeoutMs = 1000;
constexpr std::size_t kEchoBytes = 64;

// The server (far end) of the link, host order; 0 when the handle names no active link.
std::uint32_t server_of(RasConnection connection) {
  // The handle's value is matched against adapter indexes. An adapter without a peer is not a
  // point-to-point link, so it gives 0 just as a missing one does.
  std::vector<iphelper::Adapter> adapters;
  if (iphelper::adapters(adapters) != 0) return 0;
  for (const auto& adapter : adapters)
    if (adapter.index == connection && adapter.peer != 0) return adapter.peer;
  return 0;
}

}  // namespace

DWORD FindRasConnectionForPort(const std::string& /*portName*/, RasConnection* connection) {
  // The handle is cleared whenever one is given, and the result is not-found whatever the port is.
  if (connection != nullptr) *connection = 0;
  return kErrorNotFound;
}

DWORD GetRasConnectionServerAddress(RasConnection connection, std::string* text, DWORD capacity) {
  WriteLog(texts::kEntry, texts::kGetRasConnectionServerAddress,
           reinterpret_cast<void*>(connection));
  const std::uint32_t server = server_of(connection);
  if (server == 0) return kErrorInvalidHandle;
  // put_text cuts the dotted address to fit capacity.
  put_text(text, capacity, dotted(server));
  return 0;
}

BOOL PingPppConnection(RasConnection connection) {
  WriteLog(texts::kEntry, texts::kPingPppConnection, reinterpret_cast<void*>(connection));
  // A host that cannot send echo requests counts every connection as answering.
  if (!iphelper::icmp_echo_available()) return 1;
  std::string text;
  std::uint32_t server = 0;
  // The address goes to text and is parsed back; a failed lookup or a failed parse counts as no
  // answer.
  if (GetRasConnectionServerAddress(connection, &text, 64) != 0 || !parse_dotted(text, server))
    return 0;
  std::array<std::uint8_t, kEchoBytes> data;
  data.fill(0xFF);
  const auto result = iphelper::icmp_echo(server, data.data(), data.size(), kEchoTimeoutMs);
  // Only NoReply gives 0; every other echo result counts as an answer.
  return result == iphelper::EchoResult::NoReply ? 0 : 1;
}

BOOL GetTapiDeviceAddress(const std::string& deviceName, std::string& /*portName*/) {
  WriteLog(texts::kEntry, texts::kGetTapiDeviceAddress, wide(deviceName).c_str());
  return 0;
}

DWORD GetPppServerAddressForClient(DWORD clientAddress, DWORD* serverAddress) {
  std::vector<iphelper::Adapter> adapters;
  if (const DWORD error = iphelper::adapters(adapters)) return error;
  for (const auto& adapter : adapters) {
    // Both addresses are compared in network order. Adapters without a peer are skipped, so only
    // point-to-point links can match.
    if (adapter.peer == 0 || network_order(adapter.address) != clientAddress) continue;
    if (serverAddress != nullptr) *serverAddress = network_order(adapter.peer);
    return 0;
  }
  return kErrorNotFound;
}

}  // namespace merovan::coinstaller
