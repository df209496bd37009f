// The serial line configuration record lives with the public headers, since the interface
// record embeds it; the serial line layer takes it from there.
#pragma once

#include "merovan/serial_settings.h"
