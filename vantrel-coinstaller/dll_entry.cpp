// The entry point of VantrelCoInstaller.dll. The library keeps no state and has nothing to set
// up, so it goes without the C run time's start-up code (whose relocation, thread-storage and
// exit-handler support would import a dozen kernel functions): attaching and detaching do
// nothing, and attaching always succeeds.
#include <windows.h>

extern "C" BOOL WINAPI VantrelCoInstallerDllEntry(HINSTANCE /*module*/, DWORD /*reason*/,
                                                  LPVOID /*reserved*/) {
  return TRUE;
}
