// Enumeration of the attached devices. Hardware devices come from the device tree; network
// devices from the list file, each probed once with the version query, and counted when
// anything comes back from its address and the device port within the reply window.
#include "merovan/coinstaller/connected_devices.h"

#include <cstdio>
#include <map>
#include <set>

#include "merovan/coinstaller/coinstaller_results.h"
#include "merovan/coinstaller/coinstaller_settings.h"
#include "merovan/coinstaller/coinstaller_texts.h"
#include "merovan/coinstaller/device_lookup.h"
#include "merovan/coinstaller/device_tables.h"
#include "merovan/coinstaller/discovery_wire.h"
#include "merovan/coinstaller/host_lookup.h"
#include "merovan/coinstaller/list_file.h"
#include "merovan/coinstaller/unit_text.h"
#include "merovan/log.h"
#include "merovan/platform/datagram.h"
#include "merovan/platform/debugout.h"
#include "merovan/platform/executable_path.h"
#include "merovan/platform/sync.h"

namespace merovan::coinstaller {
namespace {

namespace mp = merovan::platform;

// Used only when the settings name no list file; it is then looked for beside the running program.
constexpr char kListFileName[] = "Merovans.lst";
constexpr std::size_t kListPathUnits = 260;
constexpr std::size_t kReceiveBuffer = 1024;
// Line numbers share the code with the kind byte.
constexpr DWORD kLastLineNumber = 0xFFFFFF;

// Counts every added code but stores only the first capacity of them. With capacity 2 and three
// adds, codes[0] and codes[1] are filled and found() is 3. With null codes it only counts.
class CodeList {
 public:
  CodeList(MerovanDeviceCode* codes, DWORD capacity) : codes_(codes), capacity_(capacity) {}
  void add(MerovanDeviceCode code) {
    ++found_;
    if (codes_ != nullptr && found_ <= capacity_) codes_[found_ - 1] = code;
  }
  DWORD found() const { return found_; }

 private:
  MerovanDeviceCode* codes_;
  DWORD capacity_;
  DWORD found_ = 0;
};

// A configured listFile is used as given, without the kListPathUnits cut applied to the default
// path.
std::string list_file_path() {
  const std::string configured = coinstaller_settings().listFile;
  if (!configured.empty()) return configured;
  return fit_units(mp::ExecutableDirectory() + "/" + kListFileName, kListPathUnits);
}

// Probing and collection both build their key with this one function, so a reply matches a probe
// only when its sender's address and port give the same text.
std::string endpoint_text(std::uint32_t address, std::uint16_t port) {
  return dotted(address) + ":" + std::to_string(port);
}

// Probes every device of the list file; the map from each probed endpoint's text to its line.
std::map<std::string, DWORD> probe_listed(ListFile& file, mp::DatagramSocket* socket) {
  std::map<std::string, DWORD> probed;
  const DWORD lookupMs = coinstaller_settings().hostLookupMs;
  HostLookup lookup;
  std::string line;
  // n counts every line read, comments and unresolved lines too, so it stays the line's position
  // in the file. Reading stops after kLastLineNumber lines, which keeps each number within 24
  // bits.
  for (DWORD n = 1; n <= kLastLineNumber && file.next(line); ++n) {
    std::uint32_t address = 0;
    switch (ClassifyListLine(line)) {
      case ListLineKind::Comment:
        continue;
      case ListLineKind::Numeric:
        if (!ParseNumericListLine(line, address)) continue;
        break;
      case ListLineKind::HostName:
        if (!lookup.resolve(HostNameOfListLine(line), lookupMs, address)) continue;
        break;
    }
    // Without a socket nothing is sent, but the endpoint is still recorded; collect_answers then
    // returns nothing, so no listed device is counted.
    if (socket != nullptr)
      socket->send_to(wire::kVersionQuery.data(), wire::kVersionQuery.size(), address,
                      wire::kDevicePort);
    const std::string endpoint = endpoint_text(address, wire::kDevicePort);
    char text[512];
    std::snprintf(text, sizeof text, texts::kAddressConverted, line.c_str(), endpoint.c_str());
    mp::debug_output(text);
    // Two lines that resolve to the same address share one key, and the later line's number
    // replaces the earlier one.
    probed[endpoint] = n;
  }
  return probed;
}

// The lines whose endpoint sent anything within the reply window.
std::set<DWORD> collect_answers(mp::DatagramSocket* socket,
                                const std::map<std::string, DWORD>& probed) {
  std::set<DWORD> answering;
  if (socket == nullptr) return answering;
  const CoinstallerSettings settings = coinstaller_settings();
  const std::uint32_t start = mp::tick_count();
  // Unsigned subtraction keeps the elapsed time right across a wrap of the tick counter. The
  // window is checked only between waits, so collection can run up to one listReplyWaitMs past it.
  while (mp::tick_count() - start < settings.listReplyWindowMs) {
    std::vector<bool> ready;
    // A timeout or a failed wait ends collection at once, even when time is left in the window.
    if (mp::DatagramSocket::wait_readable({socket}, settings.listReplyWaitMs, ready) <= 0) break;
    BYTE datagram[kReceiveBuffer];
    DWORD received = 0;
    std::uint32_t from = 0;
    std::uint16_t port = 0;
    if (!socket->receive_from(datagram, sizeof datagram, received, from, port)) continue;
    auto it = probed.find(endpoint_text(from, port));
    // A set, so repeated replies from one endpoint count its line once. Only the sender is
    // compared; the datagram's content is never read.
    if (it != probed.end()) answering.insert(it->second);
  }
  return answering;
}

}  // namespace

DWORD GetConnectedMerovans(MerovanDeviceCode* codes, DWORD* count) {
  WriteLog(texts::kEntry, texts::kGetConnectedMerovans);
  if (count == nullptr) return kErrorInvalidParameter;
  CodeList list(codes, *count);
  ResetSerialTextTable();

  {
    // The snapshot covers only the tree enumeration and is gone before the list file's lookups and
    // reply window begin.
    platform::devices::TreeSnapshot snapshot;
    std::vector<DeviceNode> nodes;
    EnumerateMatchingDevices(EnumerationPatterns(), nodes);
    for (const auto& node : nodes) {
      const MerovanDeviceCode code =
          DeviceIdToCode(fit_units(platform::devices::instance_id(node), 256));
      // Nodes whose identifier yields code 0 are not counted.
      if (code != 0) list.add(code);
    }
  }

  DWORD error = 0;
  // When the open fails, socket is null: the list file is still read and its host names are still
  // looked up, but no listed device is counted.
  auto socket = mp::DatagramSocket::open(std::nullopt, error);
  ListFile file(list_file_path());
  if (file.is_open()) {
    const auto probed = probe_listed(file, socket.get());
    for (DWORD line : collect_answers(socket.get(), probed)) list.add(kKindListed << 24 | line);
  }
  *count = list.found();
  return 0;
}

}  // namespace merovan::coinstaller
