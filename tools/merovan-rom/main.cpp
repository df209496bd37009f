// merovan-rom: writes a ROM file from a description, for tests and demonstrations.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "command_line.h"
#include "rom_writer.h"

namespace {

// Far beyond any device's memory, and small enough to build in memory at once.
constexpr std::uint64_t kMaxFileBytes = 256ull * 1024 * 1024;
// The upper bound of the --records validator; with kMaxRecordSize it keeps the size product below
// far inside 64 bits.
constexpr std::uint64_t kMaxRecords = 1'000'000;
constexpr std::uint64_t kMaxRecordSize = 65522;  // the data of one record command's frame
// Bounds each text option; even both texts on a single record, each with its zero byte, stay under
// the 0xFFFF record length that rom_bytes allows.
constexpr std::size_t kMaxText = 4096;

// An empty return accepts the value, and a non-empty one becomes the usage error message. The
// length is value.size(), so it counts the bytes of the argument.
CLI::Validator text_of_at_most(std::size_t limit) {
  return CLI::Validator(
      [limit](std::string& value) -> std::string {
        return value.size() <= limit ? std::string{}
                                     : "at most " + std::to_string(limit) + " characters";
      },
      "");
}

}  // namespace

int main(int argc, char** argv) {
  merovan::rom::RomLayout layout;
  std::string path;
  // These are 64-bit rather than the layout's size_t fields, so the validators and the file size
  // check work on the full range; they are narrowed only after that check.
  std::uint64_t records = layout.records, recordSize = layout.recordSize;
  CLI::App app{"Write a ROM file for tests and demonstrations: \"BIN:\", a 32-bit value, then\n"
               "records of filler data, the first at the load address that sets the file's kind."};
  merovan::cli::prepare(
      app, "merovan-rom",
      "  merovan-rom fw.rom --address 0xFFF00000 --records 200 --record-size 1024\n"
      "  merovan-rom ch1.rom --address 0x150000 --records 13 \\\n"
      "              --text \"VERSION V2.05 BUILT WITH XCOMPILER 4.1 %3A\"\n"
      "  merovan-rom ctl.rom --address 0x120000 --first-text VER:1.02\n"
      "\n"
      "The first load address sets the kind ('merovan info FILE' shows it):\n"
      "  0xFFE00000 to 0xFFFF0000    firmware (Merovan Firmware ROM File)\n"
      "  0x90000000                  firmware (Merovan 2000 ROM File)\n"
      "  below 0x20000               controller (PRYX Controller File)\n"
      "  0x20000 to 0x8FFFF          protocol for channel 1 (PRYX)\n"
      "  0x90000 to 0xFFFFF          protocol for channel 2 (PRYX)\n"
      "  0x100000 to 0x13FFFF        controller (Merovan Controller File)\n"
      "  0x140000 to 0x19FFFF        protocol for channel 1 (Merovan Protocol File)\n"
      "  0x1A0000 to 0x1FFFFF        protocol for channel 2\n"
      "  0x200000 to 0x27FFFF        protocol for channel 1\n"
      "  0x280000 to 0x2FFFFF        protocol for channel 2\n"
      "  0x300000 and up (others)    Unknown\n"
      "A protocol file needs a text with \"%\" and two hexadecimal digits (its protocol id),\n"
      "as in the --text example, to be downloaded.\n"
      "Exit status: 0 written, 1 the file could not be written, 2 usage error.");
  app.add_option("file", path, "the file to write (replaced when it exists)")
      ->type_name("FILE")
      ->required()
      ->check(merovan::cli::non_empty());
  // Parsed straight into the 32-bit layout field; the validator limits the value to what that
  // field holds.
  app.add_option("--address", layout.firstAddress,
                 "load address of the first record, which sets the kind (see below)")
      ->type_name("ADDRESS")
      ->required()
      ->check(merovan::cli::number(0, 0xFFFFFFFF));
  app.add_option("--records", records, "number of records, 1 to 1000000 (default 1)")
      ->type_name("N")
      ->check(merovan::cli::number(1, kMaxRecords));
  app.add_option("--record-size", recordSize,
                 "data bytes per record, 0 to 65522 (default 32)")
      ->type_name("BYTES")
      ->check(merovan::cli::number(0, kMaxRecordSize));
  app.add_option("--value", layout.value,
                 "the 32-bit value at offset 4, passed on in the begin command (default 0x01020304)")
      ->type_name("VALUE")
      ->check(merovan::cli::number(0, 0xFFFFFFFF));
  app.add_option("--first-text", layout.firstRecordText,
                 "text at the start of the first record's data, e.g. VER:1.02")
      ->type_name("TEXT")
      ->check(text_of_at_most(kMaxText));
  app.add_option("--text", layout.markText,
                 "text at the start of the last record's data, e.g. \"VERSION V2.05 BUILT WITH "
                 "XCOMPILER 4.1 %3A\"")
      ->type_name("TEXT")
      ->check(text_of_at_most(kMaxText));

  // The callback runs only after a successful parse, so parsed stays false for --help, --version
  // and usage errors, and run has already printed them and chosen their status.
  bool parsed = false;
  const int status = merovan::cli::run(app, argc, argv, [&] {
    parsed = true;
    return merovan::cli::kSuccess;
  });
  if (!parsed) return status;

  // The file has 8 header bytes, then an 8-byte header plus data for each record. For 200 records
  // of 1024 bytes that is 8 + 200 * 1032 = 206408 bytes. For 1000000 records of 1024 bytes it is
  // 1032000008, which is over the 256 MiB limit, and the message says 984 MiB.
  const std::uint64_t bytes = 8 + records * (8 + recordSize);
  if (bytes > kMaxFileBytes)
    return merovan::cli::usage_error(
        app, std::to_string(records) + " records of " + std::to_string(recordSize) +
                 " bytes make a file of " + std::to_string(bytes >> 20) + " MiB; at most " +
                 std::to_string(kMaxFileBytes >> 20) + " MiB are written");
  // The error_code form keeps a failing check from throwing; such a path counts as not a
  // directory, and write_file decides.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    return merovan::cli::usage_error(app, path + ": is a directory");
  layout.records = static_cast<std::size_t>(records);
  layout.recordSize = static_cast<std::size_t>(recordSize);
  // The whole image is built in memory first, which the size limit bounds; a failed open or write
  // ends with kFailed.
  if (!merovan::rom::write_file(path, merovan::rom::rom_bytes(layout))) {
    std::cerr << "merovan-rom: cannot write " << path << ": " << std::strerror(errno) << "\n";
    return merovan::cli::kFailed;
  }
  return merovan::cli::kSuccess;
}
