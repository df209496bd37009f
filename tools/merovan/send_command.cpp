#include "send_command.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <iostream>
#include <memory>
#include <vector>

#include "commands.h"
#include "frame_text.h"
#include "instance_frames.h"
#include "merovan/frame.h"
#include "merovan/interface.h"
#include "merovan/interface_record.h"
#include "merovan/link/wide_text.h"
#include "merovan/message_parser.h"
#include "merovan/notify.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/window.h"

namespace merovan::tool {
namespace {

namespace mp = merovan::platform;

constexpr const char* kWindowClass = "merovan-send";

// The owner window of the interface: prints every frame and every report of skipped bytes.
LRESULT owner_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == MVWM_FRAME) {
    auto* frame = reinterpret_cast<limp_msg*>(wParam);
    const auto* bytes = reinterpret_cast<const BYTE*>(frame);
    std::vector<BYTE> copy(bytes, bytes + limp_len(frame));
    std::free(frame);
    std::cout << "received " << to_hex(copy.data(), copy.size()) << "\n";
    print_decoded(copy, std::cout);
    return 0;
  }
  if (message == MVWM_DISCARDED_BYTES) {
    auto* block = reinterpret_cast<BYTE*>(wParam);
    const std::size_t count = static_cast<std::size_t>(block[0] << 8 | block[1]);
    std::cout << "skipped " << to_hex(block + 2, count) << "\n";
    std::free(block);
    return 0;
  }
  return mp::def_window_proc(window, message, wParam, lParam);
}

// Pumps the owner window's messages for wait_ms milliseconds.
void pump_for(unsigned wait_ms) {
  const std::uint32_t start = mp::tick_count();
  for (;;) {
    mp::Message msg;
    while (mp::peek_message(msg, true)) mp::dispatch_message(msg);
    const std::uint32_t elapsed = mp::tick_count() - start;
    if (elapsed >= wait_ms) return;
    mp::wait_objects_or_input(nullptr, 0, wait_ms - elapsed);
  }
}

bool fill_record(const SendOptions& options, tagMVINTF& intf) {
  intf.cbSize = sizeof(tagMVINTF);
  if (options.transport == "tcp") {
    intf.transport = MVINTF_TCP;
    const auto port = static_cast<WORD>(options.port);
    intf.port = static_cast<WORD>(port << 8 | port >> 8);  // network order in the low 16 bits
  } else if (options.transport == "udp") {
    intf.transport = MVINTF_UDP;
  } else if (options.transport == "serial") {
    intf.transport = MVINTF_SERIAL;
  } else {
    return false;
  }
  const std::u16string address = link::utf8_to_utf16(options.address);
  const std::size_t units = std::min<std::size_t>(address.size(), std::size(intf.address) - 1);
  std::copy_n(address.begin(), units, intf.address);
  return true;
}

// The frame to send: hexadecimal bytes, or a file holding them or an instance text.
std::optional<std::vector<BYTE>> frame_to_send(const std::string& argument) {
  std::string text = argument;
  if (argument == "-" || std::filesystem::is_regular_file(argument)) {
    const auto content = read_input(argument);
    if (!content) {
      std::cerr << "merovan send: cannot read " << argument << "\n";
      return std::nullopt;
    }
    text = *content;
  }
  if (!looks_like_xml(text)) return parse_hex(text);
  std::string error;
  auto frame = frame_from_instance(text, &error);
  if (!frame) std::cerr << "merovan send: " << error << "\n";
  return frame;
}

}  // namespace

int run_send(const SendOptions& options) {
  if (FAILED(InitMessageParser())) std::cerr << "merovan send: no message schemas; frames are shown as bytes\n";
  auto bytes = frame_to_send(options.frame_hex);
  if (!bytes || bytes->size() < kLimpHeaderSize || bytes->size() > kLimpMaxFrame) {
    std::cerr << "merovan send: the frame must be 12 to " << kLimpMaxFrame
              << " hexadecimal bytes, or an instance text\n";
    return 2;
  }
  // Markers, length and checksum are filled in, so a header may be typed with zeros there.
  auto* frame = reinterpret_cast<limp_msg*>(bytes->data());
  limp_build(frame, &frame->hdr, limp_payload(frame), bytes->size() - kLimpHeaderSize);

  tagMVINTF intf{};
  if (!fill_record(options, intf)) {
    std::cerr << "merovan send: unknown transport " << options.transport << "\n";
    return 2;
  }
  mp::register_window_class(kWindowClass, owner_window_proc);
  const HWND owner = mp::create_window(kWindowClass, mp::WindowKind::MessageOnly);
  if (const DWORD error = InterfaceOpen(owner, &intf); error != 0) {
    std::cerr << "merovan send: cannot open " << options.transport << " " << options.address
              << " (error " << error << ")\n";
    mp::destroy_window(owner);
    return 1;
  }
  std::cout << "sent     " << to_hex(bytes->data(), bytes->size()) << "\n";
  const int sent = InterfaceSendBlocking(&intf, frame);
  if (sent >= 0) pump_for(options.wait_ms);
  InterfaceClose(&intf);
  pump_for(0);  // frames that arrived while closing
  mp::destroy_window(owner);
  if (sent < 0) {
    std::cerr << "merovan send: the frame could not be sent\n";
    return 1;
  }
  return 0;
}

void add_send_command(CLI::App& app) {
  auto send = std::make_shared<SendOptions>();
  auto* cmd = app.add_subcommand(
      "send", "send one frame to a device and print the frames that come back, decoded");
  auto* transport = cmd->add_option_group("transport")->require_option(1);
  auto* tcp = transport->add_option("--tcp", send->address, "device IPv4 address over TCP");
  auto* udp =
      transport->add_option("--udp", send->address, "device IPv4 address over UDP (port 2729)");
  transport->add_option("--serial", send->address, "serial line: a name under /dev or a path");
  cmd->add_option("--port", send->port, "TCP port (default 2729)")->check(CLI::Range(0u, 65535u));
  cmd->add_option("--wait", send->wait_ms, "milliseconds to wait for replies")
      ->capture_default_str();
  cmd->add_option("frame", send->frame_hex,
                  "frame bytes in hexadecimal, or a file holding them or an instance text (- for "
                  "standard input); markers, length and checksum are filled in")
      ->required();
  cmd->callback([send, tcp, udp] {
    send->transport = tcp->count() > 0 ? "tcp" : udp->count() > 0 ? "udp" : "serial";
    g_exit_status = run_send(*send);
  });
}

}  // namespace merovan::tool
