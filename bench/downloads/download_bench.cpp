// A 1 MiB ROM file downloaded to merovan-sim over TCP loopback (NewDownloadBinary through a
// connection: begin, one frame per record with the zero-time objection check after each, end
// and the device's report), beside a raw socket that writes the same frames to the same
// simulator and waits for the same report.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "merovan/connection.h"
#include "merovan/download.h"
#include "merovan/frame.h"
#include "merovan/link/wide_text.h"
#include "rom_writer.h"
#include "sim_process.h"

namespace {

namespace rom = merovan::rom;

using Bytes = std::vector<BYTE>;
constexpr std::size_t kRomBytes = 1 << 20;
constexpr std::size_t kReportSize = 14;  // the download report 2/04 with its 2 payload bytes

// Each process and record size gets its own file in the temporary directory. write_rom and both
// cleanups rebuild the same path from these two values.
std::string rom_path(std::size_t recordSize) {
  return (std::filesystem::temp_directory_path() /
          ("merovan-download-bench-" + std::to_string(::getpid()) + "-" +
           std::to_string(recordSize) + ".rom"))
      .string();
}

// A firmware file of about 1 MiB in records of recordSize data bytes.
rom::Bytes write_rom(std::size_t recordSize) {
  // The arithmetic counts 8 bytes beside each record's data, plus 8 once. With 256-byte records,
  // (1048576 - 8) / 264 gives 3971 records; with 1024-byte records, (1048576 - 8) / 1032 gives
  // 1016.
  const std::size_t records = (kRomBytes - 8) / (recordSize + 8);
  // The bytes are returned as well as written, so the raw reference can cut its frames from them
  // without reading the file back.
  rom::Bytes bytes = rom::rom_bytes(rom::plain_rom(0xFFF00000, records, recordSize));
  rom::write_file(rom_path(recordSize), bytes);
  return bytes;
}

// Header fields not set here stay zero. limp_build fills out, which is sized for exactly the
// header plus the payload.
Bytes frame(BYTE msgClass, BYTE code, const Bytes& payload) {
  Bytes out(kLimpHeaderSize + payload.size());
  limp_hdr hdr{};
  hdr.byte2 = 2;
  hdr.byte3 = 0xFF;
  hdr.msgClass = msgClass;
  hdr.code = code;
  limp_build(reinterpret_cast<limp_msg*>(out.data()), &hdr, payload.data(), payload.size());
  return out;
}

// The frames a download of the file sends: begin, one record command per record, end.
std::vector<Bytes> download_frames(const rom::Bytes& file, std::size_t recordSize) {
  const std::vector<Bytes> payloads = rom::download_payloads(file, recordSize);
  std::vector<Bytes> frames;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    // The first payload gets code 0, the last gets 3 and every other one gets 1. Three payloads
    // give 0, 1, 3; a single payload gets 0 because the first test wins.
    const BYTE code = i == 0 ? 0 : i + 1 == payloads.size() ? 3 : 1;
    frames.push_back(frame(2, code, payloads[i]));
  }
  return frames;
}

void BM_DownloadRom1MiB(benchmark::State& state) {
  const auto recordSize = static_cast<std::size_t>(state.range(0));
  const rom::Bytes file = write_rom(recordSize);
  const std::u16string path = merovan::link::utf8_to_utf16(rom_path(recordSize));
  merovan::test::SimProcess sim({"--tcp", "0"});
  // The record is allocated and given its transport and port before OpenMerovanConnection, which
  // receives it through &conn.
  auto* conn = static_cast<tagMVINTF*>(std::calloc(1, sizeof(tagMVINTF)));
  conn->transport = MVINTF_TCP;
  // The port is stored with its two bytes swapped: tcpPort 5000 (0x1388) is stored as 0x8813.
  conn->port = static_cast<WORD>(sim.tcpPort() << 8 | sim.tcpPort() >> 8);
  if (OpenMerovanConnection(u"127.0.0.1", u"TCP", &conn) != S_OK) {
    state.SkipWithError("cannot connect to merovan-sim");
    return;
  }
  for (auto _ : state) {
    // Only a return of 1 counts as success. Each iteration repeats the whole download of the same
    // file over the one open connection.
    if (NewDownloadBinary(conn, path.c_str()) != 1) {
      state.SkipWithError("download failed");
      break;
    }
  }
  CloseMerovanConnection(conn);
  std::filesystem::remove(rom_path(recordSize));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_DownloadRom1MiB)->Arg(256)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RawSocketReference(benchmark::State& state) {
  const auto recordSize = static_cast<std::size_t>(state.range(0));
  const rom::Bytes file = write_rom(recordSize);
  // The file is deleted at once, because this benchmark needs only the bytes already held in file.
  std::filesystem::remove(rom_path(recordSize));
  const std::vector<Bytes> frames = download_frames(file, recordSize);
  merovan::test::SimProcess sim({"--tcp", "0"});
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(sim.tcpPort());
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // TCP_NODELAY makes each small frame go out without waiting to be coalesced with the next one.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    state.SkipWithError("cannot connect to merovan-sim");
    ::close(fd);
    return;
  }
  BYTE reply[kReportSize];
  for (auto _ : state) {
    // All frames go out back to back; nothing is read until the last one has been written.
    for (const Bytes& f : frames) {
      if (::send(fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size())) {
        state.SkipWithError("send failed");
        break;
      }
    }
    std::size_t got = 0;
    // The 14-byte report may arrive in pieces, so reads continue until it is complete. A closed or
    // failed socket (n <= 0) ends the loop early, and the size check below reports it.
    while (got < sizeof reply) {
      const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != sizeof reply) {
      state.SkipWithError("no download report");
      break;
    }
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_RawSocketReference)->Arg(256)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
