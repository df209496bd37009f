// Internals of the connection layer shared by its files: the received-frame list, the
// process-wide dispatch thread, and the table that keeps every open connection's record
// reachable from the notifications that name it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "merovan/hresult.h"
#include "merovan/interface_record.h"
#include "merovan/win_types.h"

namespace merovan::link {

// One node of a connection's received-frame list (msgList). The sentinel holds no frame.
struct FRAMENODE {
  limp_msg* frame;  // owned by the node until taken
  FRAMENODE* next;  // following node, null at the end
};

// What the library keeps beside a connection's record while it is open.
struct ConnectionState {
  tagMVINTF* conn = nullptr;
  HANDLE countDown = 0;        // manual-reset event: set whenever postCount drops to 0
  FRAMENODE* tail = nullptr;   // last node of msgList; changed only under msgListLock
  // Guarded by the table's mutex: the threads of the ConnectionUse objects alive (one entry
  // each), and whether the last of them releases the record (see retire_connection).
  std::vector<std::uint32_t> holders;
  bool releaseRecord = false;
};

// A connection found in the table, held so that its record cannot be released meanwhile: the
// close of the connection waits until every holder has let go. Empty when the key names no
// open connection.
class ConnectionUse {
 public:
  ConnectionUse() = default;
  explicit ConnectionUse(std::shared_ptr<ConnectionState> state) : state_(std::move(state)) {}
  ~ConnectionUse();
  ConnectionUse(ConnectionUse&& other) noexcept = default;
  ConnectionUse& operator=(ConnectionUse&&) = delete;
  ConnectionUse(const ConnectionUse&) = delete;
  ConnectionUse& operator=(const ConnectionUse&) = delete;

  explicit operator bool() const { return state_ != nullptr; }
  ConnectionState* operator->() const { return state_.get(); }
  ConnectionState& operator*() const { return *state_; }

 private:
  std::shared_ptr<ConnectionState> state_;
};

// Enters the connection into the table under its record's address and under the address of
// its reader's working copy (the record that frame notifications name). False when out of
// memory.
bool register_connection(tagMVINTF* conn);
// Holds the connection that key (its record or its reader's working copy) names.
ConnectionUse use_connection(const void* key);
// Takes the connection out of the table and waits until no other thread holds it; from then on
// nothing of the library reaches the record through the table. True when the record may be
// released now. A close from a window procedure that runs inside a receive of the same
// connection (the receive serves the thread's messages) still holds it on the calling thread:
// with release_record the record is then released when that hold ends, and the result is false.
bool retire_connection(tagMVINTF* conn, bool release_record = false);

// The dispatch thread: started once per process (false when it could not come up: its window
// class or main window could not be made).
bool start_dispatch_thread(const WCHAR* address);
// The main dispatch window (message-only), serving every network and proxy connection.
HWND main_dispatch_window();
// Creates the hidden top-level dispatch window of a serial connection (thread message 0x400)
// and waits for it; it is stored in connWindow (0 when it could not be made).
void create_connection_window(tagMVINTF* conn);
// Destroys the connection's dispatch window unless it is the main one (thread message 0x401).
// With wait, returns once the dispatch thread has handled the request, and so every message
// posted to that thread before it.
void destroy_connection_window(tagMVINTF* conn, bool wait);

// Steps 1 to 6 of CloseMerovanConnection: everything but releasing the record. S_OK or E_ABORT.
// With release_now not null, the record is to be released: *release_now tells whether the
// caller does it now (false: the last hold of the calling thread does it, see retire_connection).
HRESULT close_connection(tagMVINTF* conn, bool* release_now = nullptr);

// Pauses of ResetMerovan scaled by percent/100 (100 unless changed). Tests shorten them.
void set_reset_pause_percent(unsigned percent);

}  // namespace merovan::link
