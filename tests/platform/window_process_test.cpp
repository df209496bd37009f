// Window messages between two processes: the second process is window_peer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "merovan/platform/sync.h"
#include "merovan/platform/window.h"
#include "window_peer_messages.h"

namespace mp = merovan::platform;
namespace peer = merovan_test::peer;

namespace {

// Registered in this process and passed to the peer, so the windows of both processes share one
// class and find_windows lists them together.
constexpr const char* kClass = "PeerClass";

// Every kAnswer and kPostedReply that reaches a window of this process, in arrival order; SetUp
// clears it before each test.
std::vector<mp::Message> g_received;

// Records only the two reply messages and answers kAnswer with wParam + 100, which lets the peer's
// reply to kAskBack prove the nested round trip; everything else goes to the default procedure.
LRESULT parent_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == peer::kAnswer || message == peer::kPostedReply)
    g_received.push_back({window, message, wParam, lParam});
  if (message == peer::kAnswer) return static_cast<LRESULT>(wParam + 100);
  return mp::def_window_proc(window, message, wParam, lParam);
}

// fork + exec of window_peer with the arguments; its standard output comes back in a pipe.
class Peer {
 public:
  // The pipe is close-on-exec, so only the copy that dup2 puts on standard output survives into
  // window_peer. If pipe2 fails, pid and out_ stay -1 and the destructor neither kills nor closes
  // anything.
  explicit Peer(std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      std::vector<char*> argv{const_cast<char*>(WINDOW_PEER_PATH)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(WINDOW_PEER_PATH, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // Only the read end stays in the parent; because the write end was closed above, read sees end
    // of file once the peer exits.
    out_ = out[0];
  }
  // A peer that was never waited for is killed and reaped, so it cannot outlive the test.
  ~Peer() {
    if (pid > 0 && !reaped_) {
      ::kill(pid, SIGKILL);
      wait();
    }
    if (out_ >= 0) ::close(out_);
  }
  // The window handle the peer prints when it is ready; 0 when none comes within 10 s.
  HWND window() {
    // Reads one byte at a time until a newline, end of file, a read error or 10 s without data.
    // The line is parsed as hexadecimal, so "1f40000002" becomes 0x1f40000002.
    std::string line;
    char c;
    pollfd p{out_, POLLIN, 0};
    while (::poll(&p, 1, 10000) == 1 && ::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line.empty() ? 0 : std::strtoull(line.c_str(), nullptr, 16);
  }
  // Blocks until the peer exits and returns its exit code, or -1 when a signal ended it; an exec
  // failure shows up here as 127.
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid = -1;

 private:
  int out_ = -1;
  bool reaped_ = false;
};

// The directory where each process's socket is named <pid>.sock, as the tests below check.
std::string socket_directory() {
  return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/merovan-windows";
}

class WindowProcesses : public testing::Test {
 protected:
  static void SetUpTestSuite() { mp::register_window_class(kClass, parent_proc); }
  void SetUp() override { g_received.clear(); }
};

}  // namespace

TEST_F(WindowProcesses, MessagesAndCopyDataCrossAndTheirAnswersComeBack) {
  HWND first = mp::create_window(kClass, mp::WindowKind::TopLevel);
  ASSERT_NE(first, 0u);
  Peer other({"serve", kClass});
  HWND theirs = other.window();
  ASSERT_NE(theirs, 0u);
  HWND last = mp::create_window(kClass, mp::WindowKind::TopLevel);
  EXPECT_FALSE(mp::is_window_of_this_process(theirs));
  // The upper 32 bits of a handle carry the owning process id.
  EXPECT_EQ(static_cast<pid_t>(theirs >> 32), other.pid);
  // The order is creation order across processes: first was made before the peer started and last
  // after it.
  EXPECT_EQ(mp::find_windows(kClass), (std::vector<HWND>{first, theirs, last}));

  struct Case {
    std::uint64_t kind;
    std::vector<unsigned char> bytes;
  };
  std::vector<unsigned char> big(70000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7);
  // Three payloads: mixed bytes with zeros, an empty one passed with a null pointer, and 70000
  // bytes. The expected answer is computed locally from the same kind, size and bytes.
  for (const auto& c : {Case{2, {'!', 0, 2, 0xFF, 0, 16, '~', 0x80}}, Case{0, {}}, Case{4, big}}) {
    mp::COPYDATASTRUCT copy{c.kind, static_cast<DWORD>(c.bytes.size()),
                            c.bytes.empty() ? nullptr : const_cast<unsigned char*>(c.bytes.data())};
    EXPECT_EQ(mp::send_message(theirs, mp::WM_COPYDATA, first, reinterpret_cast<LPARAM>(&copy)),
              peer::copy_data_answer(c.kind, c.bytes.data(), copy.cbData))
        << "kind " << c.kind;
  }

  // The peer's procedure sends to our window while we wait for its answer.
  EXPECT_EQ(mp::send_message(theirs, peer::kAskBack, first, 0), 5 + 100 + 1);
  // 106 is 5 + 100 from parent_proc plus 1 added by the peer; the peer's send to first had to be
  // served while this thread was blocked in its own send.
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0].window, first);

  // Posted both ways.
  ASSERT_TRUE(mp::post_message(theirs, peer::kPostBack, 9, static_cast<LPARAM>(last)));
  // Pumps until the posted reply arrives or 10 s pass without input. The peer posts kPostedReply
  // with 9 + 1 to the handle given in lParam, so it lands on last with wParam 10.
  while (g_received.size() < 2 && mp::wait_objects_or_input(nullptr, 0, 10000) == mp::WAIT_OBJECT_0) {
    mp::Message m;
    while (mp::peek_message(m, true)) mp::dispatch_message(m);
  }
  ASSERT_EQ(g_received.size(), 2u);
  EXPECT_EQ(g_received[1].window, last);
  EXPECT_EQ(g_received[1].message, peer::kPostedReply);
  EXPECT_EQ(g_received[1].wParam, 10u);

  // Posted: an answer to a send could not leave a process that ends while handling it.
  ASSERT_TRUE(mp::post_message(theirs, peer::kEnd, 0, 0));
  EXPECT_EQ(other.wait(), 0);
  EXPECT_EQ(mp::find_windows(kClass), (std::vector<HWND>{first, last}));
  // Once the peer has ended, its handle is dead: a send answers 0, a post fails, and its socket
  // file is gone.
  EXPECT_EQ(mp::send_message(theirs, peer::kAnswer, 1, 0), 0);
  EXPECT_FALSE(mp::post_message(theirs, peer::kAnswer, 1, 0));
  EXPECT_FALSE(std::filesystem::exists(socket_directory() + "/" + std::to_string(other.pid) + ".sock"));
  mp::destroy_window(first);
  mp::destroy_window(last);
}

// SIGKILL leaves the peer's socket file behind; the next find_windows lists none of its windows
// and removes the file.
TEST_F(WindowProcesses, SocketOfAProcessThatDiedIsRemovedByTheNextEnumeration) {
  Peer other({"serve", kClass});
  ASSERT_NE(other.window(), 0u);
  ::kill(other.pid, SIGKILL);
  other.wait();
  auto file = socket_directory() + "/" + std::to_string(other.pid) + ".sock";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(mp::find_windows(kClass).empty());
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(WindowProcesses, ProcessOfAnotherUserIsRefused) {
  // Becoming another user needs root, so without it the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  HWND mine = mp::create_window(kClass, mp::WindowKind::TopLevel);
  ASSERT_NE(mine, 0u);
  // Let the other user reach the socket, so that only the listener's own check stands.
  auto dir = socket_directory();
  auto socket = dir + "/" + std::to_string(::getpid()) + ".sock";
  // 0711 on both directories and 0666 on the socket let the other user connect. Both directories
  // are set back to 0700 once the intruder ends.
  ASSERT_EQ(::chmod(std::getenv("XDG_RUNTIME_DIR"), 0711), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
  char handle[32];
  std::snprintf(handle, sizeof handle, "%llx", static_cast<unsigned long long>(mine));
  // The intruder gets the socket path and our handle in hex. Its exit code reports the outcome: 2
  // means it could not switch users.
  Peer intruder({"intrude", socket, handle});
  int status = intruder.wait();
  ::chmod(dir.c_str(), 0700);
  ::chmod(std::getenv("XDG_RUNTIME_DIR"), 0700);
  if (status == 2) GTEST_SKIP() << "could not become another user here";
  EXPECT_EQ(status, 0) << "1: the request was answered; 3: it was held open unanswered";
  mp::Message m;
  while (mp::peek_message(m, true)) mp::dispatch_message(m);
  // No message from the intruder may reach our window; this is checked after everything queued has
  // been pumped.
  EXPECT_TRUE(g_received.empty());
  mp::destroy_window(mine);
}
