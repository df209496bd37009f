// Translation between the serial line settings record and the terminal attributes.
// Internal to the platform layer.
#pragma once

#include <termios.h>

#include "merovan/platform/serial_settings.h"

namespace merovan::platform::detail {

// Puts the settings into t (raw binary mode, speed, framing, flow control); false, leaving t
// unusable, when the line cannot take them (unknown speed, byte size outside 5 to 8,
// unknown parity or stop-bit code).
bool settings_to_termios(const SerialSettings& s, termios& t);

// The settings that t stands for; the DTR and RTS states come from the modem lines when the
// device has them.
void settings_from_termios(const termios& t, bool have_modem, bool dtr, bool rts,
                           SerialSettings& s);

}  // namespace merovan::platform::detail
