// merovan discover: the devices that answer broadcast discovery on the host's networks. The
// texts come from whatever answered, so they are printed in escaped form: a reply cannot
// move the cursor, retitle the terminal or make one device look like another.
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include "commands.h"
#include "merovan/coinstaller/coinstaller_settings.h"
#include "merovan/data_format.h"
#include "merovan/discovery.h"
#include "merovan/link/wide_text.h"

namespace merovan::tool {
namespace {

constexpr DWORD kCapacity = 256;

// A record's text as the bytes it came as (the system code page), escaped.
std::string text(const WCHAR* field, std::size_t units) {
  const std::string bytes = link::wide_to_narrow(std::u16string_view(
      field, link::wide_length(field) < units ? link::wide_length(field) : units));
  std::vector<char16_t> escaped(bytes.size() * 3 + 1);
  DataToFmtString(reinterpret_cast<const BYTE*>(bytes.data()),
                  static_cast<std::uint32_t>(bytes.size()), escaped.data(),
                  static_cast<int>(escaped.size()));
  return link::utf16_to_utf8(link::wide_view(escaped.data()));
}

int discover(unsigned window_ms) {
  if (window_ms > 0) {
    auto settings = coinstaller::coinstaller_settings();
    settings.discoveryWindowMs = window_ms;
    coinstaller::set_coinstaller_settings(settings);
  }
  std::vector<tagMVDISCINFOW> records(kCapacity);
  records[0].cbSize = sizeof(tagMVDISCINFOW);
  DWORD count = kCapacity;
  DiscoverNetworkMerovansW(records.data(), &count);
  if (count == 0) {
    std::cout << "no Merovan device answered\n";
    return 0;
  }
  std::printf("%-15s  %-15s  %-10s  %-17s  %s\n", "ADDRESS", "SUBNET MASK", "SERIAL",
              "HARDWARE ADDRESS", "IDENTITY");
  for (DWORD i = 0; i < count; ++i) {
    const auto& r = records[i];
    std::printf("%-15s  %-15s  %-10u  %-17s  %s %s\n", text(r.szAddress, 16).c_str(),
                text(r.szSubnetMask, 16).c_str(), r.dwSerialNumber,
                text(r.szMacAddress, 18).c_str(), text(r.szIdentity1, 16).c_str(),
                text(r.szIdentity2, 16).c_str());
  }
  std::printf("%u device%s\n", count, count == 1 ? "" : "s");
  return 0;
}

}  // namespace

void add_discover_command(CLI::App& app) {
  auto window = std::make_shared<unsigned>(0);
  auto* cmd = app.add_subcommand(
      "discover",
      "list the Merovan devices that answer broadcast discovery on the host's networks");
  cmd->add_option("--window", *window, "milliseconds to collect answers (default 300)");
  cmd->callback([window] { g_exit_status = discover(*window); });
}

}  // namespace merovan::tool
