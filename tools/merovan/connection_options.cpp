/*
 * Turns the --tcp, --udp and --serial options, plus the serial-line settings, into an open library
 * connection. add_connection_options binds the options into a ConnectionOptions and counts each
 * device option in `given`, and check_connection_options then rejects bad combinations.
 * open_connection fills a tagMVINTF record of its own, opens it through the library and applies
 * any line settings. When opening fails it repeats the attempt with a plain TCP connect or serial
 * open to learn a system error, and open_failure or error_text turn the result into a sentence.
 */
#include "connection_options.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>

#include "command_line.h"
#include "merovan/connection.h"
#include "merovan/errors.h"
#include "merovan/link/wide_text.h"
#include "merovan/platform/serial.h"
#include "merovan/platform/socket.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/system_errors.h"

namespace merovan::tool {
namespace {

namespace pf = merovan::platform;

// A name without a leading slash lives under /dev: "ttyUSB0" becomes "/dev/ttyUSB0", and
// "/dev/ttyS1" stays as it is.
std::string serial_path(const std::string& line) {
  return !line.empty() && line[0] == '/' ? line : "/dev/" + line;
}

unsigned device_port(const ConnectionOptions& options) {
  return options.port.value_or(kMerovanDefaultPort);
}

// These tables serve both as validator lists and as lookup tables in apply_line_options, where
// at() only ever sees keys the validators admitted.
const std::map<std::string, std::uint8_t> kParities{{"none", pf::kNoParity},
                                                    {"odd", pf::kOddParity},
                                                    {"even", pf::kEvenParity},
                                                    {"mark", pf::kMarkParity},
                                                    {"space", pf::kSpaceParity}};
const std::map<std::string, std::uint8_t> kStopBits{
    {"1", pf::kOneStopBit}, {"1.5", pf::kOne5StopBits}, {"2", pf::kTwoStopBits}};

// Captures `names` by reference, so the map must outlive the validator; both namespace-scope
// tables do.
CLI::Validator one_of(const std::map<std::string, std::uint8_t>& names, const std::string& list) {
  return CLI::Validator(
      [&names, list](std::string& value) -> std::string {
        return names.count(value) != 0 ? std::string{} : "'" + value + "' is not one of " + list;
      },
      "");
}

CLI::Validator flow_names() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        return value == "none" || value == "hardware" || value == "software"
                   ? std::string{}
                   : "'" + value + "' is not one of none, hardware, software";
      },
      "");
}

// Socket errors as a user would put them.
std::string socket_cause(DWORD error, const ConnectionOptions& options) {
  // Only errors a user can act on get a sentence; the empty default tells open_failure to fall
  // back to the numeric code.
  const std::string where = options.address + " port " + std::to_string(device_port(options));
  switch (error) {
    case pf::WSAECONNREFUSED:
      return "connection refused: nothing listens on " + where;
    case pf::WSAETIMEDOUT:
      return "no answer from " + where + " (the connection attempt timed out)";
    case pf::WSAEHOSTUNREACH:
      return "no route to " + options.address + " (host unreachable)";
    case pf::WSAENETUNREACH:
      return "no route to " + options.address + " (network unreachable)";
    case pf::WSAEADDRNOTAVAIL:
      return options.address + " cannot be reached from this host";
    case pf::WSAEACCES:
      return "not allowed to reach " + where;
    default:
      return {};
  }
}

}  // namespace

// All three device options write the same address and set the transport, with the last one
// winning; `each` counts every value, so two device options, or one given twice, leave `given`
// above 1.
void add_connection_options(CLI::App* command, ConnectionOptions& options, bool lineSettings) {
  const std::string device = "Device (exactly one of --tcp, --udp, --serial)";
  command->add_option("--tcp", options.address, "device IPv4 address, over TCP")
      ->type_name("ADDRESS")
      ->group(device)
      ->each([&options](const std::string&) {
        options.transport = MVINTF_TCP;
        ++options.given;
      });
  command->add_option("--udp", options.address, "device IPv4 address, over UDP")
      ->type_name("ADDRESS")
      ->group(device)
      ->each([&options](const std::string&) {
        options.transport = MVINTF_UDP;
        ++options.given;
      });
  command->add_option("--serial", options.address,
                      "serial line: a name under /dev (ttyUSB0) or a path")
      ->type_name("LINE")
      ->group(device)
      ->each([&options](const std::string&) {
        options.transport = MVINTF_SERIAL;
        ++options.given;
      });
  // Kept optional so the checks can tell an omitted port from a given one.
  command->add_option("--port", options.port,
                      "the device's TCP or UDP port (default 2729); not for --serial")
      ->type_name("PORT")
      ->group(device)
      ->check(cli::number(1, 65535));
  // Without line settings the serial options are never registered, so options.line stays empty and
  // line.any() is false.
  if (!lineSettings) return;
  const std::string group = "Serial line (default: the settings saved for the line, else 38400 8N1, hardware flow control)";
  command->add_option("--baud", options.line.baud, "bits per second, e.g. 115200")
      ->type_name("RATE")
      ->check(cli::number(50, 4000000))
      ->group(group);
  command->add_option("--parity", options.line.parity, "none, odd, even, mark or space")
      ->type_name("PARITY")
      ->check(one_of(kParities, "none, odd, even, mark, space"))
      ->group(group);
  command->add_option("--data-bits", options.line.dataBits, "data bits per character, 5 to 8")
      ->type_name("BITS")
      ->check(cli::number(5, 8))
      ->group(group);
  command->add_option("--stop-bits", options.line.stopBits, "stop bits: 1, 1.5 or 2")
      ->type_name("BITS")
      ->check(one_of(kStopBits, "1, 1.5, 2"))
      ->group(group);
  command->add_option("--flow", options.line.flow,
                      "flow control: none, hardware (RTS/CTS) or software (XON/XOFF)")
      ->type_name("FLOW")
      ->check(flow_names())
      ->group(group);
}

std::string check_connection_options(const ConnectionOptions& options) {
  // Because `given` counts occurrences, "--tcp A --tcp B" is rejected as well.
  if (options.given != 1) return "name the device with exactly one of --tcp, --udp and --serial";
  if (options.transport == MVINTF_SERIAL) {
    if (options.port) return "--port applies to --tcp and --udp, not to a serial line";
    if (options.address.empty()) return "--serial needs the name of a line";
    return {};
  }
  // For network transports the line options are refused, and the address must be dotted IPv4 text.
  if (options.line.any()) return "--baud, --parity, --data-bits, --stop-bits and --flow apply to --serial only";
  std::uint32_t parsed = 0;
  if (!pf::parse_ipv4(options.address, parsed))
    return "'" + options.address + "' is not an IPv4 address (e.g. 192.168.0.5; host names are not looked up)";
  return {};
}

void fill_record(const ConnectionOptions& options, tagMVINTF& record) {
  record.cbSize = sizeof(tagMVINTF);
  record.transport = options.transport;
  if (options.transport == MVINTF_TCP || options.transport == MVINTF_UDP) {
    // An unset port becomes 0. The bytes are swapped into network order: 2729 (0x0AA9) is stored
    // as 0xA90A.
    const auto port = static_cast<WORD>(options.port.value_or(0));
    record.port = static_cast<WORD>(port << 8 | port >> 8);  // network order in the low 16 bits
  }
  const std::u16string address = link::utf8_to_utf16(options.address);
  // At most capacity − 1 units are copied, so the last element stays zero from calloc as a
  // terminator; a longer address is cut short.
  const std::size_t units = std::min<std::size_t>(address.size(), std::size(record.address) - 1);
  std::copy_n(address.begin(), units, record.address);
}

std::string apply_line_options(tagMVINTF& intf, const LineOptions& line) {
  if (!line.any()) return {};
  // check_connection_options admits line options only with --serial, so a different transport here
  // comes from the record the library returned.
  if (intf.transport != MVINTF_SERIAL)
    return "the line is lent by another program, which keeps its own settings";
  // Starting from the current settings means only the options given change; "--baud 115200" keeps
  // the parity, data bits and stop bits.
  pf::SerialSettings s = intf.lineSettings;
  if (line.baud) s.baudRate = *line.baud;
  if (line.parity) {
    s.parity = kParities.at(*line.parity);
    s.fParity = s.parity == pf::kNoParity ? 0 : 1;
  }
  if (line.dataBits) s.byteSize = static_cast<std::uint8_t>(*line.dataBits);
  if (line.stopBits) s.stopBits = kStopBits.at(*line.stopBits);
  if (line.flow) {
    // Hardware flow control means a CTS-gated output plus RTS handshaking; software means XON/XOFF
    // in both directions; none turns both off and holds RTS enabled.
    const bool hardware = *line.flow == "hardware";
    const bool software = *line.flow == "software";
    s.fOutxCtsFlow = hardware ? 1 : 0;
    s.fRtsControl = hardware ? pf::kRtsControlHandshake : pf::kRtsControlEnable;
    s.fOutX = software ? 1 : 0;
    s.fInX = software ? 1 : 0;
  }
  // On failure intf.lineSettings is left alone, so the record still matches the line's actual
  // settings.
  if (pf::serial_apply_settings(static_cast<HANDLE>(intf.link), s) != 0)
    return "the line does not take these settings (is the baud rate one it supports?)";
  intf.lineSettings = s;
  return {};
}

std::string describe_device(const ConnectionOptions& options) {
  if (options.transport == MVINTF_SERIAL) return serial_path(options.address);
  return options.address + " port " + std::to_string(device_port(options)) +
         (options.transport == MVINTF_TCP ? " (TCP)" : " (UDP)");
}

std::string open_failure(const ConnectionOptions& options, std::optional<DWORD> systemError) {
  if (options.transport == MVINTF_SERIAL) {
    const std::string path = serial_path(options.address);
    std::error_code ec;
    // The error_code form keeps a failed existence check from throwing; a missing path is reported
    // before any system error.
    if (!std::filesystem::exists(path, ec)) return "no such serial line (is the device plugged in?)";
    if (systemError == pf::ERROR_ACCESS_DENIED)
      return "permission denied (is your user in the group that owns " + path + ", often dialout?)";
    if (systemError == pf::ERROR_SHARING_VIOLATION)
      return "the line is in use by another program";
    return "the line cannot be opened as a serial line";
  }
  // Network failures use the probed system error when there is one; otherwise the library's last
  // error is put into words.
  if (systemError) {
    if (std::string cause = socket_cause(*systemError, options); !cause.empty()) return cause;
    return "error " + std::to_string(*systemError) + " from the network";
  }
  return error_text(GetLastMVWError(nullptr));
}

tagMVINTF* open_connection(const char* name, const ConnectionOptions& options) {
  // A record of our own, so that the transport is the one asked for whatever the address looks
  // like; the library releases it with the connection.
  auto* conn = static_cast<tagMVINTF*>(std::calloc(1, sizeof(tagMVINTF)));
  // Zeroed by calloc, so every field fill_record leaves alone is zero, including the address
  // terminator.
  if (conn == nullptr) return nullptr;
  fill_record(options, *conn);
  const std::u16string address = link::utf8_to_utf16(options.address);
  tagMVINTF* opened = conn;
  // The start time tells a quick TCP refusal from a slow timeout: failures after 3 seconds are
  // reported as timeouts without a second attempt.
  const auto start = std::chrono::steady_clock::now();
  if (FAILED(OpenMerovanConnection(address.c_str(), nullptr, &opened))) {
    std::optional<DWORD> systemError;
    if (options.transport == MVINTF_TCP &&
        std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
      // The connection layer keeps only its own code; a refusal or an unreachable network is
      // immediate, so one more attempt learns which it was.
      std::uint32_t ip = 0;
      pf::parse_ipv4(options.address, ip);
      DWORD error = 0;
      const HANDLE probe =
          pf::tcp_connect(ip, static_cast<std::uint16_t>(device_port(options)), error);
      // The probe handle is closed at once; only the error code it produced is used. UDP gets no
      // probe and falls through to the library's error text.
      if (probe != 0) pf::close_handle(probe);
      if (error != 0) systemError = error;
    } else if (options.transport == MVINTF_TCP) {
      systemError = pf::WSAETIMEDOUT;
    } else if (options.transport == MVINTF_SERIAL) {
      DWORD error = 0;
      const HANDLE probe = pf::serial_open(serial_path(options.address), error);
      if (probe != 0) pf::close_handle(probe);
      if (error != 0) systemError = error;
    }
    std::cerr << "merovan " << name << ": cannot open " << describe_device(options) << ": "
              << open_failure(options, systemError) << "\n";
    // The failed open did not take the record, so it is freed here.
    std::free(conn);
    return nullptr;
  }
  // When the line settings are refused, the connection is closed, which also releases the record.
  if (const std::string problem = apply_line_options(*opened, options.line); !problem.empty()) {
    std::cerr << "merovan " << name << ": " << describe_device(options) << ": " << problem << "\n";
    CloseMerovanConnection(opened);
    return nullptr;
  }
  return opened;
}

std::string error_text(DWORD code) {
  BSTR text = nullptr;
  // A result of 0 means the library has no description, and the bare number is shown.
  if (LookupMVWErrorDescription(code, &text) == 0) return "error " + std::to_string(code);
  std::string utf8 = link::utf16_to_utf8(link::wide_view(text));
  // The BSTR is freed only after its text has been copied into the UTF-8 string.
  SysFreeString(text);
  return utf8;
}

}  // namespace merovan::tool
