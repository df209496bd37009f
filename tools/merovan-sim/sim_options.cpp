/*
 * Builds the merovan-sim command line with CLI11 and turns it into a SimOptions. Most options
 * write straight into the SimOptions. Ports, statuses, hex texts, the UDP peer and the rejections
 * go through locals, so they can be checked or converted first. cli::run parses and then calls
 * checkTogether for the rules that span several options. parseOptions finishes the conversions
 * only when that returns -1.
 */
#include "sim_options.h"

#include <arpa/inet.h>

#include <CLI/CLI.hpp>

#include "command_line.h"
#include <cctype>
#include <map>
#include <stdexcept>

namespace merovan::sim {
namespace {

namespace cli = merovan::cli;

// Value of one hexadecimal digit in either case, or -1 for any other character.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "CLASS:CODE" with each number decimal or 0x-prefixed hexadecimal, below 256.
std::pair<std::uint8_t, std::uint8_t> parseClassCode(const std::string& text) {
    // The first colon splits the text, so "2:1:3" leaves "1:3" as the code, which the length check
    // below refuses.
    const auto colon = text.find(':');
    if (colon == std::string::npos) throw CLI::ValidationError("--reject", "expected CLASS:CODE or all");
    auto number = [&](const std::string& part) {
        std::size_t used = 0;
        unsigned long value = 0;
        try {
            // Base 0 lets stoul read "0x10" as 16 and "10" as 10. A leading 0 makes the number
            // octal, so "010" is 8. `used` is how many characters it took.
            value = std::stoul(part, &used, 0);
        } catch (const std::exception&) {
            used = 0;
        }
        // Each of these fails the check. An empty or non-numeric part throws and leaves used at 0.
        // Trailing text such as "1x" stops short of the part's end. A negative number such as "-1"
        // wraps to a huge unsigned value and fails the limit of 255.
        if (used == 0 || used != part.size() || value > 255)
            throw CLI::ValidationError("--reject", "'" + text + "' is not CLASS:CODE");
        return static_cast<std::uint8_t>(value);
    };
    return {number(text.substr(0, colon)), number(text.substr(colon + 1))};
}

// An empty string returned by a CLI11 validator means the value passed. The limit counts bytes of
// the text, so a multi-byte character counts more than once.
CLI::Validator textOfAtMost(std::size_t limit) {
    return CLI::Validator(
        [limit](std::string& value) {
            return value.size() <= limit ? std::string{}
                                         : "at most " + std::to_string(limit) + " characters";
        },
        "");
}

const CLI::Validator hexBytes(
    [](std::string& value) {
        bool ok = false;
        // The bytes are thrown away here; parseOptions parses the same text again after the whole
        // command line is accepted.
        parseHex(value, ok);
        return ok ? std::string{} : std::string("not hexadecimal bytes");
    },
    "");

const CLI::Validator macText(
    [](std::string& value) {
        // Only the length is checked, not which characters make it up.
        if (value.size() != 17) return std::string("17 characters expected (aa:bb:cc:dd:ee:ff)");
        return std::string{};
    },
    "");

const CLI::Validator ipv4Text(
    [](std::string& value) {
        in_addr parsed{};
        // inet_pton returns 1 only for a dotted IPv4 address, so a host name such as "localhost"
        // is refused.
        return ::inet_pton(AF_INET, value.c_str(), &parsed) == 1 ? std::string{}
                                                                  : std::string("not an IPv4 address");
    },
    "");

}  // namespace

// Separators are skipped wherever they stand, and two digits make a byte, high digit first.
// "0A:ff" gives 0x0A 0xFF, and "0 A" gives 0x0A as well. A digit left over at the end, as in
// "ABC", fails.
Bytes parseHex(const std::string& text, bool& ok) {
    Bytes out;
    int pending = -1;
    // ok stays false on every early return, so a caller can tell a failure from empty text, which
    // ends with ok true and no bytes.
    ok = false;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-' || c == '_') continue;
        const int digit = hexDigit(c);
        if (digit < 0) return {};
        if (pending < 0) {
            pending = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(pending * 16 + digit));
            pending = -1;
        }
    }
    if (pending >= 0) return {};
    ok = true;
    return out;
}

ParseResult parseOptions(int argc, char** argv) {
    SimOptions o;
    CLI::App app{"Plays one Merovan device on UDP, TCP and a pseudo-terminal, for tests and demos:\n"
                 "it answers the version query, the reset, the download commands and discovery."};
    cli::prepare(
        app, "merovan-sim",
        "  merovan-sim --tcp 0                       a TCP device on a free port\n"
        "  merovan-sim --udp 0 --tcp 0 --pty -v      all three, logging every frame\n"
        "  merovan-sim --tcp 2729 --store-downloads /tmp/device   keep what is downloaded\n"
        "  merovan-sim --udp 0 --reject 2:1          refuse download records\n"
        "\n"
        "At start it prints one line per transport on standard output, then \"ready\":\n"
        "  udp <address>:<port>\n  tcp <address>:<port>\n  pty <slave path>\n  ready\n"
        "SIGINT or SIGTERM end it with status 0. Exit status 1: a transport could not be\n"
        "opened; 2: usage error. 'man merovan-sim' gives the replies and their layouts.");

    // Ports go into plain locals and reach the optional fields only when their option was given.
    // An absent option keeps the optional empty, while --udp 0 gives a port of 0.
    std::uint16_t udpPort = 0, tcpPort = 0;
    std::string udpPeer, stray;
    std::vector<std::string> emit, reject;
    // Read as unsigned so the range check sees the whole number; they are narrowed to one byte
    // after parsing.
    unsigned downloadStatus = 0, protocolStartStatus = 0;

    auto* udp = app.add_option("--udp", udpPort, "Serve UDP on this port (0: any free port; devices use 2729)")
        ->type_name("PORT")->check(cli::number(0, 65535));
    auto* tcp = app.add_option("--tcp", tcpPort, "Listen for TCP clients on this port (0: any free port)")
        ->type_name("PORT")->check(cli::number(0, 65535));
    auto* pty = app.add_flag("--pty", o.pty, "Serve a pseudo-terminal and print its slave path");
    app.add_option("--pty-link", o.ptyLink, "Also make a symbolic link to the slave at this path")
        ->type_name("PATH")->check(cli::non_empty())->needs(pty);
    app.add_option("--address", o.address, "Local IPv4 address for UDP and TCP (default 127.0.0.1)")
        ->type_name("ADDRESS")
        ->check(ipv4Text);
    app.add_flag("--udp-any", o.udpAnyAddress,
                 "Bind UDP to every local address, so broadcasts arrive; replies leave from --address")
        ->needs(udp);
    app.add_option("--udp-peer", udpPeer, "ADDRESS:PORT of a UDP peer to emit to from the start")
        ->type_name("ADDRESS:PORT")->needs(udp);
    udp->group("Transports");
    tcp->group("Transports");
    pty->group("Transports");

    const std::string device = "Device";
    app.add_option("--channel1-version", o.channel1Version, "Channel 1 version text, at most 16 characters ('' for none; default V1.00)")
        ->type_name("TEXT")->check(textOfAtMost(16))->group(device);
    app.add_option("--channel2-version", o.channel2Version, "Channel 2 version text ('' for none; default V1.00)")
        ->type_name("TEXT")->check(textOfAtMost(16))->group(device);
    app.add_option("--controller-version", o.controllerVersion, "Controller version text ('' for none, the default)")
        ->type_name("TEXT")->check(textOfAtMost(16))->group(device);
    app.add_option("--loaded-version", o.loadedVersion,
                   "Version a channel or the controller reports after a download and its start (default V2.00)")
        ->type_name("TEXT")->check(textOfAtMost(16))->group(device);
    app.add_option("--serial", o.serialNumber, "Serial number (discovery version reply; default 12345)")
        ->type_name("NUMBER")->check(cli::number(0, 0xFFFFFFFF))->group(device);
    app.add_option("--identity1", o.identity1, "Identity text 1, at most 10 characters (discovery; default MEROVAN)")
        ->type_name("TEXT")->check(textOfAtMost(10))->group(device);
    app.add_option("--identity2", o.identity2, "Identity text 2 (discovery; default SIMULATOR)")
        ->type_name("TEXT")->check(textOfAtMost(10))->group(device);
    app.add_option("--mac", o.macAddress, "Hardware address text, 17 characters (discovery; default 02:4D:56:00:30:39)")
        ->type_name("MAC")->check(macText)->group(device);
    app.add_option("--mask", o.subnetMask, "Subnet mask (discovery address reply; default 255.255.255.0)")
        ->type_name("MASK")->check(ipv4Text)->group(device);
    // CheckedTransformer maps each of these names to its enum value and refuses any other word.
    std::map<std::string, UdpVersionReplies> replyModes{{"both", UdpVersionReplies::both},
                                                        {"version", UdpVersionReplies::version},
                                                        {"discovery", UdpVersionReplies::discovery}};
    app.add_option("--udp-version-replies", o.udpVersionReplies,
                   "Replies to a version query on UDP: both (default), version (0/06) or discovery (0/09)")
        ->type_name("WHICH")->transform(CLI::CheckedTransformer(replyModes).description(""))->group(device);
    app.add_option("--download-status", downloadStatus,
                   "Payload byte 1 of the end-of-download reply (not 0: failed download)")
        ->type_name("BYTE")->check(cli::number(0, 255))->group(device);
    app.add_option("--protocol-start-status", protocolStartStatus,
                   "Payload byte 1 of the start-protocol reply (1, 2, 5: failures)")
        ->type_name("BYTE")->check(cli::number(0, 255))->group(device);
    app.add_flag("--reset-keep-tcp", o.resetKeepsTcp, "Keep TCP clients connected across a reset")
        ->group(device);
    app.add_option("--reset-downtime", o.resetDowntimeMs, "After a reset, ignore frames this many ms (default 0)")
        ->type_name("MS")->check(cli::number(0, 600000))->group(device);

    app.add_option("--store-downloads", o.storeDownloads,
                   "Write each finished download as the ROM file it came from, download-N.rom in DIR")
        ->type_name("DIR")->check(cli::existing_directory())->group(device);

    const std::string faults = "Faults";
    app.add_option("--object-after", o.objectAfterRecords,
                   "Object to a download (rejection 0/03 of the record) after N records (0: never)")
        ->type_name("N")->check(cli::number(0, 100000000))->group(faults);
    app.add_option("--stray", stray, "Write these bytes (hex) before every frame")->type_name("HEX")->check(hexBytes)->group(faults);
    app.add_flag("--bad-checksum", o.badChecksum, "Send every frame with a wrong header checksum")
        ->group(faults);
    app.add_option("--split", o.splitBytes, "Write frames N bytes per write (0: whole frames)")
        ->type_name("N")->check(cli::number(0, 65535))->group(faults);
    app.add_option("--split-delay", o.splitDelayMs, "Pause in ms between the writes of a split frame (default 1)")
        ->type_name("MS")->check(cli::number(0, 60000))->group(faults);
    app.add_flag("--double", o.doubleFrames, "Write every frame twice in one write")->group(faults);
    app.add_flag("--silent", o.silent, "Answer nothing (emitted frames still go out)")->group(faults);
    app.add_option("--reject", reject,
                   "Answer CLASS:CODE (or 'all') with the rejection 0/03 instead; repeatable")
        ->type_name("CLASS:CODE")->group(faults);
    app.add_option("--emit", emit,
                   "Send these frame bytes (hex, sent as given) to each peer as it appears; repeatable")
        ->type_name("HEX")->check(hexBytes)->group(faults);
    app.add_option("--emit-every", o.emitEveryMs, "Send the --emit frames again every MS ms (0: once)")
        ->type_name("MS")->check(cli::number(0, 3600000))->group(faults);

    app.add_flag("-v,--verbose", o.verbosity, "Log frames to standard error (-vv: with their bytes)");
    app.add_flag("--exit-on-stdin-close", o.exitOnStdinClose, "End when standard input closes");

    // What the parser cannot check on its own: a transport, the peer, the rejections.
    const auto checkTogether = [&]() -> int {
        try {
            // count() tells whether --udp or --tcp was given at all, since a port of 0 is a valid
            // value.
            if (udp->count() == 0 && tcp->count() == 0 && !o.pty)
                throw CLI::ValidationError("give at least one of --udp, --tcp, --pty");
            if (!udpPeer.empty()) {
                // rfind splits at the last colon. Without a colon the host is empty and the port
                // 0, so the check below fails with the usage error.
                const auto colon = udpPeer.rfind(':');
                std::string host = udpPeer.substr(0, colon == std::string::npos ? 0 : colon);
                in_addr parsed{};
                unsigned long port = 0;
                try {
                    port = colon == std::string::npos ? 0 : std::stoul(udpPeer.substr(colon + 1));
                } catch (const std::exception&) {
                    port = 0;
                }
                // A host that is not a dotted IPv4 address is refused, and so are port 0 and ports
                // above 65535.
                if (::inet_pton(AF_INET, host.c_str(), &parsed) != 1 || port == 0 || port > 65535)
                    throw CLI::ValidationError("--udp-peer", "expected ADDRESS:PORT");
                o.udpPeer = std::make_pair(host, static_cast<std::uint16_t>(port));
            }
            for (const auto& r : reject) {
                // "all" sets one flag that covers every message. Anything else must parse as
                // CLASS:CODE, and a repeated pair is stored once in the set.
                if (r == "all")
                    o.rejectAll = true;
                else
                    o.rejected.insert(parseClassCode(r));
            }
        } catch (const CLI::ParseError& e) {
            // CLI::ValidationError is a CLI::ParseError, so every error thrown above ends here and
            // becomes a usage error with its status.
            return cli::usage_error(app, e.what());
        }
        // -1 means every check passed; parseOptions treats any other status as the exit status to
        // end with.
        return -1;
    };
    const int status = cli::run(app, argc, argv, checkTogether);
    if (status != -1) return {std::nullopt, status};
    if (udp->count() != 0) o.udpPort = udpPort;
    if (tcp->count() != 0) o.tcpPort = tcpPort;
    bool ok = false;
    // The validators have already accepted these texts, so `ok` is not read. An absent --stray
    // leaves the text empty and gives no stray bytes.
    o.strayBytes = parseHex(stray, ok);
    for (const auto& e : emit) o.emit.push_back(parseHex(e, ok));
    // The range checks held these to 0..255, so the casts keep every value.
    o.downloadStatus = static_cast<std::uint8_t>(downloadStatus);
    o.protocolStartStatus = static_cast<std::uint8_t>(protocolStartStatus);
    return {std::move(o), 0};
}

}  // namespace merovan::sim
