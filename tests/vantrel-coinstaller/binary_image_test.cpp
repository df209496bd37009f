// The co-installer as built: the Linux library needs only the C run time, and the Windows DLL
// is what the device installer expects, read from its PE headers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "binary_images.h"

namespace vantrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSubsetOf;

TEST(VantrelCoInstallerLibrary, NeedsOnlyTheCRunTime) {
  EXPECT_THAT(elfNeededLibraries(VANTREL_COINSTALLER_LIBRARY), ElementsAre("libc.so.6"));
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

TEST(VantrelCoInstallerDll, IsA32BitDllExportingTheEntryAndImportingOnlySetupApiAndTheCRunTime) {
  if (std::string(VANTREL_COINSTALLER_DLL).empty())
    GTEST_SKIP() << "VantrelCoInstaller.dll was not built: i686-w64-mingw32-g++ is not installed";
  const PeImage dll = readPeImage(VANTREL_COINSTALLER_DLL);

  EXPECT_EQ(dll.machine, 0x14C) << "i386";
  EXPECT_EQ(dll.magic, 0x10B) << "PE32";
  EXPECT_TRUE(dll.characteristics & 0x2000) << "a DLL";

  // The one export, by its plain name; its code returns with "ret 16", popping the four
  // 32-bit arguments as the standard calling convention has the callee do.
  ASSERT_THAT(dll.exports, ElementsAre("VantrelCoDeviceInstall"));
  const std::string code = dll.bytesAt(dll.exportRvas.at("VantrelCoDeviceInstall"), 64);
  EXPECT_NE(code.find(std::string("\xC2\x10\x00", 3)), std::string::npos);

  std::vector<std::string> libraries;
  for (const auto& [library, functions] : dll.imports) libraries.push_back(lower(library));
  EXPECT_THAT(libraries, IsSubsetOf({"setupapi.dll", "msvcrt.dll"}));
  std::vector<std::string> setupApi;
  for (const auto& [library, functions] : dll.imports)
    if (lower(library) == "setupapi.dll") setupApi = functions;
  EXPECT_THAT(setupApi, ElementsAre("SetupWriteTextLog"));

  // One resource: the manifest (type 24, identifier 2) asking for no elevation and no UI access.
  ASSERT_EQ(dll.resources.size(), 1u);
  ASSERT_EQ(dll.resources.count("24/2"), 1u);
  const std::string& manifest = dll.resources.at("24/2");
  EXPECT_THAT(manifest,
              HasSubstr("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"));
}

}  // namespace
}  // namespace vantrel::test
