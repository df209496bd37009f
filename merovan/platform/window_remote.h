// Window messages between processes of the same user. Internal to the platform layer.
#pragma once

#include <string>
#include <vector>

#include "merovan/platform/window_internal.h"
#include "merovan/win_types.h"

namespace merovan::platform::detail {

// Starts this process's listener (once); false when it cannot listen.
bool remote_listener_start();
// Send and post to a window of another process; while a send waits, messages sent to the
// calling thread's windows are handled.
LRESULT remote_send(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
bool remote_post(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Top-level windows of the class in the user's other processes (socket files of processes
// that have ended are removed on the way).
std::vector<WindowStamp> remote_top_level_windows(const std::string& class_name);
// The directory of the socket files; empty when it cannot be used.
const std::string& window_socket_directory();

}  // namespace merovan::platform::detail
