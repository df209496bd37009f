// merovan info: what a ROM file is, as GetIMPInfo reads it.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "json_text.h"
#include "merovan/download.h"
#include "merovan/link/wide_text.h"
#include "rom_files.h"

namespace merovan::tool {
namespace {

// An empty text is shown as "(none)" in the plain listing.
std::string or_none(const std::string& text) { return text.empty() ? "(none)" : text; }

// Asks GetIMPInfo for every item (IMPINFO_ALL). The mask bits checked after the call decide
// whether build and protocol id are shown, or given as null or "(none)" when absent. A result
// other than 1 is explained by rom_problem, which looks at the file itself.
int info(const std::string& path, bool json) {
  tagIMPINFO imp{};
  imp.mask = IMPINFO_ALL;
  const std::u16string widePath = link::utf8_to_utf16(path);
  if (GetIMPInfo(widePath.c_str(), &imp) != 1) {
    std::cerr << "merovan info: " << path << ": " << rom_problem(path) << "\n";
    return cli::kFailed;
  }
  const std::string kind = link::utf16_to_utf8(imp.kindName);
  const bool hasBuild = (imp.mask & IMPINFO_BUILD) != 0;
  const bool hasProtocol = (imp.mask & IMPINFO_PROTOCOL_ID) != 0;
  char number[16];
  if (json) {
    // kind is always a string. An empty version becomes null through json_string_or_null.
    std::cout << "{\"file\": " << json_string(path) << ", \"kind\": " << json_string(kind)
              << ", \"kind_code\": " << imp.kind << ", \"load_address\": " << imp.loadAddress
              << ", \"version\": " << json_string_or_null(imp.version)
              << ", \"build\": " << (hasBuild ? json_string(imp.build) : "null")
              << ", \"protocol_id\": "
              << (hasProtocol ? std::to_string(imp.protocolId) : std::string("null")) << "}\n";
    return cli::kSuccess;
  }
  std::cout << "file          " << path << "\n";
  std::cout << "kind          " << kind << " (kind " << imp.kind << ")\n";
  // The load address is shown as eight hex digits, so 4096 prints as 0x00001000.
  std::snprintf(number, sizeof number, "0x%08X", imp.loadAddress);
  std::cout << "load address  " << number << "\n";
  // A "VER:" version is reported without its bit; the text is there all the same.
  std::cout << "version       " << or_none(imp.version) << "\n";
  std::cout << "build         " << (hasBuild ? "\"" + std::string(imp.build) + "\"" : "(none)")
            << "\n";
  // The protocol id is formatted even when absent, but that text is shown only when its mask bit
  // is set.
  std::snprintf(number, sizeof number, "0x%02X", imp.protocolId);
  std::cout << "protocol id   " << (hasProtocol ? number : "(none)") << "\n";
  return cli::kSuccess;
}

}  // namespace

void add_info_command(CLI::App& app) {
  // The path is shared with the callback and the option is required, so info never runs without a
  // path.
  auto path = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  auto* cmd = app.add_subcommand("info", "show what a ROM file is: kind, load address, version, "
                                         "build text and protocol identifier");
  cmd->add_option("rom", *path, "the ROM file")
      ->type_name("FILE")
      ->required()
      ->check(cli::readable_file());
  cmd->add_flag("--json", *json, "write one JSON object (absent items as null)");
  cli::set_examples(*cmd,
                    "  merovan info firmware.rom\n"
                    "  merovan info --json protocol.rom\n");
  cmd->callback([path, json] { g_exit_status = info(*path, *json); });
}

}  // namespace merovan::tool
