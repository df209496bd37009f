// The 28-byte serial line configuration record of the system's platform (its layout is part of
// the interface record and of the saved interface settings, so it is fixed byte for byte).
// It belongs to the library's serial line layer, hence its namespace; it is a public header
// because tagMVINTF embeds the record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace merovan::platform {

// Values of the two-bit DTR and RTS control fields.
inline constexpr std::uint32_t kDtrControlDisable = 0;
inline constexpr std::uint32_t kDtrControlEnable = 1;
inline constexpr std::uint32_t kDtrControlHandshake = 2;
inline constexpr std::uint32_t kRtsControlDisable = 0;
inline constexpr std::uint32_t kRtsControlEnable = 1;
inline constexpr std::uint32_t kRtsControlHandshake = 2;
inline constexpr std::uint32_t kRtsControlToggle = 3;

// Parity and stop-bit codes.
inline constexpr std::uint8_t kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3,
                              kSpaceParity = 4;
inline constexpr std::uint8_t kOneStopBit = 0, kOne5StopBits = 1, kTwoStopBits = 2;

struct SerialSettings {
  std::uint32_t length;    // record length, 28
  std::uint32_t baudRate;  // bits per second
  // Flag word, least significant bit first.
  std::uint32_t fBinary : 1;
  std::uint32_t fParity : 1;
  std::uint32_t fOutxCtsFlow : 1;
  std::uint32_t fOutxDsrFlow : 1;
  std::uint32_t fDtrControl : 2;
  std::uint32_t fDsrSensitivity : 1;
  std::uint32_t fTXContinueOnXoff : 1;
  std::uint32_t fOutX : 1;
  std::uint32_t fInX : 1;
  std::uint32_t fErrorChar : 1;
  std::uint32_t fNull : 1;
  std::uint32_t fRtsControl : 2;
  std::uint32_t fAbortOnError : 1;
  std::uint32_t fDummy2 : 17;
  std::uint16_t reserved;
  std::uint16_t xonLim;
  std::uint16_t xoffLim;
  std::uint8_t byteSize;  // data bits, 4 to 8
  std::uint8_t parity;    // kNoParity ... kSpaceParity
  std::uint8_t stopBits;  // kOneStopBit ... kTwoStopBits
  char xonChar;
  char xoffChar;
  char errorChar;
  char eofChar;
  char evtChar;
  std::uint16_t reserved1;
};

static_assert(sizeof(SerialSettings) == 28);
static_assert(offsetof(SerialSettings, baudRate) == 4);
static_assert(offsetof(SerialSettings, reserved) == 12);
static_assert(offsetof(SerialSettings, byteSize) == 18);
static_assert(offsetof(SerialSettings, parity) == 19);
static_assert(offsetof(SerialSettings, stopBits) == 20);
static_assert(offsetof(SerialSettings, reserved1) == 26);

inline constexpr std::uint32_t kSerialSettingsLength = sizeof(SerialSettings);

}  // namespace merovan::platform
