// The settings store: properties, protected strings, last messages, deleting and exporting.
#include "merovan/settings_store.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "merovan/desktop/settings_store.h"
#include "merovan/link/wide_text.h"
#include "merovan/platform/errorinfo.h"
#include "merovan/platform/protect.h"
#include "merovan/platform/registry.h"
#include "merovan/message_box.h"
#include "merovan/settings.h"
#include "merovan/window_utils.h"

namespace {

namespace reg = merovan::platform::registry;
namespace fs = std::filesystem;

// The settings key of this program (settings_tests) in the user's hive.
reg::Key settings_key() {
  // Opens the program's key under CurrentUser, creating it if needed; the tests read raw values
  // through it to see what the store wrote.
  reg::Key key;
  reg::create_key(reg::Key::root(reg::Root::CurrentUser), "software\\Kelderan\\settings_tests", key);
  return key;
}

TEST(Properties, KeepTheirTypeAndBytes) {
  const std::uint32_t number = 0x2A;
  // Sizes are in bytes. Names match without regard to case: "Answer" is saved and "answer" is
  // loaded.
  ASSERT_EQ(SaveProperty(u"Answer", REG_DWORD, &number, sizeof number), S_OK);
  DWORD type = 0;
  std::uint32_t read = 0;
  ASSERT_EQ(LoadProperty(u"answer", &type, &read, sizeof read), S_OK);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(read, 0x2Au);
  std::uint16_t small = 0;
  // A buffer smaller than the stored value, or a missing value, gives E_FAIL.
  EXPECT_EQ(LoadProperty(u"Answer", nullptr, &small, sizeof small), E_FAIL);  // does not fit
  EXPECT_EQ(LoadProperty(u"Missing", nullptr, &read, sizeof read), E_FAIL);

  ASSERT_EQ(SaveStringProperty(u"Port", u"COM3"), S_OK);
  std::vector<std::uint8_t> bytes;
  reg::ValueType stored = 0;
  ASSERT_EQ(reg::query_value(settings_key(), "Port", stored, bytes), reg::kOk);
  EXPECT_EQ(stored, reg::kTypeString);
  // Strings are stored as UTF-16 with their terminator, so "COM3" takes (4 + 1) * 2 = 10 bytes.
  EXPECT_EQ(bytes.size(), 10u);  // (4 + 1) * 2
  char16_t text[8] = u"junk";
  ASSERT_EQ(LoadStringProperty(u"Port", text, sizeof text), S_OK);
  EXPECT_EQ(std::u16string(text), u"COM3");
  char16_t tight[4] = u"abc";
  // tight holds 8 bytes but "COM3" needs 10, so the load fails and leaves an empty string in the
  // buffer.
  EXPECT_EQ(LoadStringProperty(u"Port", tight, sizeof tight), E_FAIL);
  EXPECT_EQ(tight[0], u'\0');
}

// With no user value, the string is read from the same path under LocalMachine; once a user value
// is saved, that value wins.
TEST(Properties, AStringLoadFallsBackToTheMachineKeyAndEndsWithATerminator) {
  reg::Key machine;
  ASSERT_EQ(reg::create_key(reg::Key::root(reg::Root::LocalMachine),
                            "software\\Kelderan\\settings_tests", machine),
            reg::kOk);
  ASSERT_EQ(reg::set_string(machine, "Site", u"Plant 4"), reg::kOk);
  char16_t text[32] = u"junk";
  ASSERT_EQ(LoadStringProperty(u"Site", text, sizeof text), S_OK);
  EXPECT_EQ(std::u16string(text), u"Plant 4");
  // The user's own value comes first.
  ASSERT_EQ(SaveStringProperty(u"Site", u"Desk"), S_OK);
  ASSERT_EQ(LoadStringProperty(u"Site", text, sizeof text), S_OK);
  EXPECT_EQ(std::u16string(text), u"Desk");
  EXPECT_EQ(LoadStringProperty(u"Nowhere", text, sizeof text), E_FAIL);
  EXPECT_EQ(text[0], u'\0');

  // A stored string without its terminator is terminated, or refused when that does not fit.
  const char16_t raw[3] = {u'a', u'b', u'c'};
  ASSERT_EQ(reg::set_value(settings_key(), "Raw", reg::kTypeString, raw, sizeof raw), reg::kOk);
  char16_t room[4];
  // raw holds 3 units with no terminator. room has 4 units, so the loader adds the terminator;
  // exact has only 3, so the load fails and leaves the buffer empty.
  ASSERT_EQ(LoadStringProperty(u"Raw", room, sizeof room), S_OK);
  EXPECT_EQ(std::u16string(room), u"abc");
  char16_t exact[3];
  EXPECT_EQ(LoadStringProperty(u"Raw", exact, sizeof exact), E_FAIL);
  EXPECT_EQ(exact[0], u'\0');
}

TEST(ProtectedStrings, RoundTripCutToTheBufferAndStoreNoPlainText) {
  ASSERT_EQ(SaveProtectedStringProperty(u"Password", u"s3cr\u00e9t"), S_OK);
  std::vector<std::uint8_t> blob;
  ASSERT_EQ(reg::get_binary(settings_key(), "Password", blob), reg::kOk);
  const std::u16string plain = u"s3cr";
  const auto* p = reinterpret_cast<const std::uint8_t*>(plain.data());
  // Searches the stored blob for the UTF-16 bytes of "s3cr" to show that the plain text does not
  // appear in it.
  EXPECT_EQ(std::search(blob.begin(), blob.end(), p, p + plain.size() * 2), blob.end());
  std::vector<std::uint8_t> data;
  std::u16string description;
  ASSERT_TRUE(merovan::platform::protect::unprotect_data(blob, data, &description));
  EXPECT_EQ(description, u"Protected Merovan Data");
  // Six UTF-16 units plus the terminator make 14 bytes.
  EXPECT_EQ(data.size(), 14u);  // six units and the terminator

  char16_t text[16] = u"junk";
  ASSERT_EQ(LoadProtectedStringProperty(u"Password", text, sizeof text), S_OK);
  EXPECT_EQ(std::u16string(text), u"s3cr\u00e9t");
  char16_t cut[4];
  ASSERT_EQ(LoadProtectedStringProperty(u"Password", cut, sizeof cut), S_OK);
  // Unlike LoadStringProperty, a protected load cuts to the buffer: 4 units hold the first 3 and a
  // terminator.
  EXPECT_EQ(std::u16string(cut), u"s3c");
  EXPECT_EQ(LoadProtectedStringProperty(u"Missing", text, sizeof text), E_FAIL);
  EXPECT_EQ(text[0], u'\0');
}

TEST(ProtectedStrings, AStoredFormOver512BytesDoesNotLoad) {
  // The stored form is 94 bytes plus two per character.
  const std::u16string fits(209, u'x');
  const std::u16string over(210, u'x');
  // 94 + 2 * 209 = 512 bytes is within the limit, while 94 + 2 * 210 = 514 is not. Both saves
  // succeed, so the limit applies only when loading. The 800-byte buffer is big enough that only
  // the stored size decides the outcome.
  ASSERT_EQ(SaveProtectedStringProperty(u"Fits", fits.c_str()), S_OK);
  ASSERT_EQ(SaveProtectedStringProperty(u"Over", over.c_str()), S_OK);
  std::vector<std::uint8_t> blob;
  ASSERT_EQ(reg::get_binary(settings_key(), "Over", blob), reg::kOk);
  EXPECT_EQ(blob.size(), 514u);
  std::vector<char16_t> text(400, u'j');
  EXPECT_EQ(LoadProtectedStringProperty(u"Fits", text.data(), 800), S_OK);
  EXPECT_EQ(std::u16string(text.data()), fits);
  EXPECT_EQ(LoadProtectedStringProperty(u"Over", text.data(), 800), E_FAIL);
  EXPECT_EQ(text[0], u'\0');
}

TEST(ProtectedStrings, AValueCopiedIntoAnotherUsersStoreDoesNotDecrypt) {
  ASSERT_EQ(SaveProtectedStringProperty(u"Token", u"mine"), S_OK);
  std::vector<std::uint8_t> blob;
  ASSERT_EQ(reg::get_binary(settings_key(), "Token", blob), reg::kOk);

  // Pointing XDG_CONFIG_HOME elsewhere switches both the store and the protection key to another
  // user's. The copied blob fails to unprotect there, and reads again once the variable is
  // restored.
  const std::string own = std::getenv("XDG_CONFIG_HOME");
  setenv("XDG_CONFIG_HOME", (own + "-other").c_str(), 1);
  ASSERT_EQ(reg::set_binary(settings_key(), "Token", blob.data(), blob.size()), reg::kOk);
  char16_t text[16] = u"junk";
  EXPECT_EQ(LoadProtectedStringProperty(u"Token", text, sizeof text), E_FAIL);
  EXPECT_EQ(text[0], u'\0');
  setenv("XDG_CONFIG_HOME", own.c_str(), 1);
  fs::remove_all(own + "-other");
  EXPECT_EQ(LoadProtectedStringProperty(u"Token", text, sizeof text), S_OK);
  EXPECT_EQ(std::u16string(text), u"mine");
}

// The description of the calling thread's error record (taking it), or "" without one.
std::string thread_error() {
  // take_thread_error removes the record, so a call before a step clears older messages and the
  // next call shows only that step's message.
  auto record = merovan::platform::take_thread_error();
  return record != nullptr && record->description != nullptr
             ? merovan::link::utf16_to_utf8(record->description)
             : std::string();
}

std::string debug_log() {
  // The file named by MEROVAN_DEBUG_OUTPUT, where each reported error is expected to appear as
  // well.
  std::ifstream in(std::getenv("MEROVAN_DEBUG_OUTPUT"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A user of their own for one test: XDG_CONFIG_HOME moves to a fresh directory until the end.
class OtherUser {
 public:
  // Any leftover directory is removed first, so each test starts with no settings file and no key.
  // The destructor restores the variable before it deletes the directory.
  explicit OtherUser(const std::string& name) : own_(std::getenv("XDG_CONFIG_HOME")) {
    dir_ = own_ + "-" + name;
    fs::remove_all(dir_);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  ~OtherUser() {
    setenv("XDG_CONFIG_HOME", own_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // The subdirectory where the settings file registry.sqlite is created.
  fs::path dir() const { return fs::path(dir_) / "merovan"; }

 private:
  std::string own_;
  std::string dir_;
};

// A load with no key fails without creating one, and the first save creates it. With the key gone,
// loads fail with a message that names the value and the missing path, and the same message goes
// to the debug log. A save of another value also fails and names the full path of the value that
// needs the key. A fresh key from create_key is not the one that sealed Pin, and the error says
// so.
TEST(ProtectedStrings, AMissingKeyIsNeverReplacedWhileValuesProtectedWithItExist) {
  const OtherUser user("lost-key");
  const std::string key = merovan::platform::protect::key_file_path();
  char16_t text[16] = u"junk";
  // Nothing protected yet: a load makes no key, a save makes one.
  EXPECT_EQ(LoadProtectedStringProperty(u"Pin", text, sizeof text), E_FAIL);
  EXPECT_FALSE(fs::exists(key));
  ASSERT_EQ(SaveProtectedStringProperty(u"Pin", u"1234"), S_OK);
  ASSERT_TRUE(fs::exists(key));
  const fs::path kept = fs::path(key).string() + ".kept";
  // Renamed rather than deleted, so the same key can be put back later.
  fs::rename(key, kept);

  // The key is lost: loads say so, and no save replaces it while "Pin" needs it.
  thread_error();
  EXPECT_EQ(LoadProtectedStringProperty(u"Pin", text, sizeof text), E_FAIL);
  EXPECT_EQ(text[0], u'\0');
  std::string said = thread_error();
  EXPECT_NE(said.find("\"Pin\" cannot be read"), std::string::npos) << said;
  EXPECT_NE(said.find(key + " is missing"), std::string::npos) << said;
  EXPECT_NE(debug_log().find(said), std::string::npos);
  // The save is refused and no new key file appears while Pin still depends on the lost one.
  EXPECT_EQ(SaveProtectedStringProperty(u"Other", u"x"), E_FAIL);
  said = thread_error();
  EXPECT_NE(said.find("software\\Kelderan\\settings_tests\\Pin"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(key));

  // The key back: everything reads again.
  fs::rename(kept, key);
  ASSERT_EQ(LoadProtectedStringProperty(u"Pin", text, sizeof text), S_OK);
  EXPECT_EQ(std::u16string(text), u"1234");
  // A value another key sealed says so.
  fs::remove(key);
  merovan::platform::protect::create_key();
  EXPECT_EQ(LoadProtectedStringProperty(u"Pin", text, sizeof text), E_FAIL);
  EXPECT_NE(thread_error().find("not protected with this user's key"), std::string::npos);
}

TEST(DamagedSettings, AFreshStoreStartsBesideTheDamagedFileWhichIsKept) {
  const OtherUser user("damaged");
  fs::create_directories(user.dir());
  const fs::path file = user.dir() / "registry.sqlite";
  const std::string garbage(3000, 'G');
  // 3000 bytes of 'G' are not a database file.
  std::ofstream(file, std::ios::binary) << garbage;
  thread_error();
  // The save still succeeds: the damaged file is moved aside, a fresh one is started, and the
  // message is logged.
  ASSERT_EQ(SaveStringProperty(u"After", u"works"), S_OK);
  const std::string said = thread_error();
  EXPECT_NE(said.find("the settings file " + file.string() + " is damaged (file is not a database)"),
            std::string::npos)
      << said;
  EXPECT_NE(debug_log().find(said), std::string::npos);
  // The damaged file is kept whole, under the name the message gives.
  const std::size_t at = said.find("kept as ");
  ASSERT_NE(at, std::string::npos) << said;
  // 8 is the length of "kept as "; the kept name runs up to the next space.
  const std::string kept = said.substr(at + 8, said.find(' ', at + 8) - at - 8);
  // The kept name starts with the settings file's name plus ".damaged-", and the kept file holds
  // the original bytes unchanged.
  EXPECT_EQ(kept.rfind(file.string() + ".damaged-", 0), 0u) << kept;
  std::ifstream in(kept, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), garbage);
  char16_t text[16] = {};
  ASSERT_EQ(LoadStringProperty(u"After", text, sizeof text), S_OK);
  EXPECT_EQ(std::u16string(text), u"works");
}

// Runs body in a child process that is ended after 20 s; its exit code, or -1 when it had to be
// ended (a call that waits for ever).
int in_child(const std::function<int()>& body) {
  // alarm(20) sends SIGALRM, whose default action ends the child, so a call stuck on a FIFO makes
  // waitpid report a signal and in_child return -1. _exit ends the child without running the
  // parent's exit handlers.
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(20);
    std::fflush(nullptr);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Something other than a regular file where the settings file or the key file belongs: the
// calls fail at once (a FIFO must not hold them) and say which file and why.
TEST(DamagedSettings, AFileThatIsNoRegularFileIsLeftAloneAndNamed) {
  // Each kind is tried in both places, each in a child with its own OtherUser directory, so a
  // blocked open or leftover state cannot affect the main process. Each child returns a distinct
  // code for the check that failed.
  const struct {
    const char* kind;
    std::function<void(const fs::path&)> make;
  } kinds[] = {
      {"directory", [](const fs::path& at) { fs::create_directories(at); }},
      {"fifo", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    EXPECT_EQ(in_child([&] {
                const OtherUser user(std::string("unopenable-") + k.kind);
                const fs::path file = user.dir() / "registry.sqlite";
                fs::create_directories(user.dir());
                k.make(file);
                thread_error();
                if (SaveStringProperty(u"Lost", u"x") != E_FAIL) return 1;
                const std::string said = thread_error();
                if (said.find("the settings file " + file.string() + " cannot be used (") ==
                    std::string::npos)
                  return 2;
                // The odd file must be left in place, and OpenMerovanKey must also give no key.
                if (fs::is_regular_file(file) || OpenMerovanKey(nullptr) != nullptr) return 3;
                return 0;
              }),
              0);
    EXPECT_EQ(in_child([&] {
                const OtherUser user(std::string("key-") + k.kind);
                if (SaveProtectedStringProperty(u"Pin", u"1234") != S_OK) return 1;
                const fs::path key = merovan::platform::protect::key_file_path();
                fs::rename(key, key.string() + ".kept");
                // The key is replaced only after a good save, so the failures below come from the
                // odd file alone.
                k.make(key);
                char16_t text[16] = u"junk";
                if (LoadProtectedStringProperty(u"Pin", text, sizeof text) != E_FAIL) return 2;
                const std::string said = thread_error();
                if (said.find(key.string() + " is refused (it is not a file of this user)") ==
                    std::string::npos)
                  return 3;
                if (SaveProtectedStringProperty(u"Other", u"x") != E_FAIL) return 4;
                return 0;
              }),
              0);
  }
}

// A file the store can no longer write (full, or read-only to the program) fails the save and
// says so; what was saved before stays readable.
TEST(DamagedSettings, AWriteTheFileRefusesSaysWhy) {
  EXPECT_EQ(in_child([] {
              const OtherUser user("full");
              if (SaveStringProperty(u"Before", u"kept") != S_OK) return 1;
              ::signal(SIGXFSZ, SIG_IGN);
              // 256 << 10 is 262144 bytes; the 1 MiB value cannot fit. SIGXFSZ is ignored so an
              // oversized write fails with an error instead of ending the child.
              const rlimit small{256 << 10, 256 << 10};  // no file grows past 256 KiB
              ::setrlimit(RLIMIT_FSIZE, &small);
              const std::vector<std::uint8_t> large(1 << 20, 'L');
              thread_error();
              if (SaveProperty(u"Large", REG_BINARY, large.data(), large.size()) != E_FAIL) return 2;
              const std::string said = thread_error();
              if (said.find("the settings file " + (user.dir() / "registry.sqlite").string() +
                            " cannot be written (") == std::string::npos)
                return 3;
              if (debug_log().find(said) == std::string::npos) return 4;
              char16_t text[8] = {};
              // The value saved before the failure must still load.
              return LoadStringProperty(u"Before", text, sizeof text) == S_OK ? 0 : 5;
            }),
            0);
  EXPECT_EQ(in_child([] {
              const OtherUser user("read-only");
              if (SaveStringProperty(u"Before", u"kept") != S_OK) return 1;
              // The files go to an unprivileged user, for whom they are read-only.
              const fs::path home = user.dir().parent_path();
              // Everything under the user's directory goes to uid and gid 65534, and the modes
              // make the settings file and its directory read-only for that owner.
              for (const auto& entry : fs::recursive_directory_iterator(home))
                if (::chown(entry.path().c_str(), 65534, 65534) != 0) return 2;
              if (::chown(home.c_str(), 65534, 65534) != 0) return 3;
              ::chmod((user.dir() / "registry.sqlite").c_str(), 0400);
              ::chmod(user.dir().c_str(), 0500);
              return in_child([&] {
                // setgid must come first, because after setuid the process could no longer change
                // its group.
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
                char16_t text[8] = {};
                if (LoadStringProperty(u"Before", text, sizeof text) != S_OK) return 11;
                thread_error();
                if (SaveStringProperty(u"After", u"x") != E_FAIL) return 12;
                const std::string said = thread_error();
                return said.find("the settings file " + (user.dir() / "registry.sqlite").string() +
                                 " cannot be written (it is read-only for this process)") !=
                               std::string::npos
                           ? 0
                           : 13;
              });
            }),
            0);
}

// Another process found the settings file damaged, kept it aside and started a fresh one while
// this program had the old file open: this program's next saves go to the fresh file, where
// every other process finds them, and it sees what they save there.
TEST(DamagedSettings, AProgramThatHadTheFileOpenMovesToTheFreshOne) {
  // This process keeps its store open while the files are damaged underneath it. A child then
  // meets the damage, keeps the file aside and starts fresh. After that, both directions are
  // checked: this process reads the child's value, and a new child reads this process's value.
  const OtherUser user("moved");
  ASSERT_EQ(SaveStringProperty(u"Before", u"old"), S_OK);
  const fs::path file = user.dir() / "registry.sqlite";
  for (const char* suffix : {"", "-wal"}) {  // damage on the disk, under this program's feet
    const fs::path part = file.string() + suffix;
    const auto size = fs::file_size(part);
    std::fstream bytes(part, std::ios::binary | std::ios::in | std::ios::out);
    // The main file is overwritten from offset 0, and the "-wal" file only from offset 32 on.
    bytes.seekp(suffix[0] == '\0' ? 0 : 32);
    bytes << std::string(size - (suffix[0] == '\0' ? 0 : 32), 'G');
  }
  // Another process meets the damage: it keeps the file aside and starts a fresh one.
  ASSERT_EQ(in_child([] { return SaveStringProperty(u"Other", u"theirs") == S_OK ? 0 : 1; }), 0);
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(user.dir()))
    kept = kept || entry.path().filename().string().rfind("registry.sqlite.damaged-", 0) == 0;
  ASSERT_TRUE(kept);

  ASSERT_EQ(SaveStringProperty(u"After", u"mine"), S_OK);
  char16_t text[16] = {};
  ASSERT_EQ(LoadStringProperty(u"Other", text, sizeof text), S_OK);
  EXPECT_EQ(std::u16string(text), u"theirs");
  EXPECT_EQ(in_child([] {
              char16_t seen[16] = {};
              return LoadStringProperty(u"After", seen, sizeof seen) == S_OK &&
                             std::u16string(seen) == u"mine"
                         ? 0
                         : 1;
            }),
            0);
}

// Damage that a running program meets after it opened the file: the call that meets it fails,
// and the next call treats the file as a damaged file found at the open is treated, in one line.
TEST(DamagedSettings, DamageMetAfterTheOpenIsTreatedAtTheNextCall) {
  // Two 8 MiB values make the file large. Everything from offset 8192 on is overwritten, so the
  // file still opens but reading Large fails. The next call reports an integrity failure and the
  // fresh start on a single line, and its save lands in the fresh file.
  const OtherUser user("met-later");
  // Values large enough that the file holds them itself, and a read must go to the disk.
  const std::vector<std::uint8_t> large(8 << 20, 'L');
  ASSERT_EQ(SaveProperty(u"Large", REG_BINARY, large.data(), large.size()), S_OK);
  ASSERT_EQ(SaveProperty(u"Second", REG_BINARY, large.data(), large.size()), S_OK);
  const fs::path file = user.dir() / "registry.sqlite";
  {
    const auto size = fs::file_size(file);
    std::fstream bytes(file, std::ios::binary | std::ios::in | std::ios::out);
    bytes.seekp(8192);
    bytes << std::string(size - 8192, 'G');
  }
  std::vector<std::uint8_t> read(large.size());
  EXPECT_EQ(LoadProperty(u"Large", nullptr, read.data(), static_cast<DWORD>(read.size())), E_FAIL);
  thread_error();
  ASSERT_EQ(SaveStringProperty(u"After", u"fresh"), S_OK);
  const std::string said = thread_error();
  EXPECT_NE(said.find("the settings file " + file.string() + " is damaged (integrity check failed: "),
            std::string::npos)
      << said;
  EXPECT_NE(said.find(" and a fresh settings file was started"), std::string::npos) << said;
  EXPECT_EQ(said.find('\n'), std::string::npos) << said;
  char16_t text[16] = {};
  ASSERT_EQ(LoadStringProperty(u"After", text, sizeof text), S_OK);
  EXPECT_EQ(std::u16string(text), u"fresh");
}

// The first load creates Dialogs\<name> under the settings key even though it fails. Saved bytes
// come back whole, zeros included, and a 4-byte buffer for 5 bytes fails.
TEST(LastMessages, TheFirstLoadFailsAndCreatesTheKeys) {
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(LoadLastMessage(u"Fresh", buffer, sizeof buffer), E_FAIL);
  reg::Key key;
  EXPECT_EQ(reg::open_key(settings_key(), "Dialogs\\Fresh", key), reg::kOk);
  EXPECT_EQ(LoadLastMessage(u"Fresh", buffer, sizeof buffer), E_FAIL);  // nothing saved yet

  const std::uint8_t message[5] = {0x21, 0, 2, 0xFF, 0x7E};
  ASSERT_EQ(SaveLastMessage(u"Fresh", message, sizeof message), S_OK);
  ASSERT_EQ(LoadLastMessage(u"Fresh", buffer, sizeof buffer), S_OK);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 5),
            std::vector<std::uint8_t>(message, message + 5));
  EXPECT_EQ(LoadLastMessage(u"Fresh", buffer, 4), E_FAIL);  // does not fit
}

// CHANNEL_2 is stored as LastMessage under "Dialogs\Send\Channel 2", and CHANNEL_1 reads back its
// own byte.
TEST(LastMessages, ByChannelLiveUnderChannelKeysCountedFromOne) {
  const std::uint8_t one[1] = {1};
  const std::uint8_t two[1] = {2};
  ASSERT_EQ(SaveLastMessageByChannel(u"Send", CHANNEL_1, one, 1), S_OK);
  ASSERT_EQ(SaveLastMessageByChannel(u"Send", CHANNEL_2, two, 1), S_OK);
  std::vector<std::uint8_t> bytes;
  reg::Key key;
  ASSERT_EQ(reg::open_key(settings_key(), "Dialogs\\Send\\Channel 2", key), reg::kOk);
  ASSERT_EQ(reg::get_binary(key, "LastMessage", bytes), reg::kOk);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>{2});
  std::uint8_t read = 0;
  ASSERT_EQ(LoadLastMessageByChannel(u"Send", CHANNEL_1, &read, 1), S_OK);
  EXPECT_EQ(read, 1);
}

TEST(DialogNames, CutTheLinkSuffixOnly) {
  using merovan::desktop::dialog_name;
  // Each case with both "(" and a later ";" is cut before the character that precedes the first
  // "(": in "Monitor (COM3; Channel 1)" the space goes, in "Setup(x;y)" the 'p' goes. "Notes
  // (old)" has no ";" and stays whole.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"Monitor (COM3; Channel 1)", u"Monitor"},
      {u"Monitor", u"Monitor"},
      {u"Notes (old)", u"Notes (old)"},
      {u"Log (a) b; c", u"Log"},
      {u"Setup(x;y)", u"Setu"},  // the character before "(" goes too
      {u"(a;b)", u""},
  };
  // The title size is printed on failure.
  for (const auto& [title, name] : cases) EXPECT_EQ(dialog_name(title), name) << title.size();
}

// A writer killed in the middle of replacing a large value leaves the previous value whole.
TEST(Durability, AProcessKilledMidWriteLeavesThePreviousValue) {
  // The child signals through the pipe once its 32 MiB value exists, then saves in a loop until
  // the parent kills it 30 ms later. The stored value must then be wholly the old 1 MiB of 'A' or
  // wholly the new 32 MiB of 'B', and a later save must still work.
  const std::vector<std::uint8_t> before(1 << 20, 'A');
  ASSERT_EQ(SaveProperty(u"Large", REG_BINARY, before.data(), before.size()), S_OK);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::vector<std::uint8_t> after(32 << 20, 'B');
    [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
    for (;;) SaveProperty(u"Large", REG_BINARY, after.data(), after.size());
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_TRUE(WIFSIGNALED(status));

  // Sized for the larger value, so the load succeeds whichever value survived.
  std::vector<std::uint8_t> read(32 << 20);
  DWORD type = 0;
  ASSERT_EQ(LoadProperty(u"Large", &type, read.data(), static_cast<DWORD>(read.size())), S_OK);
  std::vector<std::uint8_t> bytes;
  reg::ValueType stored = 0;
  ASSERT_EQ(reg::query_value(settings_key(), "Large", stored, bytes), reg::kOk);
  const bool old_value = bytes == before;
  const bool new_value = bytes.size() == (32u << 20) &&
                         std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 'B'; });
  EXPECT_TRUE(old_value || new_value) << bytes.size();
  // The store goes on working after the writer's death.
  EXPECT_EQ(SaveProperty(u"Large", REG_BINARY, before.data(), before.size()), S_OK);
}

// Opens or creates MerovanWin, or a path below it, for the delete and export tests.
reg::Key merovan_win(const std::string& path = "") {
  reg::Key key;
  reg::create_key(reg::Key::root(reg::Root::CurrentUser),
                  "Software\\Kelderan\\MerovanWin" + (path.empty() ? "" : "\\" + path), key);
  return key;
}

// RegDelnode removes a key with all its subkeys and values and returns TRUE. Called again on the
// removed key, it prints "Key not found." and still returns TRUE; with a null root it prints
// "Error opening key." and returns FALSE. DeleteSettings gives S_OK even when nothing is left.
TEST(RegDelnode, DeletesATreeAndSaysWhenTheKeyIsMissing) {
  for (const char* path : {"Tree\\A\\One", "Tree\\A\\Two", "Tree\\B", "Tree\\C\\D\\E"})
    ASSERT_TRUE(merovan_win(path));
  ASSERT_EQ(reg::set_dword(merovan_win("Tree\\A"), "v", 1), reg::kOk);
  HKEY root = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kelderan", 0, KEY_ALL_ACCESS, &root),
            ERROR_SUCCESS);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RegDelnode(root, u"MerovanWin\\Tree"), TRUE);
  EXPECT_EQ(RegDelnode(root, u"MerovanWin\\Tree"), TRUE);
  EXPECT_EQ(RegDelnode(nullptr, u"MerovanWin"), FALSE);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Key not found.\nError opening key.\n");
  reg::Key gone;
  EXPECT_EQ(reg::open_key(merovan_win(), "Tree", gone), reg::kNotFound);
  RegCloseKey(root);

  ASSERT_TRUE(merovan_win("Dialogs\\Monitor"));
  EXPECT_EQ(DeleteSettings(), S_OK);
  EXPECT_EQ(reg::open_key(reg::Key::root(reg::Root::CurrentUser), "Software\\Kelderan\\MerovanWin",
                          gone),
            reg::kNotFound);
  EXPECT_EQ(DeleteSettings(), S_OK);  // nothing left: still S_OK
}

TEST(ExportSettings, WritesTheKeyAsARegistryExportText) {
  DeleteSettings();
  const fs::path file = fs::temp_directory_path() /
                        ("merovan-export-" + std::to_string(::getpid()) + ".reg");
  EXPECT_EQ(ExportSettings(file.u16string().c_str()), S_OK);
  // With no key present, the export returns S_OK and creates no file.
  EXPECT_FALSE(fs::exists(file));  // no key: nothing written

  reg::Key top = merovan_win();
  ASSERT_EQ(reg::set_string(top, "Path", u"C:\\Data \"new\" \u00e9t\u00e9"), reg::kOk);
  ASSERT_EQ(reg::set_dword(top, "Verbosity", 0x2A), reg::kOk);
  std::vector<std::uint8_t> bytes(40);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  reg::Key dialogs = merovan_win("Dialogs\\Send");
  ASSERT_EQ(reg::set_binary(dialogs, "LastMessage", bytes.data(), bytes.size()), reg::kOk);
  ASSERT_EQ(reg::set_multi_string(merovan_win("Interfaces"), "Names", {u"a", u"b"}), reg::kOk);
  // Line breaks never start a line of their own: in a string, in a value's name, in a key's.
  ASSERT_EQ(reg::set_string(merovan_win("Interfaces"), "Note", u"one\r\n\"x\"=dword:1"), reg::kOk);
  ASSERT_EQ(reg::set_dword(merovan_win("Lines\nKey"), "a\nb", 1), reg::kOk);
  ASSERT_EQ(ExportSettings(file.u16string().c_str()), S_OK);

  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Lines end in CR LF. Each key gets a bracketed line, with a blank line after its values, and
  // the intermediate key Dialogs appears even with no values. Backslashes and quotes are escaped,
  // text is in the code page, and dwords have 8 hex digits. Binary data wraps after 20 bytes with
  // a trailing "\" and a continuation indented by two spaces. Multi-strings are written as hex(7),
  // a string with line breaks as hex(1), and line breaks in names as '?'.
  const std::string expected =
      "REGEDIT4\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Kelderan\\MerovanWin]\r\n"
      "\"Path\"=\"C:\\\\Data \\\"new\\\" \xe9t\xe9\"\r\n"
      "\"Verbosity\"=dword:0000002a\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Kelderan\\MerovanWin\\Dialogs]\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Kelderan\\MerovanWin\\Dialogs\\Send]\r\n"
      "\"LastMessage\"=hex:00,07,0e,15,1c,23,2a,31,38,3f,46,4d,54,5b,62,69,70,77,7e,85,\\\r\n"
      "  8c,93,9a,a1,a8,af,b6,bd,c4,cb,d2,d9,e0,e7,ee,f5,fc,03,0a,11\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Kelderan\\MerovanWin\\Interfaces]\r\n"
      "\"Names\"=hex(7):61,00,62,00,00\r\n"
      "\"Note\"=hex(1):6f,6e,65,0d,0a,22,78,22,3d,64,77,6f,72,64,3a,31,00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Kelderan\\MerovanWin\\Lines?Key]\r\n"
      "\"a?b\"=dword:00000001\r\n\r\n";
  EXPECT_EQ(text.str(), expected);
  fs::remove(file);
}

// A reader of the export format, as an importer reads it: key lines, value lines with quoted
// names (\\ and \" escaped) or @, and the data forms "text", dword:, hex: and hex(type in
// hexadecimal): with continued lines; texts and the data of hex(1), hex(2) and hex(7) are in the
// code page.
struct Exported {
  reg::ValueType type;
  std::vector<std::uint8_t> bytes;
  bool operator==(const Exported&) const = default;
  // Prints type and bytes in hex when a comparison fails.
  friend void PrintTo(const Exported& value, std::ostream* out) {
    *out << "type " << value.type << ",";
    for (std::uint8_t b : value.bytes) *out << ' ' << std::hex << int{b} << std::dec;
  }
};
using ExportedKeys = std::map<std::string, std::map<std::string, Exported>>;

// Little-endian UTF-16, low byte first, as the store keeps strings.
std::vector<std::uint8_t> utf16le(const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : text) bytes.insert(bytes.end(), {std::uint8_t(unit), std::uint8_t(unit >> 8)});
  return bytes;
}

// The quoted text at line[at] (at its opening quote), unescaped; at moves past the closing quote.
bool read_quoted(const std::string& line, std::size_t& at, std::string& text) {
  // A backslash takes the next character literally. Returns false when the line ends before a
  // closing quote. text is appended to, never cleared.
  for (++at; at < line.size(); ++at) {
    if (line[at] == '"') {
      ++at;
      return true;
    }
    if (line[at] == '\\' && at + 1 < line.size()) ++at;
    text += line[at];
  }
  return false;
}

// Returns "" on success, or else the reason the text is malformed. It splits only on CR LF and
// refuses a lone CR or LF inside a line, which is how line breaks that start a line of their own
// are caught.
std::string read_export(const std::string& file, ExportedKeys& keys) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < file.size();) {
    const std::size_t end = file.find("\r\n", at);
    if (end == std::string::npos) return "a line without CRLF at the end";
    lines.push_back(file.substr(at, end - at));
    if (lines.back().find_first_of("\r\n") != std::string::npos) return "a lone line break";
    at = end + 2;
  }
  if (lines.empty() || lines[0] != "REGEDIT4") return "no REGEDIT4 header";
  std::string key;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string line = lines[i];
    // Only hex data continues: the trailing backslash is dropped and the next line is joined
    // without its leading spaces.
    while (line.find("=hex") != std::string::npos && !line.empty() && line.back() == '\\' &&
           i + 1 < lines.size()) {
      line.pop_back();
      const std::string& next = lines[++i];
      line += next.substr(std::min(next.find_first_not_of(' '), next.size()));
    }
    if (line.empty()) continue;
    if (line[0] == '[') {
      const std::size_t close = line.rfind(']');
      if (close == std::string::npos) return "a key line without ]: " + line;
      key = line.substr(1, close - 1);
      // Creates the entry, so a key without values still appears.
      keys[key];
      continue;
    }
    std::string name;
    std::size_t at = 1;
    // A quoted name is read from position 0; "@" names the default value, which leaves name empty
    // and at at 1.
    if (line[0] == '"' ? !read_quoted(line, at = 0, name) : line[0] != '@')
      return "a line that is neither key nor value: " + line;
    if (at >= line.size() || line[at] != '=') return "a value without =: " + line;
    const std::string data = line.substr(at + 1);
    Exported value{};
    if (data.rfind('"', 0) == 0) {
      std::string text;
      std::size_t end = 0;
      // The closing quote must be the last character of the line.
      if (!read_quoted(data, end, text) || end != data.size()) return "a bad string: " + line;
      value = {reg::kTypeString, utf16le(merovan::link::narrow_to_wide(text) + u'\0')};
    } else if (data.rfind("dword:", 0) == 0 && data.size() == 14) {
      const auto n = static_cast<std::uint32_t>(std::stoul(data.substr(6), nullptr, 16));
      value = {reg::kTypeDword, {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16),
                                 std::uint8_t(n >> 24)}};
    } else if (data.rfind("hex", 0) == 0 && data.find(':') != std::string::npos) {
      const std::size_t colon = data.find(':');
      // In "hex(7):" the substring from position 4 with length colon - 5 is the "7"; plain "hex:"
      // is binary.
      value.type = data[3] == '(' ? static_cast<reg::ValueType>(
                                        std::stoul(data.substr(4, colon - 5), nullptr, 16))
                                  : reg::kTypeBinary;
      std::string raw;
      // Each byte is two hex digits followed by a comma, hence the steps of 3.
      for (std::size_t j = colon + 1; j < data.size(); j += 3)
        raw += static_cast<char>(std::stoi(data.substr(j, 2), nullptr, 16));
      // String, type 2 and multi-string data are code-page text; they are widened back to UTF-16
      // so they compare with the stored bytes.
      value.bytes = value.type == reg::kTypeString || value.type == 2 ||
                            value.type == reg::kTypeMultiString
                        ? utf16le(merovan::link::narrow_to_wide(raw))
                        : std::vector<std::uint8_t>(raw.begin(), raw.end());
    } else {
      return "data of no known form: " + line;
    }
    // A name repeated within one key is an error.
    if (!keys[key].emplace(name, value).second) return "a value twice: " + line;
  }
  return {};
}

// Generated settings (names with quotes, backslashes, brackets, @, =, line breaks and characters
// beyond the code page; strings with line breaks and more after their terminator; every type)
// read back from the export as the same values: texts and names through the code page, and
// line breaks in names as "?".
TEST(ExportSettings, ReadsBackAsTheSameValues) {
  // A fixed seed makes the rounds repeatable. Each round deletes the settings, writes the top key
  // and two random subkeys with four values each, exports them, parses the export and compares.
  // Only expected values are checked, so extra values in the export are not caught.
  std::mt19937 random(20240611);
  const std::u16string letters = u"ab Z\"]=[@\u00e9\u20ac\u4e2d\n\r\t;\U0001F600";
  const auto text = [&](int most, bool backslash) {
    const std::u16string from = letters + (backslash ? u"\\" : u"");
    // Between 1 and most units long.
    std::u16string made(1 + random() % most, u' ');
    for (char16_t& unit : made) unit = from[random() % from.size()];
    return made;
  };
  const auto code_page = [](const std::u16string& s) {
    return merovan::link::narrow_to_wide(merovan::link::wide_to_narrow(s));
  };
  const auto shown_name = [&](const std::u16string& name) {
    std::string shown = merovan::link::wide_to_narrow(name);
    std::replace(shown.begin(), shown.end(), '\n', '?');
    std::replace(shown.begin(), shown.end(), '\r', '?');
    return shown;
  };
  const auto bytes = [&](std::size_t most) {
    // Between 0 and most bytes long.
    std::vector<std::uint8_t> made(random() % (most + 1));
    for (auto& b : made) b = static_cast<std::uint8_t>(random());
    return made;
  };
  const fs::path file = fs::temp_directory_path() /
                        ("merovan-export-" + std::to_string(::getpid()) + "-read-back.reg");
  const std::string root = "HKEY_CURRENT_USER\\Software\\Kelderan\\MerovanWin";
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    DeleteSettings();
    ExportedKeys expected;
    for (int k = 0; k < 3; ++k) {
      const std::u16string subkey = k == 0 ? u"" : text(6, false);
      // Subkey names contain no backslash, so each one stays a single level below MerovanWin.
      const reg::Key key = merovan_win(merovan::link::utf16_to_utf8(subkey));
      auto& values = expected[subkey.empty() ? root : root + "\\" + shown_name(subkey)];
      for (int v = 0; v < 4; ++v) {
        // About one name in six is empty and is exported as @.
        const std::u16string name = random() % 6 == 0 ? u"" : text(6, true);
        const std::string stored_name = merovan::link::utf16_to_utf8(name);
        Exported value{};
        switch (random() % 6) {
          case 0: {
            std::u16string s = text(10, true);
            // Sometimes text follows an embedded terminator, which checks that the export keeps
            // what lies after it.
            if (random() % 3 == 0) s += u'\0' + text(3, false);
            value = {reg::kTypeString, utf16le(s + u'\0')};
            break;
          }
          case 1: {
            // Two strings, each with its terminator, then a final terminator.
            const std::u16string s = text(5, true) + u'\0' + text(5, true) + u'\0' + u'\0';
            value = {reg::kTypeMultiString, utf16le(s)};
            break;
          }
          case 2: value = {reg::kTypeDword, {1, 2, 3, static_cast<std::uint8_t>(random())}}; break;
          case 3: value = {reg::kTypeBinary, bytes(60)}; break;
          case 4: value = {11, {9, 8, 7, 6, 5, 4, 3, static_cast<std::uint8_t>(random())}}; break;
          // Types with no named constant here; the export writes them as hex(...) with their raw
          // bytes.
          default: value = {random() % 2 == 0 ? 0u : 0x1Fu, bytes(8)}; break;
        }
        ASSERT_EQ(reg::set_value(key, stored_name, value.type, value.bytes.data(), value.bytes.size()),
                  reg::kOk);
        if (value.type == reg::kTypeString || value.type == reg::kTypeMultiString) {
          std::u16string units;
          for (std::size_t i = 0; i + 1 < value.bytes.size(); i += 2)
            units += static_cast<char16_t>(value.bytes[i] | (value.bytes[i + 1] << 8));
          // The export writes strings through the code page, so the expected bytes go through the
          // same round trip.
          value.bytes = utf16le(code_page(units));
        }
        values[shown_name(name)] = value;  // a later value of the same name replaces it
      }
    }
    ASSERT_EQ(ExportSettings(file.u16string().c_str()), S_OK);
    std::ifstream in(file, std::ios::binary);
    std::stringstream exported;
    exported << in.rdbuf();
    ExportedKeys read;
    // Parsing must succeed with no message, and each expected value must be found with the same
    // type and bytes.
    ASSERT_EQ(read_export(exported.str(), read), "");
    for (const auto& [key, values] : expected)
      for (const auto& [name, value] : values) {
        ASSERT_TRUE(read.count(key)) << key;
        ASSERT_TRUE(read[key].count(name)) << key << " " << name;
        EXPECT_EQ(read[key][name], value) << key << " " << name << " type " << value.type;
      }
  }
  fs::remove(file);
}

TEST(RegistryKeys, HandlesOpenReadWriteAndCloseOnce) {
  DWORD disposition = 0;
  // Returns the settings key handle for the Win32-style calls below.
  HKEY settings = OpenMerovanKey(&disposition);
  ASSERT_NE(settings, nullptr);
  HKEY sub = nullptr;
  ASSERT_EQ(RegCreateKeyExW(settings, u"Handles\\Inner", 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &sub, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, DWORD{REG_CREATED_NEW_KEY});
  const BYTE data[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(RegSetValueExW(sub, u"Bytes", 0, REG_BINARY, data, sizeof data), ERROR_SUCCESS);
  DWORD type = 0;
  DWORD size = 0;
  // A null buffer queries only the type and size, and the name is matched without regard to case.
  ASSERT_EQ(RegQueryValueExW(sub, u"bytes", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 6u);
  BYTE small[4];
  size = sizeof small;
  // A buffer that is too small returns 234 and sets size to the 6 bytes needed.
  EXPECT_EQ(RegQueryValueExW(sub, u"Bytes", nullptr, nullptr, small, &size), 234);
  EXPECT_EQ(size, 6u);
  // A key that still has subkeys is not deleted.
  EXPECT_EQ(RegDeleteKeyW(settings, u"Handles"), 5);  // has subkeys
  EXPECT_EQ(RegDeleteValueW(sub, u"Bytes"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(sub, u"Bytes"), 2);
  EXPECT_EQ(RegCloseKey(sub), ERROR_SUCCESS);
  // A closed handle stays invalid for later close and set calls.
  EXPECT_EQ(RegCloseKey(sub), 6);  // closed handles stay closed
  EXPECT_EQ(RegSetValueExW(sub, u"x", 0, REG_BINARY, data, 1), 6);
  HKEY opened = nullptr;
  // HKEY_USERS cannot be opened in this store.
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"x", 0, KEY_READ, &opened), 6);  // no such hive here
  EXPECT_EQ(RegOpenKeyExW(settings, u"Missing", 0, KEY_READ, &opened), 2);
  EXPECT_EQ(opened, nullptr);
  EXPECT_EQ(RegCloseKey(settings), ERROR_SUCCESS);
}

}  // namespace

namespace {

// Without the widget module (this program's module cannot be loaded: a Qt library it needs is
// missing) the window helpers report failure and touch nothing; the debugger output says why.
TEST(WindowHelpersWithoutWidgets, FailAndSayWhy) {
  // MEROVAN_WIDGETS_MODULE points at missing_qt_module, whose library dependency the loader cannot
  // find. The hook answers 1 for message texts that start with 'F' and 0 otherwise.
  setenv("MEROVAN_WIDGETS_MODULE", MISSING_QT_MODULE_PATH, 1);
  SetMessageBoxHook([](HWND, const char16_t* text, const char16_t*, std::uint32_t) {
    return text[0] == u'F' ? 1 : 0;
  });
  EXPECT_EQ(SaveWindowPos(0, 0x100000001), E_FAIL);
  EXPECT_EQ(LoadWindowPos(0, 0x100000001), E_FAIL);
  WINDOWPLACEMENT placement{};
  EXPECT_EQ(GetSavedWindowPos(u"Monitor", 0, &placement), FALSE);
  EXPECT_EQ(CreateSavedDialog(nullptr, u"ANY", 0, nullptr, 0), 0u);
  EXPECT_EQ(SelectByItemData(0x100000001, 1), -1);
  EXPECT_EQ(ComboBox_GetSelectionItemData(0x100000001), static_cast<DWORD>(-1));
  EXPECT_EQ(PopulateComboBoxFromEnum(0, 0x100000001, u"Channel"), 0u);
  EXPECT_EQ(WidgetFromWindow(0x100000001), nullptr);
  // Edit_Printf returns TRUE even without the module.
  EXPECT_EQ(Edit_Printf(0x100000001, u"%d", 1), TRUE);
  SetMessageBoxHook(nullptr);
  std::ifstream maps("/proc/self/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  // No libQt6 library may be mapped into the process afterwards, and the debug log must carry the
  // loader error with its code.
  EXPECT_EQ(mapped.find("libQt6"), std::string::npos);
  const std::string log = debug_log();
  EXPECT_NE(log.find(std::string("the widget module ") + MISSING_QT_MODULE_PATH +
                     " or the Qt libraries it needs could not be loaded (error 126): "
                     "libQt6Missing.so: cannot open shared object file"),
            std::string::npos)
      << log;
}

}  // namespace
