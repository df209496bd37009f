// Sharing a serial line between processes. The process that holds the line (the server) lends
// it to one other process at a time (the client): it forwards the frames it receives to the
// client, sends frames on the client's behalf and, when it closes, hands the line over. Both
// sides talk through window messages: WM_COPYDATA packages (kinds MVCD_* in notify.h) and the
// messages MVWM_ADD_CLIENT, MVWM_REMOVE_CLIENT and MVWM_SERVER_CLOSING.
//
// The library's connection windows serve their lines by themselves. An application that opens
// interfaces with windows of its own passes these messages on from its window procedure:
//
//   if (IsCopyDataMessage(message)) return HandleCopyDataMessage(window, message, wParam,
//                                                                lParam, &intf);
//
// Only processes of the same user can reach each other's windows.
#pragma once

#include "merovan/api.h"
#include "merovan/interface_record.h"
#include "merovan/win_types.h"

// 1 for WM_COPYDATA (74) and the messages 0x409, 0x40A and 0x40B, else 0.
MEROVAN_API int IsCopyDataMessage(UINT message);

// Handles one such message for the interface intf served by window w; the result is the
// window procedure's answer (1 when an open request is accepted, the send's result for a send
// request, else 0). A package whose byte count does not fit its kind is refused with 0.
MEROVAN_API LRESULT HandleCopyDataMessage(HWND w, UINT message, WPARAM wParam, LPARAM lParam,
                                          tagMVINTF* intf);
