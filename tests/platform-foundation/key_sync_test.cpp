// A new key file is durable before anything is sealed with it: its directory is synced after the
// key is linked into place. The program is linked with fsync and link wrapped, so the test sees
// the calls the platform layer makes, in order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "merovan/platform/protect.h"

namespace {

std::vector<std::string> g_calls;

std::string path_of(int fd) {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? std::string() : path.string();
}

}  // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) g_calls.push_back("sync " + path_of(fd));
  return __real_fsync(fd);
}

extern "C" int __real_link(const char* from, const char* to);
extern "C" int __wrap_link(const char* from, const char* to) {
  const int result = __real_link(from, to);
  if (result == 0) g_calls.push_back(std::string("link ") + to);
  return result;
}

namespace {

namespace fs = std::filesystem;

TEST(KeyFile, ItsDirectoryIsSyncedAfterTheKeyIsLinkedIntoPlace) {
  const fs::path dir = fs::temp_directory_path() / ("merovan-key-sync-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  const fs::path key = merovan::platform::protect::key_file_path();
  ASSERT_TRUE(merovan::platform::protect::create_key());
  const std::vector<std::string> from_link(
      std::find(g_calls.begin(), g_calls.end(), "link " + key.string()), g_calls.end());
  ASSERT_FALSE(from_link.empty()) << "the key was not linked into place";
  EXPECT_NE(std::find(from_link.begin(), from_link.end(),
                      "sync " + fs::canonical(key.parent_path()).string()),
            from_link.end());
  fs::remove_all(dir);
}

}  // namespace
