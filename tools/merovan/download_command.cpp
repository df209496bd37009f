// merovan download: a ROM file to a device over a connection, with progress on standard error.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "connection_options.h"
#include "merovan/connection.h"
#include "merovan/download.h"
#include "merovan/errors.h"
#include "merovan/link/wide_text.h"

namespace merovan::tool {
namespace {

// Progress on standard error: a bar redrawn in place on a terminal, otherwise a plain line at
// every tenth of the file, so that logs stay short.
struct Progress {
  bool terminal = false;
  int lastShown = -1;
  bool drawn = false;
};

void show_progress(tagMVINTF*, std::int32_t sent, std::int32_t total, void* context) {
  auto& p = *static_cast<Progress*>(context);
  const int percent = total > 0 ? static_cast<int>(100LL * sent / total) : 100;
  if (p.terminal) {
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%  %d of %d bytes", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), percent, sent, total);
    p.drawn = true;
  } else if (percent / 10 > p.lastShown / 10 || (percent == 100 && p.lastShown != 100)) {
    std::fprintf(stderr, "download: %d%%\n", percent);
  }
  p.lastShown = std::max(p.lastShown, percent);
  std::fflush(stderr);
}

int download(const std::string& rom, const ConnectionOptions& options) {
  const std::u16string path = link::utf8_to_utf16(rom);
  tagIMPINFO imp{};
  imp.mask = IMPINFO_KIND;
  if (GetIMPInfo(path.c_str(), &imp) != 1) {
    std::cerr << "merovan download: " << rom << ": " << error_text(MVWERR_DOWNLOAD_FILE_NOT_FOUND)
              << "\n";
    return 1;
  }
  tagMVINTF* conn = open_connection("download", options);
  if (conn == nullptr) return 1;

  Progress progress;
  progress.terminal = ::isatty(STDERR_FILENO) == 1;
  const DOWNLOADPROGRESSPROC previous = SetDownloadProgressCallback(show_progress, &progress);
  const HRESULT result = DownloadToMerovan(conn, path.c_str());
  SetDownloadProgressCallback(previous, nullptr);
  if (progress.drawn) std::fputs("\n", stderr);
  const DWORD code = GetLastMVWError(conn);
  CloseMerovanConnection(conn);

  if (result != S_OK) {
    std::cerr << "merovan download: " << rom << ": " << error_text(code) << "\n";
    return 1;
  }
  std::cout << "downloaded " << rom << " (" << link::utf16_to_utf8(imp.kindName) << ") to "
            << options.address << "\n";
  return 0;
}

}  // namespace

void add_download_command(CLI::App& app) {
  auto rom = std::make_shared<std::string>();
  auto options = std::make_shared<ConnectionOptions>();
  auto* cmd = app.add_subcommand(
      "download", "download a ROM file to a device, with the procedure its kind calls for");
  cmd->add_option("rom", *rom, "the ROM file")->required();
  add_connection_options(cmd, *options);
  cmd->callback([rom, options] { g_exit_status = download(*rom, *options); });
}

}  // namespace merovan::tool
