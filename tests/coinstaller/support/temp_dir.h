// A temporary directory named with the process id, removed with everything in it when the
// object goes.
#pragma once

#include <string>

namespace merovan::test {

class TempDir {
 public:
  explicit TempDir(const std::string& purpose);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes the text to the file, creating the directories on the way.
void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);

}  // namespace merovan::test
