// Wire format of window messages between processes of the same user, over the Unix-domain
// socket that each process owning a top-level window listens on. Both ends run on the same
// machine, so fields are in its own byte order. Internal to the platform layer.
#pragma once

#include <cstdint>

namespace merovan::platform::detail::wire {

inline constexpr std::uint32_t kMagic = 0x3157564D;  // "MVW1"

enum Op : std::uint32_t {
  kSend = 1,       // answered with a SendReply once the owner thread has handled it
  kPost = 2,       // not answered
  kEnumerate = 3,  // payload: the class name; answered with a count and EnumerateEntry items
};

// One request per connection; payload_size bytes follow: the copy-data bytes of a
// WM_COPYDATA send (has_copy_data 1), or the class name of an enumeration.
struct Request {
  std::uint32_t magic;
  std::uint32_t op;
  std::uint64_t window;
  std::uint32_t message;
  std::uint32_t has_copy_data;
  std::uint64_t wparam;
  std::int64_t lparam;  // 0 for WM_COPYDATA: the receiver points it at its copy
  std::uint64_t copy_kind;
  std::uint32_t payload_size;
  std::uint32_t reserved;
};
static_assert(sizeof(Request) == 56);

struct SendReply {
  std::int64_t result;
};

struct EnumerateEntry {
  std::uint64_t window;
  std::int64_t created;
};

// Larger requests are refused: the peer is of the same user, but its mistakes must not
// exhaust our memory. Copy-data of the library is at most a frame or a record.
inline constexpr std::uint32_t kMaxPayload = 16u << 20;
inline constexpr std::uint32_t kMaxClassName = 256;
inline constexpr std::uint32_t kMaxEntries = 1u << 16;

// Socket file of the process in the directory: "<pid>.sock".
inline constexpr const char* kSocketSuffix = ".sock";
// Name of that directory inside the user's runtime directory.
inline constexpr const char* kDirectoryName = "merovan-windows";

}  // namespace merovan::platform::detail::wire
