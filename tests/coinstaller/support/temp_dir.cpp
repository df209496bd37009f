/*
 * Makes per-process temporary directories that are removed with their contents, and writes and
 * reads whole files.
 */
#include "temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace merovan::test {

TempDir::TempDir(const std::string& purpose) {
  std::string pattern = "/tmp/merovan-" + purpose + "-" + std::to_string(::getpid()) + "-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, which is why pattern is passed through data()
  // and then kept as the path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace merovan::test
