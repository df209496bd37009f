// merovan download: a ROM file to a device over a connection, with progress on standard error.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "error_text.h"
#include "merovan/connection.h"
#include "merovan/download.h"
#include "merovan/errors.h"
#include "merovan/interface_record.h"
#include "merovan/link/wide_text.h"

namespace merovan::tool {
namespace {

struct DownloadOptions {
  std::string rom;
  std::string transport;  // "tcp", "udp" or "serial"
  std::string address;
  unsigned port = 0;  // TCP port; 0 for the device port
};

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

// A connection record prepared with the transport and port the options name, so that the
// address is never guessed from its first character and a TCP port other than the device's
// can be reached. The library releases it at close, or leaves it to us when the open fails.
tagMVINTF* prepared_record(const DownloadOptions& o) {
  auto* record = static_cast<tagMVINTF*>(std::calloc(1, sizeof(tagMVINTF)));
  if (record == nullptr) return nullptr;
  if (o.transport == "tcp") {
    record->transport = MVINTF_TCP;
    const auto port = static_cast<WORD>(o.port);
    record->port = static_cast<WORD>(port << 8 | port >> 8);  // network order
  } else {
    record->transport = o.transport == "udp" ? MVINTF_UDP : MVINTF_SERIAL;
  }
  return record;
}

int download(const DownloadOptions& o) {
  const std::u16string path = link::utf8_to_utf16(o.rom);
  tagIMPINFO imp{};
  imp.mask = IMPINFO_KIND;
  if (GetIMPInfo(path.c_str(), &imp) != 1) {
    std::cerr << "merovan download: " << o.rom << ": "
              << error_text(MVWERR_DOWNLOAD_FILE_NOT_FOUND) << "\n";
    return 1;
  }

  tagMVINTF* conn = prepared_record(o);
  const std::u16string address = link::utf8_to_utf16(o.address);
  const char16_t* protocol = o.transport == "tcp" ? u"TCP" : o.transport == "udp" ? u"UDP" : u"";
  if (conn == nullptr || OpenMerovanConnection(address.c_str(), protocol, &conn) != S_OK) {
    DWORD code = conn != nullptr ? GetLastMVWError(conn) : 0;
    if (code == 0) code = GetLastMVWError();
    std::cerr << "merovan download: cannot open " << o.transport << " " << o.address << ": "
              << error_text(code) << "\n";
    std::free(conn);
    return 1;
  }

  Progress progress;
  progress.terminal = ::isatty(STDERR_FILENO) == 1;
  const DOWNLOADPROGRESSPROC previous = SetDownloadProgressCallback(show_progress, &progress);
  const HRESULT result = DownloadToMerovan(conn, path.c_str());
  SetDownloadProgressCallback(previous, nullptr);
  if (progress.drawn) std::fputs("\n", stderr);
  const DWORD code = GetLastMVWError(conn);
  CloseMerovanConnection(conn);

  if (result != S_OK) {
    std::cerr << "merovan download: " << o.rom << ": " << error_text(code) << "\n";
    return 1;
  }
  std::cout << "downloaded " << o.rom << " (" << link::utf16_to_utf8(imp.kindName) << ") to "
            << o.transport << " " << o.address << "\n";
  return 0;
}

}  // namespace

void add_download_command(CLI::App& app) {
  auto options = std::make_shared<DownloadOptions>();
  auto* cmd = app.add_subcommand(
      "download", "download a ROM file to a device, with the procedure its kind calls for");
  cmd->add_option("rom", options->rom, "the ROM file")->required();
  auto* transport = cmd->add_option_group("transport")->require_option(1);
  auto* tcp = transport->add_option("--tcp", options->address, "device IPv4 address over TCP");
  auto* udp =
      transport->add_option("--udp", options->address, "device IPv4 address over UDP (port 2729)");
  transport->add_option("--serial", options->address, "serial line: a name under /dev or a path");
  cmd->add_option("--port", options->port, "TCP port (default 2729)")
      ->check(CLI::Range(0u, 65535u));
  cmd->callback([options, tcp, udp] {
    options->transport = tcp->count() > 0 ? "tcp" : udp->count() > 0 ? "udp" : "serial";
    g_exit_status = download(*options);
  });
}

}  // namespace merovan::tool
