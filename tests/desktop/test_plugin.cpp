// A protocol plug-in for the registry tests. It appends "init <owner> <channel>" and
// "unload" to the file named by MEROVAN_TEST_PLUGIN_LOG.
#include <cstdio>
#include <cstdlib>

#include "merovan/interface_record.h"
#include "merovan/win_types.h"

namespace {
void Log(const char* line) {
  if (const char* path = std::getenv("MEROVAN_TEST_PLUGIN_LOG")) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fputs(line, f);
      std::fclose(f);
    }
  }
}
}  // namespace

#ifndef TEST_PLUGIN_HOLLOW
extern "C" __attribute__((visibility("default"))) HWND ProtocolInit(HWND owner, CHANNEL channel) {
  char line[64];
  std::snprintf(line, sizeof(line), "init %llu %u\n", static_cast<unsigned long long>(owner),
                static_cast<unsigned>(channel));
  Log(line);
#ifdef TEST_PLUGIN_SILENT
  return 0;
#else
  return 0x1234;
#endif
}
#endif

extern "C" __attribute__((visibility("default"))) void ProtocolUnload() { Log("unload\n"); }
