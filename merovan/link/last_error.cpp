// The last library error code of each interface or connection, and of the shared slot.
#include <mutex>
#include <new>
#include <unordered_map>

#include "merovan/errors.h"
#include "merovan/link/error_table.h"

namespace {

// The map and its mutex. std::mutex is constant-initialised, so it exists before the first
// thread records an error and no creation race can arise.
std::mutex g_lock;
std::unordered_map<const void*, DWORD>& error_map() {
  static std::unordered_map<const void*, DWORD> map;
  return map;
}

// The key of the shared slot: an address no caller's record can have.
const char g_sharedSlot = 0;

const void* key_of(const void* owner) { return owner != nullptr ? owner : &g_sharedSlot; }

// Makes a record describing code the calling thread's current error record. Without memory
// the record is skipped; the code stays recorded all the same.
void publish_error_record(DWORD code) {
  using merovan::platform::alloc_string;
  auto record = std::unique_ptr<merovan::platform::ErrorRecord>(
      new (std::nothrow) merovan::platform::ErrorRecord);
  if (!record) return;
  record->guid = merovan::link::kMerovanErrorGuid;
  record->helpContext = code;
  record->helpFile = alloc_string(merovan::link::kErrorHelpFile);
  record->source = alloc_string(merovan::link::kErrorSource);
  // The record takes over the looked-up text (none for a code outside the table).
  LookupMVWErrorDescription(code, &record->description);
  merovan::platform::set_thread_error(std::move(record));
}

}  // namespace

void SetLastMVWError(void* owner, DWORD code) {
  std::lock_guard lock(g_lock);
  try {
    error_map()[key_of(owner)] = code;
  } catch (const std::bad_alloc&) {
    return;  // the map cannot grow: nothing is recorded for a new owner
  }
  if (code != 0) publish_error_record(code);
}

DWORD GetLastMVWError(void* owner) {
  std::lock_guard lock(g_lock);
  const auto& map = error_map();
  const auto found = map.find(key_of(owner));
  return found != map.end() ? found->second : 0;
}

DWORD GetLastMVWError() { return GetLastMVWError(nullptr); }
