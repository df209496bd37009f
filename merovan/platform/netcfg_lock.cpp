// The configuration lock: an flock on a file whose content is the holder's description, so
// that a client that waits in vain can say who holds it. Only the file's owner may open it:
// anybody who can open a file can flock it, and would block every configuration for as long as
// they liked.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "merovan/platform/netcfg.h"

namespace merovan::platform::netcfg {
namespace {

namespace fs = std::filesystem;

// How much of a holder's description is read back.
constexpr std::size_t kDescriptionLimit = 256;
constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kFileMode = 0600;

bool denied(int error) { return error == EACCES || error == EPERM || error == EROFS; }

bool owned_by_us(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

std::string read_holder(int fd) {
  char buffer[kDescriptionLimit];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  // The description is shown in logs: printable characters only.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

// Whether the process has the file (device, inode) open.
bool has_open(const std::string& pid, dev_t device, ino_t inode) {
  const std::string dir = "/proc/" + pid + "/fd";
  DIR* fds = ::opendir(dir.c_str());
  if (fds == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(fds)) {
    struct stat st {};
    if (entry->d_name[0] != '.' && ::stat((dir + "/" + entry->d_name).c_str(), &st) == 0 &&
        st.st_dev == device && st.st_ino == inode) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

std::string process_name(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string name;
  std::getline(in, name);
  return "process " + pid + (name.empty() ? "" : " (" + name + ")");
}

// The process that holds the flock of the file: the one that placed it, as the kernel's lock
// list says, while it still has the file open; otherwise any process that has it open (the
// one that placed it may have handed its descriptor on and ended).
std::string holder_process(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  std::ifstream locks("/proc/locks");
  char where[64];
  std::snprintf(where, sizeof where, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, type, mode, access, pid, place;
    fields >> number >> type >> mode >> access >> pid >> place;
    if (type == "FLOCK" && place == where && has_open(pid, st.st_dev, st.st_ino))
      return process_name(pid);
  }
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos ||
        pid == std::to_string(::getpid()))
      continue;
    if (has_open(pid, st.st_dev, st.st_ino)) return process_name(pid);
  }
  return {};
}

// Makes the missing directories of the path, each of mode 0755 whatever the umask.
bool make_directories(const fs::path& dir, std::string& problem, bool& accessDenied) {
  if (dir.empty() || dir == dir.root_path()) return true;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0) return true;
  if (errno == ENOENT && !make_directories(dir.parent_path(), problem, accessDenied)) return false;
  if (::mkdir(dir.c_str(), kDirectoryMode) != 0) {
    if (errno == EEXIST) return true;
    accessDenied = denied(errno);
    problem = dir.string() + ": " + std::strerror(errno);
    return false;
  }
  ::chmod(dir.c_str(), kDirectoryMode);
  return true;
}

// The lock's own directory must be ours and writable by nobody else, or somebody else could
// have put the file there. One of ours that is merely too open (made under a permissive umask)
// is put back to 0755; a shared one (sticky, like /tmp) is refused, not changed.
bool check_directory(const fs::path& dir, std::string& problem) {
  if (dir.empty()) return true;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    problem = dir.string() + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || !owned_by_us(st)) {
    problem = dir.string() + " is not a directory owned by root";
    return false;
  }
  if ((st.st_mode & 022) != 0 &&
      ((st.st_mode & S_ISVTX) != 0 || ::chmod(dir.c_str(), kDirectoryMode) != 0)) {
    problem = dir.string() + " may be written by others";
    return false;
  }
  return true;
}

}  // namespace

ConfigurationLock::Result ConfigurationLock::acquire(DWORD timeout_ms, const std::string& client,
                                                     std::string& holder) {
  release();
  problem_.clear();
  const fs::path path = settings().lock_path;
  const fs::path dir = path.parent_path();
  bool accessDenied = false;
  if (!make_directories(dir, problem_, accessDenied))
    return accessDenied ? Result::AccessDenied : Result::Failed;
  if (!check_directory(dir, problem_)) return Result::Failed;

  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kFileMode);
  if (fd < 0) {
    problem_ = path.string() + ": " + std::strerror(errno);
    return denied(errno) ? Result::AccessDenied : Result::Failed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !owned_by_us(st)) {
    ::close(fd);
    problem_ = path.string() + " is not a regular file owned by root";
    return Result::Failed;
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, kFileMode) != 0) {
    ::close(fd);
    problem_ = path.string() + " may be opened by others";
    return Result::Failed;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      problem_ = path.string() + ": " + std::strerror(errno);
      ::close(fd);
      return Result::Failed;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      holder = read_holder(fd);
      if (holder.empty()) holder = holder_process(fd);
      if (holder.empty()) holder = "an unknown process";
      problem_ = "held by " + holder;
      ::close(fd);
      return Result::HeldByAnother;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, client.data(), client.size(), 0) != static_cast<ssize_t>(client.size())) {
    problem_ = path.string() + ": " + std::strerror(errno);
    ::close(fd);
    return Result::Failed;
  }
  fd_ = fd;
  return Result::Acquired;
}

void ConfigurationLock::release() {
  if (fd_ < 0) return;
  // The description goes with the lock, so nobody is named as holder of a free lock.
  [[maybe_unused]] const int truncated = ::ftruncate(fd_, 0);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace merovan::platform::netcfg
