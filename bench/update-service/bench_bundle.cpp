/*
 * Writes the firmware bundle the benchmarks use and provides a scratch directory for it.
 * writeBenchBundle fills four entries, of 4, 36, 16 and 8 MiB (64 MiB in all), with words from a
 * small vocabulary and packs them into a pax tar through libarchive. A fixed seed makes every run
 * write the same bytes. TempDir has mkdtemp make a unique directory under the system temp path and
 * removes it, with its content, on destruction.
 */
#include "bench_bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel::bench {

void writeBenchBundle(const std::filesystem::path& file) {
  // Words drawn from a small vocabulary compress like real firmware text and tables do.
  static const std::vector<std::string> words = {
      "boot ",      "kernel ",   "0x1f3a ", "radio ", "modem ",  "config\n", "vantrel ", "image ",
      "partition ", "checksum ", "ffff ",   "0000 ",  "table\n", "signal ",  "device ",  "serial "};
  // A fixed seed gives every run identical content, so compressed sizes and timings stay
  // comparable.
  std::mt19937 random(20261214);
  const std::pair<const char*, std::size_t> files[] = {{"bundle/BOOT.BIN", 4u << 20},
                                                       {"bundle/image.ub", 36u << 20},
                                                       {"bundle/rootfs/part-1.bin", 16u << 20},
                                                       {"bundle/rootfs/part-2.bin", 8u << 20}};

  archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  // Any other name, such as "bundle.tar", gets no filter and stays an uncompressed tar.
  if (file.string().ends_with("bz2")) archive_write_add_filter_bzip2(writer);
  if (archive_write_open_filename(writer, file.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(writer));
  std::string content;
  for (const auto& [name, size] : files) {
    content.clear();
    while (content.size() < size) content += words[random() % words.size()];
    // The trim cuts the overflow from the last word, so the data is exactly the size the entry
    // header declares.
    content.resize(size);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name);
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(size));
    archive_write_header(writer, entry);
    archive_write_data(writer, content.data(), content.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place in pattern's buffer, so pattern then holds the created
  // name.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace vantrel::bench
