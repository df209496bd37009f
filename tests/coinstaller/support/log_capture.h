// The trace log and debugger output of the library, captured for assertions: the test program's
// main points the debugger output channel at a file of its own before anything is written, and
// each LogCapture sees the lines written after it was made.
#pragma once

#include <string>
#include <vector>

namespace merovan::test {

// Called by main before the library writes anything; sets the verbosity to 5.
void capture_debug_output();

class LogCapture {
 public:
  LogCapture();
  // The lines written since the capture began (the log's "thread: tick: " prefix removed).
  std::vector<std::string> lines() const;
  // How many of those lines equal the text.
  std::size_t count(const std::string& text) const;
  bool contains(const std::string& text) const { return count(text) > 0; }
  // Every line, one per row, for failure messages.
  std::string dump() const;

 private:
  std::size_t start_;
};

}  // namespace merovan::test
