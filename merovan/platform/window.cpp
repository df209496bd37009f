/*
 * Keeps one registry of the process's windows, window classes and per-thread message queues, and
 * carries out posting, sending, waiting and teardown on them. A window record points at its class
 * and at its owner's queue. Posted messages go to the queue's posted deque and cross-thread sends
 * to its sent deque, and each addition or quit wakes the owner's waker and, when made, the queue's
 * eventfd. The owner serves sends before posted messages. A blocked sender keeps serving sends
 * aimed at its own thread. The registry lock and a queue's lock are taken one after the other,
 * never nested.
 */
#include "merovan/platform/window.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "merovan/platform/sync.h"
#include "merovan/platform/thread_context.h"
#include "merovan/platform/waitable.h"
#include "merovan/platform/window_internal.h"
#include "merovan/platform/window_remote.h"

namespace merovan::platform {
namespace {

using detail::ThreadContext;
using detail::Waker;

// A message sent from another thread (or process), waiting for the owner thread's answer.
struct SentMessage {
  // Shared by the sender and the thread that completes it; the shared_ptr keeps it alive for
  // whichever side finishes last, and mutex guards done, handled and result.
  Message message;
  std::mutex mutex;
  bool done = false;
  bool handled = false;  // a procedure ran for it
  LRESULT result = 0;
  Waker* sender;  // valid until done: the sender blocks until then
};

// The outcome of a message handed to a window procedure.
struct Handled {
  bool handled;
  LRESULT result;
};

// The result is published and the sender woken under sent.mutex; the sender arms its waker before
// checking done under the same mutex, so this wake-up cannot fall between its check and its sleep.
void complete(SentMessage& sent, Handled outcome) {
  std::lock_guard lock(sent.mutex);
  sent.result = outcome.result;
  sent.handled = outcome.handled;
  sent.done = true;
  sent.sender->wake();
}

// Result 0 is what send_message reports for a window that is gone or destroyed before it handles
// the message.
constexpr Handled kNotHandled{false, 0};

// A posted message and what to do with it when it is dropped unhandled.
struct Posted {
  Message message;
  DiscardProc discard;
};

// Called with no lock held, so a discard procedure may itself post or send.
void run_discards(const std::vector<Posted>& dropped) {
  for (const auto& p : dropped)
    if (p.discard) p.discard(p.message.message, p.message.wParam, p.message.lParam);
}

// enable_shared_from_this lets create_window get a shared owner from the plain thread-local
// pointer.
struct MessageQueue : std::enable_shared_from_this<MessageQueue> {
  std::mutex mutex;
  std::deque<Posted> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quit_code = 0;
  bool dead = false;        // the thread has ended
  Waker* waker = nullptr;   // the owner's; null once dead
  std::uint32_t thread_id = 0;

  int input_fd = -1;        // queue_input_descriptor's eventfd, made on demand

  bool has_input_locked() const { return !posted.empty() || !sent.empty() || quit; }
  // With mutex held, queue alive.
  void signal_input_locked() {
    // Writing 1 adds to the eventfd counter, which stays readable until queue_input_taken reads it
    // back to zero; a failed write is ignored because the waker has already been woken.
    waker->wake();
    if (input_fd >= 0) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(input_fd, &one, sizeof one);
    }
  }
  void push_locked(const Message& m, DiscardProc discard = nullptr) {
    posted.push_back({m, discard});
    signal_input_locked();
  }
};

struct WindowClass {
  std::string name;
  WindowProc proc;
  // unregister_window_class refuses while this is above zero.
  int windows = 0;  // guarded by the registry lock
};

struct Window {
  HWND handle;
  std::shared_ptr<WindowClass> cls;
  WindowKind kind;
  std::shared_ptr<MessageQueue> queue;
  std::int64_t created;
  // Atomic because any thread of the process may read or swap it through the handle.
  std::atomic<LPARAM> user_data{0};
  // The exchange lets only the first destroy_window call go on to send WM_DESTROY.
  std::atomic<bool> destroying{false};
  bool destroyed = false;  // set by the owner thread under queue->mutex
};

struct Registry {
  std::shared_mutex mutex;
  std::unordered_map<HWND, std::shared_ptr<Window>> windows;
  std::unordered_map<std::string, std::shared_ptr<WindowClass>> classes;
  std::unordered_map<std::uint32_t, std::shared_ptr<MessageQueue>> queues;
  // Starts at 1 so no low half is 0; create_window refuses once the counter wraps to 0, so a
  // handle is never issued twice.
  std::uint32_t next_counter = 1;
};

Registry& registry() {
  static auto* r = new Registry;  // lives until the process ends: threads outlive statics
  return *r;
}

const std::uint64_t kProcessId = static_cast<std::uint64_t>(::getpid());

// Returns a shared owner, so the record stays usable after the registry lock is released even if
// the window is erased meanwhile.
std::shared_ptr<Window> find_window(HWND handle) {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  auto it = r.windows.find(handle);
  return it == r.windows.end() ? nullptr : it->second;
}

// Steady-clock nanoseconds stamp window creation so windows can be ordered.
std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void tear_down_queue(const std::shared_ptr<MessageQueue>& q);

// The calling thread's queue, owned by the registry and by the thread's exit work (a plain
// pointer: it must stay usable while other thread-local objects are destroyed).
thread_local MessageQueue* t_queue = nullptr;

// The calling thread's queue; created on first use when create is true.
MessageQueue* current_queue(bool create) {
  // Registering the queue by thread id is what lets post_thread_message find it.
  if (!t_queue && create) {
    auto q = std::make_shared<MessageQueue>();
    q->thread_id = current_thread_id();
    q->waker = &ThreadContext::current().waker();
    {
      auto& r = registry();
      std::unique_lock lock(r.mutex);
      r.queues[q->thread_id] = q;
    }
    t_queue = q.get();
    // The lambda holds a shared copy, keeping the queue alive until teardown has run at thread
    // exit.
    ThreadContext::current().at_exit([q] {
      tear_down_queue(q);
      t_queue = nullptr;
    });
  }
  return t_queue;
}

// The thread has ended: its windows go (without further messages), senders waiting on it get 0.
void tear_down_queue(const std::shared_ptr<MessageQueue>& q) {
  // Windows leave the registry first so no new lookup finds them; marking the queue dead under its
  // lock then makes posts and sends that found a window earlier fail instead of queuing.
  std::vector<std::shared_ptr<Window>> gone;
  {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    r.queues.erase(q->thread_id);
    for (auto it = r.windows.begin(); it != r.windows.end();) {
      if (it->second->queue == q) {
        --it->second->cls->windows;
        gone.push_back(std::move(it->second));
        it = r.windows.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::deque<std::shared_ptr<SentMessage>> pending;
  std::vector<Posted> dropped;
  {
    std::lock_guard lock(q->mutex);
    q->dead = true;
    q->waker = nullptr;
    if (q->input_fd >= 0) ::close(q->input_fd);
    q->input_fd = -1;
    for (auto& w : gone) w->destroyed = true;
    // Copied out so discard procedures run after the lock is released.
    dropped.assign(q->posted.begin(), q->posted.end());
    q->posted.clear();
    pending.swap(q->sent);
  }
  // Senders still blocked on this thread get a not-handled result of 0.
  for (auto& s : pending) complete(*s, kNotHandled);
  run_discards(dropped);
}

// Refuses windows of other threads, since dispatch_message and the sent-message paths can name any
// handle, and windows already destroyed.
Handled call_procedure(const Message& m) {
  auto w = find_window(m.window);
  // Only the owner thread marks its windows destroyed, so it reads the mark without the lock.
  if (!w || w->queue.get() != current_queue(false) || w->destroyed) return kNotHandled;
  // The procedure runs with no lock held, so it may send, post or destroy windows.
  return {true, w->cls->proc(m.window, m.message, m.wParam, m.lParam)};
}

std::shared_ptr<SentMessage> take_sent_locked(MessageQueue& q) {
  if (q.sent.empty()) return nullptr;
  auto s = std::move(q.sent.front());
  q.sent.pop_front();
  return s;
}

// Handles every message sent to the calling thread's windows so far.
void serve_sends() {
  // Takes one message per lock hold and calls the procedure unlocked, so sends that arrive during
  // a call are served in the same loop; returns once the sent deque is empty.
  auto* q = current_queue(false);
  if (!q) return;
  for (;;) {
    std::shared_ptr<SentMessage> s;
    {
      std::lock_guard lock(q->mutex);
      s = take_sent_locked(*q);
    }
    if (!s) return;
    complete(*s, call_procedure(s->message));
  }
}

bool sends_waiting() {
  auto* q = current_queue(false);
  if (!q) return false;
  std::lock_guard lock(q->mutex);
  return !q->sent.empty();
}

Handled send_to_other_thread(const std::shared_ptr<Window>& w, const Message& m) {
  auto& waker = ThreadContext::current().waker();
  auto s = std::make_shared<SentMessage>();
  s->message = m;
  s->sender = &waker;
  {
    std::lock_guard lock(w->queue->mutex);
    // Checking destroyed and dead under the queue lock means the message never lands in a queue
    // that teardown or destroy_window has already drained.
    if (w->destroyed || w->queue->dead) return kNotHandled;
    w->queue->sent.push_back(s);
    w->queue->signal_input_locked();
  }
  for (;;) {
    serve_sends();
    // Armed before done is checked, so a completion after the check leaves the waker woken and the
    // sleep returns at once.
    waker.arm();
    {
      std::lock_guard lock(s->mutex);
      if (s->done) {
        waker.disarm();
        return {s->handled, s->result};
      }
    }
    // When sends to this thread are waiting, the loop goes round to serve them instead of
    // sleeping.
    if (!sends_waiting()) waker.sleep(-1);
  }
}

}  // namespace

namespace detail {

std::vector<WindowStamp> local_top_level_windows(const std::string& class_name) {
  std::vector<WindowStamp> found;
  {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    for (auto& [handle, w] : r.windows) {
      if (w->kind == WindowKind::TopLevel && w->cls->name == class_name)
        found.push_back({handle, w->created});
    }
  }
  // Sorted after the shared lock is released.
  std::sort(found.begin(), found.end(), created_before);
  return found;
}

bool wait_readable_serving_sends(int fd, int timeout_ms) {
  auto& waker = ThreadContext::current().waker();
  // The deadline is only used when timeout_ms is not negative.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    serve_sends();
    waker.arm();
    if (sends_waiting()) {
      waker.disarm();
      continue;
    }
    int left = -1;
    if (timeout_ms >= 0) {
      // Rounded up so the time-out is not cut short: 0.3 ms left gives 1; once 0 remains, one
      // sleep of 0 polls fd before giving up.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                            std::chrono::steady_clock::now());
      left = static_cast<int>(std::max<long long>(ms.count(), 0));
    }
    if (waker.sleep(left, fd)) return true;
    if (left == 0) return false;
  }
}

}  // namespace detail

bool register_window_class(const std::string& name, WindowProc proc) {
  if (name.empty() || proc == nullptr) return false;
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  auto cls = std::make_shared<WindowClass>();
  cls->name = name;
  cls->proc = proc;
  // A duplicate name leaves the existing class and drops the new one.
  return r.classes.emplace(name, std::move(cls)).second;
}

bool unregister_window_class(const std::string& name) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  auto it = r.classes.find(name);
  if (it == r.classes.end() || it->second->windows != 0) return false;
  r.classes.erase(it);
  return true;
}

HWND create_window(const std::string& class_name, WindowKind kind, LPARAM create_param) {
  // A top-level window needs the cross-process listener running; without it nothing is created.
  if (kind == WindowKind::TopLevel && !detail::remote_listener_start()) return 0;
  auto w = std::make_shared<Window>();
  w->kind = kind;
  w->queue = current_queue(true)->shared_from_this();
  {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    auto it = r.classes.find(class_name);
    if (it == r.classes.end() || r.next_counter == 0) return 0;
    w->cls = it->second;
    // For example process id 1234 and counter 5 give (1234 << 32) | 5.
    w->handle = (kProcessId << 32) | r.next_counter++;
    w->created = monotonic_ns();
    ++w->cls->windows;
    r.windows.emplace(w->handle, w);
  }
  // WM_CREATE runs after the window is registered and with no lock held, so the procedure can
  // already use the handle; on -1, destroy_window still delivers WM_DESTROY and WM_NCDESTROY.
  if (w->cls->proc(w->handle, WM_CREATE, 0, create_param) == -1) {
    destroy_window(w->handle);
    return 0;
  }
  return w->handle;
}

bool destroy_window(HWND window) {
  auto w = find_window(window);
  // Only the owner thread may destroy; a repeated call, including one made from inside the
  // WM_DESTROY handler, returns false.
  if (!w || w->queue.get() != current_queue(false) || w->destroying.exchange(true)) return false;
  // Both messages arrive while the window is still registered and not marked destroyed.
  w->cls->proc(window, WM_DESTROY, 0, 0);
  w->cls->proc(window, WM_NCDESTROY, 0, 0);
  {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    r.windows.erase(window);
    --w->cls->windows;
  }
  std::vector<std::shared_ptr<SentMessage>> pending;
  std::vector<Posted> dropped;
  {
    auto& q = *w->queue;
    std::lock_guard lock(q.mutex);
    // Set under the same lock as the drain, so a concurrent post or send either queued before this
    // and is dropped here, or sees destroyed and fails.
    w->destroyed = true;
    std::erase_if(q.posted, [window, &dropped](const Posted& p) {
      if (p.message.window != window) return false;
      dropped.push_back(p);
      return true;
    });
    for (auto it = q.sent.begin(); it != q.sent.end();) {
      if ((*it)->message.window == window) {
        pending.push_back(std::move(*it));
        it = q.sent.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : pending) complete(*s, kNotHandled);
  run_discards(dropped);
  return true;
}

LRESULT def_window_proc(HWND window, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) destroy_window(window);
  return 0;
}

LPARAM set_window_user_data(HWND window, LPARAM value) {
  auto w = find_window(window);
  return w ? w->user_data.exchange(value) : 0;
}

LPARAM get_window_user_data(HWND window) {
  auto w = find_window(window);
  return w ? w->user_data.load() : 0;
}

// Only the high 32 bits are compared, so a destroyed window of this process still counts.
bool is_window_of_this_process(HWND window) { return (window >> 32) == kProcessId; }

bool post_message(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DiscardProc discard) {
  // Copy-data travels only synchronously: its bytes are valid only during the send.
  if (message == WM_COPYDATA) return false;
  if (!is_window_of_this_process(window))
    return detail::remote_post(window, message, wParam, lParam);
  auto w = find_window(window);
  if (!w) return false;
  std::lock_guard lock(w->queue->mutex);
  if (w->destroyed || w->queue->dead) return false;
  // Posting never waits for the owner; it only queues and signals.
  w->queue->push_locked({window, message, wParam, lParam}, discard);
  return true;
}

namespace {

Handled send_local(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto w = find_window(window);
  if (!w) return kNotHandled;
  Message m{window, message, wParam, lParam};
  // A window of the calling thread gets the procedure called directly, so sends nested inside a
  // procedure do not queue.
  if (w->queue.get() == current_queue(false)) return call_procedure(m);
  return send_to_other_thread(w, m);
}

}  // namespace

LRESULT send_message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!is_window_of_this_process(window))
    return detail::remote_send(window, message, wParam, lParam);
  // An unhandled send and a procedure that returns 0 look the same here; send_message_handled
  // tells them apart.
  return send_local(window, message, wParam, lParam).result;
}

bool send_message_handled(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                          LRESULT* result) {
  if (!is_window_of_this_process(window)) return false;
  const Handled outcome = send_local(window, message, wParam, lParam);
  if (result != nullptr) *result = outcome.result;
  return outcome.handled;
}

bool post_thread_message(DWORD thread_id, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<MessageQueue> q;
  {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    auto it = r.queues.find(thread_id);
    if (it == r.queues.end()) return false;
    q = it->second;
  }
  std::lock_guard lock(q->mutex);
  if (q->dead) return false;
  // Window 0 marks a thread message, which dispatch_message ignores.
  q->push_locked({0, message, wParam, lParam});
  return true;
}

void post_quit_message(int code) {
  auto* q = current_queue(true);
  std::lock_guard lock(q->mutex);
  // A flag rather than a queue entry: a second call before it is taken replaces the code.
  q->quit = true;
  q->quit_code = code;
  q->signal_input_locked();
}

bool get_message(Message& message) {
  auto* q = current_queue(true);
  auto& waker = ThreadContext::current().waker();
  for (;;) {
    // Armed before the queue is inspected, so input signalled after the check still ends the
    // sleep.
    waker.arm();
    std::shared_ptr<SentMessage> sent;
    {
      std::lock_guard lock(q->mutex);
      sent = take_sent_locked(*q);
      if (!sent && !q->posted.empty()) {
        waker.disarm();
        message = q->posted.front().message;
        q->posted.pop_front();
        return true;
      }
      // Quit is reported only once sent and posted messages are exhausted, and clearing it makes
      // it come out once.
      if (!sent && q->quit) {
        waker.disarm();
        q->quit = false;
        message = {0, WM_QUIT, static_cast<WPARAM>(q->quit_code), 0};
        return false;
      }
    }
    if (!sent) {
      waker.sleep(-1);
      continue;
    }
    // Sent messages come before posted ones.
    waker.disarm();
    complete(*sent, call_procedure(sent->message));
  }
}

bool peek_message(Message& message, bool remove) {
  auto* q = current_queue(true);
  // Sends are served before the lock is taken; with remove false, a quit stays set for the next
  // look.
  serve_sends();
  std::lock_guard lock(q->mutex);
  if (!q->posted.empty()) {
    message = q->posted.front().message;
    if (remove) q->posted.pop_front();
    return true;
  }
  if (q->quit) {
    message = {0, WM_QUIT, static_cast<WPARAM>(q->quit_code), 0};
    if (remove) q->quit = false;
    return true;
  }
  return false;
}

LRESULT dispatch_message(const Message& message) {
  // Thread messages have no procedure to call and give 0.
  if (message.window == 0) return 0;
  return call_procedure(message).result;
}

namespace {

thread_local ThreadEventLoop* t_event_loop = nullptr;
std::atomic<EventLoopProvider> g_event_loop_provider{nullptr};

// The calling thread's event loop; a thread without one asks the provider first.
ThreadEventLoop* thread_event_loop() {
  if (t_event_loop == nullptr) {
    // Asked on each lookup for as long as no loop is installed.
    if (EventLoopProvider provider = g_event_loop_provider.load()) provider();
  }
  return t_event_loop;
}

}  // namespace

void set_thread_event_loop(ThreadEventLoop* loop) { t_event_loop = loop; }

void set_event_loop_provider(EventLoopProvider provider) { g_event_loop_provider.store(provider); }

DWORD wait_objects_or_input(const HANDLE* objects, DWORD count, DWORD timeout) {
  auto* q = current_queue(true);
  const auto input = [q] {
    std::lock_guard lock(q->mutex);
    return q->has_input_locked();
  };
  // A wait with time-out 0 only polls, so the toolkit's loop is not run for it.
  ThreadEventLoop* loop = timeout != 0 ? thread_event_loop() : nullptr;
  if (loop == nullptr) return detail::wait_any(objects, count, timeout, input);
  // The toolkit's loop sleeps in the wait's place and wakes when the thread's waker is woken;
  // the wake-up it left is taken afterwards, and the wait checks its conditions again.
  return detail::wait_any(objects, count, timeout, input, [loop](detail::Waker& waker, int ms) {
    if (loop->process_events(waker.descriptor(), ms)) {
      waker.sleep(0);
    } else {
      // The toolkit cannot run now, so the wait sleeps on the waker as usual.
      waker.sleep(ms);
    }
  });
}

DWORD wait_one_serving_sends(HANDLE object, DWORD timeout) {
  return wait_any_serving_sends(&object, 1, timeout);
}

DWORD wait_any_serving_sends(const HANDLE* objects, DWORD count, DWORD timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout);
  for (;;) {
    DWORD left = timeout;
    if (timeout != INFINITE) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
      left = static_cast<DWORD>(std::max<long long>(ms, 0));
    }
    // Only waiting sends end this inner wait, so posted messages stay queued; after serving, the
    // wait resumes with the rest of the time, for example about 60 ms of 100 when a send came at
    // 40.
    DWORD r = detail::wait_any(objects, count, left, [] { return sends_waiting(); });
    if (r != WAIT_OBJECT_0 + count) return r;
    serve_sends();
  }
}

int queue_input_descriptor() {
  auto* q = current_queue(true);
  std::lock_guard lock(q->mutex);
  if (q->input_fd < 0) {
    // Non-blocking, so a later queue_input_taken with nothing counted returns at once instead of
    // blocking; later calls return the same descriptor.
    q->input_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Input that came before the descriptor existed still needs serving.
    if (q->input_fd >= 0 && q->has_input_locked()) q->signal_input_locked();
  }
  return q->input_fd;
}

void queue_input_taken() {
  auto* q = current_queue(false);
  if (!q) return;
  std::lock_guard lock(q->mutex);
  if (q->input_fd < 0) return;
  std::uint64_t count;
  // Reading resets the eventfd counter to zero, so the descriptor is readable again only after new
  // input.
  [[maybe_unused]] auto n = ::read(q->input_fd, &count, sizeof count);
}

std::vector<HWND> find_windows(const std::string& class_name) {
  auto all = detail::local_top_level_windows(class_name);
  // Remote results leave out this process's own socket, so no window is listed twice; the merged
  // list is ordered by creation stamp, then by handle.
  auto remote = detail::remote_top_level_windows(class_name);
  all.insert(all.end(), remote.begin(), remote.end());
  std::sort(all.begin(), all.end(), detail::created_before);
  std::vector<HWND> handles;
  handles.reserve(all.size());
  for (auto& s : all) handles.push_back(s.window);
  return handles;
}

}  // namespace merovan::platform
