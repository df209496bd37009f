// The trace log.
#include "merovan/log.h"

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>

#include "merovan/link/wide_format.h"
#include "merovan/link/wide_text.h"
#include "merovan/platform/debugout.h"
#include "merovan/platform/sync.h"

namespace {

// Read without a lock on every call; a change becomes visible to later lines.
std::atomic<int> g_verbosity{-1};

// Serialises whole lines. Constant-initialised, so it exists before two threads can log.
std::mutex g_logLock;

// Units of the line buffer; the message is cut to one less.
constexpr std::size_t kLineBufferUnits = 512;

void write_line(const WCHAR* format, va_list args) {
  using namespace merovan;
  char16_t buffer[kLineBufferUnits];
  link::format_wide(buffer, kLineBufferUnits, u"%08x: %d: ", platform::current_thread_id(),
                    static_cast<int>(platform::tick_count()));
  std::string line = link::utf16_to_utf8(buffer);
  link::vformat_wide(buffer, kLineBufferUnits, format, args);
  line += link::utf16_to_utf8(buffer);
  line += '\n';
  // The three pieces go out in one write under the lock, so lines never interleave.
  std::lock_guard lock(g_logLock);
  platform::debug_output(line);
}

}  // namespace

void SetVerbosity(int level) { g_verbosity.store(level, std::memory_order_relaxed); }

int WriteLog(int level, const WCHAR* format, ...) {
  if (level > g_verbosity.load(std::memory_order_relaxed)) return 0;
  va_list args;
  va_start(args, format);
  write_line(format, args);
  va_end(args);
  return 0;
}

void SERVERLOG(const WCHAR* /*format*/, ...) {}
