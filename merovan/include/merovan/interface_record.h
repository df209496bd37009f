// The interface and connection record, and the names of a device's two protocol channels.
//
// tagMVINTF is part of the library's binary interface: the application allocates it (zero-filled,
// cbSize = 472) and the library fills it; its first 416 bytes also travel to another process as
// the payload of an open request. Every fixed offset is held by a static_assert below.
#pragma once

#include <cstddef>

#include "merovan/frame.h"
#include "merovan/serial_settings.h"
#include "merovan/win_types.h"

// One of a device's two protocol channels. Shown and stored as text counted from 1.
enum CHANNEL : DWORD {
  CHANNEL_1 = 0,
  CHANNEL_2 = 1,
};
static_assert(sizeof(CHANNEL) == 4);

// Values of tagMVINTF::transport.
inline constexpr DWORD MVINTF_SERIAL = 0;
inline constexpr DWORD MVINTF_REMOTE = 1;    // a line served by another process
inline constexpr DWORD MVINTF_UDP = 2;
inline constexpr DWORD MVINTF_TCP = 3;
inline constexpr DWORD MVINTF_PROXY = 4;
inline constexpr DWORD MVINTF_HANDOVER = 5;  // handover to another process in progress

inline constexpr DWORD kMvIntfSize = 472;          // cbSize of every record the library creates
inline constexpr std::size_t kMvIntfSharedSize = 416;  // prefix sent to another process
inline constexpr std::size_t kMvIntfAddressUnits = 32; // address capacity, terminator included
inline constexpr WORD kMerovanDefaultPort = 2729;  // device port of UDP and TCP

// The overlapped-I/O block of the system's serial reads and writes; its last member holds a
// manual-reset event.
struct OVERLAPPED {
  std::uint64_t Internal;
  std::uint64_t InternalHigh;
  std::uint64_t Offset;  // Offset and OffsetHigh, or a pointer
  HANDLE hEvent;
};
static_assert(sizeof(OVERLAPPED) == 32);

struct tag_INTERFACENOTIFY;  // one entry of an interface's notification chain

// The process-bytes callback kept in tagMVINTF::processBytes.
using PROCESSBYTESPROC = void (*)(void*);

struct tagMVINTF {
  DWORD cbSize;                     // record size, 472
  DWORD isOpen;                     // 1 while the interface is open
  BYTE reserved0[64];               // zero; never used
  DWORD transport;                  // MVINTF_SERIAL ... MVINTF_HANDOVER
  BYTE pad0[4];
  LONG* postCount;                  // heap cell: frames posted to ownerWindow, not yet taken
  HANDLE chainLock;                 // mutex of the notification chain
  tag_INTERFACENOTIFY* chain;       // sentinel of the notification chain, or null
  HWND ownerWindow;                 // window given at open; the interface's identity
  HWND recvWindow;                  // message-only window of the receive-window thread
  HANDLE recvWindowThread;
  HANDLE readerThread;              // none for MVINTF_REMOTE
  HANDLE recvWindowReady;           // auto-reset event, only while the open runs
  HANDLE readerReady;               // auto-reset event, only while the open runs
  WCHAR address[kMvIntfAddressUnits];  // serial device name or dotted IPv4 address
  std::uint64_t link;               // serial handle, socket, serving window or wrapped record
  union {
    merovan::platform::SerialSettings lineSettings;  // MVINTF_SERIAL
    DWORD port;        // MVINTF_TCP, MVINTF_UDP: low 16 bits the device's port in network
                       // order, 0 for 2729
    HANDLE mirrorPipe; // MVINTF_PROXY
  };
  DWORD mirrorOff;                  // 0: a proxy copies every frame it sends to its mirror pipe
  BYTE pad2[4];
  OVERLAPPED writeOverlapped;
  OVERLAPPED readOverlapped;
  WORD sendCounter;                 // advances by one for every frame sent
  BYTE pad3[6];
  PROCESSBYTESPROC* processBytes;   // heap cell holding the process-bytes callback
  DWORD assemblyState;              // 1 searching for a header, 2 header held
  BYTE pad4[4];
  tagQUEUE rxQueue;                 // received bytes not yet assembled
  limp_hdr rxHeader;                // header of the frame being assembled
  BYTE pad5[4];
  tagQUEUE discardQueue;            // bytes skipped while searching for a header
  HANDLE sendLock;                  // recursive mutex of sends, open and close
  HWND clientWindow;                // window of the other process sharing this interface
  // Connection layer only (not part of the shared prefix).
  void* msgList;                    // sentinel of the received-frame list
  HANDLE msgListLock;               // mutex of that list
  BYTE reserved1[8];
  HANDLE closing;                   // manual-reset event set when the connection closes
  BYTE reserved2[8];
  HWND connWindow;                  // dispatch window serving this connection
  HWND wrappedOwner;                // wrapped connection: ownerWindow of the wrapped interface
};

static_assert(sizeof(tagMVINTF) == kMvIntfSize);
static_assert(offsetof(tagMVINTF, cbSize) == 0);
static_assert(offsetof(tagMVINTF, isOpen) == 4);
static_assert(offsetof(tagMVINTF, reserved0) == 8);
static_assert(offsetof(tagMVINTF, transport) == 72);
static_assert(offsetof(tagMVINTF, postCount) == 80);
static_assert(offsetof(tagMVINTF, chainLock) == 88);
static_assert(offsetof(tagMVINTF, chain) == 96);
static_assert(offsetof(tagMVINTF, ownerWindow) == 104);
static_assert(offsetof(tagMVINTF, recvWindow) == 112);
static_assert(offsetof(tagMVINTF, recvWindowThread) == 120);
static_assert(offsetof(tagMVINTF, readerThread) == 128);
static_assert(offsetof(tagMVINTF, recvWindowReady) == 136);
static_assert(offsetof(tagMVINTF, readerReady) == 144);
static_assert(offsetof(tagMVINTF, address) == 152);
static_assert(offsetof(tagMVINTF, link) == 216);
static_assert(offsetof(tagMVINTF, lineSettings) == 224);
static_assert(offsetof(tagMVINTF, port) == 224);
static_assert(offsetof(tagMVINTF, mirrorPipe) == 224);
static_assert(offsetof(tagMVINTF, mirrorOff) == 256);
static_assert(offsetof(tagMVINTF, writeOverlapped) == 264);
static_assert(offsetof(tagMVINTF, writeOverlapped.hEvent) == 288);
static_assert(offsetof(tagMVINTF, readOverlapped) == 296);
static_assert(offsetof(tagMVINTF, readOverlapped.hEvent) == 320);
static_assert(offsetof(tagMVINTF, sendCounter) == 328);
static_assert(offsetof(tagMVINTF, processBytes) == 336);
static_assert(offsetof(tagMVINTF, assemblyState) == 344);
static_assert(offsetof(tagMVINTF, rxQueue) == 352);
static_assert(offsetof(tagMVINTF, rxHeader) == 368);
static_assert(offsetof(tagMVINTF, discardQueue) == 384);
static_assert(offsetof(tagMVINTF, sendLock) == 400);
static_assert(offsetof(tagMVINTF, clientWindow) == 408);
static_assert(offsetof(tagMVINTF, msgList) == kMvIntfSharedSize);
static_assert(offsetof(tagMVINTF, msgListLock) == 424);
static_assert(offsetof(tagMVINTF, reserved1) == 432);
static_assert(offsetof(tagMVINTF, closing) == 440);
static_assert(offsetof(tagMVINTF, reserved2) == 448);
static_assert(offsetof(tagMVINTF, connWindow) == 456);
static_assert(offsetof(tagMVINTF, wrappedOwner) == 464);

// The device port a TCP or UDP record stands for: the low 16 bits of `port` in network order,
// 0 meaning kMerovanDefaultPort.
inline WORD mvintf_tcp_port(const tagMVINTF* intf) {
  const auto raw = static_cast<WORD>(intf->port & 0xFFFFu);
  const auto host = static_cast<WORD>((raw >> 8) | (raw << 8));  // the record is little-endian
  return host == 0 ? kMerovanDefaultPort : host;
}
