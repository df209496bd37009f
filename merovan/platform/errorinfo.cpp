/*
 * Builds length-prefixed UTF-16 strings and keeps one error record per thread in a thread-local
 * owning pointer; setting it destroys the old record with its strings, and taking it empties it.
 */
#include "merovan/platform/errorinfo.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace merovan::platform {
namespace {

thread_local std::unique_ptr<ErrorRecord> t_current;

}  // namespace

BSTR alloc_string(std::u16string_view text) {
  const std::size_t bytes = text.size() * sizeof(char16_t);
  if (bytes > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  // The block holds a 32-bit byte count, the text, then a zero unit; the returned pointer skips
  // the count, so "ab" gives prefix 4 in a 10-byte block.
  auto* block = static_cast<char*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(char16_t)));
  if (block == nullptr) return nullptr;
  const auto prefix = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &prefix, sizeof prefix);
  auto* units = reinterpret_cast<char16_t*>(block + sizeof prefix);
  if (bytes > 0) std::memcpy(units, text.data(), bytes);
  units[text.size()] = u'\0';
  return units;
}

void free_string(BSTR text) { SysFreeString(text); }

ErrorRecord::~ErrorRecord() {
  free_string(source);
  free_string(description);
  free_string(helpFile);
}

void set_thread_error(std::unique_ptr<ErrorRecord> record) { t_current = std::move(record); }

std::unique_ptr<ErrorRecord> take_thread_error() { return std::move(t_current); }

}  // namespace merovan::platform
