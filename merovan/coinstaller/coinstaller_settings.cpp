/*
 * Keeps one process-wide CoinstallerSettings, built on first use from the defaults and, when the
 * environment variable parses, its hardware prefix. Every read and replacement copies the whole
 * struct while holding g_lock, so a reader never sees a half-replaced struct.
 * parse_hardware_prefix turns a text such as "A7-01-FF" into three bytes.
 */
#include "merovan/coinstaller/coinstaller_settings.h"

#include <cctype>
#include <cstdlib>
#include <mutex>

namespace merovan::coinstaller {
namespace {

std::mutex g_lock;

CoinstallerSettings& settings_in_force() {
  // The lambda runs only on the first call; a variable that does not parse leaves the default
  // prefix, because parse_hardware_prefix writes only on success.
  static CoinstallerSettings settings = [] {
    CoinstallerSettings s;
    if (const char* text = std::getenv(kHardwarePrefixVariable))
      parse_hardware_prefix(text, s.hardwarePrefix);
    return s;
  }();
  return settings;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // The cast to unsigned char keeps tolower's argument in range for bytes above 127, and lowering
  // lets 'A' to 'F' count as well.
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

CoinstallerSettings coinstaller_settings() {
  std::lock_guard lock(g_lock);
  return settings_in_force();
}

void set_coinstaller_settings(const CoinstallerSettings& settings) {
  std::lock_guard lock(g_lock);
  settings_in_force() = settings;
}

bool parse_hardware_prefix(const std::string& text, std::array<std::uint8_t, 3>& prefix) {
  // Both separators must be the same character, so "02:4D-56" is refused.
  if (text.size() != 8 || (text[2] != ':' && text[2] != '-') || text[5] != text[2]) return false;
  std::array<std::uint8_t, 3> bytes{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int high = hex_digit(text[i * 3]), low = hex_digit(text[i * 3 + 1]);
    if (high < 0 || low < 0) return false;
    // For "A7", high is 10 and low is 7, giving 0xA7.
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  // Written only after all three bytes parse, so a failed parse leaves the caller's prefix as it
  // was.
  prefix = bytes;
  return true;
}

}  // namespace merovan::coinstaller
