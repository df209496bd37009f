// merovan discover: the devices that answer broadcast discovery on the host's networks.
//
// On a terminal: a table with a header and a count. Piped: one device a line, its fields
// separated by tabs, nothing else, so that scripts can split them. --json: one object a line.
// The texts come from whatever answered, so they are printed in escaped form: a reply cannot
// move the cursor, retitle the terminal, split a line or make one device look like another.
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "console.h"
#include "json_text.h"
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

struct DiscoverOptions {
  unsigned windowMs = 0;
  bool json = false;
};

int discover(const DiscoverOptions& options) {
  if (options.windowMs > 0) {
    auto settings = coinstaller::coinstaller_settings();
    settings.discoveryWindowMs = options.windowMs;
    coinstaller::set_coinstaller_settings(settings);
  }
  std::vector<tagMVDISCINFOW> records(kCapacity);
  records[0].cbSize = sizeof(tagMVDISCINFOW);
  DWORD count = kCapacity;
  DiscoverNetworkMerovansW(records.data(), &count);
  if (count == 0) {
    std::cerr << "merovan discover: no Merovan device answered\n";
    return cli::kSuccess;
  }
  const bool table = !options.json && stdout_is_terminal();
  if (table)
    std::printf("%-15s  %-15s  %-10s  %-17s  %s\n", "ADDRESS", "SUBNET MASK", "SERIAL",
                "HARDWARE ADDRESS", "IDENTITY");
  for (DWORD i = 0; i < count; ++i) {
    const auto& r = records[i];
    const std::string address = text(r.szAddress, 16), mask = text(r.szSubnetMask, 16),
                      mac = text(r.szMacAddress, 18), identity1 = text(r.szIdentity1, 16),
                      identity2 = text(r.szIdentity2, 16);
    if (options.json) {
      std::cout << "{\"address\": " << json_string(address) << ", \"subnet_mask\": "
                << json_string(mask) << ", \"serial\": " << r.dwSerialNumber
                << ", \"hardware_address\": " << json_string(mac)
                << ", \"identity1\": " << json_string(identity1)
                << ", \"identity2\": " << json_string(identity2) << "}\n";
    } else if (table) {
      std::printf("%-15s  %-15s  %-10u  %-17s  %s %s\n", address.c_str(), mask.c_str(),
                  r.dwSerialNumber, mac.c_str(), identity1.c_str(), identity2.c_str());
    } else {
      std::printf("%s\t%s\t%u\t%s\t%s\t%s\n", address.c_str(), mask.c_str(), r.dwSerialNumber,
                  mac.c_str(), identity1.c_str(), identity2.c_str());
    }
  }
  if (table) std::printf("%u device%s\n", count, count == 1 ? "" : "s");
  return cli::kSuccess;
}

}  // namespace

void add_discover_command(CLI::App& app) {
  auto options = std::make_shared<DiscoverOptions>();
  auto* cmd = app.add_subcommand(
      "discover",
      "list the Merovan devices that answer broadcast discovery on the host's networks");
  cmd->add_option("--window", options->windowMs,
                  "milliseconds to collect answers (default 300)")
      ->type_name("MS")
      ->check(cli::number(1, 60000));
  cmd->add_flag("--json", options->json,
                "one JSON object per device and line: address, subnet_mask, serial, "
                "hardware_address, identity1, identity2");
  cli::set_examples(
      *cmd,
      "  merovan discover\n"
      "  merovan discover --window 1000 | cut -f1      (piped: tab-separated, no header)\n"
      "  merovan discover --json\n");
  cmd->callback([options] { g_exit_status = discover(*options); });
}

}  // namespace merovan::tool
