// Per-user data protection: seals bytes so that only the same user can open them again.
//
// A blob is sealed with a secret key of the user (XSalsa20-Poly1305, libsodium's secretbox)
// under a fresh random nonce, together with a description text. The key is 32 random bytes in
// the file `protect.key` of the user's configuration directory ($XDG_CONFIG_HOME/merovan), mode
// 0600. A key file that another user owns, that is not a regular file, that has the wrong size,
// or that anybody but its owner may read or write is refused, and with it every seal and open:
// the key is never used once others could have seen it.
//
// Only create_key makes a key, and never over an existing one: seals and opens fail while the
// key is missing, so a key that was lost is never silently replaced by one that cannot open what
// the old one sealed. The caller decides whether a new key would orphan sealed data.
//
// A blob sealed for one user does not open for another (whose key differs), nor after any of
// its bytes changed. All calls are safe on any thread; the key file is read on every call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace merovan::platform::protect {

enum class KeyState {
  Ready,    // the user's key is there and may be used
  Missing,  // there is no key: none was made yet, or it was lost
  Refused,  // the key file is there but refused (see above), or cannot be read
};
// The state of the user's key; for Refused, *reason (when given) says why.
KeyState key_state(std::string* reason = nullptr);

// Makes the user's key when there is none. True when a key is there afterwards (this call's, or
// one that another process made at the same moment); the key file's name is durable in its
// directory before this returns, so nothing is sealed with a key that a crash could lose.
bool create_key();

// Seals data with the description. False when the key is not Ready.
bool protect_data(std::span<const std::uint8_t> data, std::u16string_view description,
                  std::vector<std::uint8_t>& blob);

// Opens a blob of protect_data: its data and (when asked for) its description. False when the
// key cannot be had, or the blob is not one of this user's or was altered.
bool unprotect_data(std::span<const std::uint8_t> blob, std::vector<std::uint8_t>& data,
                    std::u16string* description = nullptr);

// True when bytes have the form of a blob of protect_data (they may still fail to open).
bool is_protected_blob(std::span<const std::uint8_t> bytes);

// The key file of the calling user (for tests and diagnostics); empty when it cannot be named.
std::string key_file_path();

}  // namespace merovan::platform::protect
