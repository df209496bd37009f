/*
 * Lets the command notice Ctrl-C and SIGTERM instead of dying, and take aside what is written to
 * standard output or standard error. InterruptWatch installs on_signal for both signals; the
 * handler sets a process-wide atomic flag and calls an optional hook, and the destructor puts back
 * the handlers found at construction. These globals are shared by every watch, so a newer watch
 * resets the flag and replaces the hook. OutputCapture points a standard descriptor at a temporary
 * file with dup2, and taken() points it back and reads the file.
 */
#include "console.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

// Only the C library's signal(), isatty() and descriptor calls, which every target of this
// tree has, so the command needs nothing more of its system here.
namespace merovan::tool {
namespace {

// Set only by on_signal and cleared by each InterruptWatch constructor, so interrupted() reports
// signals since the latest watch began.
std::atomic<bool> g_interrupted{false};
std::atomic<void (*)()> g_hook{nullptr};
// The handler stores to this flag, which is only allowed in signal context if the atomic is
// lock-free.
static_assert(std::atomic<bool>::is_always_lock_free);

void on_signal(int) {
  g_interrupted.store(true);
  if (auto hook = g_hook.load()) hook();
}

}  // namespace

bool stdin_is_terminal() { return ::isatty(::fileno(stdin)) == 1; }
bool stdout_is_terminal() { return ::isatty(::fileno(stdout)) == 1; }
bool stderr_is_terminal() { return ::isatty(::fileno(stderr)) == 1; }

struct InterruptWatch::Saved {
  void (*interrupt)(int) = SIG_DFL;
  void (*terminate)(int) = SIG_DFL;
};

InterruptWatch::InterruptWatch(void (*onInterrupt)()) : saved_(new Saved) {
  // Flag and hook are set before the handlers go in, so a signal arriving at once already sees the
  // new hook.
  g_interrupted.store(false);
  g_hook.store(onInterrupt);
  saved_->interrupt = std::signal(SIGINT, on_signal);
  saved_->terminate = std::signal(SIGTERM, on_signal);
}

InterruptWatch::~InterruptWatch() {
  // std::signal returns SIG_ERR when installing failed; that is no handler to restore, so the
  // default is used instead.
  std::signal(SIGINT, saved_->interrupt == SIG_ERR ? SIG_DFL : saved_->interrupt);
  std::signal(SIGTERM, saved_->terminate == SIG_ERR ? SIG_DFL : saved_->terminate);
  g_hook.store(nullptr);
  delete saved_;
}

bool InterruptWatch::interrupted() { return g_interrupted.load(); }

OutputCapture::OutputCapture(Stream stream)
    : fd_(::fileno(stream == Stream::output ? stdout : stderr)) {
  // Flushing first sends text buffered before the capture to the real stream rather than into the
  // file.
  std::fflush(stdout);
  std::fflush(stderr);
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return;
  // The duplicate keeps the temporary file open after fclose.
  file_ = ::dup(::fileno(file));
  std::fclose(file);
  saved_ = ::dup(fd_);
  // On any failure every descriptor is closed and saved_ stays -1, so nothing is captured and
  // taken() returns an empty string.
  if (file_ < 0 || saved_ < 0 || ::dup2(file_, fd_) < 0) {
    if (file_ >= 0) ::close(file_);
    if (saved_ >= 0) ::close(saved_);
    file_ = saved_ = -1;
  }
}

OutputCapture::~OutputCapture() { taken(); }

std::string OutputCapture::taken() {
  // saved_ is -1 after the first call, so a second call, such as the destructor's, returns empty.
  if (saved_ < 0) return {};
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_, fd_);
  ::close(saved_);
  saved_ = -1;
  std::string text;
  char buffer[512];
  ::lseek(file_, 0, SEEK_SET);
  for (auto n = ::read(file_, buffer, sizeof buffer); n > 0; n = ::read(file_, buffer, sizeof buffer))
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(file_);
  file_ = -1;
  return text;
}

}  // namespace merovan::tool
