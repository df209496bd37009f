// Outbound message pipes: a named endpoint that readers of the same user connect to and that
// receives whole messages. Each message written goes to every reader connected at the time,
// with its boundaries kept; with no reader connected a message goes nowhere. The endpoint is a
// Unix-domain socket in the user's private runtime directory, so other users cannot connect.
#pragma once

#include <string>

#include "merovan/win_types.h"

namespace merovan::platform {

// Creates the endpoint `name` (an existing endpoint of that name is replaced). 0 on failure.
HANDLE pipe_create(const std::string& name);

// The file-system path at which readers connect to the endpoint `name` (a sequenced-packet
// Unix-domain socket); empty when the runtime directory is not usable.
std::string pipe_path(const std::string& name);

// Writes one message to every connected reader. A blocking write waits while a reader's buffer
// is full; a non-blocking one skips such a reader. False when no reader took the message.
bool pipe_write(HANDLE pipe, const void* data, DWORD n, bool blocking);

}  // namespace merovan::platform
