// Per-user data protection: seals bytes so that only the same user can open them again.
//
// A blob is sealed with a secret key of the user (XSalsa20-Poly1305, libsodium's secretbox)
// under a fresh random nonce, together with a description text. The key is 32 random bytes in
// the file `protect.key` of the user's configuration directory ($XDG_CONFIG_HOME/merovan),
// created on first use with mode 0600. A key file that another user owns, that is not a regular
// file, that has the wrong size, or that anybody but its owner may read or write is refused, and
// with it every seal and open: the key is never used once others could have seen it.
//
// A blob sealed for one user does not open for another (whose key differs), nor after any of
// its bytes changed. Both calls are safe on any thread; the key file is read on every call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace merovan::platform::protect {

// Seals data with the description. False when the key cannot be had (refused or not creatable).
bool protect_data(std::span<const std::uint8_t> data, std::u16string_view description,
                  std::vector<std::uint8_t>& blob);

// Opens a blob of protect_data: its data and (when asked for) its description. False when the
// key cannot be had, or the blob is not one of this user's or was altered.
bool unprotect_data(std::span<const std::uint8_t> blob, std::vector<std::uint8_t>& data,
                    std::u16string* description = nullptr);

// The key file of the calling user (for tests and diagnostics); empty when it cannot be named.
std::string key_file_path();

}  // namespace merovan::platform::protect
