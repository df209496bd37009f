/*
 * Sends the library's debugger output to a per-process file and reads it back for assertions.
 * capture_debug_output names, empties and publishes the file. Each LogCapture remembers the file's
 * size when it is made. lines, count and dump reread the whole file and keep only what lies past
 * that offset.
 */
#include "log_capture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "merovan/log.h"
#include "merovan/platform/debugout.h"

namespace merovan::test {
namespace {

std::string& output_path() {
  // A function-local static, so it exists before capture_debug_output or any LogCapture touches
  // it.
  static std::string path;
  return path;
}

std::string whole_output() {
  std::ifstream in(output_path(), std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace

void capture_debug_output() {
  // The process id keeps the files of test programs running side by side apart.
  output_path() = "/tmp/merovan-debug-" + std::to_string(::getpid()) + ".log";
  std::ofstream(output_path(), std::ios::trunc).close();
  ::setenv(platform::kDebugOutputVariable, output_path().c_str(), 1);
  std::atexit([] { ::unlink(output_path().c_str()); });
  SetVerbosity(5);
}

LogCapture::LogCapture() : start_(whole_output().size()) {}

std::vector<std::string> LogCapture::lines() const {
  // A thread id of 8 hex digits, then a tick that may be negative, each followed by ": ".
  static const std::regex prefix("^[0-9a-f]{8}: -?[0-9]+: ");
  const std::string text = whole_output().substr(start_);
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(std::regex_replace(line, prefix, ""));
  return out;
}

std::size_t LogCapture::count(const std::string& text) const {
  const auto all = lines();
  return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
}

std::string LogCapture::dump() const {
  std::string out;
  for (const auto& line : lines()) out += line + "\n";
  return out;
}

}  // namespace merovan::test
