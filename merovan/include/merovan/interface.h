// Interfaces: one open byte channel to a Merovan device (serial line, UDP, TCP, a proxy that taps
// another interface, or a line borrowed from another process), its reader thread that turns the
// received bytes into frames, and its receive-window thread that serves blocking receives.
//
// The record (tagMVINTF, interface_record.h) belongs to the caller, zero-filled with cbSize set;
// set transport, address and (TCP) port before InterfaceOpen. Frames returned to the caller are
// malloc blocks that the caller releases with free().
#pragma once

#include "merovan/api.h"
#include "merovan/frame.h"
#include "merovan/interface_record.h"
#include "merovan/win_types.h"

// InterfaceOpen's result when waiting for a thread's readiness failed.
inline constexpr DWORD MVINTF_THREAD_FAILED = 0xFFFFFFFF;

// Opens the transport named by `transport` and starts the interface's threads; owner becomes
// the bottom of the notification chain. 0 on success (also when already open); 160 when cbSize
// is 0; otherwise a system or socket error number, 1168 when no process lends a borrowed line.
MEROVAN_API DWORD InterfaceOpen(HWND owner, tagMVINTF* intf);

// Stops the threads and releases the transport; the record can be opened again. Does nothing
// for a closed interface. Must not be called on the interface's own threads.
MEROVAN_API void InterfaceClose(tagMVINTF* intf);

// Writes n raw bytes to the transport: n, or -1 on failure. A serial write is started and not
// waited for.
MEROVAN_API int InterfaceSendRaw(tagMVINTF* intf, const BYTE* data, DWORD n);

// Advances sendCounter and sends the whole frame with InterfaceSendRaw.
MEROVAN_API int InterfaceSend(tagMVINTF* intf, const limp_msg* frame);

// Sends a frame and, on a serial line, waits until it is written: the bytes written, or -1
// with the last error set (3: not open or no frame; 8: no interface). UDP sends pause one
// millisecond per 1024 bytes.
MEROVAN_API int InterfaceSendBlocking(tagMVINTF* intf, const limp_msg* frame);

// Waits up to timeout milliseconds (0xFFFFFFFF: no limit) for the interface's next frame: the
// frame, or null on a time-out, a failed registration or when the interface closes. One call at
// a time per interface.
MEROVAN_API limp_msg* InterfaceReceiveBlocking(tagMVINTF* intf, DWORD timeout);

// Turns proxy into a proxy of wrapped (transport 4) and opens it: 1 on success, else 0. The
// proxy's reader takes every frame of wrapped; its sends go through wrapped and, while
// mirrorOff is 0, are copied to its mirror pipe.
MEROVAN_API int InterfaceProxyWrap(tagMVINTF* proxy, tagMVINTF* wrapped);

// 1 when rxQueue of the given record is empty, checking every 20 ms for up to timeout ms.
MEROVAN_API int WaitInterfaceQueueEmpty(tagMVINTF* intf, DWORD timeout);

// Replaces the process-bytes callback (called on the reader thread with the reader's working
// copy of the record each time bytes were added to its rxQueue) and returns the previous one;
// null and no change when the interface is not open.
MEROVAN_API PROCESSBYTESPROC SetProcessBytesCallback(tagMVINTF* intf, PROCESSBYTESPROC callback);

