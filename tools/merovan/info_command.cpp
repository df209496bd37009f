// merovan info: what a ROM file is, as GetIMPInfo reads it.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "connection_options.h"
#include "merovan/download.h"
#include "merovan/errors.h"
#include "merovan/link/wide_text.h"

namespace merovan::tool {
namespace {

std::string or_none(const std::string& text) { return text.empty() ? "(none)" : text; }

int info(const std::string& path) {
  tagIMPINFO imp{};
  imp.mask = IMPINFO_ALL;
  const std::u16string widePath = link::utf8_to_utf16(path);
  if (GetIMPInfo(widePath.c_str(), &imp) != 1) {
    std::cerr << "merovan info: " << path << ": "
              << error_text(MVWERR_DOWNLOAD_FILE_NOT_FOUND) << "\n";
    return 1;
  }
  char number[16];
  std::cout << "file          " << path << "\n";
  std::cout << "kind          " << link::utf16_to_utf8(imp.kindName) << " (kind " << imp.kind
            << ")\n";
  std::snprintf(number, sizeof number, "0x%08X", imp.loadAddress);
  std::cout << "load address  " << number << "\n";
  // A "VER:" version is reported without its bit; the text is there all the same.
  std::cout << "version       " << or_none(imp.version) << "\n";
  std::cout << "build         "
            << ((imp.mask & IMPINFO_BUILD) != 0 ? "\"" + std::string(imp.build) + "\"" : "(none)")
            << "\n";
  std::snprintf(number, sizeof number, "0x%02X", imp.protocolId);
  std::cout << "protocol id   " << ((imp.mask & IMPINFO_PROTOCOL_ID) != 0 ? number : "(none)")
            << "\n";
  return 0;
}

}  // namespace

void add_info_command(CLI::App& app) {
  auto path = std::make_shared<std::string>();
  auto* cmd = app.add_subcommand("info", "show what a ROM file is: kind, load address, version, "
                                         "build text and protocol identifier");
  cmd->add_option("rom", *path, "the ROM file")->required();
  cmd->callback([path] { g_exit_status = info(*path); });
}

}  // namespace merovan::tool
