// Stopping a download that is under way. A program that lets its user interrupt a download
// (Ctrl-C) asks for the stop from any thread, a signal handler included; the download stops
// before its next command to the device, so no frame is ever cut short, and fails with
// MVWERR_DOWNLOAD_INCOMPLETE. The command set has no way to tell the device that a download
// is abandoned: the device is left with the records sent so far and no end-of-download command.
// The request holds until it is cleared; nothing in the library clears it.
#pragma once

namespace merovan::link {

void request_download_stop();
void clear_download_stop();
bool download_stop_requested();

}  // namespace merovan::link
