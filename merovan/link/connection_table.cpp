// The table of open connections.
//
// Frame notifications (0x404) name either a connection's record or its reader's working copy,
// and one can still wait in the dispatch thread's queue when the connection closes and its
// record is released. The dispatch window therefore reaches a record only through this table:
// a notification whose key is no longer in it releases its frame and touches nothing else.
// A holder (ConnectionUse) keeps the entry's record from being released: retire_connection,
// which the close calls before it releases the record, takes the keys out and then waits until
// every holder of another thread has let go. The same holds a receive that waits while another
// thread closes; a close that runs inside a receive on the same thread (from a window procedure
// the receive serves) leaves the release of the record to that receive's hold.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "merovan/link/connection_internal.h"
#include "merovan/link/interface_internal.h"
#include "merovan/platform/sync.h"

namespace merovan::link {
namespace {

namespace pf = merovan::platform;

struct Table {
  std::mutex mutex;
  std::condition_variable released;  // a holder let go
  // By record and by working copy; both keys name the same state.
  std::unordered_map<const void*, std::shared_ptr<ConnectionState>> entries;
};

Table& table() {
  static auto* t = new Table;  // lives until the process ends: the dispatch thread outlives statics
  return *t;
}

}  // namespace

ConnectionUse::~ConnectionUse() {
  if (!state_) return;
  tagMVINTF* release = nullptr;
  {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto& holders = state_->holders;
    auto it = std::find(holders.begin(), holders.end(), pf::current_thread_id());
    if (it != holders.end()) holders.erase(it);
    if (holders.empty() && state_->releaseRecord) release = state_->conn;
    state_.reset();
    t.released.notify_all();
  }
  std::free(release);
}

bool register_connection(tagMVINTF* conn) {
  auto state = std::make_shared<ConnectionState>();
  state->conn = conn;
  state->countDown = pf::create_event(true, false);
  state->tail = static_cast<FRAMENODE*>(conn->msgList);
  const tagMVINTF* copy = reader_slot(conn);
  if (state->countDown == 0 || copy == nullptr) {
    if (state->countDown != 0) pf::close_handle(state->countDown);
    return false;
  }
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.entries[conn] = state;
  t.entries[copy] = state;
  return true;
}

ConnectionUse use_connection(const void* key) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(key);
  if (it == t.entries.end()) return {};
  it->second->holders.push_back(pf::current_thread_id());
  return ConnectionUse(it->second);
}

bool retire_connection(tagMVINTF* conn, bool release_record) {
  auto& t = table();
  std::unique_lock lock(t.mutex);
  auto it = t.entries.find(conn);
  if (it == t.entries.end() || it->second->conn != conn) return true;
  std::shared_ptr<ConnectionState> state = it->second;
  std::erase_if(t.entries, [&state](const auto& item) { return item.second == state; });
  const std::uint32_t self = pf::current_thread_id();
  t.released.wait(lock, [&state, self] {
    return std::all_of(state->holders.begin(), state->holders.end(), [self](std::uint32_t h) { return h == self; });
  });
  pf::close_handle(state->countDown);
  if (state->holders.empty()) return true;
  state->releaseRecord = release_record;
  return false;
}

}  // namespace merovan::link
