// merovan monitor: prints every frame a device sends, decoded, until it is interrupted.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "command_line.h"
#include "commands.h"
#include "connection_options.h"
#include "console.h"
#include "frame_text.h"
#include "json_text.h"
#include "merovan/connection.h"
#include "merovan/errors.h"
#include "merovan/message_parser.h"

namespace merovan::tool {
namespace {

// An interrupt is noticed within about this long, because each receive waits at most this many
// milliseconds.
constexpr DWORD kPollMs = 200;  // how soon an interrupt is noticed

struct MonitorOptions {
  ConnectionOptions connection;
  bool query = false;  // send the version query first (a UDP device learns who listens)
  bool json = false;
  bool xml = false;
};

// In JSON mode every frame produces exactly one line: when decoding fails, a fallback object with
// the same time and bytes, message null and the error is written instead. In text mode the stamp
// and hex come first and the decoded tree follows. In XML mode the hex appears only as a comment
// when decoding fails, so standard output holds only instance texts.
void print_frame(const std::vector<BYTE>& frame, double seconds, const MonitorOptions& options) {
  char stamp[32];
  const std::string hex = to_hex(frame.data(), frame.size());
  if (options.json) {
    // Seconds with three decimals, so 1.5 s gives "1.500".
    std::snprintf(stamp, sizeof stamp, "%.3f", seconds);
    const std::string members =
        std::string("\"time\": ") + stamp + ", \"bytes\": \"" + hex + "\", ";
    if (const std::string problem = write_decoded(frame, FrameFormat::json, std::cout, members);
        !problem.empty())
      std::cout << "{" << members << "\"message\": null, \"error\": " << json_string(problem)
                << "}\n";
  } else {
    // Padded to width 9, so 1.5 s gives "[    1.500 s] ".
    std::snprintf(stamp, sizeof stamp, "[%9.3f s] ", seconds);
    if (!options.xml) std::cout << stamp << "received " << hex << "\n";
    const std::string problem =
        write_decoded(frame, options.xml ? FrameFormat::xml : FrameFormat::text, std::cout);
    if (!problem.empty()) {
      if (options.xml) std::cout << "<!-- " << stamp << "received " << hex << " -->\n";
      std::cerr << "merovan monitor: " << stamp << problem << "\n";
    }
  }
  // Flushed after every frame so that a reader on a pipe, such as jq, sees each frame at once.
  std::cout.flush();
}

int monitor(const CLI::App& command, const MonitorOptions& options) {
  // Option errors are reported as usage errors before any connection is tried.
  if (const std::string problem = check_connection_options(options.connection); !problem.empty())
    return cli::usage_error(*command.get_parent(), problem);
  // Created before the connection opens and kept until the function returns; the loop polls
  // InterruptWatch::interrupted().
  InterruptWatch interrupts;
  // Missing schemas are not fatal. Each frame is still printed in hex, and write_decoded reports
  // why it could not decode it.
  if (FAILED(InitMessageParser()))
    std::cerr << "merovan monitor: no message schemas; frames are shown as bytes\n";

  tagMVINTF* conn = open_connection("monitor", options.connection);
  if (conn == nullptr) return cli::kFailed;
  std::cerr << "merovan monitor: monitoring " << describe_device(options.connection)
            << "; Ctrl-C stops" << std::endl;
  const BYTE query[kLimpHeaderSize] = {0x21, 0, 2, 0xFF, 0, 4, 0x7E, 0x5C, 8, 0, 0, 0};
  int status = cli::kSuccess;
  // A failed send sets the status to failed. The receive loop is then skipped, but the connection
  // is still closed below.
  if (options.query && FAILED(SendToMerovan(conn, reinterpret_cast<const limp_msg*>(query)))) {
    std::cerr << "merovan monitor: the version query could not be sent: "
              << error_text(GetLastMVWError(conn)) << "\n";
    status = cli::kFailed;
  }
  const auto start = std::chrono::steady_clock::now();
  while (status == cli::kSuccess && !InterruptWatch::interrupted()) {
    limp_msg* frame = nullptr;
    // Waits at most kPollMs. A successful result with a null frame means nothing arrived, and the
    // loop goes back to check for an interrupt.
    const HRESULT hr = ReceiveFromMerovan(conn, kPollMs, &frame);
    if (FAILED(hr)) {
      std::cerr << "merovan monitor: " << describe_device(options.connection) << ": "
                << error_text(GetLastMVWError(conn)) << "\n";
      status = cli::kFailed;
      break;
    }
    if (frame == nullptr) continue;
    const auto* bytes = reinterpret_cast<const BYTE*>(frame);
    // The frame is copied and the library's buffer released with free before printing, so a
    // failure while printing cannot leak it.
    std::vector<BYTE> copy(bytes, bytes + limp_len(frame));
    std::free(frame);
    // Time is measured on the steady clock from just before the loop, so changes to the wall clock
    // do not affect it.
    print_frame(copy,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                options);
  }
  // Reached on every path after the connection opened, whether the loop ended by error or by
  // interrupt.
  CloseMerovanConnection(conn);
  // An interrupt yields kInterrupted only when nothing failed first; a failure keeps kFailed.
  if (status == cli::kSuccess && InterruptWatch::interrupted()) return cli::kInterrupted;
  return status;
}

}  // namespace

void add_monitor_command(CLI::App& app) {
  // The options are shared between the flags bound here and the callback that runs after parsing.
  auto options = std::make_shared<MonitorOptions>();
  auto* cmd = app.add_subcommand(
      "monitor", "print the frames a device sends, decoded, until interrupted (Ctrl-C)");
  add_connection_options(cmd, options->connection);
  cmd->add_flag("--query", options->query,
                "send the version query first (over UDP the device then knows where to send)");
  auto* json = cmd->add_flag("--json", options->json,
                             "one JSON object per frame and line: time (s), bytes, message, fields");
  // --xml excludes --json; with neither flag each frame is printed as text.
  cmd->add_flag("--xml", options->xml, "each frame as an instance text, as 'merovan decode --xml'")
      ->excludes(json);
  cli::set_examples(*cmd,
                    "  merovan monitor --serial ttyUSB0 --baud 115200\n"
                    "  merovan monitor --udp 192.168.0.5 --query --json | jq .message\n"
                    "Ends on Ctrl-C with exit status 130, after closing the connection.\n");
  cmd->callback([cmd, options] { g_exit_status = monitor(*cmd, *options); });
}

}  // namespace merovan::tool
