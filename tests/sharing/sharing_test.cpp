// A serial line shared between real processes: this test process holds the pseudo-terminal of
// merovan-sim through a connection; sharing_peer processes (fork and exec) borrow it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "merovan/connection.h"
#include "merovan/errors.h"
#include "owner_window.h"
#include "sim_process.h"

namespace {

using interfaces_test::eventually;
using interfaces_test::make_frame;
using Bytes = std::vector<BYTE>;

constexpr uid_t kNobody = 65534;

// sharing_peer as a child process, spoken to line by line.
class Peer {
 public:
  // With runtime_dir set the peer runs as the user nobody with that runtime directory.
  explicit Peer(const std::string& runtime_dir = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      if (!runtime_dir.empty()) {
        ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", runtime_dir.c_str(), 1);
        ::unsetenv("MEROVAN_DEBUG_OUTPUT");
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
      }
      ::execl(SHARING_PEER_PATH, SHARING_PEER_PATH, nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::signal(SIGPIPE, SIG_IGN);  // a peer that ended fails the test's question instead of killing it
    to_ = in[1];
    from_ = out[0];
  }
  ~Peer() {
    if (to_ >= 0) ::close(to_);  // the peer ends at the end of its input
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10000);
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ADD_FAILURE() << "the peer did not end";
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    if (from_ >= 0) ::close(from_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Sends the command and returns the answer line (empty when none comes within 20 s).
  std::string ask(const std::string& command) {
    const std::string text = command + "\n";
    if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    std::string line;
    char c;
    pollfd p{from_, POLLIN, 0};
    while (::poll(&p, 1, 20000) == 1 && ::read(from_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// The holder's registered client (the dispatch thread registers it).
HWND client_of(tagMVINTF* holder) { return std::atomic_ref<HWND>(holder->clientWindow).load(); }

// "open HR TRANSPORT LASTERROR" answers.
const std::string kOpenedBorrowing = "open 00000000 1 0";
const std::string kOpenedOwning = "open 00000000 0 0";

class SharedLine : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.running());
    path_ = sim_.ptyPath();
    const std::u16string wide(path_.begin(), path_.end());
    ASSERT_EQ(OpenMerovanConnection(wide.c_str(), nullptr, &holder_), S_OK);
    ASSERT_EQ(holder_->transport, MVINTF_SERIAL);
  }
  void TearDown() override {
    if (holder_ != nullptr) CloseMerovanConnection(holder_);
  }

  merovan::test::SimProcess sim_{{"--pty"}};
  std::string path_;
  tagMVINTF* holder_ = nullptr;
};

TEST_F(SharedLine, ASecondProcessBorrowsTheLineAndAThirdIsRefusedByTheSameServer) {
  Peer second;
  ASSERT_EQ(second.ask("open " + path_), kOpenedBorrowing);
  EXPECT_NE(client_of(holder_), 0u);

  // The borrower's query goes out on the holder's line (the holder's counter advances for
  // it); the reply reaches both.
  EXPECT_EQ(second.ask("send"), "send 00000000");
  EXPECT_EQ(second.ask("receive 10000"), "receive 00000000 0 6 0");
  limp_msg* frame = nullptr;
  ASSERT_EQ(ReceiveFromMerovan(holder_, 10000, &frame), S_OK);
  EXPECT_EQ(frame->hdr.code, 6);
  std::free(frame);
  // The holder's own frames reach the borrower too.
  const Bytes query = make_frame(0, 8, {});
  ASSERT_EQ(SendToMerovan(holder_, reinterpret_cast<const limp_msg*>(query.data())), S_OK);
  EXPECT_EQ(second.ask("receive 10000"), "receive 00000000 0 6 1");

  // One client at a time: the holder refuses a third process.
  Peer third;
  char holder_window[24];
  std::snprintf(holder_window, sizeof holder_window, "%llX",
                static_cast<unsigned long long>(holder_->connWindow));
  EXPECT_EQ(third.ask("ask " + std::string(holder_window) + " " + path_), "ask 0");
}

TEST_F(SharedLine, ABorrowerLendsTheLineOnAndItsClientFollowsTheHolderWhenItLeaves) {
  Peer second;
  ASSERT_EQ(second.ask("open " + path_), kOpenedBorrowing);
  // The second process's connection serves the same line in turn: a third borrows from it,
  // and its frames travel through both.
  Peer third;
  ASSERT_EQ(third.ask("open " + path_), kOpenedBorrowing);
  EXPECT_EQ(third.ask("send"), "send 00000000");
  EXPECT_EQ(third.ask("receive 10000"), "receive 00000000 0 6 0");

  // The second leaves: the third registers with the holder instead.
  const std::string window = third.ask("window").substr(7);
  EXPECT_EQ(second.ask("close"), "close 00000000");
  EXPECT_TRUE(eventually([&] { return client_of(holder_) == std::stoull(window, nullptr, 16); }));
  EXPECT_EQ(third.ask("send"), "send 00000000");
  EXPECT_EQ(third.ask("receive 10000"), "receive 00000000 0 6 1");
  EXPECT_EQ(third.ask("close"), "close 00000000");
  EXPECT_TRUE(eventually([&] { return client_of(holder_) == 0; }));
}

TEST_F(SharedLine, TheBorrowerTakesTheLineOverWithItsConsumersWhenTheHolderCloses) {
  Peer second;
  ASSERT_EQ(second.ask("open " + path_), kOpenedBorrowing);
  ASSERT_EQ(second.ask("push"), "push OK");  // a consumer above the connection's window

  EXPECT_EQ(CloseMerovanConnection(holder_), S_OK);
  holder_ = nullptr;
  EXPECT_EQ(second.ask("transport"), "transport 0");  // it holds the line itself now

  // Its consumers are still attached, in order: the newest gets the next frame, then the
  // connection's window again.
  EXPECT_EQ(second.ask("send"), "send 00000000");
  EXPECT_EQ(second.ask("pushed 10000"), "pushed 0 6");
  EXPECT_EQ(second.ask("pop"), "pop OK");
  EXPECT_EQ(second.ask("send"), "send 00000000");
  EXPECT_EQ(second.ask("receive 10000"), "receive 00000000 0 6 1");
  EXPECT_EQ(second.ask("close"), "close 00000000");
}

TEST_F(SharedLine, AProcessOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  // The other user's process gets a runtime directory of its own in which the holder's window
  // socket is linked and may be connected to, so that only the credentials stop it.
  const std::filesystem::path dir = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")).parent_path();
  const std::filesystem::path theirs = dir / "nobody";
  std::filesystem::create_directories(theirs / "merovan-windows");
  for (const auto& d : {theirs, theirs / "merovan-windows"}) {
    ASSERT_EQ(::chown(d.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(d.c_str(), 0700), 0);
  }
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const auto socket = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "merovan-windows" /
                      (std::to_string(::getpid()) + ".sock");
  ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
  ASSERT_EQ(::link(socket.c_str(), (theirs / "merovan-windows" / socket.filename()).c_str()), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);

  Peer stranger(theirs.string());
  const std::string refused = "open 80004005 99 " + std::to_string(MVWERR_MEROVAN_NOT_FOUND);
  EXPECT_EQ(stranger.ask("open " + path_), refused);
  EXPECT_EQ(client_of(holder_), 0u);
}

}  // namespace
