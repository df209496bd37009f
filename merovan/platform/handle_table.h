// The process's table of kernel-object handles. Objects (events, mutexes, threads, serial
// lines) are named by 64-bit handle values; a value is never given out twice, so a closed
// handle never names another object. Internal to the platform layer.
#pragma once

#include <memory>

#include "merovan/win_types.h"

namespace merovan::platform::detail {

class HandleObject {
 public:
  virtual ~HandleObject() = default;
  // Called when the handle is closed. Operations still running on the object keep it alive
  // through their own reference; this is their chance to be interrupted.
  virtual void on_close() {}
};

HANDLE handle_insert(std::shared_ptr<HandleObject> object);
std::shared_ptr<HandleObject> handle_lookup(HANDLE handle);
bool handle_close(HANDLE handle);

template <class T>
std::shared_ptr<T> handle_lookup_as(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(handle_lookup(handle));
}

}  // namespace merovan::platform::detail
