// Test fixture pieces for interfaces: an owner window on a thread of its own that records the
// frames and discarded-bytes reports it receives in arrival order, frame building helpers and a
// private settings store for the test process.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "merovan/frame.h"
#include "merovan/interface.h"
#include "merovan/win_types.h"

namespace interfaces_test {

// One thing the owner window received.
struct Received {
  bool report;                // true: a 0x40C discarded-bytes report; false: a 0x404 frame
  std::vector<BYTE> bytes;    // the frame (limp_len bytes) or the reported bytes
  std::uint64_t via = 0;      // lParam of the notification (the record it came through)
};

class OwnerWindow {
 public:
  OwnerWindow();
  ~OwnerWindow();
  OwnerWindow(const OwnerWindow&) = delete;
  OwnerWindow& operator=(const OwnerWindow&) = delete;

  HWND handle() const;
  // Waits (up to 10 s) until at least count things have arrived; returns what has arrived.
  std::vector<Received> wait_for(std::size_t count);
  // What has arrived so far.
  std::vector<Received> received();
  // Frames only.
  std::vector<std::vector<BYTE>> frames();

  // Keeps the window's thread busy until release(), so that notifications queue up.
  void hold();
  void release();
  // From now on each frame notification also reads the record it names and hands the frame
  // on through that record's chain, as a consumer that passes frames along does.
  void touch_records();
  // From now on each frame notification counts the cell down, as a consumer that takes the
  // frames counted in postCount does; a notification that finds the cell below 1 (the frame
  // was not counted yet) is remembered.
  void count_down(LONG* cell);
  // Notifications that found the cell below 1.
  int uncounted();
  // From now on the window serves intf's line to other processes: the sharing messages go to
  // HandleCopyDataMessage, as a window procedure of the application passes them on.
  void serve(tagMVINTF* intf);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A frame with the given class, code and payload, header bytes 2 and 3 as the library sends.
std::vector<BYTE> make_frame(BYTE msg_class, BYTE code, const std::vector<BYTE>& payload);
// Concatenation of byte strings.
std::vector<BYTE> join(std::initializer_list<std::vector<BYTE>> parts);
// Copies a received frame into a vector and releases it (null gives an empty vector).
std::vector<BYTE> take(limp_msg* frame);

// A zero-filled record of the given transport and address, cbSize set.
tagMVINTF make_record(DWORD transport, const std::u16string& address, DWORD port = 0);

// Runs InterfaceReceiveBlocking without a time-out while another thread closes the interface
// as soon as the receive is registered; the receive's result.
limp_msg* receive_while_closing(tagMVINTF& intf);

// True when the newest entry of the interface's chain is its receive window, that is when an
// InterfaceReceiveBlocking waits. Looks under the chain's lock.
bool receive_waits(tagMVINTF& intf);

// The interface's postCount, read atomically.
LONG post_count(const tagMVINTF& intf);

// Waits up to 10 s for the condition.
bool eventually(const std::function<bool()>& condition);

}  // namespace interfaces_test
