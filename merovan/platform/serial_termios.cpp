/*
 * Converts between the serial settings record and a termios structure in both directions, using
 * one table of supported rates for the speed. settings_to_termios checks the whole record before
 * it touches t, then starts from raw mode and sets framing, flow control and read timing.
 * settings_from_termios rebuilds a record from t, taking the DTR and RTS states from the caller
 * because termios does not hold them.
 */
#include "merovan/platform/serial_termios.h"

#include <cstdint>

namespace merovan::platform::detail {
namespace {

struct BaudRate {
  std::uint32_t rate;
  speed_t code;
};

constexpr BaudRate kBaudRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// A linear search by rate: 9600 gives B9600 and true, while 14400, which is not in the table,
// gives false and leaves code unchanged.
bool speed_code(std::uint32_t rate, speed_t& code) {
  for (auto& b : kBaudRates) {
    if (b.rate == rate) {
      code = b.code;
      return true;
    }
  }
  return false;
}

std::uint32_t speed_rate(speed_t code) {
  for (auto& b : kBaudRates) {
    if (b.code == code) return b.rate;
  }
  return 0;
}

}  // namespace

bool settings_to_termios(const SerialSettings& s, termios& t) {
  speed_t speed;
  if (!speed_code(s.baudRate, speed) || s.byteSize < 5 || s.byteSize > 8 ||
      s.parity > kSpaceParity || s.stopBits > kTwoStopBits)
    return false;
  ::cfmakeraw(&t);
  // cfmakeraw leaves these bits as they were, so they are cleared before the new framing is ORed
  // in; otherwise an earlier CSTOPB would survive a change to one stop bit.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // byteSize has already been checked to lie in 5 to 8, so the index is 0 to 3; 7 data bits pick
  // kSizes[2], which is CS7.
  t.c_cflag |= kSizes[s.byteSize - 5] | CLOCAL | CREAD;
  switch (s.parity) {
    case kOddParity: t.c_cflag |= PARENB | PARODD; break;
    case kEvenParity: t.c_cflag |= PARENB; break;
    case kMarkParity: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case kSpaceParity: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  // One and a half stop bits exist only with 5 data bits, where two stop bits give them.
  if (s.stopBits != kOneStopBit) t.c_cflag |= CSTOPB;
  // CTS output flow and the RTS handshake share the single CRTSCTS flag, so either one turns on
  // hardware flow control.
  if (s.fOutxCtsFlow || s.fRtsControl == kRtsControlHandshake) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  if (s.fParity && s.parity != kNoParity) t.c_iflag |= INPCK;
  if (s.fOutX) t.c_iflag |= IXON;
  if (s.fInX) t.c_iflag |= IXOFF;
  // When the start and stop characters are equal, they are left as t already had them.
  if (s.xonChar != s.xoffChar) {
    t.c_cc[VSTART] = static_cast<cc_t>(s.xonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(s.xoffChar);
  }
  // Reads never wait inside the driver; the line's own wait does.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  return ::cfsetispeed(&t, speed) == 0 && ::cfsetospeed(&t, speed) == 0;
}

void settings_from_termios(const termios& t, bool have_modem, bool dtr, bool rts,
                           SerialSettings& s) {
  s = SerialSettings{};
  s.length = kSerialSettingsLength;
  s.baudRate = speed_rate(::cfgetospeed(&t));
  s.fBinary = 1;
  s.fParity = (t.c_iflag & INPCK) ? 1 : 0;
  const bool handshake = (t.c_cflag & CRTSCTS) != 0;
  s.fOutxCtsFlow = handshake ? 1 : 0;
  // Without modem lines the RTS state cannot be read, so it is reported as enabled; the handshake
  // takes precedence over the line state.
  s.fRtsControl = handshake                ? kRtsControlHandshake
                  : (!have_modem || rts)   ? kRtsControlEnable
                                           : kRtsControlDisable;
  s.fDtrControl = (!have_modem || dtr) ? kDtrControlEnable : kDtrControlDisable;
  s.fOutX = (t.c_iflag & IXON) ? 1 : 0;
  s.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
  switch (t.c_cflag & CSIZE) {
    case CS5: s.byteSize = 5; break;
    case CS6: s.byteSize = 6; break;
    case CS7: s.byteSize = 7; break;
    default: s.byteSize = 8; break;
  }
  if (!(t.c_cflag & PARENB)) {
    s.parity = kNoParity;
  } else if (t.c_cflag & CMSPAR) {
    s.parity = (t.c_cflag & PARODD) ? kMarkParity : kSpaceParity;
  } else {
    s.parity = (t.c_cflag & PARODD) ? kOddParity : kEvenParity;
  }
  s.stopBits = (t.c_cflag & CSTOPB) ? kTwoStopBits : kOneStopBit;
  s.xonChar = static_cast<char>(t.c_cc[VSTART]);
  s.xoffChar = static_cast<char>(t.c_cc[VSTOP]);
}

}  // namespace merovan::platform::detail
