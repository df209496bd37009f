// The notification chain of an interface: the consumers of its received frames, newest first.
//
// The window given to InterfaceOpen sits at the bottom; a consumer that wants the next frames
// for a while pushes an entry (a window, or an event a thread sleeps on) and removes it later.
// Each frame goes to the newest entry; a consumer may hand it on to the entry below its own.
// A window of this process gets the frame posted as MVWM_FRAME (wParam the frame, which the
// window then owns and releases with free(); lParam the interface record it came through); a
// window of another process gets it as WM_COPYDATA of kind 2.
#pragma once

#include "merovan/api.h"
#include "merovan/frame.h"
#include "merovan/hresult.h"
#include "merovan/interface_record.h"
#include "merovan/win_types.h"

// Message numbers of the link layer (fixed: windows of other processes receive several).
inline constexpr UINT MVWM_FRAME = 0x404;            // frame notification
inline constexpr UINT MVWM_ADD_CLIENT = 0x409;       // between processes sharing a line
inline constexpr UINT MVWM_REMOVE_CLIENT = 0x40A;
inline constexpr UINT MVWM_SERVER_CLOSING = 0x40B;
inline constexpr UINT MVWM_DISCARDED_BYTES = 0x40C;  // wParam: 16-bit big-endian count + bytes
inline constexpr UINT MVWM_SENT_FRAME = 0x411;       // a frame sent on another's behalf
inline constexpr UINT MVWM_RECV_BEGIN = 0x432;       // receive window: remember a request
inline constexpr UINT MVWM_RECV_END = 0x433;         // receive window: forget it
inline constexpr UINT MVWM_RECV_CLOSE = 0x434;       // receive window: the interface closes
inline constexpr UINT MVWM_RECV_PENDING = 0x435;     // receive window: the pending request
inline constexpr UINT MVWM_RECV_OPEN_REPLY = 0x436;  // receive window: send an open reply
                                                     // (wParam: a malloc copy of the record's
                                                     // first 416 bytes, lParam: the requester)

// Kinds of the WM_COPYDATA packages exchanged between processes.
inline constexpr std::uint64_t MVCD_OPEN_REQUEST = 0;
inline constexpr std::uint64_t MVCD_OPEN_REPLY = 1;
inline constexpr std::uint64_t MVCD_FRAME = 2;
inline constexpr std::uint64_t MVCD_SEND = 3;
inline constexpr std::uint64_t MVCD_SEND_BLOCKING = 4;

// One entry of the chain. The sentinel (window and event both -1) heads the chain; its `next`
// is the newest entry.
struct tag_INTERFACENOTIFY {
  HWND window;                // target window; 0 for an event entry
  HANDLE event;               // auto-reset event of an event entry; 0 for a window entry
  limp_msg* pending;          // last frame delivered to this entry and not yet collected
  tag_INTERFACENOTIFY* prev;  // the entry above (newer); the sentinel for the newest
  tag_INTERFACENOTIFY* next;  // the entry below (older); null for the oldest
};

// Pushes a new newest entry for window w, or for a new event when w is 0. Returns the entry's
// cookie (its window, else its event), or null on failure.
MEROVAN_API void* NotifyRedirect(tagMVINTF* intf, HWND w);

// Delivers frame to entry (the sentinel stands for the newest entry). Called with the chain's
// lock held. E_INVALIDARG when entry is null or the frame found no consumer.
MEROVAN_API HRESULT DoNotify(tagMVINTF* intf, tag_INTERFACENOTIFY* entry, const limp_msg* frame);

// Delivers frame to the entry below the cookie's entry, or to the newest entry when cookie is
// null. A frame that finds no entry is not delivered (and stays the caller's).
MEROVAN_API void NotifyPassthrough(tagMVINTF* intf, void* cookie, const limp_msg* frame);

// Removes the cookie's entry and returns the frame it still held (null when none or when no
// entry has that cookie).
MEROVAN_API limp_msg* EndNotifyRedirect(tagMVINTF* intf, void* cookie);
