// Serial lines on a pseudo-terminal pair: the library opens the slave by its path, the test
// plays the device on the master.
#include "merovan/platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "merovan/platform/serial_termios.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/system_errors.h"

namespace mp = merovan::platform;
using namespace std::chrono_literals;

namespace {

// Each test gets a fresh pseudo-terminal pair with the line already open on the slave. Tests that
// close the line themselves set line_ to 0, so TearDown closes it only when it is still held.
class SerialLine : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    path_ = ::ttyname(slave_);
    // Starts at 1 rather than 0, so the check below proves that serial_open wrote 0 on success
    // instead of leaving the value untouched.
    DWORD error = 1;
    line_ = mp::serial_open(path_, error);
    ASSERT_NE(line_, 0u);
    EXPECT_EQ(error, 0u);
  }
  void TearDown() override {
    if (line_) mp::close_handle(line_);
    ::close(slave_);
    ::close(master_);
  }

  // What the device side receives within the time-out.
  std::string device_reads(std::size_t count) {
    // Collects bytes from the master until count have come or a poll waits 5 s with nothing to
    // read. A read of 0 or an error also ends it. Each read takes up to 4096 bytes, so the result
    // can be longer or shorter than count, and callers compare it whole.
    std::string got;
    char buffer[4096];
    pollfd p{master_, POLLIN, 0};
    while (got.size() < count && ::poll(&p, 1, 5000) == 1) {
      auto n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  // Reads the attributes straight from the slave descriptor, bypassing the library, so tests see
  // what actually reached the terminal. If tcgetattr fails, the expectation is recorded and a
  // zeroed struct is returned.
  termios slave_termios() {
    termios t{};
    EXPECT_EQ(::tcgetattr(slave_, &t), 0);
    return t;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  HANDLE line_ = 0;
};

// The base every case starts from: binary mode, the parity flag on, DTR and RTS enabled, and 0x11
// and 0x13 as the XON and XOFF characters. Cases override single fields from here.
mp::SerialSettings settings(std::uint32_t baud, std::uint8_t size, std::uint8_t parity,
                            std::uint8_t stop) {
  mp::SerialSettings s{};
  s.length = mp::kSerialSettingsLength;
  s.baudRate = baud;
  s.fBinary = 1;
  s.fParity = 1;
  s.fDtrControl = mp::kDtrControlEnable;
  s.fRtsControl = mp::kRtsControlEnable;
  s.byteSize = size;
  s.parity = parity;
  s.stopBits = stop;
  s.xonChar = 0x11;
  s.xoffChar = 0x13;
  return s;
}

}  // namespace

// A second open of a path the fixture already holds must be refused, and a path with no device
// behind it must report a missing file.
TEST_F(SerialLine, OpenIsExclusiveAndReportsMissingDevices) {
  DWORD error = 0;
  EXPECT_EQ(mp::serial_open(path_, error), 0u);
  EXPECT_EQ(error, mp::ERROR_ACCESS_DENIED);
  EXPECT_EQ(mp::serial_open("/dev/no-such-serial-line", error), 0u);
  EXPECT_EQ(error, mp::ERROR_FILE_NOT_FOUND);
  // Free again once closed, for a user that is not root too (exclusive mode binds only
  // others than root, and lasts while the far end holds the terminal open).
  mp::close_handle(line_);
  // Lets the child below open the slave even after it has dropped to uid and gid 65534.
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
  // When running as root, the child first drops to 65534 and exits with 100 if it cannot. It exits
  // 0 when the open works and with errno otherwise, so a failure shows the reason in the exit
  // status.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    ::_exit(::open(path_.c_str(), O_RDWR | O_NOCTTY) >= 0 ? 0 : errno);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << WEXITSTATUS(status);
  // The reopened line is held in line_ again, so TearDown closes it.
  line_ = mp::serial_open(path_, error);
  EXPECT_NE(line_, 0u);
}

// s is the input. The other fields are the expected termios results: the speed constant, the CSIZE
// bits, the bits among PARENB, PARODD and CMSPAR, the CSTOPB bit, and whether CRTSCTS, IXON, IXOFF
// and INPCK are set.
struct SettingsCase {
  mp::SerialSettings s;
  speed_t speed;
  tcflag_t size, parity, stop;
  bool handshake, xon_out, xoff_in, parity_check;
};

// Each case has its own baud rate, so SCOPED_TRACE on the rate identifies it. INPCK is expected
// only when fParity is set and a parity is chosen: the no-parity cases keep fParity at 1 and still
// expect no check, and mark clears fParity. The one-and-a-half stop bits of the odd case maps to
// CSTOPB.
std::vector<SettingsCase> settings_cases() {
  auto cts = settings(38400, 8, mp::kNoParity, mp::kOneStopBit);
  cts.fOutxCtsFlow = 1;
  cts.fRtsControl = mp::kRtsControlHandshake;
  // RTS handshake alone, without CTS output flow, is still expected to set CRTSCTS.
  auto rts_handshake_only = settings(57600, 8, mp::kNoParity, mp::kOneStopBit);
  rts_handshake_only.fRtsControl = mp::kRtsControlHandshake;
  auto xonxoff = settings(115200, 7, mp::kEvenParity, mp::kTwoStopBits);
  xonxoff.fOutX = 1;
  xonxoff.fInX = 1;
  auto odd = settings(9600, 5, mp::kOddParity, mp::kOne5StopBits);
  auto mark = settings(1200, 6, mp::kMarkParity, mp::kOneStopBit);
  mark.fParity = 0;
  auto space = settings(4800, 7, mp::kSpaceParity, mp::kOneStopBit);
  return {
      {cts, B38400, CS8, 0, 0, true, false, false, false},
      {rts_handshake_only, B57600, CS8, 0, 0, true, false, false, false},
      {xonxoff, B115200, CS7, PARENB, CSTOPB, false, true, true, true},
      {odd, B9600, CS5, PARENB | PARODD, CSTOPB, false, false, false, true},
      {mark, B1200, CS6, PARENB | PARODD | CMSPAR, 0, false, false, false, false},
      {space, B4800, CS7, PARENB | CMSPAR, 0, false, false, false, true},
  };
}

// The raw-line rules every translation must keep, whatever the case. CREAD must stay on so the
// line can receive.
void expect_raw(const termios& t) {
  // Binary: no line editing, echo, signals, character translation or output processing.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
}

// The termios starts with canonical mode, echo, signals, CR translation, IXANY and output
// processing switched on. expect_raw then proves settings_to_termios clears them rather than
// relying on a zeroed struct.
TEST(SerialTermios, SettingsTranslateBothWays) {
  for (const auto& c : settings_cases()) {
    SCOPED_TRACE(c.s.baudRate);
    termios t{};
    t.c_lflag = ICANON | ECHO | ISIG;
    t.c_iflag = ICRNL | IXANY;
    t.c_oflag = OPOST;
    ASSERT_TRUE(merovan::platform::detail::settings_to_termios(c.s, t));
    EXPECT_EQ(::cfgetospeed(&t), c.speed);
    EXPECT_EQ(::cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity);
    EXPECT_EQ(t.c_cflag & CSTOPB, c.stop);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.handshake);
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.xon_out);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xoff_in);
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity_check);
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    expect_raw(t);

    mp::SerialSettings back{};
    // The back-translation cannot recover everything. Stop bits come back only as one or two, so
    // the odd case's one and a half returns as two. RTS comes back only as handshake or disabled,
    // so the cases sent with kRtsControlEnable read back as kRtsControlDisable.
    merovan::platform::detail::settings_from_termios(t, true, true, false, back);
    EXPECT_EQ(back.length, 28u);
    EXPECT_EQ(back.baudRate, c.s.baudRate);
    EXPECT_EQ(back.byteSize, c.s.byteSize);
    EXPECT_EQ(back.parity, c.s.parity);
    EXPECT_EQ(back.stopBits, c.stop ? mp::kTwoStopBits : mp::kOneStopBit);
    EXPECT_EQ(back.fOutxCtsFlow, c.handshake ? 1u : 0u);
    EXPECT_EQ(back.fRtsControl, c.handshake ? mp::kRtsControlHandshake : mp::kRtsControlDisable);
    EXPECT_EQ(back.fDtrControl, mp::kDtrControlEnable);
    EXPECT_EQ(back.fOutX, c.xon_out ? 1u : 0u);
    EXPECT_EQ(back.fInX, c.xoff_in ? 1u : 0u);
    EXPECT_EQ(back.fBinary, 1u);
  }
}

// A pseudo-terminal keeps every attribute except the character size and parity generation,
// which its driver fixes at 8 bits without parity.
TEST_F(SerialLine, SettingsReachTheTerminal) {
  // All cases go to the same line in turn, so each apply must also clear flags an earlier case
  // set. For example, CRTSCTS from the first two cases must be off again for the XON/XOFF case.
  for (const auto& c : settings_cases()) {
    SCOPED_TRACE(c.s.baudRate);
    ASSERT_EQ(mp::serial_apply_settings(line_, c.s), 0u);
    auto t = slave_termios();
    EXPECT_EQ(::cfgetospeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSTOPB, c.stop);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.handshake);
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.xon_out);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xoff_in);
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity_check);
    expect_raw(t);
    mp::SerialSettings back{};
    // Only the rate and CTS flow are compared on the way back, since the terminal changes the size
    // and parity.
    ASSERT_EQ(mp::serial_get_settings(line_, back), 0u);
    EXPECT_EQ(back.baudRate, c.s.baudRate);
    EXPECT_EQ(back.fOutxCtsFlow, c.handshake ? 1u : 0u);
  }
}

TEST_F(SerialLine, SettingsTheLineCannotTakeAreRefused) {
  // Applied first so the speed check further down can show that the refused settings left the
  // terminal untouched.
  auto unchanged = settings(19200, 8, mp::kNoParity, mp::kOneStopBit);
  ASSERT_EQ(mp::serial_apply_settings(line_, unchanged), 0u);
  auto odd_rate = settings(12345, 8, mp::kNoParity, mp::kOneStopBit);
  auto four_bits = settings(9600, 4, mp::kNoParity, mp::kOneStopBit);
  // 12345 is not a rate termios offers, 4 data bits is below CS5, and the parity value 5 is not
  // accepted.
  auto bad_parity = settings(9600, 8, 5, mp::kOneStopBit);
  for (const auto& s : {odd_rate, four_bits, bad_parity})
    EXPECT_EQ(mp::serial_apply_settings(line_, s), mp::ERROR_INVALID_PARAMETER);
  // The cast binds the temporary returned by slave_termios to a const reference, so its address
  // can be passed to cfgetospeed within the same full expression.
  EXPECT_EQ(::cfgetospeed(&static_cast<const termios&>(slave_termios())), B19200);
  // A handle value the test never obtained is reported as invalid rather than treated as a line.
  EXPECT_EQ(mp::serial_apply_settings(0x12345, unchanged), mp::ERROR_INVALID_HANDLE);
}

TEST_F(SerialLine, BytesTravelBothWaysInOrder) {
  ASSERT_EQ(mp::serial_apply_settings(line_, settings(38400, 8, mp::kNoParity, mp::kOneStopBit)), 0u);
  // Ten bytes including NULs, 0xff, 0x80 and CR LF, given an explicit length so the NULs stay in.
  // Output processing or bit stripping would change them.
  const std::string frame("!\0\x02\xff\0\x10~\x80\r\n", 10);
  // Two asynchronous writes and then a blocking one: the device must still see the 4, 3 and 3
  // bytes in the order they were issued.
  EXPECT_TRUE(mp::serial_write_async(line_, frame.data(), 4));
  EXPECT_TRUE(mp::serial_write_async(line_, frame.data() + 4, 3));
  EXPECT_EQ(mp::serial_write(line_, frame.data() + 7, 3), 3);
  EXPECT_EQ(device_reads(frame.size()), frame);  // bytes unchanged, CR LF included

  ASSERT_EQ(::write(master_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  std::string got;
  char buffer[4096];
  DWORD n = 0;
  // Each Data result appends n bytes; the loop ends once all ten arrived or a read reports
  // anything else.
  while (got.size() < frame.size() &&
         mp::serial_read(line_, buffer, sizeof buffer, 5000, n) == mp::SerialReadResult::Data)
    got.append(buffer, n);
  EXPECT_EQ(got, frame);
  // With nothing pending, a 30 ms read times out and reports no bytes.
  EXPECT_EQ(mp::serial_read(line_, buffer, sizeof buffer, 30, n), mp::SerialReadResult::TimedOut);
  EXPECT_EQ(n, 0u);
}

TEST_F(SerialLine, CloseAndPurgeInterruptAWaitingRead) {
  // The purge case runs first on the same line, so the close case also shows that the line still
  // works after a purge.
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "purge");
    mp::SerialReadResult result = mp::SerialReadResult::Data;
    std::atomic<bool> reading{false}, done{false};
    std::thread reader([&] {
      char buffer[16];
      DWORD n;
      reading = true;
      result = mp::serial_read(line_, buffer, sizeof buffer, mp::INFINITE, n);
      done = true;
    });
    while (!reading) std::this_thread::yield();
    // Gives the reader time to enter its blocking read. This is not guaranteed, which is why the
    // purge below is repeated.
    std::this_thread::sleep_for(50ms);
    if (close) {
      mp::close_handle(line_);
      line_ = 0;
    } else {
      // A purge aborts the reads under way; repeated in case the read had not begun yet.
      for (int i = 0; i < 100 && !done; ++i) {
        EXPECT_EQ(mp::serial_purge(line_), 0u);
        std::this_thread::sleep_for(50ms);
      }
    }
    reader.join();
    EXPECT_EQ(result, mp::SerialReadResult::Aborted);
  }
}

// The 200 ms time-out must end the write well before the 4 MiB (4 << 20 bytes) are taken, and the
// 10 s bound only catches a write that never ends.
TEST_F(SerialLine, WriteEndsAtItsTimeOutWhenTheLineDoesNotDrain) {
  // Nobody reads the master: the terminal's buffer fills and the write stops at the time-out
  // of 0 ms per byte plus 200 ms, with the bytes that went out.
  ASSERT_EQ(mp::serial_set_write_timeouts(line_, 0, 200), 0u);
  std::vector<char> lots(4 << 20, 'x');
  auto before = std::chrono::steady_clock::now();
  int written = mp::serial_write(line_, lots.data(), static_cast<DWORD>(lots.size()));
  auto took = std::chrono::steady_clock::now() - before;
  EXPECT_GE(written, 0);
  EXPECT_LT(written, static_cast<int>(lots.size()));
  EXPECT_GE(took, 190ms);
  EXPECT_LT(took, 10s);
  // A purge aborts a write that is stuck the same way, and the line stays usable.
  ASSERT_EQ(mp::serial_set_write_timeouts(line_, 0, 0), 0u);
  int stuck = 0;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    stuck = mp::serial_write(line_, lots.data(), static_cast<DWORD>(lots.size()));
    done = true;
  });
  // Purges every 50 ms, up to 100 times (about 5 s), because an early purge may land before the
  // write has begun.
  for (int i = 0; i < 100 && !done; ++i) {  // until the write had begun and was aborted
    std::this_thread::sleep_for(50ms);
    mp::serial_purge(line_);
  }
  writer.join();
  // An aborted write reports -1, not the count that went out.
  EXPECT_EQ(stuck, -1);
}

TEST_F(SerialLine, ReadOnAHungUpLineFailsInsteadOfSpinning) {
  // The device end goes away: the line polls readable with a hang-up and reads as empty for
  // ever. Bytes it still holds come first, then the read fails.
  ASSERT_EQ(::write(master_, "ab", 2), 2);
  ::close(master_);
  // Keeps TearDown from closing a descriptor number the system may already have given to something
  // else.
  master_ = -1;
  // Runs on its own thread so that a read spinning on the hang-up can be caught by the time-out
  // below instead of blocking the test.
  auto read = std::async(std::launch::async, [this] {
    std::string got;
    char buffer[16];
    DWORD n = 0;
    mp::SerialReadResult r;
    while ((r = mp::serial_read(line_, buffer, sizeof buffer, mp::INFINITE, n)) ==
           mp::SerialReadResult::Data)
      got.append(buffer, n);
    return std::make_pair(r, got);
  });
  if (read.wait_for(5s) != std::future_status::ready) {
    ADD_FAILURE() << "the read did not end on a hung-up line";
    // Closing the line ends the stuck read, so read.get() below returns.
    mp::close_handle(line_);  // ends the read, which is spinning
    line_ = 0;
  }
  auto [result, got] = read.get();
  EXPECT_EQ(result, mp::SerialReadResult::Failed);
  // The terminal may drop the two pending bytes at hang-up, so both outcomes are accepted as long
  // as the read ends in Failed.
  EXPECT_TRUE(got.empty() || got == "ab") << got;
}
