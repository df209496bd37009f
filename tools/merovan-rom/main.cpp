// merovan-rom: writes a ROM file from a description, for tests and demonstrations.
#include <CLI/CLI.hpp>
#include <iostream>

#include "rom_writer.h"

int main(int argc, char** argv) {
  merovan::rom::RomLayout layout;
  std::string path;
  CLI::App app{"Write a ROM file: \"BIN:\", a 32-bit value, then records of filler data."};
  app.add_option("file", path, "the file to write")->required();
  app.add_option("--address", layout.firstAddress,
                 "load address of the first record, which sets the kind (0x prefix for hex)")
      ->required();
  app.add_option("--records", layout.records, "number of records")->capture_default_str();
  app.add_option("--record-size", layout.recordSize, "data bytes per record (at most 65522)")
      ->capture_default_str()
      ->check(CLI::Range(0, 65522));
  app.add_option("--value", layout.value, "the 32-bit value at offset 4")->capture_default_str();
  app.add_option("--first-text", layout.firstRecordText,
                 "text at the start of the first record's data, e.g. VER:1.02");
  app.add_option("--text", layout.markText,
                 "text at the start of the last record's data, e.g. \"VERSION V2.05 BUILT WITH "
                 "XCOMPILER 4.1 %3A\"");
  CLI11_PARSE(app, argc, argv);
  if (!merovan::rom::write_file(path, merovan::rom::rom_bytes(layout))) {
    std::cerr << "merovan-rom: cannot write " << path << "\n";
    return 1;
  }
  return 0;
}
