// Connections: the simple face of the link layer. A connection is an interface (tagMVINTF)
// whose received frames are collected in a list by the library's dispatch thread, so that the
// caller picks them up with ReceiveFromMerovan whenever it likes instead of handling window
// messages.
//
// The transport comes from the address: one that starts with a decimal digit is an IPv4
// address, reached over TCP when the protocol is "TCP" (any case) and over UDP otherwise, both
// on port 2729; any other address names a serial line (a name under /dev, or a path). A
// serial line held by another program of the family is borrowed from it.
//
// Records that OpenMerovanConnection allocates are released by CloseMerovanConnection. Frames
// that ReceiveFromMerovan returns belong to the caller, who releases them with free().
// Failures record a library error code (merovan/errors.h) that GetLastMVWError reads back.
#pragma once

#include "merovan/api.h"
#include "merovan/frame.h"
#include "merovan/hresult.h"
#include "merovan/interface_record.h"
#include "merovan/win_types.h"

extern "C" {

// Opens a connection to the device at address (cut to 31 units). With *conn null a new record
// is allocated and its transport chosen from the address; a record the caller prepared
// (*conn not null) keeps its transport and settings and only takes the address. S_OK with
// *conn set, or E_FAIL with the interface's last error (2 no device at a serial address,
// 4 no TCP connection, 5 not an IPv4 address); E_INVALIDARG for a null address or conn.
MEROVAN_API HRESULT OpenMerovanConnection(const WCHAR* address, const WCHAR* protocol,
                                          tagMVINTF** conn);

// Closes the connection, releases the frames nobody received and, when OpenMerovanConnection
// allocated it, the record. S_OK; E_ABORT (nothing released) when its list cannot be locked.
MEROVAN_API HRESULT CloseMerovanConnection(tagMVINTF* conn);

// Sends a copy of frame that carries the connection's send counter in User_Defined; frame
// itself is not changed. S_OK, or E_FAIL with last error 10 when not all of it was sent;
// E_INVALIDARG (last error 8) for a null connection or frame.
MEROVAN_API HRESULT SendToMerovan(tagMVINTF* conn, const limp_msg* frame);

// Takes the oldest received frame, waiting up to timeout milliseconds (0xFFFFFFFF: no limit)
// for one while the calling thread's window messages are served. S_OK with *frame set (the
// caller releases it with free()); S_FALSE with *frame null when none came; E_INVALIDARG (last
// error 8) for a null connection; E_FAIL (last error 7) when the connection is not open;
// E_ABORT when it closes meanwhile. One call at a time per connection.
MEROVAN_API HRESULT ReceiveFromMerovan(tagMVINTF* conn, DWORD timeout, limp_msg** frame);

// Sends the reset command, closes the connection, waits for the device to restart (9 s, 13 s
// over TCP), reopens the same record and asks for the version up to three times. S_OK when
// the device answered; E_FAIL with last error 9 when it did not; or the failure of a step.
MEROVAN_API HRESULT ResetMerovan(tagMVINTF* conn);

// Opens a connection that taps the interface wrapped (a proxy): it receives every frame of
// wrapped and sends through it. The result of the open; *conn set on success.
MEROVAN_API HRESULT WrapMerovanConnection(tagMVINTF* wrapped, tagMVINTF** conn);

// Closes the interface of a wrapped connection; the record stays with the caller. S_OK.
MEROVAN_API HRESULT UnwrapMerovanConnection(tagMVINTF* conn, void* unused);

}  // extern "C"
