// Command-line settings of merovan-sim: which transports it serves, what the simulated device
// reports about itself, and the fault switches that shape what it sends.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace merovan::sim {

using Bytes = std::vector<std::uint8_t>;

// Which replies a version query gets on UDP: the version reply of a connection, the version
// reply of broadcast discovery, or both (each its own datagram, in that order).
enum class UdpVersionReplies { both, version, discovery };

struct SimOptions {
    // Transports. A port of 0 lets the system choose; the chosen port is printed.
    std::string address = "127.0.0.1";
    std::optional<std::uint16_t> udpPort;
    std::optional<std::uint16_t> tcpPort;
    bool pty = false;
    std::string ptyLink;  // symbolic link to the pseudo-terminal's slave; empty for none
    std::optional<std::pair<std::string, std::uint16_t>> udpPeer;  // UDP peer known from the start
    bool udpAnyAddress = false;  // UDP bound to every local address; replies leave from `address`

    // What the device reports. An empty version text means "nothing loaded" for that item.
    std::string channel1Version = "V1.00";
    std::string channel2Version = "V1.00";
    std::string controllerVersion;
    std::string loadedVersion = "V2.00";  // what a started download reports afterwards
    std::uint32_t serialNumber = 12345;
    std::string identity1 = "MEROVAN";
    std::string identity2 = "SIMULATOR";
    std::string macAddress = "02:4D:56:00:30:39";
    std::string subnetMask = "255.255.255.0";
    UdpVersionReplies udpVersionReplies = UdpVersionReplies::both;
    std::uint8_t downloadStatus = 0;       // payload byte 1 of the end-of-download reply
    std::uint8_t protocolStartStatus = 0;  // payload byte 1 of the start-protocol reply
    bool resetKeepsTcp = false;            // a reset normally drops every TCP client
    unsigned resetDowntimeMs = 0;          // after a reset, frames are ignored this long
    std::string storeDownloads;            // directory for the images of finished downloads
    unsigned objectAfterRecords = 0;       // object to a download after this many records (0: never)

    // Fault switches: they apply to every frame the device sends.
    Bytes strayBytes;            // written before each frame
    bool badChecksum = false;    // header checksum off by one
    unsigned splitBytes = 0;     // bytes per write (0: a frame per write)
    unsigned splitDelayMs = 1;   // pause between the writes of a split frame
    bool doubleFrames = false;   // each frame written twice in one write
    bool silent = false;         // no replies at all (emitted frames still go out)
    bool rejectAll = false;      // every command gets the rejection instead of its reply
    std::set<std::pair<std::uint8_t, std::uint8_t>> rejected;  // (class, code) pairs to reject

    // Unsolicited frames: sent as given (raw bytes) to every peer when it appears, and again
    // every emitEveryMs milliseconds when that is not 0.
    std::vector<Bytes> emit;
    unsigned emitEveryMs = 0;

    int verbosity = 0;            // 0 warnings, 1 one line per frame, 2 also the bytes
    bool exitOnStdinClose = false;
};

// Parses the command line. Returns the settings, or the exit status when the program is to
// end at once (--help, or an error that CLI11 has already reported).
struct ParseResult {
    std::optional<SimOptions> options;
    int exitStatus = 0;
};
ParseResult parseOptions(int argc, char** argv);

// Bytes from hexadecimal text; spaces, ':', '-' and '_' may separate the digits. Empty on error
// (odd digit count or another character) and for empty text; `ok` tells which.
Bytes parseHex(const std::string& text, bool& ok);

}  // namespace merovan::sim
