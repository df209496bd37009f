// merovan send: opens an interface to a device, sends one frame and prints what comes back.
//
// The frame is given as hexadecimal bytes, an instance text, @FILE (a file holding either) or
// - (standard input). A file is only ever read when asked for with @ or --file, so bytes are
// never taken for a file name and a file named like bytes is never taken for bytes.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "connection_options.h"
#include "frame_text.h"
#include "instance_frames.h"
#include "merovan/frame.h"
#include "merovan/interface.h"
#include "merovan/interface_record.h"
#include "merovan/message_parser.h"
#include "merovan/notify.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/window.h"

namespace merovan::tool {
namespace {

namespace mp = merovan::platform;

constexpr const char* kWindowClass = "merovan-send";

// frame and file cannot both be given (the option excludes it); when file is set, frame_to_send
// reads it as "@" plus that name.
struct SendOptions {
  ConnectionOptions connection;
  // 0 sends without waiting, and then no answer is no failure.
  unsigned waitMs = 1000;
  std::string frame;  // bytes, an instance text, @FILE or -
  std::string file;   // --file
};

// Counts the frames the owner window printed; run_send fails when it is still zero after a wait
// longer than 0 ms.
unsigned g_frames_received = 0;

// The owner window of the interface: prints every frame and every report of skipped bytes.
LRESULT owner_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == MVWM_FRAME) {
    // The frame passed in wParam belongs to this procedure: limp_len bytes are copied out and the
    // block is freed with std::free before the copy is printed.
    auto* frame = reinterpret_cast<limp_msg*>(wParam);
    const auto* bytes = reinterpret_cast<const BYTE*>(frame);
    std::vector<BYTE> copy(bytes, bytes + limp_len(frame));
    std::free(frame);
    ++g_frames_received;
    std::cout << "received " << to_hex(copy.data(), copy.size()) << "\n";
    // write_decoded returns an empty string on success; otherwise the reason goes to stderr, and
    // the hex line printed above stays.
    if (const std::string problem = write_decoded(copy, FrameFormat::text, std::cout);
        !problem.empty())
      std::cerr << "merovan send: the frame received is not decoded: " << problem << "\n";
    // Flushed so that each frame shows at once, even when the output is a pipe.
    std::cout.flush();
    return 0;
  }
  if (message == MVWM_DISCARDED_BYTES) {
    auto* block = reinterpret_cast<BYTE*>(wParam);
    // The block begins with a two-byte big-endian count: 00 03 AA BB CC prints the three bytes AA
    // BB CC.
    const std::size_t count = static_cast<std::size_t>(block[0] << 8 | block[1]);
    std::cout << "skipped " << to_hex(block + 2, count) << "\n";
    std::free(block);
    return 0;
  }
  return mp::def_window_proc(window, message, wParam, lParam);
}

// Pumps the owner window's messages for wait_ms milliseconds.
void pump_for(unsigned wait_ms) {
  // elapsed is computed by unsigned subtraction, so it stays right when the tick count wraps past
  // its maximum.
  const std::uint32_t start = mp::tick_count();
  for (;;) {
    mp::Message msg;
    while (mp::peek_message(msg, true)) mp::dispatch_message(msg);
    const std::uint32_t elapsed = mp::tick_count() - start;
    if (elapsed >= wait_ms) return;
    // With no objects given, this waits until input arrives or the rest of the time has passed.
    mp::wait_objects_or_input(nullptr, 0, wait_ms - elapsed);
  }
}

// The frame to send, or why there is none: a usage error (no such file, not bytes), or with
// `badInstance` set an instance text that does not convert.
std::optional<std::vector<BYTE>> frame_to_send(const SendOptions& options, std::string& problem,
                                               bool& badInstance) {
  // source says where the frame comes from; text starts as the argument itself and is replaced
  // when a file or standard input is read.
  std::string source = options.frame;
  std::string text = options.frame;
  // --file is treated like writing @FILE.
  if (!options.file.empty()) source = "@" + options.file;
  if (source == "-" || source.rfind('@', 0) == 0) {
    // "@query.xml" gives the path "query.xml", and "-" stays "-" so that read_input reads standard
    // input.
    const std::string path = source == "-" ? "-" : source.substr(1);
    // Only a real path is checked, with the reason used as a usage error.
    if (path != "-") {
      problem = cli::file_problem(path);
      if (!problem.empty()) return std::nullopt;
    }
    const auto content = read_input(path);
    if (!content) {
      problem = "cannot read " + path;
      return std::nullopt;
    }
    text = *content;
  }
  // Instance text is tried first, and its notices are printed whether or not it converts.
  if (looks_like_xml(text)) {
    std::string error;
    std::vector<std::string> notices;
    auto frame = frame_from_instance(text, &error, &notices);
    for (const auto& notice : notices) std::cerr << "merovan send: " << notice << "\n";
    if (!frame) {
      problem = error;
      // badInstance makes run_send report a plain failure rather than a usage error.
      badInstance = true;
    }
    return frame;
  }
  auto bytes = parse_hex(text);
  if (!bytes) {
    problem = "not hexadecimal bytes, nor an instance text";
    std::error_code ec;
    // The hint is only added when the argument was given directly and a file of that name exists;
    // ec keeps exists from throwing.
    if (source == options.frame && std::filesystem::exists(options.frame, ec))
      problem += " (to send the file " + options.frame + ", write @" + options.frame + ")";
    return std::nullopt;
  }
  // Frames shorter than the header or longer than kLimpMaxFrame are refused before any interface
  // is opened.
  if (bytes->size() < kLimpHeaderSize || bytes->size() > kLimpMaxFrame) {
    problem = "a frame has 12 to " + std::to_string(kLimpMaxFrame) + " bytes, not " +
              std::to_string(bytes->size());
    return std::nullopt;
  }
  return bytes;
}

int run_send(const CLI::App& command, const SendOptions& options) {
  if (const std::string problem = check_connection_options(options.connection); !problem.empty())
    return cli::usage_error(*command.get_parent(), problem);
  // Without schemas the command goes on, and frames that come back are printed as hex only.
  if (FAILED(InitMessageParser()))
    std::cerr << "merovan send: no message schemas; frames are shown as bytes\n";
  std::string problem;
  bool badInstance = false;
  auto bytes = frame_to_send(options, problem, badInstance);
  if (!bytes && badInstance) {
    std::cerr << "merovan send: " << problem << "\n";
    return cli::kFailed;
  }
  if (!bytes) return cli::usage_error(*command.get_parent(), problem);
  // Markers, length and checksum are filled in, so a header may be typed with zeros there.
  auto* frame = reinterpret_cast<limp_msg*>(bytes->data());
  // The frame is built in place over the vector's own bytes, with a payload of the size minus the
  // header; a frame that is only a header has a payload of 0.
  limp_build(frame, &frame->hdr, limp_payload(frame), bytes->size() - kLimpHeaderSize);

  tagMVINTF intf{};
  fill_record(options.connection, intf);
  // owner is passed to InterfaceOpen, and its window procedure is where frames that come back are
  // printed.
  mp::register_window_class(kWindowClass, owner_window_proc);
  const HWND owner = mp::create_window(kWindowClass, mp::WindowKind::MessageOnly);
  // A nonzero result is explained by open_failure, and the window is destroyed on this path and on
  // every later one.
  if (const DWORD error = InterfaceOpen(owner, &intf); error != 0) {
    std::cerr << "merovan send: cannot open " << describe_device(options.connection) << ": "
              << open_failure(options.connection, error) << "\n";
    mp::destroy_window(owner);
    return cli::kFailed;
  }
  // Line options are applied only after opening; if they fail, the interface is closed before the
  // window is destroyed.
  if (const std::string line = apply_line_options(intf, options.connection.line); !line.empty()) {
    std::cerr << "merovan send: " << describe_device(options.connection) << ": " << line << "\n";
    InterfaceClose(&intf);
    mp::destroy_window(owner);
    return cli::kFailed;
  }
  // std::endl flushes the sent line so that it is printed before any line for a received frame.
  std::cout << "sent     " << to_hex(bytes->data(), bytes->size()) << std::endl;
  // A negative result means the frame was not sent, and then there is no waiting.
  const int sent = InterfaceSendBlocking(&intf, frame);
  if (sent >= 0) pump_for(options.waitMs);
  InterfaceClose(&intf);
  // The window still exists here, so frames posted while the interface closed are printed before
  // it is destroyed.
  pump_for(0);  // frames that arrived while closing
  mp::destroy_window(owner);
  // The send failure is reported only after the interface and the window are gone.
  if (sent < 0) {
    std::cerr << "merovan send: the frame could not be sent to "
              << describe_device(options.connection) << "\n";
    return cli::kFailed;
  }
  // No failure is reported when waitMs is 0.
  if (options.waitMs > 0 && g_frames_received == 0) {
    std::cerr << "merovan send: no answer from " << describe_device(options.connection)
              << " within " << options.waitMs << " ms\n";
    return cli::kFailed;
  }
  return cli::kSuccess;
}

}  // namespace

void add_send_command(CLI::App& app) {
  auto send = std::make_shared<SendOptions>();
  auto* cmd = app.add_subcommand(
      "send", "send one frame to a device and print the frames that come back, decoded");
  add_connection_options(cmd, send->connection);
  cmd->add_option("--wait", send->waitMs,
                  "milliseconds to wait for answers (default 1000); 0 sends without waiting, "
                  "and then no answer is no failure")
      ->type_name("MS")
      ->check(cli::number(0, 3600000));
  // The pointer to the option is kept so that the frame argument can exclude it.
  auto* file = cmd->add_option("-f,--file", send->file,
                               "read the frame (bytes or an instance text) from this file")
                   ->type_name("FILE")
                   ->check(cli::readable_file(true));
  cmd->add_option("frame", send->frame,
                  "frame bytes in hexadecimal, an instance text, @FILE for a file holding "
                  "either, or - for standard input; markers, length and checksum are filled in")
      ->type_name("FRAME")
      ->excludes(file);
  cli::set_examples(
      *cmd,
      "  merovan send --tcp 192.168.0.5 \"21 00 02 FF 00 00 7E 00 08 00 00 00\"\n"
      "  merovan send --udp 127.0.0.1 --port 40123 @query.xml\n"
      "  merovan send --serial ttyUSB0 --baud 115200 --wait 2000 -f query.hex\n"
      "Exit status 1 when the device cannot be opened or sends nothing back within --wait.\n");
  cmd->callback([cmd, send] {
    // excludes stops both from being given, so this check only catches the case where neither is
    // given.
    if (send->frame.empty() && send->file.empty()) {
      g_exit_status = cli::usage_error(*cmd->get_parent(), "send needs a frame (bytes, @FILE or -)");
      return;
    }
    g_exit_status = run_send(*cmd, *send);
  });
}

}  // namespace merovan::tool
