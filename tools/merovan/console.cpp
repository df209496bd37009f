#include "console.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace merovan::tool {
namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<void (*)()> g_hook{nullptr};

void on_signal(int) {
  g_interrupted.store(true);
  if (auto hook = g_hook.load()) hook();
}

}  // namespace

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

struct InterruptWatch::Saved {
  struct sigaction interrupt {};
  struct sigaction terminate {};
};

InterruptWatch::InterruptWatch(void (*onInterrupt)()) : saved_(new Saved) {
  g_interrupted.store(false);
  g_hook.store(onInterrupt);
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &saved_->interrupt);
  ::sigaction(SIGTERM, &action, &saved_->terminate);
}

InterruptWatch::~InterruptWatch() {
  ::sigaction(SIGINT, &saved_->interrupt, nullptr);
  ::sigaction(SIGTERM, &saved_->terminate, nullptr);
  g_hook.store(nullptr);
  delete saved_;
}

bool InterruptWatch::interrupted() { return g_interrupted.load(); }

OutputCapture::OutputCapture(Stream stream)
    : fd_(stream == Stream::output ? STDOUT_FILENO : STDERR_FILENO) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return;
  file_ = ::dup(::fileno(file));
  std::fclose(file);
  saved_ = ::dup(fd_);
  if (file_ < 0 || saved_ < 0 || ::dup2(file_, fd_) < 0) {
    if (file_ >= 0) ::close(file_);
    if (saved_ >= 0) ::close(saved_);
    file_ = saved_ = -1;
  }
}

OutputCapture::~OutputCapture() { taken(); }

std::string OutputCapture::taken() {
  if (saved_ < 0) return {};
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_, fd_);
  ::close(saved_);
  saved_ = -1;
  std::string text;
  char buffer[512];
  ::lseek(file_, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(file_, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(file_);
  file_ = -1;
  return text;
}

}  // namespace merovan::tool
