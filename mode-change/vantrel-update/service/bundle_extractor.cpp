/*
 * Unpacks a firmware bundle (a tar, optionally bzip2-compressed) with libarchive into a directory
 * below the current working directory. extractBundle first reduces the destination to a relative
 * path without "..". It then streams each header and its data blocks from an archive reader to a
 * disk writer, prefixing every entry name and hard-link target with that path. An entry that is
 * not a directory and already exists on disk stops the extraction, and each libarchive failure
 * becomes an Error carrying libarchive's own text where it has one.
 */
#include "bundle_extractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <system_error>

namespace vantrel::update {
namespace fs = std::filesystem;
using utils::Error;
using utils::MaybeError;

namespace {

// libarchive refuses entries containing "..", absolute paths, paths that pass through a symbolic
// link, and replacing files that already exist.
constexpr int kExtractFlags = ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                              ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                              ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE;
constexpr std::size_t kReadBlockSize = 64 * 1024;

// Deleters that free the reader and writer on every early return.
struct ReaderFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;
using Writer = std::unique_ptr<archive, WriterFree>;

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Error archiveError(archive* a, const std::string& fallback) {
  const char* text = archive_error_string(a);
  return Error(text ? text : fallback);
}

// The destination as a path relative to the current directory, without "..".
std::optional<fs::path> relativeDestination(const fs::path& destination) {
  // For example, with current directory /srv/work, /srv/work/tmp-bundle becomes tmp-bundle, while
  // /tmp becomes ../../tmp, which the loop below refuses.
  fs::path relative = destination.is_absolute()
                          ? destination.lexically_relative(fs::current_path()).lexically_normal()
                          : destination.lexically_normal();
  // An empty path or "." would mean extracting straight into the current directory.
  if (relative.empty() || relative == "." || relative.is_absolute()) return std::nullopt;
  for (const auto& part : relative)
    if (part == "..") return std::nullopt;
  return relative;
}

MaybeError copyData(archive* reader, archive* writer) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // The offset is passed on to the writer, so each block lands at its own place in the file.
    int rc = archive_read_data_block(reader, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return std::nullopt;
    // Warnings are tolerated; only ARCHIVE_FAILED or ARCHIVE_FATAL stop the copy.
    if (rc < ARCHIVE_WARN) return archiveError(reader, "error reading bundle");
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN)
      return archiveError(writer, "error writing bundle entry");
  }
}

}  // namespace

std::optional<ArchiveFormat> archiveFormatFor(const std::string& filename) {
  // "fw.tar" gives Tar, "fw.tar.bz2" gives TarBzip2, and "fw.tgz" gives nothing.
  if (endsWith(filename, "tar")) return ArchiveFormat::Tar;
  if (endsWith(filename, "tar.bz2")) return ArchiveFormat::TarBzip2;
  return std::nullopt;
}

MaybeError extractBundle(const fs::path& archivePath, ArchiveFormat format,
                         const fs::path& destination) {
  const auto target = relativeDestination(destination);
  if (!target)
    return Error("extraction directory " + destination.string() +
                 " is not below the current directory");
  std::error_code ec;
  // Existing directories are not an error here.
  fs::create_directories(*target, ec);
  if (ec) return Error(target->string() + ": " + ec.message());

  Reader reader(archive_read_new());
  Writer writer(archive_write_disk_new());
  if (!reader || !writer) return Error("out of memory");
  // Without this filter only uncompressed tar can be read.
  if (format == ArchiveFormat::TarBzip2) archive_read_support_filter_bzip2(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_write_disk_set_options(writer.get(), kExtractFlags);
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), kReadBlockSize) != ARCHIVE_OK)
    return archiveError(reader.get(), "error opening bundle");

  const std::string prefix = target->string() + "/";
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return archiveError(reader.get(), "error reading bundle");

    const char* rawName = archive_entry_pathname(entry);
    if (!rawName || !*rawName) return Error("bundle entry without a name");
    // A copy: the entry's own text is replaced below.
    const std::string name = rawName;
    // An absolute name stays absolute, so that libarchive refuses it.
    const std::string path = name[0] == '/' ? name : prefix + name;
    // Refusing what already exists keeps a path given twice from replacing the first copy.
    struct stat existing {};
    // Directories are exempt because create_directories or earlier entries may already have made
    // them.
    if (archive_entry_filetype(entry) != AE_IFDIR && ::lstat(path.c_str(), &existing) == 0)
      return Error(name + ": file already exists");
    archive_entry_set_pathname(entry, path.c_str());
    // Hard-link targets get the same prefix, so a link resolves to an entry extracted in this run.
    if (const char* link = archive_entry_hardlink(entry); link && *link) {
      const std::string linkPath = link[0] == '/' ? std::string(link) : prefix + link;
      archive_entry_set_hardlink(entry, linkPath.c_str());
    }

    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
      return archiveError(writer.get(), "error extracting " + name);
    // Entries without data, such as directories or links, have no blocks to copy.
    if (archive_entry_size(entry) > 0) {
      if (auto error = copyData(reader.get(), writer.get())) return error;
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
      return archiveError(writer.get(), "error extracting " + name);
  }
  // Closing the disk writer is its final step; a failure there still fails the extraction.
  if (archive_write_close(writer.get()) < ARCHIVE_WARN)
    return archiveError(writer.get(), "error finishing extraction");
  return std::nullopt;
}

}  // namespace vantrel::update
