// merovan configure CODE: the auto-configuration of one device's network adapter, as the
// co-installer runs it after the device is installed, and what came of it.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "merovan/coinstaller/adapter_config.h"
#include "merovan/coinstaller/auto_configure.h"
#include "merovan/coinstaller/coinstaller_results.h"
#include "merovan/coinstaller/configuration_outcome.h"
#include "merovan/coinstaller/interface_address.h"
#include "merovan/coinstaller/unit_text.h"
#include "merovan/log.h"
#include "merovan/platform/devices.h"
#include "merovan/platform/iphelper.h"

namespace merovan::tool {
namespace {

using namespace coinstaller;

// A code as the log prints it: eight hexadecimal digits, "0x" allowed.
bool parse_code(std::string text, MerovanDeviceCode& code) {
  // rfind at position 0 matches only a leading prefix, and only one prefix is removed.
  if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) text = text.substr(2);
  // At most eight digits keeps the value within 32 bits; "0x" alone leaves nothing and is
  // rejected.
  if (text.empty() || text.size() > 8) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 16);
  // Any character strtoul did not consume, such as a trailing 'g', makes the text invalid.
  if (*end != '\0') return false;
  code = static_cast<MerovanDeviceCode>(value);
  return true;
}

// "usb0 10.35.69.6/255.255.255.0", or the interface alone when it has no address.
std::string adapter_state(MerovanDeviceCode code) {
  // An empty result means the device or its adapter was not found; 256 is the capacity given for
  // the device id.
  std::string id, interface;
  if (FindNetworkInterfaceDeviceId(code, &id, 256) != 0 ||
      !GetNetworkAdapterInstanceGuid(id, &interface))
    return "";
  std::vector<platform::iphelper::Adapter> adapters;
  platform::iphelper::adapters(adapters);
  // The adapter is matched by its instance GUID name; address 0 means none is assigned, so the
  // interface name alone is returned.
  for (const auto& a : adapters)
    if (a.name == interface && a.address != 0)
      return interface + " " + dotted(a.address) + "/" + dotted(a.mask);
  return interface;
}

// Returns cli::kUsage for a code that does not parse, cli::kFailed when auto-configuration reports
// an error, and 0 otherwise.
int configure(const std::string& code_text, const std::string& sysfs, bool verbose) {
  MerovanDeviceCode code = 0;
  if (!parse_code(code_text, code)) {
    std::cerr << "merovan configure: " << code_text
              << " is no device code (eight hexadecimal digits, as 'merovan devices' shows)\n";
    return cli::kUsage;
  }
  // Set before any lookup, so both state snapshots and the auto-configuration read the same device
  // tree.
  if (!sysfs.empty()) platform::devices::set_sysfs_root(sysfs);
  if (verbose) SetVerbosity(5);
  // The state before configuring is what lets an unchanged adapter be reported as already
  // configured.
  const std::string before = adapter_state(code);
  const DWORD result = AutoConfigureNetworkAdapter(code);
  // The numeric result is shown next to its description, which also takes the last note the
  // configuration recorded.
  if (result != 0) {
    std::fprintf(stderr, "merovan configure: %08x: %s (error %u)\n", code,
                 DescribeConfigurationResult(result, LastConfigurationNote()).c_str(), result);
    return cli::kFailed;
  }
  const std::string after = adapter_state(code);
  std::string answer;
  // The address shown in both success messages, read once configuration has succeeded; its buffer
  // capacity is 64.
  GetMerovanInterfaceAddress(code, NETWORK, &answer, 64);
  if (after == before)
    std::printf("%08x: the device already answers at %s; %s left as it was\n", code, answer.c_str(),
                after.c_str());
  else
    std::printf("%08x: configured %s; the device answers at %s\n", code, after.c_str(),
                answer.c_str());
  return 0;
}

}  // namespace

void add_configure_command(CLI::App& app) {
  // Shared pointers keep the option storage alive after this function returns, because CLI11
  // writes into it and runs the callback later, during parsing.
  auto code = std::make_shared<std::string>();
  auto sysfs = std::make_shared<std::string>();
  auto verbose = std::make_shared<bool>(false);
  auto* cmd = app.add_subcommand(
      "configure", "give a device's network adapter its address and check that the device answers");
  // The validator runs parse_code at parse time, so a bad code becomes a usage error before the
  // callback; an empty string means valid.
  cmd->add_option("code", *code, "the device code, as 'merovan devices' shows it")
      ->type_name("CODE")
      ->required()
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            MerovanDeviceCode parsed = 0;
            return parse_code(value, parsed) ? std::string{}
                                             : value + " is no device code (eight hexadecimal "
                                                       "digits, as 'merovan devices' shows)";
          },
          ""));
  cmd->add_option("--sysfs", *sysfs, "read the devices from this sysfs tree instead of /sys")
      ->type_name("DIR")
      ->check(cli::existing_directory());
  cmd->add_flag("-v,--verbose", *verbose, "write the co-installer's log to standard error");
  cli::set_examples(*cmd,
                    "  sudo merovan configure 01003039\n"
                    "  sudo merovan configure 0x01003039 -v   (with the co-installer's log)\n");
  // Stores the status in g_exit_status instead of returning it, since CLI11 callbacks return
  // nothing.
  cmd->callback([code, sysfs, verbose] { g_exit_status = configure(*code, *sysfs, *verbose); });
}

}  // namespace merovan::tool
