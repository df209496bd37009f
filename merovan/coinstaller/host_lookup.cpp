/*
 * Resolves a host name within a time bound: the blocking lookup runs on a detached thread, and the
 * caller waits on an auto-reset event that the listener window sets when the completion message
 * arrives. Each resolve takes a fresh lookup number and publishes it in g_awaited. The listener
 * sets the event only for a successful completion carrying that number, so a message from an
 * earlier, abandoned lookup is ignored. A LookupState shared under its mutex carries the result
 * and the abandoned flag between worker and caller. While waiting, the caller dispatches its own
 * messages, which is also how the completion reaches listener_proc.
 */
#include "merovan/coinstaller/host_lookup.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "merovan/platform/host_name.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/window.h"

namespace merovan::coinstaller {
namespace {

namespace mp = merovan::platform;

constexpr char kListenerClass[] = "MVGetHostByNameAsyncListener";
// The listener treats zero in lParam's high 16 bits as success.
constexpr UINT kLookupDone = mp::WM_USER;  // 0x0400: wParam the lookup, lParam its error << 16

// The lookup the listener waits for; completions of abandoned lookups carry other numbers.
std::atomic<WPARAM> g_awaited{0};
// Starts at 1, so 0 in g_awaited never matches a real lookup.
std::atomic<WPARAM> g_nextLookup{1};

// Held by shared_ptr so it lives as long as the longer of the caller and the worker; the mutex
// orders the worker's store against the caller's decision to abandon.
struct LookupState {
  std::mutex lock;
  bool abandoned = false;
  bool resolved = false;
  std::uint32_t address = 0;
};

// The listener keeps its event in its user-data slot while it exists.
LRESULT listener_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // lParam is what the constructor passed to create_window, the event handle; kLookupDone reads
    // it back from the slot.
    case mp::WM_CREATE:
      mp::set_window_user_data(window, lParam);
      return 0;
    case mp::WM_DESTROY:
      mp::set_window_user_data(window, 0);
      return 0;
    case kLookupDone:
      // An error in the high half leaves the event unset, so the caller runs into its time-out; a
      // number other than g_awaited is a late completion and is dropped.
      if (((static_cast<std::uint64_t>(lParam) >> 16) & 0xFFFF) == 0 && wParam == g_awaited.load())
        mp::set_event(static_cast<HANDLE>(mp::get_window_user_data(window)));
      return 0;
    default:
      return mp::def_window_proc(window, message, wParam, lParam);
  }
}

}  // namespace

HostLookup::HostLookup() {
  registered_ = mp::register_window_class(kListenerClass, listener_proc);
  event_ = mp::create_event(false, false);
  window_ =
      mp::create_window(kListenerClass, mp::WindowKind::MessageOnly, static_cast<LPARAM>(event_));
}

HostLookup::~HostLookup() {
  if (window_ != 0) mp::destroy_window(window_);
  if (event_ != 0) mp::close_handle(event_);
  if (registered_) mp::unregister_window_class(kListenerClass);
}

bool HostLookup::resolve(const std::string& name, DWORD timeout_ms, std::uint32_t& address) {
  if (window_ == 0 || event_ == 0) return false;
  const std::uint32_t start = mp::tick_count();
  // The number is published and the event reset before the thread starts, so even an immediate
  // completion is matched and not cleared by the reset.
  const WPARAM lookup = g_nextLookup.fetch_add(1);
  g_awaited.store(lookup);
  mp::reset_event(event_);
  auto state = std::make_shared<LookupState>();
  const HWND window = window_;
  // name and state are captured by value, so the detached thread keeps its own copies after
  // resolve returns.
  std::thread([state, name, window, lookup] {
    std::uint32_t found = 0;
    const bool ok = mp::resolve_host_ipv4(name, found);
    std::lock_guard lock(state->lock);
    // Once the caller has set abandoned under the lock, the worker neither stores nor posts.
    if (state->abandoned) return;
    state->resolved = ok;
    state->address = found;
    mp::post_message(window, kLookupDone, lookup, ok ? 0 : LPARAM{1} << 16);
  }).detach();

  DWORD waited = mp::WAIT_TIMEOUT;
  for (;;) {
    const std::uint32_t elapsed = mp::tick_count() - start;
    // Unsigned subtraction keeps elapsed right across a tick wrap; with timeout 500 and elapsed
    // 620, left is 0.
    const DWORD left = elapsed >= timeout_ms ? 0 : timeout_ms - elapsed;
    waited = mp::wait_objects_or_input(&event_, 1, left);
    // WAIT_OBJECT_0 + 1 means input is waiting; the event, a time-out or a failure ends the loop.
    if (waited != mp::WAIT_OBJECT_0 + 1) break;
    mp::Message message;
    while (mp::peek_message(message, true)) mp::dispatch_message(message);
    if (left == 0) {  // the time is up; only a completion already signalled still counts
      waited = mp::wait_one(event_, 0);
      break;
    }
  }
  // Under the lock, either the worker has already stored its result, or abandoned is set before it
  // looks.
  std::lock_guard lock(state->lock);
  g_awaited.store(0);
  // A time-out, a failed wait and a failed lookup all return false and make the worker drop
  // anything later.
  if (waited != mp::WAIT_OBJECT_0 || !state->resolved) {
    state->abandoned = true;
    return false;
  }
  address = state->address;
  return true;
}

}  // namespace merovan::coinstaller
