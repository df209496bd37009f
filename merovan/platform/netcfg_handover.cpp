// Taking an interface over from the network managers of the system, so that a fixed
// configuration is not undone by a DHCP client or a manager that re-applies its own profile.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "merovan/platform/errno_mapping.h"
#include "merovan/platform/netcfg.h"
#include "merovan/platform/netcfg_internal.h"
#include "merovan/platform/system_errors.h"

extern char** environ;

namespace merovan::platform::detail {

int run_program(const std::vector<std::string>& arguments, DWORD timeout_ms) {
  std::vector<std::string> argv = arguments;
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace merovan::platform::detail

namespace merovan::platform::netcfg {
namespace {

namespace fs = std::filesystem;

// Limit for each manager's command line tool.
constexpr DWORD kToolTimeoutMs = 15000;
// nmcli's exit statuses that leave nothing to hand over: NetworkManager is not running (8), or
// it does not know the device (10), as it answers while a new interface is still unknown to it.
constexpr int kNmcliNotRunning = 8;
constexpr int kNmcliUnknownDevice = 10;

// systemd-networkd's administrative state of the interface ("configured", "unmanaged", ...);
// empty when networkd does not know it.
std::string networkd_state(const Settings& s, std::uint32_t index) {
  std::ifstream in(fs::path(s.networkd_state_dir) / std::to_string(index));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("ADMIN_STATE=", 0) == 0) return line.substr(12);
  return {};
}

// networkd applies the first file, in the byte order of the file names across all its
// directories, whose [Match] fits the interface. "00-0-" sorts before any name that begins
// with a letter, with "00-" and a letter or a digit other than 0, or with a higher number; only
// a file of the administrator's named "00-0-..." below ours, or "00-" and one of the few
// characters below "0", still comes first.
std::string runtime_file_name(const std::string& interface) {
  return "00-0-merovan-" + interface + ".network";
}

DWORD hand_over_from_networkd(const Settings& s, std::uint32_t index, const std::string& name,
                              HandOver& done) {
  const std::string state = networkd_state(s, index);
  if (state.empty() || state == "unmanaged") return 0;
  std::error_code ec;
  fs::create_directories(s.networkd_config_dir, ec);
  const fs::path file = fs::path(s.networkd_config_dir) / runtime_file_name(name);
  const std::string text =
      "# The Merovan co-installer configures this interface itself; the file goes when\n"
      "# the interface is unplugged.\n"
      "[Match]\nName=" +
      name + "\n\n[Link]\nUnmanaged=yes\n";
  // networkd reads it as its own user: readable by all, whatever the umask.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  const bool written = fd >= 0 && ::fchmod(fd, 0644) == 0 &&
                       ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) ::close(fd);
  if (!written) {
    fs::remove(file, ec);
    return ERROR_ACCESS_DENIED;
  }
  if (detail::run_program({"networkctl", "reload"}, kToolTimeoutMs) != 0) {
    fs::remove(file, ec);
    return ERROR_GEN_FAILURE;
  }
  done.networkd_file = file.string();
  return 0;
}

DWORD hand_over_from_networkmanager(const Settings& s, const std::string& name) {
  std::error_code ec;
  if (!fs::is_directory(s.networkmanager_run_dir, ec)) return 0;
  const int status =
      detail::run_program({"nmcli", "device", "set", name, "managed", "no"}, kToolTimeoutMs);
  return status == 0 || status == kNmcliNotRunning || status == kNmcliUnknownDevice
             ? 0
             : ERROR_GEN_FAILURE;
}

}  // namespace

DWORD take_over_from_managers(std::uint32_t index, HandOver& done) {
  done = HandOver{};
  std::string name;
  if (const DWORD error = interface_name(index, name)) return error;
  const Settings s = settings();
  if (const DWORD error = hand_over_from_networkmanager(s, name)) return error;
  return hand_over_from_networkd(s, index, name, done);
}

void give_back_to_managers(const HandOver& done) {
  if (done.networkd_file.empty()) return;
  std::error_code ec;
  if (fs::remove(done.networkd_file, ec))
    detail::run_program({"networkctl", "reload"}, kToolTimeoutMs);
}

}  // namespace merovan::platform::netcfg
