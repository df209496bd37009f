// The process's table of kernel-object handles. Objects (events, mutexes, threads, serial
// lines) are named by 64-bit handle values; a value is never given out twice, so a closed
// handle never names another object. Internal to the platform layer.
#pragma once

#include <atomic>
#include <memory>

#include "merovan/win_types.h"

namespace merovan::platform::detail {

class HandleObject {
 public:
  virtual ~HandleObject() = default;
  // Called when the handle is closed. Operations still running on the object keep it alive
  // through their own reference; this is their chance to be interrupted.
  virtual void on_close() {}
  // True once the handle has been closed.
  bool closed() const { return closed_.load(std::memory_order_acquire); }

 private:
  friend bool handle_close(HANDLE handle);
  std::atomic<bool> closed_{false};
};

HANDLE handle_insert(std::shared_ptr<HandleObject> object);
std::shared_ptr<HandleObject> handle_lookup(HANDLE handle);
bool handle_close(HANDLE handle);

template <class T>
std::shared_ptr<T> handle_lookup_as(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(handle_lookup(handle));
}

// handle_lookup_as for objects that hold no resource of the system (events, mutexes, threads):
// each thread remembers its last answer per T. A handle value is never given out twice, so the
// answer holds until the handle is closed, which the object records. Locks and events used over
// and over (a chain's lock for every frame) are then found without the table's lock. The
// remembered object lives until the thread looks up another, which only objects without a
// system resource may.
template <class T>
std::shared_ptr<T> cached_lookup_as(HANDLE handle) {
  thread_local HANDLE last_handle = 0;
  thread_local std::shared_ptr<T> last_object;
  if (handle != 0 && handle == last_handle && last_object && !last_object->closed()) return last_object;
  std::shared_ptr<T> object = handle_lookup_as<T>(handle);
  if (object) {
    last_handle = handle;
    last_object = object;
  }
  return object;
}

}  // namespace merovan::platform::detail
