// What the merovan command needs of the terminal and the process around it: whether a stream
// is a terminal, Ctrl-C noticed rather than fatal while a command cleans up, and the library's
// own lines on standard output taken aside so that the command can say them in its words.
#pragma once

#include <string>

namespace merovan::tool {

bool stdin_is_terminal();
bool stdout_is_terminal();
bool stderr_is_terminal();

// While one lives, SIGINT and SIGTERM only set a flag that the command polls, so it can stop
// where that is safe, clean up and exit with kInterrupted. The previous handling is restored
// at its end. `onInterrupt`, when given, runs in the signal handler: it may only do what is
// safe there (store to a lock-free atomic).
class InterruptWatch {
 public:
  explicit InterruptWatch(void (*onInterrupt)() = nullptr);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // True once a signal came (safe to ask from any thread).
  static bool interrupted();

 private:
  struct Saved;
  Saved* saved_;  // the handlers to restore
};

// While one lives, what is written to standard output or standard error (by this process,
// the library included) goes to a temporary file instead; taken() ends the capture and
// returns it.
class OutputCapture {
 public:
  enum class Stream { output, error };
  explicit OutputCapture(Stream stream);
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  std::string taken();

 private:
  int fd_ = -1;
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace merovan::tool
