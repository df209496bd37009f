/*
 * Writes a tar archive to disk through libarchive, optionally bzip2-compressed, so tests can build
 * bundles of regular files, directories and symbolic links. Each entry gets its file type and
 * fixed permissions. Regular files also get their size and data, and links get their target. The
 * writer is opened once, the entries are written in list order, and then the writer is closed and
 * freed.
 */
#include "test_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace vantrel::test {

void writeTarArchive(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries,
                     bool bzip2) {
  archive* writer = archive_write_new();
  // The format and the bzip2 filter are both chosen before the file is opened, because libarchive
  // fixes them at open time.
  archive_write_set_format_pax_restricted(writer);
  if (bzip2) archive_write_add_filter_bzip2(writer);
  if (archive_write_open_filename(writer, file.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(writer));
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    switch (item.kind) {
      case ArchiveEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size goes into the header before the data is written, so the header records how many
        // bytes follow; "new-kernel-image" gives 16.
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        break;
      case ArchiveEntry::Kind::Directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case ArchiveEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        // The link target comes from the content field, and no size is set, so the header carries
        // the target and no data follows.
        archive_entry_set_symlink(entry, item.content.c_str());
        break;
    }
    // Only regular files write data after their header; directories and links are header-only.
    archive_write_header(writer, entry);
    if (item.kind == ArchiveEntry::Kind::File)
      archive_write_data(writer, item.content.data(), item.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the compressor and writes the tar end-of-archive blocks; freeing afterwards
  // releases the writer.
  archive_write_close(writer);
  archive_write_free(writer);
}

}  // namespace vantrel::test
