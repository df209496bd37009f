// Downloads of ROM files to a device over an open connection, with the small command protocol
// the device speaks for them: begin, one frame per record, end; "download starts" and start
// commands for protocols and controllers; and the channel version query that tells whether a
// started program is running.
//
// Records go out one frame each without waiting for an acknowledgement. The only check during
// the stream is a zero-time receive after each record: a device that objects says so by sending
// anything at all.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "merovan/connection.h"
#include "merovan/download.h"
#include "merovan/errors.h"
#include "merovan/field_text.h"
#include "merovan/frame.h"
#include "merovan/link/download_stop.h"
#include "merovan/link/download_texts.h"
#include "merovan/link/rom_file.h"
#include "merovan/log.h"
#include "merovan/message_parser.h"
#include "merovan/parsed_message.h"
#include "merovan/platform/debugout.h"

namespace merovan::link {
namespace {

// (class, code) of the commands and the replies looked at.
struct MessageId {
  BYTE msgClass;
  BYTE code;
};
constexpr MessageId kRejection{0, 0x03};
constexpr MessageId kVersionReply{0, 0x06};
constexpr MessageId kBeginDownload{2, 0x00};
constexpr MessageId kDownloadRecord{2, 0x01};
constexpr MessageId kEndDownload{2, 0x03};
constexpr MessageId kDownloadReport{2, 0x04};
constexpr MessageId kControllerDownloadStarts{3, 0x00};
constexpr MessageId kStartController{3, 0x01};
constexpr MessageId kProtocolDownloadStarts{4, 0x00};
constexpr MessageId kStartProtocol{4, 0x01};
constexpr MessageId kChannelVersionQuery{4, 0x03};

constexpr BYTE kDownloadMark = 0x02;     // the constant byte of begin, record and end commands
constexpr BYTE kHeaderByte2 = 2;
constexpr BYTE kHeaderByte3 = 0xFF;
constexpr BYTE kStartProtocolByte3 = 1;  // header byte 3 of the start-protocol command

constexpr DWORD kEndReplyWaitMs = 6000;
constexpr DWORD kCommandReplyWaitMs = 500;
constexpr int kQueryAttempts = 3;
constexpr unsigned kProgressEveryRecords = 6;
constexpr std::size_t kVersionUnits = 32;

// Start statuses the device reports for a protocol that did not start.
constexpr BYTE kStartStatusNoRam = 1;
constexpr BYTE kStartStatusDspFailed = 2;
constexpr BYTE kStartStatusVersionMismatch = 5;

std::atomic<DOWNLOADPROGRESSPROC> g_progress{nullptr};
std::atomic<void*> g_progressContext{nullptr};
std::atomic<bool> g_stopRequested{false};  // lock-free, so a signal handler may set it
static_assert(std::atomic<bool>::is_always_lock_free);

struct FrameFree {
  void operator()(limp_msg* frame) const { std::free(frame); }
};
using Frame = std::unique_ptr<limp_msg, FrameFree>;

bool is(const limp_msg& frame, MessageId id) {
  return frame.hdr.msgClass == id.msgClass && frame.hdr.code == id.code;
}

// Payload byte `index` of a frame, or -1 when the payload is shorter.
int payload_byte(const limp_msg& frame, std::size_t index) {
  const std::size_t length = limp_length_field(&frame.hdr);
  if (length < 4 || index >= length - 4) return -1;
  return limp_payload(&frame)[index];
}

void fail_with(tagMVINTF* conn, DWORD code) { SetLastMVWError(conn, code); }

// A stop asked for by the program: the download ends before its next command.
bool stopping(tagMVINTF* conn) {
  if (!g_stopRequested.load()) return false;
  fail_with(conn, MVWERR_DOWNLOAD_INCOMPLETE);
  return true;
}

// Completes the header of a command whose payload already follows it in `buffer` and sends
// it with SendToMerovan.
bool send_built(tagMVINTF* conn, std::vector<BYTE>& buffer, MessageId id,
                BYTE byte3 = kHeaderByte3) {
  limp_hdr hdr{};
  hdr.byte2 = kHeaderByte2;
  hdr.byte3 = byte3;
  hdr.code = id.code;
  hdr.msgClass = id.msgClass;
  auto* frame = reinterpret_cast<limp_msg*>(buffer.data());
  limp_build(frame, &hdr, limp_payload(frame), buffer.size() - kLimpHeaderSize);
  return SendToMerovan(conn, frame) == S_OK;
}

// Builds and sends one command. `buffer` is reused between commands.
bool send_command(tagMVINTF* conn, std::vector<BYTE>& buffer, MessageId id,
                  std::span<const BYTE> payload, BYTE byte3 = kHeaderByte3) {
  buffer.resize(kLimpHeaderSize + payload.size());
  if (!payload.empty()) std::memcpy(buffer.data() + kLimpHeaderSize, payload.data(), payload.size());
  return send_built(conn, buffer, id, byte3);
}

bool send_command(tagMVINTF* conn, MessageId id, std::span<const BYTE> payload = {},
                  BYTE byte3 = kHeaderByte3) {
  std::vector<BYTE> buffer;
  return send_command(conn, buffer, id, payload, byte3);
}

// One receive: the frame when one came; `failed` when the receive itself failed (the
// connection closed or is not open), as opposed to a time-out.
struct Received {
  Frame frame;
  bool failed = false;
};
Received receive(tagMVINTF* conn, DWORD timeoutMs) {
  limp_msg* frame = nullptr;
  const HRESULT result = ReceiveFromMerovan(conn, timeoutMs, &frame);
  Received out;
  if (result == S_OK) out.frame.reset(frame);
  out.failed = FAILED(result);
  return out;
}

// A receive that failed keeps the reason it recorded (the connection not open); one that
// recorded none is a download that could not finish.
void fail_receive(tagMVINTF* conn) {
  if (GetLastMVWError(conn) == MVWERR_NO_ERROR) fail_with(conn, MVWERR_DOWNLOAD_INCOMPLETE);
}

void report_progress(tagMVINTF* conn, std::int64_t sent, std::int64_t total) {
  const DOWNLOADPROGRESSPROC callback = g_progress.load();
  if (callback == nullptr) return;
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  callback(conn, static_cast<std::int32_t>(std::min(sent, kMax)),
           static_cast<std::int32_t>(std::min(total, kMax)), g_progressContext.load());
}

// Begin, one record command per record, end; then the device's report. The file is read from
// its start.
bool download_records(tagMVINTF* conn, std::FILE* file) {
  const long total = rom_file_size(file);
  RomRecordReader reader(file);
  std::array<BYTE, kRomFileHeaderSize> fileHeader{};
  if (!reader.read_file_header(fileHeader)) {
    fail_with(conn, MVWERR_DOWNLOAD_FILE_CORRUPT);
    return false;
  }
  // Only a ROM file goes to the device.
  if (std::memcmp(fileHeader.data(), "BIN:", 4) != 0) {
    fail_with(conn, MVWERR_DOWNLOAD_FILE_NOT_FOUND);
    return false;
  }

  if (stopping(conn)) return false;
  std::vector<BYTE> frame;
  const BYTE begin[] = {fileHeader[4], fileHeader[5], fileHeader[6], fileHeader[7], 0, 0, 0, 0,
                        kDownloadMark};
  if (!send_command(conn, frame, kBeginDownload, begin)) return false;

  std::int64_t sent = kRomFileHeaderSize;
  unsigned count = 0;
  // A record command: the record's header, the mark and the data, read straight into the frame.
  constexpr std::size_t kDataAt = kLimpHeaderSize + kRomRecordHeaderSize + 1;
  std::array<BYTE, kRomRecordHeaderSize> recordHeader{};
  for (;;) {
    if (stopping(conn)) return false;
    const RomRecordReader::Next next = reader.next(recordHeader, frame, kDataAt);
    if (next == RomRecordReader::Next::end) break;
    if (next == RomRecordReader::Next::corrupt) {
      fail_with(conn, MVWERR_DOWNLOAD_FILE_CORRUPT);
      return false;
    }
    std::memcpy(frame.data() + kLimpHeaderSize, recordHeader.data(), recordHeader.size());
    frame[kDataAt - 1] = kDownloadMark;
    if (!send_built(conn, frame, kDownloadRecord)) return false;
    sent += static_cast<std::int64_t>(frame.size() - kDataAt + kRomRecordHeaderSize);
    if (++count % kProgressEveryRecords == 0) report_progress(conn, sent, total);

    const Received objection = receive(conn, 0);
    if (objection.frame) {
      fail_with(conn, MVWERR_DOWNLOAD_REJECTED);
      return false;
    }
    if (objection.failed) {
      fail_receive(conn);
      return false;
    }
  }
  report_progress(conn, sent, total);

  if (stopping(conn)) return false;
  const BYTE end[] = {kDownloadMark};
  if (!send_command(conn, frame, kEndDownload, end)) return false;
  const Received reply = receive(conn, kEndReplyWaitMs);
  if (!reply.frame) {
    std::fputs(kTextLastDownloadTimedOut, stdout);
    std::fflush(stdout);
    if (reply.failed)
      fail_receive(conn);
    else
      fail_with(conn, MVWERR_DOWNLOAD_NO_RESPONSE);
    return false;
  }
  if (is(*reply.frame, kRejection)) {
    fail_with(conn, MVWERR_DOWNLOAD_REJECTED);
    return false;
  }
  // A report without its status byte cannot tell that the download completed.
  if (is(*reply.frame, kDownloadReport) && payload_byte(*reply.frame, 1) != 0) {
    fail_with(conn, MVWERR_DOWNLOAD_INCOMPLETE);
    return false;
  }
  return true;
}

// What the device says about one of its loadable items.
enum class Item { channel1, channel2, controller };

constexpr const char16_t* kVersionFields[] = {u"Channel_1_Version", u"Channel_2_Version",
                                               u"Merovan_Controller_Version"};

struct VersionAnswer {
  bool present = false;
  char16_t version[kVersionUnits] = {};
};

// Asks for the channel versions (up to three times; a version reply of the kind every device
// sends is skipped) and reads the item's version field from the answer. False when no answer
// came or it could not be read; the last error then says why.
bool query_version(tagMVINTF* conn, Item item, VersionAnswer& answer) {
  Frame reply;
  for (int attempt = 0; attempt < kQueryAttempts && !reply; ++attempt) {
    if (!send_command(conn, kChannelVersionQuery)) return false;
    Received got = receive(conn, kCommandReplyWaitMs);
    if (got.failed) {
      fail_receive(conn);
      return false;
    }
    if (!got.frame) {
      platform::debug_output(kTextChannelQueryTimedOut);
      fail_with(conn, MVWERR_DOWNLOAD_NO_RESPONSE);
    } else if (!is(*got.frame, kVersionReply)) {
      fail_with(conn, MVWERR_NO_ERROR);
      reply = std::move(got.frame);
    }
  }
  if (!reply) {
    fail_with(conn, MVWERR_DOWNLOAD_NO_RESPONSE);
    return false;
  }

  PARSEDMESSAGE msg{};
  if (FAILED(ParseMessage(reply.get(), &msg))) {
    FreeFieldList(msg.fields);
    fail_with(conn, MVWERR_DOWNLOAD_NO_RESPONSE);
    return false;
  }
  const char16_t* name = kVersionFields[static_cast<int>(item)];
  answer = VersionAnswer{};
  if (GetFieldByName(msg.fields, name) != nullptr) {
    msg.options |= kParsedOptionUnquoted;
    GetFieldTextByName(&msg, name, answer.version, static_cast<int>(sizeof answer.version));
    std::size_t n = std::char_traits<char16_t>::length(answer.version);
    while (n > 0 && (answer.version[n - 1] == u' ' || (answer.version[n - 1] >= u'\t' &&
                                                       answer.version[n - 1] <= u'\r')))
      answer.version[--n] = u'\0';
    answer.present = true;
  }
  fail_with(conn, MVWERR_NO_ERROR);
  FreeFieldList(msg.fields);
  reply.reset();

  // Whatever else the device sends about the query is read and dropped.
  for (;;) {
    const Received more = receive(conn, kCommandReplyWaitMs);
    if (!more.frame) break;
  }
  return true;
}

// Sends a "download starts" command and waits for an objection: nothing, or anything but a
// rejection, lets the download go on. A wait that fails records `waitFailed`.
bool announce(tagMVINTF* conn, MessageId id, std::span<const BYTE> payload, DWORD waitFailed) {
  if (!send_command(conn, id, payload)) {
    fail_with(conn, MVWERR_DOWNLOAD_INCOMPLETE);
    return false;
  }
  const Received got = receive(conn, kCommandReplyWaitMs);
  if (got.failed) {
    fail_with(conn, waitFailed);
    return false;
  }
  if (got.frame && is(*got.frame, kRejection)) {
    fail_with(conn, MVWERR_DOWNLOAD_REJECTED);
    return false;
  }
  return true;
}

bool protocol_download(tagMVINTF* conn, std::FILE* file) {
  tagIMPINFO info{};
  info.mask = IMPINFO_ALL;
  constexpr DWORD kNeeded = IMPINFO_LOAD_ADDRESS | IMPINFO_PROTOCOL_ID | IMPINFO_KIND;
  if (describe_rom(file, &info) != 1 || (info.mask & kNeeded) != kNeeded) {
    fail_with(conn, MVWERR_DOWNLOAD_FILE_CORRUPT);
    return false;
  }
  if (info.kind != IMPKIND_PROTOCOL_CHANNEL1 && info.kind != IMPKIND_PROTOCOL_CHANNEL2) {
    fail_with(conn, MVWERR_DOWNLOAD_INCOMPLETE);
    return false;
  }
  const BYTE channel = info.kind == IMPKIND_PROTOCOL_CHANNEL1 ? 0 : 1;

  const BYTE starts[] = {channel, info.protocolId, 0};
  if (!announce(conn, kProtocolDownloadStarts, starts, MVWERR_DOWNLOAD_INCOMPLETE)) return false;

  std::rewind(file);
  if (!download_records(conn, file)) return false;

  const BYTE start[] = {channel};
  if (!send_command(conn, kStartProtocol, start, kStartProtocolByte3)) {
    fail_with(conn, MVWERR_DOWNLOAD_INCOMPLETE);
    return false;
  }
  const Received status = receive(conn, kCommandReplyWaitMs);
  if (!status.frame) {
    fail_with(conn, MVWERR_DOWNLOAD_NO_RESPONSE);
    return false;
  }
  // A rejection carries the rejected command, not a start status.
  if (is(*status.frame, kRejection)) {
    fail_with(conn, MVWERR_DOWNLOAD_REJECTED);
    return false;
  }
  switch (payload_byte(*status.frame, 1)) {
    case kStartStatusNoRam: fail_with(conn, MVWERR_PROTOCOL_NO_RAM); return false;
    case kStartStatusDspFailed: fail_with(conn, MVWERR_DSP_START_FAILED); return false;
    case kStartStatusVersionMismatch:
      fail_with(conn, MVWERR_PROTOCOL_VERSION_MISMATCH);
      return false;
    default: break;
  }
  if (!receive(conn, kCommandReplyWaitMs).frame) {
    std::fputs(kTextChannelStatusTimedOut, stdout);
    std::fflush(stdout);
  }

  VersionAnswer answer;
  if (!query_version(conn, channel == 0 ? Item::channel1 : Item::channel2, answer)) {
    fail_with(conn, MVWERR_DOWNLOAD_NO_RESPONSE);
    return false;
  }
  fail_with(conn, answer.present ? MVWERR_NO_ERROR : MVWERR_DOWNLOAD_INCOMPLETE);
  return answer.present;
}

bool controller_download(tagMVINTF* conn, std::FILE* file) {
  VersionAnswer answer;
  if (!query_version(conn, Item::controller, answer)) return false;
  if (answer.present) {
    fail_with(conn, MVWERR_DOWNLOAD_ALREADY_PRESENT);
    return false;
  }

  if (!announce(conn, kControllerDownloadStarts, {}, MVWERR_DOWNLOAD_NO_RESPONSE)) return false;

  if (!download_records(conn, file)) {
    std::fputs(kTextRecordsFailed, stdout);
    std::fflush(stdout);
    return false;
  }

  if (!send_command(conn, kStartController)) {
    fail_with(conn, MVWERR_DOWNLOAD_INCOMPLETE);
    return false;
  }
  if (!query_version(conn, Item::controller, answer)) {
    fail_with(conn, MVWERR_DOWNLOAD_NO_RESPONSE);
    return false;
  }
  fail_with(conn, answer.present ? MVWERR_NO_ERROR : MVWERR_DOWNLOAD_INCOMPLETE);
  return answer.present;
}

// Opens the file and runs one procedure on it; the file is closed before the result returns.
int run_procedure(void* untypedConn, const char16_t* path, const char16_t* logFormat,
                  bool (*procedure)(tagMVINTF*, std::FILE*)) {
  auto* conn = static_cast<tagMVINTF*>(untypedConn);
  if (conn == nullptr) {
    SetLastMVWError(nullptr, MVWERR_INVALID_CONNECTION);
    return 0;
  }
  WriteLog(3, logFormat, conn->address, path);
  const RomFile file = open_rom_file(path);
  if (!file) {
    fail_with(conn, MVWERR_DOWNLOAD_FILE_NOT_FOUND);
    return 0;
  }
  return procedure(conn, file.get()) ? 1 : 0;
}

}  // namespace

void request_download_stop() { g_stopRequested.store(true); }
void clear_download_stop() { g_stopRequested.store(false); }
bool download_stop_requested() { return g_stopRequested.load(); }

}  // namespace merovan::link

int NewDownloadBinary(void* conn, const char16_t* path) {
  using namespace merovan::link;
  return run_procedure(conn, path, kLogNewDownloadBinary, download_records);
}

int NewDownloadProtocol(void* conn, const char16_t* path) {
  using namespace merovan::link;
  return run_procedure(conn, path, kLogNewDownloadProtocol, protocol_download);
}

int NewDownloadController(void* conn, const char16_t* path) {
  using namespace merovan::link;
  return run_procedure(conn, path, kLogNewDownloadController, controller_download);
}

DOWNLOADPROGRESSPROC SetDownloadProgressCallback(DOWNLOADPROGRESSPROC callback, void* context) {
  merovan::link::g_progressContext.store(context);
  return merovan::link::g_progress.exchange(callback);
}

extern "C" HRESULT DownloadToMerovan(tagMVINTF* conn, const char16_t* path) {
  using namespace merovan::link;
  if (conn == nullptr) {
    SetLastMVWError(nullptr, MVWERR_INVALID_CONNECTION);
    return E_INVALIDARG;
  }
  WriteLog(3, kLogDownloadToMerovan, conn->address, path);
  SetLastMVWError(conn, MVWERR_NO_ERROR);

  tagIMPINFO info{};
  info.mask = IMPINFO_KIND;
  if (GetIMPInfo(path, &info) != 1) {
    SetLastMVWError(conn, MVWERR_DOWNLOAD_FILE_NOT_FOUND);
    return E_FAIL;
  }
  int done = 0;
  switch (info.kind) {
    case IMPKIND_PROTOCOL_CHANNEL1:
    case IMPKIND_PROTOCOL_CHANNEL2: done = NewDownloadProtocol(conn, path); break;
    case IMPKIND_CONTROLLER: done = NewDownloadController(conn, path); break;
    case IMPKIND_FIRMWARE: done = NewDownloadBinary(conn, path); break;
    default: SetLastMVWError(conn, MVWERR_DOWNLOAD_FILE_CORRUPT); break;
  }
  return done == 1 ? S_OK : E_FAIL;
}
