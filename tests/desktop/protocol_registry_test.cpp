// The protocol registry with plug-ins built for the test and protocol files beside the test
// program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "merovan/link/wide_text.h"
#include "merovan/message_box.h"
#include "merovan/platform/msgbox.h"
#include "merovan/protocol.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// One message box the registry asked for, with its texts converted to UTF-8.
struct Box {
  HWND owner;
  std::string text, caption;
  std::uint32_t style;
};
// This is global because the hook is a plain function with no context argument; SetUp empties it
// for each test.
std::vector<Box> g_boxes;

// Records each box and answers as if OK were pressed, so no registry call waits for a user.
int RecordBox(HWND owner, const char16_t* text, const char16_t* caption, std::uint32_t style) {
  g_boxes.push_back({owner, merovan::link::utf16_to_utf8(text),
                     merovan::link::utf16_to_utf8(caption), style});
  return merovan::platform::kIdOk;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from an open registry, a missing plug-in log and the recording hook.
    ASSERT_EQ(InitProtocolInterface(), S_OK);
    log_ = fs::temp_directory_path() / ("plugin-log-" + std::to_string(::getpid()));
    // The stale log is removed so that PluginLog shows only the lines written during this test;
    // the plug-in learns the path through MEROVAN_TEST_PLUGIN_LOG.
    fs::remove(log_);
    ::setenv("MEROVAN_TEST_PLUGIN_LOG", log_.c_str(), 1);
    g_boxes.clear();
    SetMessageBoxHook(RecordBox);
  }
  void TearDown() override {
    // Clearing with -1 detaches whatever protocol a test left attached, before the hook is
    // removed.
    ClearProtocolInterface(-1);
    SetMessageBoxHook(nullptr);
    fs::remove(log_);
  }
  // Returns the whole log file, or an empty string when the plug-in has not written it since
  // SetUp.
  std::string PluginLog() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path log_;
};

TEST_F(RegistryTest, AttachUsesTheProtocolFileAndItsPlugin) {
  // Id 0x30 names a protocol file beside the test program whose plug-in answers ProtocolInit with
  // 0x1234. The log reads "init 7 1" because the owner is 7 and CHANNEL_2 is logged by its value,
  // 1.
  ASSERT_EQ(SetProtocolInterface(7, 0x30, CHANNEL_2), S_OK);
  EXPECT_EQ(LookupProtocolMessageHandler(0x30), HWND{0x1234});
  EXPECT_TRUE(LookupProtocolXMLDocument(0x30));
  EXPECT_EQ(PluginLog(), "init 7 1\n");
  // Attaching the attached protocol again touches nothing.
  EXPECT_EQ(SetProtocolInterface(7, 0x30, CHANNEL_1), S_OK);
  EXPECT_EQ(PluginLog(), "init 7 1\n");
  EXPECT_EQ(LockProtocolInterface(), S_OK);
  EXPECT_EQ(UnlockProtocolInterface(), S_OK);

  // Detaching unloads the plug-in; a second clear with nothing attached still succeeds.
  EXPECT_EQ(ClearProtocolInterface(-1), S_OK);
  EXPECT_EQ(PluginLog(), "init 7 1\nunload\n");
  EXPECT_EQ(LookupProtocolMessageHandler(0x30), HWND{0});
  EXPECT_FALSE(LookupProtocolXMLDocument(0x30));  // its last reference went with it
  EXPECT_EQ(ClearProtocolInterface(-1), S_OK);
  // None of these steps shows a message box.
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(RegistryTest, UnknownIdDetachesThePreviousProtocol) {
  ASSERT_EQ(SetProtocolInterface(7, 0x30, CHANNEL_1), S_OK);
  ::testing::internal::CaptureStdout();
  // An id without a protocol file fails with E_NOTIMPL, but only after the protocol attached
  // before has been detached and unloaded.
  EXPECT_EQ(SetProtocolInterface(7, 0x7A, CHANNEL_1), E_NOTIMPL);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "No protocol found.\n");
  EXPECT_EQ(LookupProtocolMessageHandler(0x30), HWND{0});
  EXPECT_THAT(PluginLog(), HasSubstr("unload"));
}

TEST_F(RegistryTest, FailedAttachmentsShowWhyAndLeaveNothingAttached) {
  // The expected error text names the plug-in by its full path in the test program's directory,
  // found through /proc/self/exe.
  const std::string dir = fs::read_symlink("/proc/self/exe").parent_path().string();
  struct Case { BYTE id; std::string text; std::string log; };
  // 0x33 has no library, so nothing is logged. 0x31's plug-in returns 0 from ProtocolInit and is
  // then unloaded. 0x32's library has no ProtocolInit, so only the unload is logged.
  const std::vector<Case> cases = {
      {0x33,
       "MerovanWin failed to attach the Lonely protocol (error 126).\r\n\r\nThe protocol may "
       "still be running on the Merovan, but its user interface will not be displayed in "
       "MerovanWin.\r\nThe protocol DLL file could not be found.  Make sure it is in the same "
       "directory as the XML file of the same name.",
       ""},
      {0x31,
       "The protocol Silent has configured itself incorrectly and must be removed.\r\nMake sure "
       "that the protocol files are up to date.",
       "init 9 0\nunload\n"},
      {0x32, "The protocol DLL file (" + dir + "/hollow.so) is invalid and cannot be attached.",
       "unload\n"},
  };
  for (const Case& c : cases) {
    g_boxes.clear();
    // The log is removed each round so that every case checks only its own plug-in lines.
    fs::remove(log_);
    EXPECT_EQ(SetProtocolInterface(9, c.id, CHANNEL_1), E_FAIL);
    ASSERT_EQ(g_boxes.size(), 1u);
    // The shown text is cut at 255 characters, so the long first case is compared only up to that
    // point.
    EXPECT_EQ(g_boxes[0].text, c.text.substr(0, 255));
    EXPECT_EQ(g_boxes[0].caption, "MerovanWin");
    EXPECT_EQ(g_boxes[0].style, 0x30u);
    // The box is owned by the window handle passed to the attach.
    EXPECT_EQ(g_boxes[0].owner, HWND{9});
    EXPECT_EQ(PluginLog(), c.log);
    EXPECT_EQ(LookupProtocolMessageHandler(c.id), HWND{0});
    EXPECT_FALSE(LookupProtocolXMLDocument(c.id));
  }
}

TEST_F(RegistryTest, AFailingAttachWaitsForAUserOfTheUseLockWhoLooksUp) {
  // One thread holds the use lock, as a user of a plug-in's window does, and looks an entry up
  // once the failing plug-in has started; the attach then undoes itself, which needs the use
  // lock. Neither may wait for the other for ever.
  using namespace std::chrono_literals;
  // Gives the user thread an entry to look up while the attach is being undone.
  AddProtocolInterface(0x53, XMLDocLoad(u"<d/>"), nullptr);
  std::promise<void> locked;
  auto user = std::async(std::launch::async, [&] {
    const HRESULT hr = LockProtocolInterface();
    // This is signalled only once the lock is held, so the attach below starts against a taken
    // lock.
    locked.set_value();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls the log until the plug-in has been initialised, so the lookup happens during the
    // attach; after 10 s it looks up anyway.
    while (PluginLog().find("init") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    const bool found = static_cast<bool>(LookupProtocolXMLDocument(0x53));
    UnlockProtocolInterface();
    return hr == S_OK && found;
  });
  locked.get_future().wait();
  auto attach = std::async(std::launch::async, [] { return SetProtocolInterface(9, 0x31, CHANNEL_1); });
  // Futures from std::async block in their destructors, so a deadlock would hang the test here;
  // each side gets 20 s.
  if (user.wait_for(20s) != std::future_status::ready ||
      attach.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the attach and the lookup under the use lock wait for each other";
    // _Exit does not flush stdio buffers, so the failure report is flushed first.
    std::fflush(stdout);
    std::_Exit(1);  // the registry stays locked; no later test could run
  }
  EXPECT_TRUE(user.get());
  EXPECT_EQ(attach.get(), E_FAIL);
  EXPECT_EQ(PluginLog(), "init 9 0\nunload\n");
  EXPECT_EQ(LookupProtocolMessageHandler(0x31), HWND{0});
  // Dropping the entry's only reference removes it.
  EXPECT_EQ(ProtocolInterfaceRelease(0x53), 0u);
}

TEST_F(RegistryTest, EntriesAreCounted) {
  const IXMLDOMDocument2Ptr first = XMLDocLoad(u"<a/>");
  const IXMLDOMDocument2Ptr second = XMLDocLoad(u"<b/>");
  tagPROTOCOLINTERFACEENUM* entry = nullptr;
  // A new id returns 1 and hands back its entry, whose count starts at 1.
  EXPECT_EQ(AddProtocolInterface(0x50, first, &entry), 1);
  EXPECT_EQ(EnumProtocolInterface(nullptr), entry);  // newest first
  EXPECT_EQ(AddProtocolInterface(0x51, second, nullptr), 1);
  // Enumeration runs newest first: after 0x51 is added, the entry for 0x50 comes second.
  EXPECT_EQ(EnumProtocolInterface(EnumProtocolInterface(nullptr)), entry);
  tagPROTOCOLINTERFACEENUM* existing = nullptr;
  // A duplicate id returns 0 and the existing entry, and that entry's document is not replaced.
  EXPECT_EQ(AddProtocolInterface(0x50, second, &existing), 0);
  EXPECT_EQ(existing, entry);
  EXPECT_EQ(LookupProtocolXMLDocument(0x50), first);
  // The count goes from 1 to 2, then back to 1 and 0. At 0 the entry is gone, and any further
  // AddRef or Release on the id returns 0xFFFFFFFF.
  EXPECT_EQ(ProtocolInterfaceAddRef(0x50), 2u);
  EXPECT_EQ(ProtocolInterfaceRelease(0x50), 1u);
  EXPECT_EQ(ProtocolInterfaceRelease(0x50), 0u);
  EXPECT_FALSE(LookupProtocolXMLDocument(0x50));
  EXPECT_EQ(ProtocolInterfaceRelease(0x50), 0xFFFFFFFFu);
  EXPECT_EQ(ProtocolInterfaceAddRef(0x50), 0xFFFFFFFFu);
  EXPECT_EQ(ProtocolInterfaceRelease(0x51), 0u);
}

TEST_F(RegistryTest, ShutdownDetachesAndClosesTheRegistry) {
  AddProtocolInterface(0x52, XMLDocLoad(u"<kept/>"), nullptr);
  ASSERT_EQ(SetProtocolInterface(7, 0x30, CHANNEL_1), S_OK);
  // Shutdown detaches the attached protocol and closes the registry. Entries added by hand survive
  // for the next InitProtocolInterface.
  EXPECT_EQ(ShutdownProtocolInterface(), S_OK);
  EXPECT_THAT(PluginLog(), HasSubstr("unload"));
  EXPECT_FALSE(LookupProtocolXMLDocument(0x52));  // no locks: lookups find nothing
  EXPECT_EQ(ProtocolInterfaceAddRef(0x52), 0xFFFFFFFFu);
  EXPECT_EQ(LockProtocolInterface(), E_FAIL);
  ASSERT_EQ(InitProtocolInterface(), S_OK);
  EXPECT_TRUE(LookupProtocolXMLDocument(0x52));  // other entries were not freed
  EXPECT_EQ(ProtocolInterfaceRelease(0x52), 0u);
}

// An entry added before the attach keeps its own document through the attach; detaching by its id
// removes the entry.
TEST_F(RegistryTest, AnEarlierEntryKeepsItsDocumentAndLeavesOnDetach) {
  const IXMLDOMDocument2Ptr own = XMLDocLoad(u"<own/>");
  AddProtocolInterface(0x30, own, nullptr);
  ASSERT_EQ(SetProtocolInterface(7, 0x30, CHANNEL_1), S_OK);
  EXPECT_EQ(LookupProtocolXMLDocument(0x30), own);
  ClearProtocolInterface(0x30);
  EXPECT_FALSE(LookupProtocolXMLDocument(0x30));
}

}  // namespace
