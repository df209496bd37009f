/*
 * Tests the registry layer, which keeps its hives in files named registry.sqlite: the user hive
 * below XDG_CONFIG_HOME and the machine hive at the path named by kMachineRegistryVariable. The
 * fixture gives each test fresh copies of both. Keys are opened from a root handle with
 * backslash-separated paths, and every call returns a status code such as kOk, kNotFound or
 * kAccessDenied. The tests cover case-insensitive names, typed values and their stored bytes,
 * deletion rules, file modes, read-only hives and concurrent writers.
 */
#include "merovan/platform/registry.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace reg = merovan::platform::registry;
namespace fs = std::filesystem;

// Each test gets its own user and machine hives in a fresh directory.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("merovan-registry-" + std::to_string(::getpid()) + "-" + info->name());
    // Only the machine directory is made here. The config directory is left for the library to
    // create, and a later test finds the user hive's file inside it.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "machine");
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv(reg::kMachineRegistryVariable, (dir_ / "machine" / "registry.sqlite").c_str(), 1);
    // Every test starts from this root handle, and a null handle fails the setup.
    user_ = reg::Key::root(reg::Root::CurrentUser);
    ASSERT_TRUE(user_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  reg::Key user_;
};

TEST_F(Registry, CreateTellsNewFromExistingAndNamesIgnoreCase) {
  reg::Key key;
  reg::Disposition disposition{};
  // The disposition tells whether create_key made the key or found it. The second call differs
  // only in case, so it finds the key.
  ASSERT_EQ(reg::create_key(user_, "software\\Kelderan\\MerovanWin", key, &disposition), reg::kOk);
  EXPECT_EQ(disposition, reg::Disposition::CreatedNew);
  ASSERT_EQ(reg::create_key(user_, "SOFTWARE\\kelderan\\merovanwin", key, &disposition), reg::kOk);
  EXPECT_EQ(disposition, reg::Disposition::OpenedExisting);
  ASSERT_EQ(reg::create_key(user_, "Software\\Kelderan\\\u00c9T\u00c9", key, &disposition), reg::kOk);
  EXPECT_EQ(disposition, reg::Disposition::CreatedNew);
  // Case folding also covers non-ASCII letters: the lower-case form opens the key that was created
  // in upper case.
  ASSERT_EQ(reg::create_key(user_, "Software\\Kelderan\\\u00e9t\u00e9", key, &disposition), reg::kOk);
  EXPECT_EQ(disposition, reg::Disposition::OpenedExisting);

  reg::Key opened;
  EXPECT_EQ(reg::open_key(user_, "Software\\KELDERAN", opened), reg::kOk);
  std::vector<std::string> names;
  ASSERT_EQ(reg::enum_subkeys(opened, names), reg::kOk);
  // Enumeration returns each name with the case of its first creation, not the case used in later
  // lookups.
  EXPECT_EQ(names, (std::vector<std::string>{"MerovanWin", "\u00c9T\u00c9"}));  // as first written
  EXPECT_EQ(reg::open_key(user_, "Software\\Missing", opened), reg::kNotFound);
  // A default-constructed Key counts as an invalid handle.
  EXPECT_EQ(reg::open_key(reg::Key(), "x", opened), reg::kInvalidHandle);
}

TEST_F(Registry, TypedValuesRoundTrip) {
  reg::Key key;
  ASSERT_EQ(reg::create_key(user_, "Interfaces\\COM3", key), reg::kOk);
  ASSERT_EQ(reg::set_dword(key, "DataRate", 115200), reg::kOk);
  ASSERT_EQ(reg::set_string(key, "Name", u"Monitor \u00e9"), reg::kOk);
  ASSERT_EQ(reg::set_multi_string(key, "List", {u"one", u"two"}), reg::kOk);
  const std::uint8_t blob[] = {0, 1, 2, 0xFF};
  ASSERT_EQ(reg::set_binary(key, "LastMessage", blob, sizeof blob), reg::kOk);
  // A null pointer with zero length stores an empty binary value, which reads back as an empty
  // vector.
  ASSERT_EQ(reg::set_binary(key, "Empty", nullptr, 0), reg::kOk);

  std::uint32_t number = 0;
  EXPECT_EQ(reg::get_dword(key, "datarate", number), reg::kOk);
  EXPECT_EQ(number, 115200u);
  std::u16string text;
  EXPECT_EQ(reg::get_string(key, "NAME", text), reg::kOk);
  EXPECT_EQ(text, u"Monitor \u00e9");
  std::vector<std::u16string> list;
  EXPECT_EQ(reg::get_multi_string(key, "List", list), reg::kOk);
  EXPECT_EQ(list, (std::vector<std::u16string>{u"one", u"two"}));
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(reg::get_binary(key, "LastMessage", bytes), reg::kOk);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(blob, blob + 4));
  EXPECT_EQ(reg::get_binary(key, "Empty", bytes), reg::kOk);
  EXPECT_TRUE(bytes.empty());

  // Stored forms as the system keeps them: UTF-16 little-endian with terminator, 32-bit LE.
  reg::ValueType type = 0;
  ASSERT_EQ(reg::query_value(key, "Name", type, bytes), reg::kOk);
  EXPECT_EQ(type, reg::kTypeString);
  // u"Monitor é" is 9 UTF-16 units plus the terminator at 2 bytes each, so 20 bytes. Unit 8 starts
  // at byte 16, and in little-endian order its low byte 0xE9 comes first.
  EXPECT_EQ(bytes.size(), (9u + 1) * 2);
  EXPECT_EQ(bytes[16], 0xE9);
  ASSERT_EQ(reg::query_value(key, "DataRate", type, bytes), reg::kOk);
  // 115200 is 0x0001C200, stored with the least significant byte first.
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0xC2, 0x01, 0x00}));

  // A read of another type fails; a write replaces the value and its type.
  EXPECT_EQ(reg::get_dword(key, "Name", number), reg::kInvalidParameter);
  // Writing a DWORD under "NAME" replaces the string stored as "Name", because the two names
  // match.
  ASSERT_EQ(reg::set_dword(key, "NAME", 7), reg::kOk);
  EXPECT_EQ(reg::get_dword(key, "Name", number), reg::kOk);
  EXPECT_EQ(number, 7u);
  // Any type number is kept as given.
  ASSERT_EQ(reg::set_value(key, "Custom", 11, blob, 2), reg::kOk);
  ASSERT_EQ(reg::query_value(key, "custom", type, bytes), reg::kOk);
  EXPECT_EQ(type, 11u);

  std::vector<std::string> names;
  ASSERT_EQ(reg::enum_values(key, names), reg::kOk);
  // Values are listed in order of first creation, and the overwrite of "Name" keeps its place in
  // that order.
  EXPECT_EQ(names, (std::vector<std::string>{"DataRate", "Name", "List", "LastMessage", "Empty",
                                             "Custom"}));
  // Deleting by any case of the name works once; after that, both delete and read report
  // kNotFound.
  EXPECT_EQ(reg::delete_value(key, "list"), reg::kOk);
  EXPECT_EQ(reg::delete_value(key, "list"), reg::kNotFound);
  EXPECT_EQ(reg::get_multi_string(key, "List", list), reg::kNotFound);
}

// Quotes and semicolons in key and value names are stored and matched as plain text, so the key
// and its value are found again afterwards.
TEST_F(Registry, NamesAreDataNotSql) {
  reg::Key key;
  const std::string name = "a'); DROP TABLE keys; --";
  ASSERT_EQ(reg::create_key(user_, name, key), reg::kOk);
  ASSERT_EQ(reg::set_dword(key, name, 1), reg::kOk);
  reg::Key again;
  EXPECT_EQ(reg::open_key(user_, name, again), reg::kOk);
  std::uint32_t value = 0;
  EXPECT_EQ(reg::get_dword(again, name, value), reg::kOk);
  EXPECT_EQ(value, 1u);
}

TEST_F(Registry, DeletingKeysAndTrees) {
  reg::Key kelderan, dialog;
  ASSERT_EQ(reg::create_key(user_, "Software\\Kelderan", kelderan), reg::kOk);
  // One call creates all four levels below Kelderan.
  ASSERT_EQ(reg::create_key(kelderan, "MerovanWin\\Dialogs\\Send\\Channel 2", dialog), reg::kOk);
  ASSERT_EQ(reg::set_binary(dialog, "LastMessage", "x", 1), reg::kOk);

  // A key with subkeys cannot be deleted by itself; a leaf can.
  EXPECT_EQ(reg::delete_key(kelderan, "MerovanWin"), reg::kAccessDenied);
  EXPECT_EQ(reg::delete_key(kelderan, "MerovanWin\\Dialogs\\Send\\Channel 2"), reg::kOk);
  // The handle of a deleted key reports it.
  EXPECT_EQ(reg::set_dword(dialog, "x", 1), reg::kKeyDeleted);

  ASSERT_EQ(reg::create_key(kelderan, "MerovanWin\\Dialogs\\Send\\Channel 1", dialog), reg::kOk);
  // delete_tree removes the key with all its subkeys and values, so a second call finds nothing
  // and reports kNotFound.
  EXPECT_EQ(reg::delete_tree(kelderan, "MerovanWin"), reg::kOk);
  reg::Key gone;
  EXPECT_EQ(reg::open_key(kelderan, "MerovanWin", gone), reg::kNotFound);
  EXPECT_EQ(reg::open_key(kelderan, "MerovanWin\\Dialogs", gone), reg::kNotFound);
  EXPECT_EQ(reg::delete_tree(kelderan, "MerovanWin"), reg::kNotFound);

  // An empty path empties the key itself.
  ASSERT_EQ(reg::create_key(kelderan, "A\\B", dialog), reg::kOk);
  ASSERT_EQ(reg::set_dword(kelderan, "v", 1), reg::kOk);
  // Kelderan itself stays and can still be enumerated, but it has no subkeys and no values left.
  EXPECT_EQ(reg::delete_tree(kelderan, ""), reg::kOk);
  std::vector<std::string> names;
  EXPECT_EQ(reg::enum_subkeys(kelderan, names), reg::kOk);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(reg::enum_values(kelderan, names), reg::kOk);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(reg::delete_key(user_, ""), reg::kAccessDenied);  // the root stays
}

TEST_F(Registry, UserAndMachineHivesAreSeparateFiles) {
  reg::Key machine = reg::Key::root(reg::Root::LocalMachine);
  ASSERT_TRUE(machine);
  reg::Key userKey, machineKey;
  ASSERT_EQ(reg::create_key(user_, "software\\Kelderan\\MerovanWin", userKey), reg::kOk);
  ASSERT_EQ(reg::create_key(machine, "software\\Kelderan\\MerovanWin", machineKey), reg::kOk);
  ASSERT_EQ(reg::set_string(machineKey, "Only", u"machine"), reg::kOk);
  std::u16string text;
  // The same path in the two hives names two separate keys, so a value written on the machine side
  // is not seen from the user side.
  EXPECT_EQ(reg::get_string(userKey, "Only", text), reg::kNotFound);
  EXPECT_EQ(reg::get_string(machineKey, "Only", text), reg::kOk);

  // The user hive lives at merovan/registry.sqlite below XDG_CONFIG_HOME.
  const fs::path userFile = dir_ / "config" / "merovan" / "registry.sqlite";
  ASSERT_TRUE(fs::exists(userFile));
  struct stat info {};
  ASSERT_EQ(::stat(userFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // the user's settings are the user's only
  EXPECT_TRUE(fs::exists(dir_ / "machine" / "registry.sqlite"));
}

// Checks a hive this process may read but not write; the exit status names the first failed
// check (0: all held).
int check_read_only_hive() {
  reg::Key machine = reg::Key::root(reg::Root::LocalMachine), key, created;
  if (!machine) return 1;
  if (reg::open_key(machine, "software", key) != reg::kOk) return 2;
  std::uint32_t value = 0;
  if (reg::get_dword(key, "v", value) != reg::kOk || value != 3) return 3;
  // Writes on the read-only file must fail with kAccessDenied in particular, while reads still
  // succeed.
  if (reg::set_dword(key, "v", 4) != reg::kAccessDenied) return 4;
  if (reg::create_key(machine, "software\\new", created) != reg::kAccessDenied) return 5;
  if (reg::delete_tree(machine, "software") != reg::kAccessDenied) return 6;
  return 0;
}

TEST_F(Registry, ReadOnlyHiveRefusesWrites) {
  const fs::path file = dir_ / "machine" / "registry.sqlite";
  {
    reg::Key machine = reg::Key::root(reg::Root::LocalMachine), key;
    ASSERT_EQ(reg::create_key(machine, "software", key), reg::kOk);
    ASSERT_EQ(reg::set_dword(key, "v", 3), reg::kOk);
  }
  // Everyone keeps read permission, so the hive still opens but cannot be written.
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // A child opens the hive afresh; file modes do not bind root, so as root it becomes nobody.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Exit status 100 marks a failed switch of user and stays apart from the check's own numbers 1
    // to 6.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    ::_exit(check_read_only_hive());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // Zero means all six checks held; any other value names the check that failed.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Registry, TwoProcessesWriteAtOnce) {
  reg::Key shared;
  ASSERT_EQ(reg::create_key(user_, "Software\\Shared", shared), reg::kOk);
  // Each child writes 100 value names of its own, and both children race to create the same 30
  // keys.
  constexpr int kWrites = 100, kKeys = 30;
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child: its own values, and the same keys as the other child. The exit status is
      // the number of keys this child created (or 255 on failure).
      reg::Key root = reg::Key::root(reg::Root::CurrentUser), key;
      // Each child opens its own handle from the root after the fork, using the lower-case path,
      // instead of reusing the parent's handle.
      if (reg::open_key(root, "software\\shared", key) != reg::kOk) ::_exit(255);
      for (int i = 0; i < kWrites; ++i) {
        const std::string name = "child" + std::to_string(child) + "-" + std::to_string(i);
        if (reg::set_dword(key, name, static_cast<std::uint32_t>(i)) != reg::kOk) ::_exit(255);
      }
      int created = 0;
      for (int i = 0; i < kKeys; ++i) {
        reg::Key sub;
        reg::Disposition disposition{};
        if (reg::create_key(key, "k" + std::to_string(i), sub, &disposition) != reg::kOk)
          ::_exit(255);
        // Only keys this child made are counted, so the two exit statuses must add up to 30.
        created += disposition == reg::Disposition::CreatedNew;
      }
      ::_exit(created);
    }
    children.push_back(pid);
  }
  int createdInAll = 0;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // 255 marks a failed child; any other status is its count of created keys, at most 30, which
    // fits in an exit status.
    ASSERT_NE(WEXITSTATUS(status), 255);
    createdInAll += WEXITSTATUS(status);
  }
  EXPECT_EQ(createdInAll, kKeys);  // each key was created by exactly one of them

  std::vector<std::string> names;
  ASSERT_EQ(reg::enum_values(shared, names), reg::kOk);
  // No write is lost: 2 × 100 gives 200 distinct values.
  EXPECT_EQ(names.size(), 2u * kWrites);
  std::uint32_t value = 0;
  EXPECT_EQ(reg::get_dword(shared, "child1-99", value), reg::kOk);
  EXPECT_EQ(value, 99u);
  ASSERT_EQ(reg::enum_subkeys(shared, names), reg::kOk);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kKeys));
}

}  // namespace
