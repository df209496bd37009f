// Dial-up links. A dial-up connection is a point-to-point IPv4 link of the host (a PPP
// interface), named by its interface index; its server is the far end's address. Linux has no
// dial-up service that ties a connection to the serial port it runs over, and no telephony
// interface, so the lookups by port and by telephony line find nothing.
#pragma once

#include <string>

#include "merovan/win_types.h"

namespace merovan::coinstaller {

using RasConnection = HANDLE;

// The active connection running over the serial port: always 1168 here, with a null handle
// stored when connection is given.
DWORD FindRasConnectionForPort(const std::string& portName, RasConnection* connection);

// The connection's server address as dotted text, cut to capacity - 1 units (nothing written
// for capacity 0). 0, or 6 (invalid handle) when the connection is not an active link.
DWORD GetRasConnectionServerAddress(RasConnection connection, std::string* text, DWORD capacity);

// 1 when the connection's server answers an ICMP echo (64 bytes 0xFF, 1000 ms), or when echo
// requests cannot be sent at all; 0 otherwise.
BOOL PingPppConnection(RasConnection connection);

// The serial port of a telephony line device: no telephony here, always 0.
BOOL GetTapiDeviceAddress(const std::string& deviceName, std::string& portName);

// The server address (network order) of the connection whose client address is
// clientAddress (network order): 0, or 1168 when no connection has that address.
DWORD GetPppServerAddressForClient(DWORD clientAddress, DWORD* serverAddress);

}  // namespace merovan::coinstaller
