// Downloads to merovan-sim over its transports: images that arrive byte for byte, the
// procedure each kind takes, progress reports, and the last error of every way a download
// fails (device replies and damaged files).
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "debug_output.h"
#include "merovan/connection.h"
#include "merovan/download.h"
#include "merovan/errors.h"
#include "merovan/field_text.h"
#include "merovan/link/download_stop.h"
#include "merovan/link/wide_text.h"
#include "merovan/message_parser.h"
#include "rom_fixture.h"
#include "sim_process.h"

namespace merovan::test {
namespace {

using rom::Bytes;
using rom::RomLayout;

// udpPort: UDP to the port the simulator chose, named in the record's `port`.
enum class Transport { udp, udpPort, tcp, pty };

// Names the parameters inside gtest test names, which allow only letters, digits and underscores.
const char* transport_name(Transport t) {
  switch (t) {
    case Transport::udp: return "Udp";
    case Transport::udpPort: return "UdpToTheRecordsPort";
    case Transport::tcp: return "Tcp";
    case Transport::pty: return "Pty";
  }
  return "?";
}

// A loopback address of this process's own for a simulator on the device port over UDP.
std::string udp_address() {
  static int next = 0;
  return "127.72." + std::to_string(::getpid() % 250 + 1) + "." + std::to_string(++next);
}

// merovan-sim that keeps its downloads in a directory of its own, and a connection to it.
class Device {
 public:
  // Starts the simulator with its download store in a fresh directory, then opens a connection by
  // the transport's address and protocol name. On any failure conn_ stays null and ready() is
  // false.
  Device(Transport transport, std::vector<std::string> args)
      : dir_(temp_path("device")) {
    std::filesystem::create_directories(dir_);
    args.insert(args.end(), {"--store-downloads", dir_.string()});
    std::u16string address;
    const char16_t* protocol = nullptr;
    switch (transport) {
      case Transport::udp: {
        const std::string host = udp_address();
        // Plain UDP uses the fixed port 2729 on an address of its own.
        args.insert(args.end(), {"--udp", "2729", "--address", host});
        address = link::utf8_to_utf16(host);
        protocol = u"UDP";
        break;
      }
      case Transport::udpPort:
        // Port 0 lets the simulator pick its port, which is read back after it starts.
        args.insert(args.end(), {"--udp", "0"});
        address = u"127.0.0.1";
        protocol = u"UDP";
        break;
      case Transport::tcp:
        args.insert(args.end(), {"--tcp", "0"});
        address = u"127.0.0.1";
        protocol = u"TCP";
        break;
      // A pty has no protocol name; its address is the terminal path, known only once the
      // simulator runs.
      case Transport::pty: args.push_back("--pty"); break;
    }
    sim_ = std::make_unique<SimProcess>(args);
    // A simulator that did not start leaves conn_ null, so ready() fails the test.
    if (!sim_->running()) return;
    if (transport == Transport::pty) address = link::utf8_to_utf16(sim_->ptyPath());
    if (transport == Transport::tcp || transport == Transport::udpPort) {
      // A record prepared with the simulator's port, which is not the device port.
      conn_ = static_cast<tagMVINTF*>(std::calloc(1, sizeof(tagMVINTF)));
      conn_->transport = transport == Transport::tcp ? MVINTF_TCP : MVINTF_UDP;
      const WORD port = transport == Transport::tcp ? sim_->tcpPort() : sim_->udpPort();
      // The two bytes of the port are swapped, so 5000 (0x1388) is stored as 0x8813.
      conn_->port = static_cast<WORD>(port << 8 | port >> 8);
    }
    if (OpenMerovanConnection(address.c_str(), protocol, &conn_) != S_OK) {
      ADD_FAILURE() << "cannot open a connection to merovan-sim";
      // Cleared so that ready() reports the failure and the destructor closes nothing.
      conn_ = nullptr;
    }
  }
  ~Device() {
    // The connection is closed before the store directory is removed.
    if (conn_ != nullptr) CloseMerovanConnection(conn_);
    std::filesystem::remove_all(dir_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  tagMVINTF* conn() const { return conn_; }
  bool ready() const { return conn_ != nullptr; }

  // The n-th download the device finished, as the ROM file it came from; none when it has not.
  std::optional<Bytes> stored(int n) const {
    // Downloads are numbered from 1 in the order the device finished them, and each is saved as
    // download-<n>.rom.
    std::ifstream in(dir_ / ("download-" + std::to_string(n) + ".rom"), std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  // The version the device reports now for one of its items, by a channel version query of
  // our own; empty when the item reports none.
  std::u16string version(const char16_t* field) const {
    BYTE query[12] = {0x21, 0, 2, 0xFF, 0, 4, 0x7E, 0, 0x03, 0x04, 0, 0};
    limp_build(reinterpret_cast<limp_msg*>(query), reinterpret_cast<limp_hdr*>(query), nullptr, 0);
    if (SendToMerovan(conn_, reinterpret_cast<limp_msg*>(query)) != S_OK) return u"<send failed>";
    limp_msg* reply = nullptr;
    // The angle-bracket markers make a failed query show up in the version comparison instead of
    // passing as an empty version.
    if (ReceiveFromMerovan(conn_, 3000, &reply) != S_OK) return u"<no reply>";
    PARSEDMESSAGE msg{};
    ParseMessage(reply, &msg);
    msg.options = kParsedOptionUnquoted;
    char16_t text[32] = {};
    // Text is read only when the field exists, so an absent version leaves the buffer empty.
    // sizeof text is 64, the buffer's size in bytes.
    if (GetFieldByName(msg.fields, field) != nullptr)
      GetFieldTextByName(&msg, field, text, static_cast<int>(sizeof text));
    // Both the field list and the reply buffer are freed before returning.
    FreeFieldList(msg.fields);
    std::free(reply);
    return text;
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<SimProcess> sim_;
  tagMVINTF* conn_ = nullptr;
};

RomLayout layout(std::uint32_t address, std::size_t records, std::size_t size,
                 std::string markText = {}) {
  // Builds a plain ROM of the given number of records, each of size data bytes at address, with
  // optional mark text.
  RomLayout l = rom::plain_rom(address, records, size);
  l.markText = std::move(markText);
  return l;
}

// These marks make a file a protocol. The version text alone is not enough, as the
// ProtocolWithoutItsIdentifier failure case shows.
const std::string kProtocolMarks = "VERSION V2.05 BUILT WITH XCOMPILER 4.1 %3A";

// ---------------------------------------------------------------------------------------------
class DownloadOverTransport : public ::testing::TestWithParam<Transport> {};

TEST_P(DownloadOverTransport, FirmwareArrivesByteForByte) {
  // Runs once per transport; the device's first stored download must equal the file byte for byte.
  Device device(GetParam(), {});
  ASSERT_TRUE(device.ready());
  TempRom file(layout(0xFFF00000, 13, 700));
  EXPECT_EQ(DownloadToMerovan(device.conn(), file.widePath().c_str()), S_OK);
  EXPECT_EQ(GetLastMVWError(device.conn()), MVWERR_NO_ERROR);
  EXPECT_EQ(device.stored(1), file.bytes());
}

INSTANTIATE_TEST_SUITE_P(Transports, DownloadOverTransport,
                         ::testing::Values(Transport::udp, Transport::udpPort, Transport::tcp,
                                           Transport::pty),
                         [](const auto& info) { return std::string(transport_name(info.param)); });

// ---------------------------------------------------------------------------------------------
struct KindCase {
  const char* name;
  RomLayout layout;
  const char16_t* field;  // the version the started item reports
};

// The kinds differ by load address and marks. The same marks at 0x150000 and 0x1A0000 start
// channel 1 and channel 2 protocols, and no marks at 0x120000 make a controller.
const KindCase kKindCases[] = {
    {"ProtocolForChannel1", layout(0x150000, 9, 64, kProtocolMarks), u"Channel_1_Version"},
    {"ProtocolForChannel2", layout(0x1A0000, 9, 64, kProtocolMarks), u"Channel_2_Version"},
    {"PryxProtocolForChannel2", layout(0x90000, 2, 64, kProtocolMarks), u"Channel_2_Version"},
    {"Controller", layout(0x120000, 9, 64), u"Merovan_Controller_Version"},
};

class DownloadKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(DownloadKinds, LoadAndStartTheItemTheFileIsFor) {
  // The device reports V7.77 for whatever it starts, so a changed version shows that the right
  // item was started.
  Device device(Transport::tcp, {"--loaded-version", "V7.77"});
  ASSERT_TRUE(device.ready());
  TempRom file(GetParam().layout);
  EXPECT_EQ(DownloadToMerovan(device.conn(), file.widePath().c_str()), S_OK);
  EXPECT_EQ(GetLastMVWError(device.conn()), MVWERR_NO_ERROR);
  EXPECT_EQ(device.stored(1), file.bytes());
  EXPECT_EQ(device.version(GetParam().field), u"V7.77");
}

INSTANTIATE_TEST_SUITE_P(Kinds, DownloadKinds, ::testing::ValuesIn(kKindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
struct ProgressCall {
  tagMVINTF* conn;
  std::int32_t sent;
  std::int32_t total;
  void* context;
};

void record_progress(tagMVINTF* conn, std::int32_t sent, std::int32_t total, void* context) {
  // context is the vector of calls; it is also stored in each call so the test can check it comes
  // back unchanged.
  static_cast<std::vector<ProgressCall>*>(context)->push_back({conn, sent, total, context});
}

TEST(DownloadProgress, ThirteenRecordsReportAfterTheSixthTheTwelfthAndTheLast) {
  Device device(Transport::tcp, {});
  ASSERT_TRUE(device.ready());
  TempRom file(layout(0xFFE00000, 13, 100));  // 8 + 13 * 108 = 1412 bytes
  std::vector<ProgressCall> calls;
  SetDownloadProgressCallback(record_progress, &calls);
  const HRESULT result = DownloadToMerovan(device.conn(), file.widePath().c_str());
  // The callback is reset before any ASSERT can return early, so no later download calls it with a
  // dead vector. The call returns the callback it replaces.
  EXPECT_EQ(SetDownloadProgressCallback(nullptr, nullptr), &record_progress);
  ASSERT_EQ(result, S_OK);

  ASSERT_EQ(calls.size(), 3u);
  // Reports come after every sixth record and at the end: 8 + 6 * 108 = 656, 8 + 12 * 108 = 1304,
  // and then 1412.
  const std::int32_t expectedSent[] = {8 + 6 * 108, 8 + 12 * 108, 1412};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].conn, device.conn());
    EXPECT_EQ(calls[i].sent, expectedSent[i]);
    EXPECT_EQ(calls[i].total, 1412);
    EXPECT_EQ(calls[i].context, &calls);
  }
}

// A stop asked for while the records go out (as merovan download does on Ctrl-C): the download
// ends before its next command, with no further progress and no end-of-download command, so
// the device finishes nothing; once cleared, the next download runs whole.
void stop_at_first_report(tagMVINTF* conn, std::int32_t sent, std::int32_t total, void* context) {
  record_progress(conn, sent, total, context);
  link::request_download_stop();
}

TEST(DownloadStop, EndsBeforeTheNextCommandAndLeavesTheDeviceWithoutTheFile) {
  Device device(Transport::tcp, {});
  ASSERT_TRUE(device.ready());
  // With 40 records, stopping at the first report, after the sixth record, leaves 34 records
  // unsent.
  TempRom file(layout(0xFFE00000, 40, 100));
  std::vector<ProgressCall> calls;
  SetDownloadProgressCallback(stop_at_first_report, &calls);
  EXPECT_EQ(DownloadToMerovan(device.conn(), file.widePath().c_str()), E_FAIL);
  SetDownloadProgressCallback(nullptr, nullptr);
  EXPECT_EQ(GetLastMVWError(device.conn()), MVWERR_DOWNLOAD_INCOMPLETE);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].sent, 8 + 6 * 108);
  EXPECT_TRUE(link::download_stop_requested());
  EXPECT_EQ(DownloadToMerovan(device.conn(), file.widePath().c_str()), E_FAIL);  // it holds

  link::clear_download_stop();
  // Once the stop is cleared, a download succeeds and becomes the device's first finished one.
  EXPECT_EQ(DownloadToMerovan(device.conn(), file.widePath().c_str()), S_OK);
  EXPECT_EQ(device.stored(1), file.bytes());  // the stopped ones were never finished
  EXPECT_FALSE(device.stored(2));
}

// ---------------------------------------------------------------------------------------------
Bytes bytes_of(const RomLayout& l) { return rom::rom_bytes(l); }

Bytes cut(Bytes bytes, std::size_t size) {
  // Truncates a file to size bytes.
  bytes.resize(size);
  return bytes;
}

Bytes with_length(Bytes bytes, std::size_t at, std::uint16_t length) {
  // Writes a big-endian record length into bytes 6 and 7 of the record header at offset at; 65
  // gives 0x00 0x41.
  bytes[at + 6] = static_cast<BYTE>(length >> 8);
  bytes[at + 7] = static_cast<BYTE>(length);
  return bytes;
}

const Bytes kFirmware = bytes_of(layout(0xFFF00000, 13, 64));  // records of 72 bytes from 8 on
// Four 64-byte records each for the protocol and controller files, at addresses the kind cases
// also use.
const Bytes kProtocol = bytes_of(layout(0x1A0000, 4, 64, kProtocolMarks));
const Bytes kController = bytes_of(layout(0x120000, 4, 64));

// One way a download fails: the file, the simulator arguments, the expected last error and the
// expected standard output.
struct FailureCase {
  const char* name;
  Bytes file;  // empty: no file at the path
  std::vector<std::string> device;
  DWORD lastError;
  std::string printed;  // on standard output
};

// The cut offsets follow the 72-byte firmware records. 12 bytes leave the 8-byte head plus 4 bytes
// of the first record header. 8 + 5 * 72 is the start of the sixth record, so +3 cuts inside its
// header and +30 inside its data. 8 + 12 * 72 is the last record, whose length of 65 runs one byte
// past its 64 data bytes.
const FailureCase kFailureCases[] = {
    {"BeginRejected", kFirmware, {"--reject", "2:0"}, 25, ""},
    {"RecordRejected", kFirmware, {"--reject", "2:1"}, 25, ""},
    {"ObjectionInTheRecordStream", kFirmware, {"--object-after", "7"}, 25, ""},
    {"EndRejected", kFirmware, {"--reject", "2:3"}, 25, ""},
    {"DownloadReportedFailed", kFirmware, {"--download-status", "1"}, 22, ""},
    {"NoDownloadReport", kFirmware, {"--silent"}, 23,
     "Timed out on the last software download query\n"},
    {"ProtocolAnnouncementRejected", kProtocol, {"--reject", "4:0"}, 25, ""},
    {"ProtocolStartRejected", kProtocol, {"--reject", "4:1"}, 25, ""},
    {"ProtocolStartNoRam", kProtocol, {"--protocol-start-status", "1"}, 28, ""},
    {"ProtocolStartDspFailed", kProtocol, {"--protocol-start-status", "2"}, 27, ""},
    {"ProtocolStartVersionMismatch", kProtocol, {"--protocol-start-status", "5"}, 29, ""},
    {"ProtocolVersionAbsentAfterStart", kProtocol, {"--loaded-version", ""}, 22, ""},
    {"ProtocolDownloadReportedFailed", kProtocol, {"--download-status", "1"}, 22, ""},
    {"ControllerAlreadyPresent", kController, {"--controller-version", "C1.0"}, 24, ""},
    {"ControllerAnnouncementRejected", kController, {"--reject", "3:0"}, 25, ""},
    {"ControllerQueryUnanswered", kController, {"--silent"}, 23, ""},
    {"ControllerRecordsFailed", kController, {"--download-status", "1"}, 22,
     "Failed during download records\n"},
    {"ControllerVersionAbsentAfterStart", kController, {"--loaded-version", ""}, 22, ""},
    {"MissingFile", {}, {}, 20, ""},
    {"NotARomFile", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'R', 'O', 'M', ' ', 'f', 'i', 'l', 'e',
                          ' ', '!', '!'},
     {}, 20, ""},
    {"ShorterThanItsFirstRecordHeader", cut(kFirmware, 12), {}, 20, ""},
    {"CutInsideRecordData", cut(kFirmware, 8 + 5 * 72 + 30), {}, 21, ""},
    {"CutInsideRecordHeader", cut(kFirmware, 8 + 5 * 72 + 3), {}, 21, ""},
    {"RecordLengthPastTheEnd", with_length(kFirmware, 8 + 12 * 72, 65), {}, 21, ""},
    {"RecordTooLongForAFrame", with_length(kFirmware, 8, 65535), {}, 21, ""},
    {"ProtocolWithoutItsIdentifier", bytes_of(layout(0x150000, 4, 64, "VERSION V2.05")), {}, 21,
     ""},
};

class DownloadFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DownloadFailures, FailWithTheirLastError) {
  const FailureCase& c = GetParam();
  Device device(Transport::tcp, c.device);
  ASSERT_TRUE(device.ready());
  std::unique_ptr<TempRom> file;
  // Without file bytes, the case downloads a path that was never created.
  std::u16string path = link::utf8_to_utf16(temp_path("missing.rom"));
  if (!c.file.empty()) {
    file = std::make_unique<TempRom>(c.file);
    path = file->widePath();
  }
  // The size taken before the download lets the check read only what this case writes to the
  // debugger output.
  const std::size_t debugBefore = debug_output().size();
  ::testing::internal::CaptureStdout();
  const HRESULT result = DownloadToMerovan(device.conn(), path.c_str());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, E_FAIL);
  EXPECT_EQ(GetLastMVWError(device.conn()), c.lastError);
  EXPECT_EQ(printed, c.printed);
  if (c.lastError == MVWERR_DOWNLOAD_FILE_NOT_FOUND ||
      c.lastError == MVWERR_DOWNLOAD_FILE_CORRUPT) {
    // A file error must end the download before the device stores anything.
    EXPECT_FALSE(device.stored(1)) << "a damaged file never completes a download";
  }
  if (std::string(c.name) == "ControllerQueryUnanswered") {
    std::string written = debug_output().substr(debugBefore);
    std::size_t count = 0;
    // The search restarts one past each match, so every occurrence is counted; the query must time
    // out exactly 3 times.
    for (auto at = written.find("Channel query timed out\n"); at != std::string::npos;
         at = written.find("Channel query timed out\n", at + 1))
      ++count;
    EXPECT_EQ(count, 3u) << written;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadFailures, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
TEST(DownloadProcedures, CheckWhatTheyAreGiven) {
  // Calls the separate procedures directly, over a pty.
  Device device(Transport::pty, {});
  ASSERT_TRUE(device.ready());
  TempRom controller(kController);
  TempRom text(Bytes{'t', 'e', 'x', 't', ' ', 'f', 'i', 'l', 'e', ' ', 'o', 'f', ' ', '2', '0',
                     ' ', 'b', 'y', 't', 'e'});
  // A protocol procedure finds no protocol identifier in a controller file.
  EXPECT_EQ(NewDownloadProtocol(device.conn(), controller.widePath().c_str()), 0);
  EXPECT_EQ(GetLastMVWError(device.conn()), MVWERR_DOWNLOAD_FILE_CORRUPT);
  // Only a ROM file goes to the device, whichever procedure is called.
  EXPECT_EQ(NewDownloadBinary(device.conn(), text.widePath().c_str()), 0);
  EXPECT_EQ(GetLastMVWError(device.conn()), MVWERR_DOWNLOAD_FILE_NOT_FOUND);
  EXPECT_FALSE(device.stored(1));
  // The record download itself takes any kind.
  EXPECT_EQ(NewDownloadBinary(device.conn(), controller.widePath().c_str()), 1);
  EXPECT_EQ(device.stored(1), controller.bytes());

  // A null connection is refused; the last error is then read without a connection.
  EXPECT_EQ(DownloadToMerovan(nullptr, controller.widePath().c_str()), E_INVALIDARG);
  EXPECT_EQ(GetLastMVWError(), MVWERR_INVALID_CONNECTION);
  // The controller procedure also returns 0 for a null connection.
  EXPECT_EQ(NewDownloadController(nullptr, controller.widePath().c_str()), 0);
}

}  // namespace
}  // namespace merovan::test
