// Resetting the device behind a connection: the reset command, a close, the device's restart
// time, a reopen of the same record and version queries until the device answers.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstdlib>

#include "merovan/connection.h"
#include "merovan/errors.h"
#include "merovan/link/connection_internal.h"
#include "merovan/link/interface_internal.h"
#include "merovan/log.h"
#include "merovan/platform/sync.h"

namespace merovan::link {
namespace {

namespace pf = merovan::platform;

// The device's restart, in milliseconds.
constexpr DWORD kAfterResetCommand = 1000;
constexpr DWORD kRestart = 8000;
constexpr DWORD kTcpRestart = 4000;  // more over TCP, whose stack comes up later
constexpr DWORD kBeforeRetryOpen = 1000;
constexpr DWORD kBeforeQueries = 1200;
constexpr DWORD kBetweenQueries = 300;
constexpr DWORD kQueryAnswerWait = 500;
constexpr DWORD kDrainWait = 250;
constexpr std::uint32_t kLongestDrain = 2000;
constexpr int kQueryAttempts = 3;

constexpr BYTE kResetCode = 5;
constexpr BYTE kVersionReplyCode = 6;
constexpr BYTE kVersionQueryCode = 8;

std::atomic<unsigned> g_pause_percent{100};

void pause(DWORD ms) { pf::sleep_ms(static_cast<DWORD>(std::uint64_t{ms} * g_pause_percent.load() / 100)); }

// A frame the library originates: header bytes 2 and 3 are 2 and 0xFF, class 0.
struct Command {
  limp_hdr hdr;
  BYTE payload[1];
};

Command command(BYTE code, std::size_t payload_size) {
  Command c{};
  c.hdr.byte2 = 2;
  c.hdr.byte3 = 0xFF;
  c.hdr.code = code;
  c.hdr.msgClass = 0;
  limp_build(reinterpret_cast<limp_msg*>(&c), &c.hdr, c.payload, payload_size);
  return c;
}

const limp_msg* as_frame(const Command& c) { return reinterpret_cast<const limp_msg*>(&c); }

}  // namespace

void set_reset_pause_percent(unsigned percent) { g_pause_percent.store(percent); }

}  // namespace merovan::link

HRESULT ResetMerovan(tagMVINTF* conn) {
  using namespace merovan::link;
  WriteLog(3, u"ResetMerovan(%s)", logged_address(conn));
  if (conn == nullptr) {
    SetLastMVWError(nullptr, MVWERR_INVALID_CONNECTION);
    return E_INVALIDARG;
  }
  // 21 00 02 FF 00 05 7E 5B 05 00 00 00 00: the reset command with its one payload byte 0.
  const Command reset = command(kResetCode, 1);
  HRESULT hr = SendToMerovan(conn, as_frame(reset));
  if (FAILED(hr)) return hr;

  pause(kAfterResetCommand);
  hr = close_connection(conn);
  if (FAILED(hr)) return hr;
  pause(kRestart);
  if (conn->transport == MVINTF_TCP) pause(kTcpRestart);

  WCHAR address[kMvIntfAddressUnits];
  std::copy(std::begin(conn->address), std::end(conn->address), address);
  address[kMvIntfAddressUnits - 1] = 0;
  const WCHAR* protocol = conn->transport == MVINTF_TCP   ? u"TCP"
                          : conn->transport == MVINTF_UDP ? u"UDP"
                                                          : u"";
  tagMVINTF* same = conn;
  hr = OpenMerovanConnection(address, protocol, &same);
  if (FAILED(hr)) {
    pause(kBeforeRetryOpen);
    hr = OpenMerovanConnection(address, protocol, &same);
    if (FAILED(hr)) return hr;
  }
  pause(kBeforeQueries);

  // 21 00 02 FF 00 04 7E 5C 08 00 00 00: the version query.
  const Command query = command(kVersionQueryCode, 0);
  bool answered = false;
  bool last_receive_had_frame = true;  // the last receive that gave a frame or timed out
  for (int attempt = 0; attempt < kQueryAttempts; ++attempt) {
    if (SUCCEEDED(SendToMerovan(conn, as_frame(query)))) {
      limp_msg* reply = nullptr;
      const HRESULT received = ReceiveFromMerovan(conn, kQueryAnswerWait, &reply);
      if (received == S_OK || received == S_FALSE) last_receive_had_frame = reply != nullptr;
      if (reply != nullptr && reply->hdr.msgClass == 0 && reply->hdr.code == kVersionReplyCode)
        answered = true;
      std::free(reply);
    }
    if (attempt + 1 < kQueryAttempts) pause(kBetweenQueries);
  }
  // What else the device sent is of no interest. A device that never pauses for kDrainWait
  // (one that streams frames of its own) would keep this going for ever, so it ends after
  // kLongestDrain at the latest.
  const std::uint32_t drain_start = pf::tick_count();
  while (pf::tick_count() - drain_start < kLongestDrain) {
    limp_msg* rest = nullptr;
    if (ReceiveFromMerovan(conn, kDrainWait, &rest) != S_OK || rest == nullptr) break;
    std::free(rest);
  }
  if (!answered || !last_receive_had_frame) {
    if (!last_receive_had_frame) WriteLog(5, u"Not response to version queries during reset\n");
    SetLastMVWError(conn, MVWERR_RESET_FAILED);
    return E_FAIL;
  }
  if (conn->postCount != nullptr) std::atomic_ref<LONG>(*conn->postCount).store(0);
  return S_OK;
}
