// merovan download: a ROM file to a device over a connection, with progress on standard error.
//
// Progress never shows 100 % before the device has reported the download complete. Ctrl-C
// stops the download before its next command to the device (the command set has no abort);
// the command then says what the device was left with and exits with 130. The lines the
// library prints to standard output during a download are taken aside and said in the
// command's own words on standard error.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "connection_options.h"
#include "console.h"
#include "merovan/connection.h"
#include "merovan/download.h"
#include "merovan/errors.h"
#include "merovan/link/download_stop.h"
#include "merovan/link/download_texts.h"
#include "merovan/link/wide_text.h"
#include "rom_files.h"

namespace merovan::tool {
namespace {

// Progress on standard error: a bar redrawn in place on a terminal, otherwise a plain line at
// every tenth of the file, so that logs stay short. Until the device reports the download
// complete, at most 99 % is shown.
struct Progress {
  bool terminal = false;
  int lastShown = -1;
  bool drawn = false;
  std::int32_t sent = 0;
  std::int32_t total = 0;
};

void draw(Progress& p, int percent) {
  if (p.terminal) {
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%  %d of %d bytes", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), percent, p.sent, p.total);
    p.drawn = true;
  } else if (percent / 10 > p.lastShown / 10) {
    std::fprintf(stderr, "download: %d%%\n", percent / 10 * 10);
  }
  p.lastShown = std::max(p.lastShown, percent);
  std::fflush(stderr);
}

void show_progress(tagMVINTF*, std::int32_t sent, std::int32_t total, void* context) {
  auto& p = *static_cast<Progress*>(context);
  p.sent = sent;
  p.total = total;
  const int percent = total > 0 ? static_cast<int>(100LL * sent / total) : 100;
  draw(p, std::min(percent, 99));
}

// What the device was left with after a stop or a failure in the record stream.
std::string device_state(const Progress& p) {
  if (p.sent <= 0)
    return "the device may have been told that a download begins, but got no records";
  return "the device got about " + std::to_string(p.sent) + " of " + std::to_string(p.total) +
         " bytes and no end-of-download command, so it has not taken the file";
}

// The library's lines on standard output, as this command says them. True when one of them
// already named why the download failed.
bool say_library_lines(const std::string& captured, const std::string& rom) {
  if (captured.find(link::kTextChannelStatusTimedOut) != std::string::npos)
    std::cerr << "merovan download: " << rom
              << ": the channel did not report its download status (the download went on)\n";
  if (captured.find(link::kTextLastDownloadTimedOut) != std::string::npos) {
    std::cerr << "merovan download: " << rom
              << ": the device did not report the end of the download within 6 s\n";
    return true;
  }
  // "Failed during download records" repeats what the error line says.
  return false;
}

std::string failure_text(DWORD code) {
  switch (code) {
    case MVWERR_DOWNLOAD_NO_RESPONSE:
      return "the device did not answer (" + error_text(code) + ")";
    case MVWERR_DOWNLOAD_ALREADY_PRESENT:
      return "the device already runs a controller program, which is only downloaded to a "
             "device without one (" + error_text(code) + ")";
    default:
      return error_text(code);
  }
}

int download(const CLI::App& command, const std::string& rom, const ConnectionOptions& options) {
  if (const std::string problem = check_connection_options(options); !problem.empty())
    return cli::usage_error(*command.get_parent(), problem);
  const std::u16string path = link::utf8_to_utf16(rom);
  tagIMPINFO imp{};
  imp.mask = IMPINFO_KIND;
  if (GetIMPInfo(path.c_str(), &imp) != 1) {
    std::cerr << "merovan download: " << rom << ": " << rom_problem(rom) << "\n";
    return cli::kFailed;
  }
  link::clear_download_stop();
  InterruptWatch interrupts(link::request_download_stop);
  tagMVINTF* conn = open_connection("download", options);
  if (conn == nullptr) return InterruptWatch::interrupted() ? cli::kInterrupted : cli::kFailed;
  if (InterruptWatch::interrupted()) {
    CloseMerovanConnection(conn);
    std::cerr << "merovan download: interrupted before the download began; nothing was sent\n";
    return cli::kInterrupted;
  }

  Progress progress;
  progress.terminal = stderr_is_terminal();
  const DOWNLOADPROGRESSPROC previous = SetDownloadProgressCallback(show_progress, &progress);
  HRESULT result;
  std::string libraryLines;
  {
    OutputCapture library(OutputCapture::Stream::output);
    result = DownloadToMerovan(conn, path.c_str());
    libraryLines = library.taken();
  }
  SetDownloadProgressCallback(previous, nullptr);
  const DWORD code = GetLastMVWError(conn);
  CloseMerovanConnection(conn);
  const bool stopped = link::download_stop_requested();
  link::clear_download_stop();

  if (result == S_OK) {
    progress.sent = progress.total;
    draw(progress, 100);
    if (progress.drawn) std::fputs("\n", stderr);
    std::cout << "downloaded " << rom << " (" << link::utf16_to_utf8(imp.kindName) << ") to "
              << describe_device(options) << "\n";
    if (stopped)
      std::cerr << "merovan download: the interrupt came after the last record; the download "
                   "completed\n";
    return cli::kSuccess;
  }
  if (progress.drawn) std::fputs("\n", stderr);
  if (stopped) {
    std::cerr << "merovan download: " << rom << ": interrupted; " << device_state(progress)
              << ". Download it again, or reset the device.\n";
    return cli::kInterrupted;
  }
  if (!say_library_lines(libraryLines, rom))
    std::cerr << "merovan download: " << rom << ": " << failure_text(code) << "\n";
  return cli::kFailed;
}

}  // namespace

void add_download_command(CLI::App& app) {
  auto rom = std::make_shared<std::string>();
  auto options = std::make_shared<ConnectionOptions>();
  auto* cmd = app.add_subcommand(
      "download", "download a ROM file to a device, with the procedure its kind calls for");
  cmd->add_option("rom", *rom, "the ROM file ('merovan info' shows its kind)")
      ->type_name("FILE")
      ->required()
      ->check(cli::readable_file());
  add_connection_options(cmd, *options);
  cli::set_examples(
      *cmd,
      "  merovan download firmware.rom --tcp 192.168.0.5\n"
      "  merovan download protocol.rom --tcp 127.0.0.1 --port 40124\n"
      "  merovan download controller.rom --serial ttyUSB0 --baud 115200\n"
      "Progress goes to standard error. Ctrl-C stops before the next record and exits with "
      "130;\nthe device then has an unfinished download: download again or reset it.\n");
  cmd->callback([cmd, rom, options] { g_exit_status = download(*cmd, *rom, *options); });
}

}  // namespace merovan::tool
