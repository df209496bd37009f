// Windows, window classes and message queues with the system's semantics.
//
// A window belongs to the thread that created it; every thread that uses windows has one
// message queue. post_message queues and never blocks; send_message calls the procedure
// directly for a window of the calling thread, and otherwise queues the message and blocks
// until the owner has handled it, serving messages sent to the caller's own windows while it
// blocks. Hidden top-level windows are visible to the other processes of the same user: they
// are found by class with find_windows, and messages (WM_COPYDATA with its bytes included)
// sent or posted to them from another process are handled on the owner thread.
//
// A window handle carries the owning process id in its high 32 bits and a per-process counter
// in its low 32 bits; a destroyed window's handle never names another window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "merovan/win_types.h"

namespace merovan::platform {

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_COPYDATA = 0x004A;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_USER = 0x0400;

// The copy-data record that WM_COPYDATA's lParam points to. The receiver may read the bytes
// only while it handles the message.
struct COPYDATASTRUCT {
  std::uint64_t dwData;  // kind, chosen by the sender
  DWORD cbData;          // number of bytes at lpData
  void* lpData;
};

struct Message {
  HWND window;  // 0 for a thread message
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

using WindowProc = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

enum class WindowKind {
  MessageOnly,  // receives messages; never enumerated, never found by other processes
  TopLevel,     // hidden top-level window: enumerated by class, in this and other processes
};

// Window classes of this process, by name. Registering a name twice fails; a class with
// windows cannot be unregistered.
bool register_window_class(const std::string& name, WindowProc proc);
bool unregister_window_class(const std::string& name);

// Creates a window of the calling thread. The procedure gets WM_CREATE with lParam =
// create_param; a result of -1 cancels the creation. 0 on failure.
HWND create_window(const std::string& class_name, WindowKind kind, LPARAM create_param = 0);
// Destroys a window of the calling thread: WM_DESTROY then WM_NCDESTROY, after which the
// messages still queued for it and any later messages are dropped.
bool destroy_window(HWND window);
// Default handling: WM_CLOSE destroys the window, everything else gives 0.
LRESULT def_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The window's user-data slot (0 until set); windows of this process only. set returns the
// previous value.
LPARAM set_window_user_data(HWND window, LPARAM value);
LPARAM get_window_user_data(HWND window);

// True when the window belongs to the calling process (whether or not it still exists).
bool is_window_of_this_process(HWND window);

// What becomes of a posted message's parameters when the message is dropped without being
// handled: its window is destroyed, or its thread ends, before the message is taken.
using DiscardProc = void (*)(UINT message, WPARAM wParam, LPARAM lParam);

// Queues the message for the window's thread. discard (optional) runs, on the thread that
// drops it, when the message is dropped unhandled; a failed post runs nothing (the caller
// still owns what the parameters name).
bool post_message(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                  DiscardProc discard = nullptr);
// The procedure's result; 0 when the window does not exist or is destroyed before handling.
LRESULT send_message(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// send_message to a window of this process that tells whether a procedure handled the message
// (false when the window does not exist, is destroyed before it takes the message, or belongs to
// another process; nothing is sent then), so that what the parameters name can change hands.
bool send_message_handled(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                          LRESULT* result = nullptr);
// Queues a thread message; fails when the thread has no message queue yet (any message
// function called on the thread, peek_message included, creates it).
bool post_thread_message(DWORD thread_id, UINT message, WPARAM wParam, LPARAM lParam);
// Makes get_message return false with wParam = code once the queue holds no posted messages.
void post_quit_message(int code);

// Takes the next posted message, handling sent messages meanwhile; false for WM_QUIT.
bool get_message(Message& message);
// Handles pending sent messages, then looks at the next posted message (WM_QUIT included)
// without waiting; remove takes it off the queue.
bool peek_message(Message& message, bool remove);
// Calls the procedure of the message's window (which must belong to the calling thread).
LRESULT dispatch_message(const Message& message);

// Waits for one of the objects (WAIT_OBJECT_0 + i) or for input in the calling thread's
// queue: a posted or sent message or a quit (WAIT_OBJECT_0 + count); WAIT_TIMEOUT, WAIT_FAILED
// as for wait_any. Input already waiting counts, so a loop that drains the queue with
// peek_message after each return never misses any.
DWORD wait_objects_or_input(const HANDLE* objects, DWORD count, DWORD timeout);

// Waits for the object like wait_one while handling the messages that other threads send to
// the calling thread's windows meanwhile (posted messages stay queued), so a thread can wait
// for another thread that may send to it.
DWORD wait_one_serving_sends(HANDLE object, DWORD timeout);
// The same for several objects (results as for wait_any).
DWORD wait_any_serving_sends(const HANDLE* objects, DWORD count, DWORD timeout);

// For a thread whose own event loop (not get_message) must serve its queue: a descriptor that
// becomes readable whenever input arrives for the calling thread's queue (a posted or sent
// message, or a quit), made with the queue on the first call and closed when the thread ends;
// -1 when it cannot be made. The loop watches it, calls queue_input_taken() and then handles
// what peek_message finds, so input that arrives meanwhile makes it readable again.
int queue_input_descriptor();
void queue_input_taken();

// The event loop of a window toolkit that runs on a thread beside the thread's message queue.
// While a thread that has one installed waits in wait_objects_or_input (the waits of the library
// that serve the caller's messages), the toolkit's events are processed through it instead of
// the thread sleeping, so the toolkit's windows stay alive during the wait.
class ThreadEventLoop {
 public:
  // Processes the toolkit's pending events; when there are none, waits up to timeout_ms
  // (negative: no limit) for one, or until wake_descriptor becomes readable, then returns.
  // One round of events per call; returning early is allowed. False when the loop cannot run
  // now (the toolkit is shutting down): the wait then sleeps without it.
  virtual bool process_events(int wake_descriptor, int timeout_ms) = 0;

 protected:
  ~ThreadEventLoop() = default;
};

// Installs loop for the calling thread (null removes it). It must stay valid while installed.
void set_thread_event_loop(ThreadEventLoop* loop);

// Called by a wait of wait_objects_or_input on a thread without an event loop, so that a toolkit
// already running on that thread can install its loop (set_thread_event_loop) before the wait
// sleeps. One provider per process; null removes it.
using EventLoopProvider = void (*)();
void set_event_loop_provider(EventLoopProvider provider);

// Top-level windows of the class, of this and the user's other processes, in creation order.
std::vector<HWND> find_windows(const std::string& class_name);

}  // namespace merovan::platform
