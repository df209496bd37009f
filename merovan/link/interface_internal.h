// Internals shared by the files of the interface machinery (open, close, send, notification
// chain, receive window, reader thread, frame assembler).
#pragma once

#include <atomic>
#include <string>

#include "merovan/interface_record.h"
#include "merovan/notify.h"
#include "merovan/win_types.h"

namespace merovan::link {

// What became of a frame handed to the chain.
enum class Delivery {
  Handed,  // a consumer of this process owns the frame now
  Copied,  // another process got a copy; the frame is still the caller's
  Dropped, // no consumer took it; the frame is still the caller's
};

// Takes and releases the chain's lock; false when the chain has none or it cannot be taken.
bool lock_chain(const tagMVINTF* intf);
void unlock_chain(const tagMVINTF* intf);

// Delivery to the entry below the cookie's entry (cookie null: the newest entry), taking the
// chain lock. The public NotifyPassthrough is this without the outcome.
Delivery deliver_frame(tagMVINTF* intf, void* cookie, const limp_msg* frame);

// Delivers a frame the caller owns to the newest entry and releases it when no consumer of
// this process took it.
void deliver_owned_frame(tagMVINTF* intf, limp_msg* frame);
// The same for several frames in order, under one taking of the chain's lock.
void deliver_owned_frames(tagMVINTF* intf, limp_msg* const* frames, std::size_t n);

// Hands a copy of a frame that stays the caller's to the entry below the cookie's entry (a
// client that shares the line), released when nobody takes it.
void pass_frame_below(tagMVINTF* intf, void* cookie, const limp_msg* frame);

// The discard action of posted frame notifications: a frame whose window is destroyed before
// it takes the notification is released.
void release_dropped_frame(UINT message, WPARAM frame, LPARAM via);

// Windows of this process registered as the client of a line this process serves (they get
// frames as copy-data packages, like a client in another process).
void add_local_client(HWND window);
void remove_local_client(HWND window);

// Removes every entry of the chain, the sentinel included, under the chain lock, and forgets
// the chain in the reader's working copy too. Frames that event entries still hold are
// released, since nobody can collect them from a closed interface.
void remove_all_entries(tagMVINTF* intf);

// The receive-window thread's body; the thread signals recvWindowReady once the window exists.
DWORD receive_window_thread(tagMVINTF* intf);

// Blocking receive that also ends when `cancel` (an event, 0 for none) is signalled.
limp_msg* receive_blocking(tagMVINTF* intf, DWORD timeout, HANDLE cancel);

// The frame assembler, the default process-bytes callback.
void assemble_frames(void* working_copy);

// Reports bytes the reader could not take as data (a datagram longer than a read) to the
// owner window at once, after the bytes the assembler had skipped before them.
void report_skipped(tagMVINTF* working_copy, const BYTE* data, DWORD n);

// Reader thread: starts it for intf (transports 0, 2, 3, 4); 0 when it could not be created.
HANDLE start_reader(tagMVINTF* intf);
// Makes the reader of intf stop (the transport's own close interrupts socket and serial reads;
// a proxy's reader is woken here) and waits for it to end.
void stop_reader(tagMVINTF* intf);

// The working copy of the record's reader (null before the first open).
tagMVINTF* reader_working_copy(const tagMVINTF* intf);
// The same, made now when the record has none yet (null when out of memory), so that its
// address is known before the reader starts.
tagMVINTF* reader_slot(const tagMVINTF* intf);

// Bytes a TCP reader asks for per receive call (1 to 4096; 4096 unless changed). Benchmarks
// set 1 to measure the cost of one byte per call.
void set_tcp_read_capacity(DWORD capacity);

// Transports (interface_transports.cpp): open per transport, returning the error e.
DWORD open_serial(tagMVINTF* intf);
DWORD open_remote(tagMVINTF* intf);
DWORD open_udp(tagMVINTF* intf);
DWORD open_tcp(tagMVINTF* intf);
DWORD open_proxy(tagMVINTF* intf);

// Members of the record that one thread changes while others may read them (the application's
// threads, the reader, the receive window and the window that serves the line to another
// process all work on the record): isOpen, recvWindow, sendLock, chainLock, sendCounter,
// clientWindow, and transport and link when a borrowed line changes hands. They are read and
// written as atomics.
template <class T>
T load_member(const T& member) {
  return std::atomic_ref<T>(const_cast<T&>(member)).load();
}
template <class T>
void store_member(T& member, T value) {
  std::atomic_ref<T>(member).store(value);
}

inline bool is_open(const tagMVINTF* intf) { return load_member(intf->isOpen) != 0; }
inline void set_open(tagMVINTF* intf, bool open) { store_member<DWORD>(intf->isOpen, open ? 1 : 0); }

// The record's address for entry log lines ("" for no record).
inline const WCHAR* logged_address(const tagMVINTF* intf) { return intf != nullptr ? intf->address : u""; }

// Logs the entry into a send operation: "name(address, {class code})", or "name(address, null)"
// without a frame.
void log_send_entry(const char16_t* name, const tagMVINTF* intf, const limp_msg* frame);

// The record's address as UTF-8.
std::string address_utf8(const tagMVINTF* intf);

// The mirror pipe name of a proxy record: "MerovanWin-" and the record's address as 16
// upper-case hexadecimal digits.
std::string mirror_pipe_name(const tagMVINTF* intf);

// The file path of a serial device name: /dev/<name> unless the name is an absolute path.
std::string serial_device_path(const std::string& name);

}  // namespace merovan::link
