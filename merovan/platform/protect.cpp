// The per-user data protection on libsodium's secretbox.
//
// Blob layout: "MVP1", the 24-byte nonce, then the sealed box (16-byte authenticator followed
// by the encrypted plaintext). The plaintext is the description's byte count (u32,
// little-endian), the description in UTF-16LE, then the data, so the description is
// authenticated with the data.
#include "merovan/platform/protect.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "merovan/platform/config_directory.h"
#include "merovan/platform/debugout.h"

namespace merovan::platform::protect {
namespace {

constexpr char kMagic[4] = {'M', 'V', 'P', '1'};
constexpr std::size_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kMacBytes = crypto_secretbox_MACBYTES;
constexpr std::size_t kHeaderBytes = sizeof kMagic + kNonceBytes;
static_assert(kKeyBytes == 32 && kNonceBytes == 24 && kMacBytes == 16);

// The key, wiped when it goes out of scope.
struct SecretKey {
  std::array<unsigned char, kKeyBytes> bytes{};
  SecretKey() = default;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Says why the key file is refused, on the debugger output and (when asked) to the caller.
void refuse(const std::string& path, const char* why, std::string* reason) {
  debug_output("protected data: key file " + path + " " + why + "; refused\n");
  if (reason != nullptr) *reason = why;
}

// Reads the key from an open key file after checking who may read it.
bool read_key(int fd, const std::string& path, SecretKey& key, std::string* reason = nullptr) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    refuse(path, "is not a file of this user", reason);
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    refuse(path, "is accessible to other users", reason);
    return false;
  }
  if (st.st_size != static_cast<off_t>(kKeyBytes)) {
    refuse(path, "has the wrong size", reason);
    return false;
  }
  std::size_t got = 0;
  while (got < kKeyBytes) {
    const ssize_t n = ::read(fd, key.bytes.data() + got, kKeyBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the directory entries of dir durable (after a link or an unlink in it).
bool sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Writes a new random key under a temporary name and links it into place, so that the key file
// appears whole or not at all, and two processes creating it at once agree on one key. The
// directory is synced before this returns: a key whose name a crash could take away must not
// seal anything.
bool create_key_file(const std::filesystem::path& dir, const std::string& path) {
  const std::string temp = path + "." + std::to_string(::getpid()) + "." +
                           std::to_string(randombytes_random()) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  SecretKey key;
  randombytes_buf(key.bytes.data(), key.bytes.size());
  bool ok = ::fchmod(fd, 0600) == 0 &&
            ::write(fd, key.bytes.data(), key.bytes.size()) == static_cast<ssize_t>(kKeyBytes) &&
            ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  ::unlink(temp.c_str());
  return sync_directory(dir) && ok;
}

// Opens the key file without following a link and without waiting (a FIFO in its place would
// hold a blocking open until some writer came; it is refused as soon as it is open); -1 with
// errno as open left it.
int open_key_file(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool load_key(SecretKey& key) {
  if (!sodium_ready()) return false;
  const std::string path = key_file_path();
  if (path.empty()) return false;
  const int fd = open_key_file(path);
  if (fd < 0) {
    if (errno == ELOOP) refuse(path, "is a symbolic link", nullptr);
    return false;
  }
  const bool ok = read_key(fd, path, key);
  ::close(fd);
  return ok;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::string key_file_path() {
  const std::filesystem::path dir = detail::user_config_directory();
  return dir.empty() ? std::string() : (dir / "protect.key").string();
}

KeyState key_state(std::string* reason) {
  const std::string path = key_file_path();
  if (path.empty()) {
    if (reason != nullptr) *reason = "cannot be named: there is no configuration directory";
    return KeyState::Refused;
  }
  const int fd = open_key_file(path);
  if (fd < 0) {
    if (errno == ENOENT) return KeyState::Missing;
    if (errno == ELOOP) {
      refuse(path, "is a symbolic link", reason);
    } else if (reason != nullptr) {
      *reason = std::string("cannot be opened: ") + std::strerror(errno);
    }
    return KeyState::Refused;
  }
  SecretKey key;
  const bool ok = read_key(fd, path, key, reason);
  ::close(fd);
  return ok ? KeyState::Ready : KeyState::Refused;
}

bool create_key() {
  if (!sodium_ready()) return false;
  const std::filesystem::path dir = detail::user_config_directory();
  if (dir.empty() || !detail::make_private_directory(dir)) return false;
  const std::string path = (dir / "protect.key").string();
  if (!create_key_file(dir, path)) return false;
  return key_state() == KeyState::Ready;
}

bool is_protected_blob(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kHeaderBytes + kMacBytes + 4 &&
         std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
}

bool protect_data(std::span<const std::uint8_t> data, std::u16string_view description,
                  std::vector<std::uint8_t>& blob) {
  SecretKey key;
  if (!load_key(key)) return false;
  std::vector<std::uint8_t> plain;
  plain.reserve(4 + description.size() * 2 + data.size());
  put_u32(plain, static_cast<std::uint32_t>(description.size() * 2));
  for (char16_t unit : description) {
    plain.push_back(static_cast<std::uint8_t>(unit));
    plain.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  plain.insert(plain.end(), data.begin(), data.end());

  blob.assign(kHeaderBytes + kMacBytes + plain.size(), 0);
  std::memcpy(blob.data(), kMagic, sizeof kMagic);
  unsigned char* nonce = blob.data() + sizeof kMagic;
  randombytes_buf(nonce, kNonceBytes);
  crypto_secretbox_easy(blob.data() + kHeaderBytes, plain.data(), plain.size(), nonce,
                        key.bytes.data());
  sodium_memzero(plain.data(), plain.size());
  return true;
}

bool unprotect_data(std::span<const std::uint8_t> blob, std::vector<std::uint8_t>& data,
                    std::u16string* description) {
  if (!is_protected_blob(blob)) return false;
  SecretKey key;
  if (!load_key(key)) return false;
  std::vector<std::uint8_t> plain(blob.size() - kHeaderBytes - kMacBytes);
  if (crypto_secretbox_open_easy(plain.data(), blob.data() + kHeaderBytes,
                                 blob.size() - kHeaderBytes, blob.data() + sizeof kMagic,
                                 key.bytes.data()) != 0)
    return false;
  const std::uint32_t described = static_cast<std::uint32_t>(plain[0]) |
                                  (static_cast<std::uint32_t>(plain[1]) << 8) |
                                  (static_cast<std::uint32_t>(plain[2]) << 16) |
                                  (static_cast<std::uint32_t>(plain[3]) << 24);
  if (described % 2 != 0 || described > plain.size() - 4) {
    sodium_memzero(plain.data(), plain.size());
    return false;
  }
  if (description != nullptr) {
    description->clear();
    for (std::size_t i = 0; i < described; i += 2)
      description->push_back(static_cast<char16_t>(plain[4 + i] | (plain[5 + i] << 8)));
  }
  data.assign(plain.begin() + 4 + described, plain.end());
  sodium_memzero(plain.data(), plain.size());
  return true;
}

}  // namespace merovan::platform::protect
