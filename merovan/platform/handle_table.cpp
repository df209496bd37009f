#include "merovan/platform/handle_table.h"

#include <mutex>
#include <unordered_map>

namespace merovan::platform::detail {
namespace {

struct Table {
  std::mutex mutex;
  std::unordered_map<HANDLE, std::shared_ptr<HandleObject>> objects;
  // Handle values step by 4 like the system's; 0 and -1 are never handed out.
  HANDLE next = 0x100;
};

Table& table() {
  static auto* t = new Table;  // lives until the process ends: other threads may still close
  return *t;
}

}  // namespace

HANDLE handle_insert(std::shared_ptr<HandleObject> object) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  HANDLE h = t.next;
  t.next += 4;
  t.objects.emplace(h, std::move(object));
  return h;
}

std::shared_ptr<HandleObject> handle_lookup(HANDLE handle) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(handle);
  return it == t.objects.end() ? nullptr : it->second;
}

bool handle_close(HANDLE handle) {
  std::shared_ptr<HandleObject> object;
  {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(handle);
    if (it == t.objects.end()) return false;
    object = std::move(it->second);
    t.objects.erase(it);
  }
  object->closed_.store(true, std::memory_order_release);
  object->on_close();
  return true;
}

}  // namespace merovan::platform::detail
