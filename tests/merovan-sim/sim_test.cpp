// merovan-sim as a device: started as its own process and spoken to with raw bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "merovan/frame.h"
#include "raw_link.h"
#include "sim_process.h"

namespace merovan::test {
namespace {

// Fixed request frames kept as raw bytes; the tests send them unchanged, send copies with single
// bytes altered, or join them with other bytes in one write.
const Bytes kVersionQuery = {0x21, 0x00, 0x02, 0xFF, 0x00, 0x04, 0x7E, 0x5C, 0x08, 0x00, 0x00, 0x00};
const Bytes kAddressRequest = {0x21, 0x00, 0x02, 0xFF, 0x00, 0x04, 0x7E, 0x5C, 0x11, 0x00, 0x00, 0x01};
const Bytes kResetCommand = {0x21, 0x00, 0x02, 0xFF, 0x00, 0x05, 0x7E, 0x5B, 0x05, 0x00, 0x00, 0x00, 0x00};
// Waits that must stay empty last this long, so each such check adds about 300 ms to its test.
constexpr int kQuietMs = 300;     // no byte within this time counts as "nothing sent"
constexpr int kGenerousMs = 3000; // bound on a wait for bytes that must come

// args is taken by value and returned with more appended, so options in more follow the base ones
// on the command line, e.g. withArgs({"--tcp", "0"}, {"--pty"}) gives --tcp 0 --pty.
std::vector<std::string> withArgs(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// One process opens UDP, TCP and a pty together, so any LinkKind can be tested against it; with 0
// as the port, the ports in use are the ones SimProcess reports through udpPort() and tcpPort().
std::vector<std::string> allTransports(const std::vector<std::string>& more = {}) {
    return withArgs({"--udp", "0", "--tcp", "0", "--pty"}, more);
}

// The port is chosen by kind, UDP's for udp and TCP's otherwise; the pty path is passed for every
// kind.
std::unique_ptr<RawLink> linkTo(const SimProcess& sim, LinkKind kind) {
    return RawLink::open(kind, kind == LinkKind::udp ? sim.udpPort() : sim.tcpPort(), sim.ptyPath());
}

// Channel 1, channel 2, controller: a presence byte and 16 bytes of zero-padded text each.
Bytes versionPayload(const std::string& channel1, const std::string& channel2, const std::string& controller) {
    // Each of the three texts adds 17 bytes, 51 in all; e.g. "V1.00" gives presence 1, the five
    // characters and eleven zero bytes.
    Bytes payload;
    for (const auto* text : {&channel1, &channel2, &controller}) {
        // An empty text gets presence 0 followed by 16 zero bytes, as the controller has in the
        // default reply.
        payload.push_back(text->empty() ? 0 : 1);
        Bytes field(16, 0);
        std::copy(text->begin(), text->end(), field.begin());
        payload.insert(payload.end(), field.begin(), field.end());
    }
    return payload;
}

// The reply the tests expect to kVersionQuery from a process started without version options:
// V1.00 for both channels and no controller.
const Bytes kDefaultVersionReply = makeFrame(0, 0x06, versionPayload("V1.00", "V1.00", ""));

// a is taken by value and b appended to it, so nested calls such as concat(concat(x, y), z) give
// x, y, z in order and leave the inputs untouched.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---------------------------------------------------------------------------------------------
class SimOverTransport : public ::testing::TestWithParam<LinkKind> {};

TEST_P(SimOverTransport, AnswersTheVersionQueryWithTheVersionReply) {
    // Only channel 1 and the controller are set; channel 2 keeps V1.00, which the expected payload
    // below checks.
    SimProcess sim(allTransports({"--channel1-version", "V3.10", "--controller-version", "C0.9"}));
    ASSERT_TRUE(sim.running());
    auto link = linkTo(sim, GetParam());
    Bytes query = kVersionQuery;
    query[11] = 7;  // the reply carries the query's User_Defined word back
    link->send(query);

    // The fourth argument 7 matches the byte written into the query, so the reply must echo it.
    const Bytes expected = makeFrame(0, 0x06, versionPayload("V3.10", "V1.00", "C0.9"), 7);
    // Without --udp-version-replies, UDP also sends a second 79-byte datagram whose byte 8 is
    // 0x09, the reply SimDiscovery checks; the wait therefore covers both replies.
    if (GetParam() == LinkKind::udp) {
        // Each its own datagram: the version reply, then the discovery version reply.
        const auto reads = link->readUntil(expected.size() + 79, kGenerousMs);
        ASSERT_EQ(reads.size(), 2u);
        EXPECT_EQ(reads[0], expected);
        EXPECT_EQ(reads[1][8], 0x09);
    } else {
        // TCP and the pty carry only the version reply, compared as one byte stream joined across
        // reads.
        EXPECT_EQ(joined(link->readUntil(expected.size(), kGenerousMs)), expected);
    }
}

TEST_P(SimOverTransport, FindsFramesBehindJunkAndAcrossWrites) {
    // --udp-version-replies version leaves only the version reply on UDP, so one default reply is
    // expected on every transport.
    SimProcess sim(allTransports({"--udp-version-replies", "version"}));
    ASSERT_TRUE(sim.running());
    auto link = linkTo(sim, GetParam());
    // A valid frame behind stray bytes, a false start and a header with a wrong checksum.
    Bytes broken = kVersionQuery;
    // Flipping every bit of byte 7 gives the header a wrong checksum, so this copy must get no
    // answer.
    broken[7] ^= 0xFF;
    // One write holds three junk bytes, the broken frame and a good query last; the single default
    // reply shows the program found the good frame behind the rest.
    link->send(concat(concat({0x00, 0x21, 0x7E}, broken), kVersionQuery));
    EXPECT_EQ(joined(link->readUntil(kDefaultVersionReply.size(), kGenerousMs)), kDefaultVersionReply);
    if (GetParam() == LinkKind::udp) return;  // a frame never continues in the next datagram
    // The query is split after five bytes, so over a stream the program must keep the partial
    // frame until the second write completes it.
    link->send(Bytes(kVersionQuery.begin(), kVersionQuery.begin() + 5));
    link->send(Bytes(kVersionQuery.begin() + 5, kVersionQuery.end()));
    EXPECT_EQ(joined(link->readUntil(kDefaultVersionReply.size(), kGenerousMs)), kDefaultVersionReply);
}

// Each instance is named by linkName, so every test name ends in its transport's name.
INSTANTIATE_TEST_SUITE_P(Transports, SimOverTransport,
                         ::testing::Values(LinkKind::udp, LinkKind::tcp, LinkKind::pty),
                         [](const auto& info) { return std::string(linkName(info.param)); });

// ---------------------------------------------------------------------------------------------
TEST(SimDiscovery, AnswersBothRequestsWithTheConfiguredIdentity) {
    // UDP with discovery replies only, so the version query gets the one 79-byte discovery reply,
    // whose fields are checked at fixed offsets.
    SimProcess sim({"--udp", "0", "--udp-version-replies", "discovery", "--serial", "4242", "--identity1",
                    "ABCDEFGHIJ", "--identity2", "K2", "--mac", "02:00:00:00:10:92", "--mask", "255.255.0.0"});
    ASSERT_TRUE(sim.running());
    auto link = linkTo(sim, LinkKind::udp);

    link->send(kVersionQuery);
    auto reads = link->readUntil(79, kGenerousMs);
    ASSERT_EQ(reads.size(), 1u);
    const Bytes& version = reads[0];
    ASSERT_EQ(version.size(), 79u);
    // limp_verify gives 0 for this frame; the bad-checksum case below expects 1.
    EXPECT_EQ(limp_verify(reinterpret_cast<const limp_msg*>(version.data())), 0);
    EXPECT_EQ(version[8], 0x09);
    EXPECT_EQ(version[9], 0x00);
    // The --identity1 text starts at offset 16, the serial's digits at 28, --identity2 at 52 and
    // the --mac text at 62, running to the end of the reply.
    EXPECT_EQ(std::string(version.begin() + 16, version.begin() + 26), "ABCDEFGHIJ");
    EXPECT_EQ(std::string(version.begin() + 28, version.begin() + 32), "4242");
    EXPECT_EQ(version[32], 0);  // the digits end there
    // "K2" is followed by eight zero bytes, so the ten-byte field is padded with zeros all the
    // way.
    EXPECT_EQ(std::string(version.begin() + 52, version.begin() + 62), std::string("K2") + std::string(8, '\0'));
    EXPECT_EQ(std::string(version.begin() + 62, version.begin() + 79), "02:00:00:00:10:92");

    link->send(kAddressRequest);
    reads = link->readUntil(32, kGenerousMs);
    ASSERT_EQ(reads.size(), 1u);
    const Bytes& address = reads[0];
    ASSERT_EQ(address.size(), 32u);
    EXPECT_EQ(address[8], 0x12);
    EXPECT_EQ(address[9], 0x00);
    EXPECT_EQ(Bytes(address.begin() + 24, address.begin() + 28), (Bytes{127, 0, 0, 1}));
    EXPECT_EQ(Bytes(address.begin() + 28, address.begin() + 32), (Bytes{255, 255, 0, 0}));
}

// ---------------------------------------------------------------------------------------------
// Each fault switch, seen in the bytes that answer one version query.
struct FaultCase {
    const char* name;
    std::vector<std::string> args;
    LinkKind link;
    std::size_t wanted;  // bytes to wait for
    // check receives the reads as returned, so a case can test datagram boundaries as well as the
    // joined bytes.
    std::function<void(const std::vector<Bytes>& reads)> check;
};

TEST(SimFaults, EachSwitchShapesTheReplyAsItSays) {
    const Bytes clean = kDefaultVersionReply;
    // Both rejection cases expect the same 14-byte frame, code 0x03 with {0x00, 0x08}, for
    // --reject 0:8 and for --reject all; silence waits for a single byte and wants none.
    const FaultCase cases[] = {
        {"stray bytes precede the frame", {"--stray", "A5 5A 00"}, LinkKind::tcp, clean.size() + 3,
         [&](const auto& reads) { EXPECT_EQ(joined(reads), concat({0xA5, 0x5A, 0x00}, clean)); }},
        {"wrong header checksum", {"--bad-checksum"}, LinkKind::pty, clean.size(),
         [&](const auto& reads) {
             Bytes got = joined(reads);
             ASSERT_EQ(got.size(), clean.size());
             // limp_verify gives 1 here, against 0 for a sound frame.
             EXPECT_EQ(limp_verify(reinterpret_cast<const limp_msg*>(got.data())), 1);
             // The switch adds one to byte 7 and changes nothing else: writing the clean byte back
             // must yield the clean reply.
             EXPECT_EQ(got[7], static_cast<std::uint8_t>(clean[7] + 1));
             got[7] = clean[7];
             EXPECT_EQ(got, clean);
         }},
        {"one byte per datagram", {"--split", "1", "--split-delay", "0"}, LinkKind::udp, clean.size(),
         [&](const auto& reads) {
             // With --split 1 every byte is its own datagram, so there are exactly as many reads
             // as the reply has bytes.
             EXPECT_EQ(reads.size(), clean.size());
             EXPECT_EQ(joined(reads), clean);
         }},
        {"split writes over a stream", {"--split", "5", "--split-delay", "5"}, LinkKind::tcp, clean.size(),
         [&](const auto& reads) {
             // A stream may merge writes, so only more than one read is required, not an exact
             // count.
             EXPECT_GT(reads.size(), 1u);
             EXPECT_EQ(joined(reads), clean);
         }},
        {"two frames in one write", {"--double"}, LinkKind::udp, 2 * clean.size(),
         [&](const auto& reads) {
             // --double puts both frames in one datagram, seen as a single read twice the reply's
             // size.
             ASSERT_EQ(reads.size(), 1u);
             EXPECT_EQ(reads[0], concat(clean, clean));
         }},
        {"silence", {"--silent"}, LinkKind::tcp, 1,
         [&](const auto& reads) { EXPECT_TRUE(reads.empty()); }},
        {"rejection", {"--reject", "0:8"}, LinkKind::pty, 14,
         [&](const auto& reads) { EXPECT_EQ(joined(reads), makeFrame(0, 0x03, {0x00, 0x08})); }},
        {"rejection of everything", {"--reject", "all"}, LinkKind::udp, 14,
         [&](const auto& reads) { EXPECT_EQ(joined(reads), makeFrame(0, 0x03, {0x00, 0x08})); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts its own process, so every fault switch is seen alone, on the link the
        // case names.
        SimProcess sim(allTransports(withArgs({"--udp-version-replies", "version"}, c.args)));
        ASSERT_TRUE(sim.running());
        auto link = linkTo(sim, c.link);
        link->send(kVersionQuery);
        // The silence case waits the generous bound; the others end as soon as their bytes came.
        c.check(link->readUntil(c.wanted, c.wanted == 1 ? 1000 : kGenerousMs));
    }
}

// ---------------------------------------------------------------------------------------------
// One case of a download: extra options, the status they make the device report, and the
// version the loaded item reports afterwards.
struct DownloadCase {
    const char* name;
    std::vector<std::string> args;
    // The second payload byte of the report that ends the download.
    std::uint8_t status;
    // Empty means the item then reports no version, which versionPayload encodes as presence 0.
    std::string versionAfter;
};

// A small download as the host sends it: begin and three records, which must stay unanswered,
// then the end, whose report is returned.
Bytes downloadRecords(RawLink& link) {
    // The download is built from makeFrame(2, ...) frames: code 0x00 once, then three code 0x01
    // records; the code 0x03 end follows only after the quiet check.
    link.send(makeFrame(2, 0x00, {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0x02}));
    for (int i = 0; i < 3; ++i)
        link.send(makeFrame(2, 0x01, {0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x02, 0xAB, 0xCD}));
    // A quiet wait of kQuietMs: any byte that arrives fails the check.
    EXPECT_TRUE(link.readUntil(1, kQuietMs).empty()) << "the host takes any frame here as an objection";
    link.send(makeFrame(2, 0x03, {0x02}));
    // 14 bytes is the size of the two-byte-payload report the callers compare with.
    return joined(link.readUntil(14, kGenerousMs));
}

TEST(SimDownload, ControllerDownloadIsTakenSilentlyAndReportedAtTheEnd) {
    const DownloadCase cases[] = {
        {"download succeeds", {}, 0, "V2.00"},
        {"download reported failed", {"--download-status", "1"}, 1, ""},
    };
    // This query with no payload is answered by a code 0x04 frame carrying versionPayload, both
    // before and after the download.
    const Bytes query = makeFrame(4, 0x03);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim(withArgs({"--tcp", "0"}, c.args));
        ASSERT_TRUE(sim.running());
        auto link = linkTo(sim, LinkKind::tcp);

        // Before any download the controller reports no version.
        const Bytes before = makeFrame(4, 0x04, versionPayload("V1.00", "V1.00", ""));
        link->send(query);
        EXPECT_EQ(joined(link->readUntil(before.size(), kGenerousMs)), before);

        // makeFrame(3, 0x00) opens the controller download; the records and end follow on the same
        // link.
        link->send(makeFrame(3, 0x00));
        // The end report carries c.status: 0 by default, 1 with --download-status 1.
        EXPECT_EQ(downloadRecords(*link), makeFrame(2, 0x04, {0x00, c.status}));

        link->send(makeFrame(3, 0x01));  // start-controller: no answer, then the query's answer only
        link->send(query);
        // After start-controller the controller reports V2.00 if the download succeeded and stays
        // empty if it was reported failed.
        const Bytes after = makeFrame(4, 0x04, versionPayload("V1.00", "V1.00", c.versionAfter));
        EXPECT_EQ(joined(link->readUntil(after.size(), kGenerousMs)), after);
    }
}

TEST(SimDownload, ProtocolStartAnswersItsStatusThenTheChannelStatus) {
    const DownloadCase cases[] = {
        {"protocol starts", {}, 0, "V2.00"},
        {"protocol start fails", {"--protocol-start-status", "5"}, 5, "V1.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim(withArgs({"--pty"}, c.args));
        ASSERT_TRUE(sim.running());
        auto link = linkTo(sim, LinkKind::pty);

        // This download opens with makeFrame(4, 0x00, ...) instead of the class-3 opener; no
        // download-status option is given, so its end report always carries status 0.
        link->send(makeFrame(4, 0x00, {0x01, 0x3A, 0x00}));
        EXPECT_EQ(downloadRecords(*link), makeFrame(2, 0x04, {0x00, 0x00}));

        // The start request is answered by two code 0x02 frames, 28 bytes together: the first
        // carries c.status, the second always status 0.
        link->send(makeFrame(4, 0x01, {0x01}, 0, 0x01));
        EXPECT_EQ(joined(link->readUntil(28, kGenerousMs)),
                  concat(makeFrame(4, 0x02, {0x01, c.status}), makeFrame(4, 0x02, {0x01, 0x00})));

        link->send(makeFrame(4, 0x03));
        // Channel 2 now reports V2.00 after a good start and V1.00 after a failed one; channel 1
        // and the controller keep their values.
        const Bytes after = makeFrame(4, 0x04, versionPayload("V1.00", c.versionAfter, ""));
        EXPECT_EQ(joined(link->readUntil(after.size(), kGenerousMs)), after);
    }
}

// ---------------------------------------------------------------------------------------------
TEST(SimReset, IsNotAnsweredAndDropsTcpClientsUnlessTold) {
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "--reset-keep-tcp" : "default");
        std::vector<std::string> args{"--tcp", "0"};
        // Kept clients see the restart as a short deafness: a query right behind the reset is lost.
        if (keep) args = withArgs(args, {"--reset-keep-tcp", "--reset-downtime", "200"});
        SimProcess sim(args);
        ASSERT_TRUE(sim.running());
        auto link = linkTo(sim, LinkKind::tcp);
        // With keep, the query goes in the same write right behind the reset and must get no
        // answer, falling in the 200 ms downtime.
        link->send(keep ? concat(kResetCommand, kVersionQuery) : kResetCommand);
        // Without keep, the wait uses the generous bound, giving the drop time to show before
        // closed() is checked.
        EXPECT_TRUE(link->readUntil(1, keep ? kQuietMs : kGenerousMs).empty());
        // A dropped client sees its link closed; a kept one does not.
        EXPECT_EQ(link->closed(), !keep);
        if (keep) {
            // The quiet wait lasted 300 ms, past the 200 ms downtime, so this query must be
            // answered.
            link->send(kVersionQuery);
            EXPECT_EQ(joined(link->readUntil(kDefaultVersionReply.size(), kGenerousMs)), kDefaultVersionReply);
        }
        // A client that connects after the reset is served.
        auto again = linkTo(sim, LinkKind::tcp);
        again->send(kVersionQuery);
        EXPECT_EQ(joined(again->readUntil(kDefaultVersionReply.size(), kGenerousMs)), kDefaultVersionReply);
    }
}

// ---------------------------------------------------------------------------------------------
TEST(SimEmit, SendsTheGivenFrameToEachPeerAndRepeatsIt) {
    const Bytes frame = makeFrame(7, 0x01, {0xDE, 0xAD});
    const std::string hex = "21 00 02 FF 00 06 7E 5A 01 07 00 00 DE AD";
    ASSERT_EQ(frame[7], 0x5A);  // the text above is that frame

    // --emit sends the frame without any request; the TCP link only connects and reads.
    SimProcess once({"--tcp", "0", "--emit", hex});
    ASSERT_TRUE(once.running());
    auto tcp = linkTo(once, LinkKind::tcp);
    EXPECT_EQ(joined(tcp->readUntil(frame.size(), kGenerousMs)), frame);
    EXPECT_TRUE(tcp->readUntil(1, kQuietMs).empty()) << "without --emit-every it is sent once";

    // A UDP peer named in advance gets it without having sent anything.
    const int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Binding to port 0 lets the system choose a free port, read back by getsockname, so the
    // process can be told the peer before the peer sends anything.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof local;
    ASSERT_EQ(::bind(peer, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    ::getsockname(peer, reinterpret_cast<sockaddr*>(&local), &size);
    SimProcess toPeer({"--udp", "0", "--udp-peer", "127.0.0.1:" + std::to_string(ntohs(local.sin_port)),
                       "--emit", hex});
    ASSERT_TRUE(toPeer.running());
    // RawLink wraps the bound socket; the frame must arrive as exactly one datagram.
    RawLink udp(peer);
    EXPECT_EQ(udp.readUntil(frame.size(), kGenerousMs), std::vector<Bytes>{frame});

    // --emit-every 20 repeats the frame, so three copies in a row must arrive within the generous
    // bound.
    SimProcess repeated({"--pty", "--emit", hex, "--emit-every", "20"});
    ASSERT_TRUE(repeated.running());
    auto pty = linkTo(repeated, LinkKind::pty);
    const Bytes got = joined(pty->readUntil(3 * frame.size(), kGenerousMs));
    // More than three frames may have arrived, so only the first three copies are compared.
    ASSERT_GE(got.size(), 3 * frame.size());
    EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(3 * frame.size())),
              concat(concat(frame, frame), frame));
}

// ---------------------------------------------------------------------------------------------
TEST(SimLifecycle, EndsCleanlyOnSigtermAndWhenStandardInputCloses) {
    // The test's pid in the name keeps concurrent runs from sharing the link path.
    const auto link = std::filesystem::temp_directory_path() / ("merovan-sim-" + std::to_string(::getpid()));
    SimProcess bySignal({"--pty", "--pty-link", link.string()});
    ASSERT_TRUE(bySignal.running());
    // --pty-link makes a symlink at link that points to the pty path the process reports.
    EXPECT_EQ(std::filesystem::read_symlink(link), bySignal.ptyPath());
    // Status 0 rather than 128 plus the signal means the program exited by itself on SIGTERM;
    // afterwards the symlink must be gone.
    EXPECT_EQ(bySignal.terminate(), 0);
    // symlink_status does not follow the link, so this is false only once the link itself is
    // removed.
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));

    SimProcess byStdin({"--udp", "0"});
    ASSERT_TRUE(byStdin.running());
    // Closing standard input alone ends the process with status 0, the same path that ends it when
    // the test process dies.
    EXPECT_EQ(byStdin.closeStdinAndWait(), 0);
}

}  // namespace
}  // namespace merovan::test
