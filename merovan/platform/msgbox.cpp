/*
 * Routes message boxes through an atomically swapped process-wide hook, falling back to UTF-8
 * debug output that counts as OK.
 */
#include "merovan/platform/msgbox.h"

#include <atomic>
#include <string>

#include "merovan/link/wide_text.h"
#include "merovan/platform/debugout.h"

namespace {
std::atomic<MessageBoxHook> g_hook{nullptr};
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) { return g_hook.exchange(hook); }

namespace merovan::platform {

int ShowMessageBox(HWND owner, std::u16string_view text, std::u16string_view caption,
                   std::uint32_t style) {
  // The copies give the hook NUL-terminated strings, which a string_view need not have.
  const std::u16string t(text);
  const std::u16string c(caption);
  if (MessageBoxHook hook = g_hook.load()) return hook(owner, t.c_str(), c.c_str(), style);
  debug_output(link::utf16_to_utf8(c) + ": " + link::utf16_to_utf8(t) + "\n");
  return kIdOk;
}

}  // namespace merovan::platform
