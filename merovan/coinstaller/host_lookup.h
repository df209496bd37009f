// Host-name lookups of the enumeration, bounded in time. Each lookup runs on a thread of its
// own and reports its completion to a message-only listener window of the calling thread
// (class "MVGetHostByNameAsyncListener"); the calling thread waits for it while dispatching
// its own window messages, so windows of that thread stay served. A lookup that does not
// finish in time is abandoned: its late answer is dropped.
#pragma once

#include <cstdint>
#include <string>

#include "merovan/win_types.h"

namespace merovan::coinstaller {

class HostLookup {
 public:
  // Registers the listener class and creates its event and window on the calling thread.
  HostLookup();
  // Destroys the window, closes the event and unregisters the class.
  ~HostLookup();
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  // The first IPv4 address (host order) of the name (code-page text) when it resolves within
  // timeout_ms of the start.
  bool resolve(const std::string& name, DWORD timeout_ms, std::uint32_t& address);

 private:
  HANDLE event_ = 0;
  HWND window_ = 0;
  bool registered_ = false;
};

}  // namespace merovan::coinstaller
