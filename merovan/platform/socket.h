// UDP and TCP sockets over IPv4, named by handles of the platform's handle table. A receive
// waits until data, the peer's end or an error, and close_handle interrupts it (the receive
// then reports Aborted), so a reader thread can always be stopped.
//
// Errors are the socket layer's error numbers as the system reports them (10000 and up).
#pragma once

#include <cstdint>
#include <string>

#include "merovan/win_types.h"

namespace merovan::platform {

inline constexpr DWORD WSAEACCES = 10013;
inline constexpr DWORD WSAEINVAL = 10022;
inline constexpr DWORD WSAEMFILE = 10024;
inline constexpr DWORD WSAEMSGSIZE = 10040;
inline constexpr DWORD WSAEAFNOSUPPORT = 10047;
inline constexpr DWORD WSAEADDRINUSE = 10048;
inline constexpr DWORD WSAEADDRNOTAVAIL = 10049;
inline constexpr DWORD WSAENETDOWN = 10050;
inline constexpr DWORD WSAENETUNREACH = 10051;
inline constexpr DWORD WSAECONNABORTED = 10053;
inline constexpr DWORD WSAECONNRESET = 10054;
inline constexpr DWORD WSAENOBUFS = 10055;
inline constexpr DWORD WSAENOTCONN = 10057;
inline constexpr DWORD WSAETIMEDOUT = 10060;
inline constexpr DWORD WSAECONNREFUSED = 10061;
inline constexpr DWORD WSAEHOSTUNREACH = 10065;

// Parses a dotted IPv4 address ("a.b.c.d", nothing else); address receives it in host order.
bool parse_ipv4(const std::string& text, std::uint32_t& address);

// A datagram socket bound to any local address and port 0. 0 on failure, with error set.
HANDLE udp_open(DWORD& error);
// A stream socket connected to address:port (host order). 0 on failure, with error set.
HANDLE tcp_connect(std::uint32_t address, std::uint16_t port, DWORD& error);

// Sends all n bytes (stream) or one datagram to address:port: n, or -1 on failure.
int socket_send(HANDLE socket, const void* data, DWORD n);
int socket_send_to(HANDLE socket, const void* data, DWORD n, std::uint32_t address,
                   std::uint16_t port);

enum class SocketReceiveResult {
  Data,       // received > 0 bytes
  Truncated,  // a datagram longer than capacity: received holds its first capacity bytes,
              // error its whole length; the rest is lost
  PeerEnd,    // the stream's peer has closed its side
  Aborted,    // the handle was closed or shut down meanwhile
  Failed,     // error holds the socket error
};
// Waits for what the socket holds and takes up to capacity bytes (one datagram on UDP).
SocketReceiveResult socket_receive(HANDLE socket, void* buffer, DWORD capacity, DWORD& received,
                                   DWORD& error);

// Shuts a stream down in both directions; receives in progress end.
bool socket_shutdown(HANDLE socket);

}  // namespace merovan::platform
