/*
 * Tests sealing and opening data with a per-user key file that is found through XDG_CONFIG_HOME.
 * Each test points that variable at its own fresh directory, so switching it plays a different
 * user. A key must be made by create_key before protect_data or unprotect_data succeed. The key
 * file's mode and kind then decide whether it is used at all.
 */
#include "merovan/platform/protect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace protect = merovan::platform::protect;
namespace fs = std::filesystem;

// The zero bytes inside must survive the round trip unchanged.
const std::vector<std::uint8_t> kSecret = {'s', 0, 'e', 0, 'c', 0, 0, 0};

// Each test is a user of its own: a fresh configuration directory.
class Protect : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("merovan-protect-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    // Every test starts as user "first", with no key yet because the directory was just removed.
    use_user("first");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void use_user(const std::string& name) {
    setenv("XDG_CONFIG_HOME", (dir_ / name).c_str(), 1);
  }

  fs::path dir_;
};

TEST_F(Protect, SealsAndOpensWithTheDescriptionAndAKeyFileOfMode0600) {
  std::vector<std::uint8_t> blob;
  EXPECT_EQ(protect::key_state(), protect::KeyState::Missing);
  EXPECT_FALSE(protect::protect_data(kSecret, u"Protected Merovan Data", blob));  // no key yet
  EXPECT_FALSE(fs::exists(protect::key_file_path()));
  ASSERT_TRUE(protect::create_key());
  EXPECT_EQ(protect::key_state(), protect::KeyState::Ready);
  ASSERT_TRUE(protect::protect_data(kSecret, u"Protected Merovan Data", blob));
  EXPECT_TRUE(protect::is_protected_blob(blob));
  // The fixed parts add up to 92 bytes, so the 8-byte secret gives a 100-byte blob.
  EXPECT_EQ(blob.size(), 4 + 24 + 16 + 4 + 44 + kSecret.size());
  EXPECT_EQ(std::search(blob.begin(), blob.end(), kSecret.begin(), kSecret.end()), blob.end());

  std::vector<std::uint8_t> data;
  std::u16string description;
  ASSERT_TRUE(protect::unprotect_data(blob, data, &description));
  EXPECT_EQ(data, kSecret);
  EXPECT_EQ(description, u"Protected Merovan Data");

  struct stat st {};
  ASSERT_EQ(::stat(protect::key_file_path().c_str(), &st), 0);
  // The mode must be owner read and write only; the 07777 mask also catches setuid, setgid and
  // sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  // Two seals of the same data differ (fresh nonces); every altered byte is refused.
  std::vector<std::uint8_t> again;
  ASSERT_TRUE(protect::protect_data(kSecret, u"Protected Merovan Data", again));
  EXPECT_NE(again, blob);
  // Every seventh byte is flipped, which for a 100-byte blob means positions 0, 7, and so on up to
  // 98.
  for (std::size_t i = 0; i < blob.size(); i += 7) {
    std::vector<std::uint8_t> altered = blob;
    altered[i] ^= 0x20;
    EXPECT_FALSE(protect::unprotect_data(altered, data)) << "byte " << i;
  }
  // A blob cut down to its first 40 bytes is refused too.
  EXPECT_FALSE(protect::unprotect_data(std::span(blob).first(40), data));
}

TEST_F(Protect, ABlobOfOneUserDoesNotOpenForAnother) {
  ASSERT_TRUE(protect::create_key());
  std::vector<std::uint8_t> blob;
  ASSERT_TRUE(protect::protect_data(kSecret, u"d", blob));
  use_user("second");
  std::vector<std::uint8_t> data;
  EXPECT_FALSE(protect::unprotect_data(blob, data));
  ASSERT_TRUE(protect::create_key());
  EXPECT_FALSE(protect::unprotect_data(blob, data));
  use_user("first");
  EXPECT_TRUE(protect::unprotect_data(blob, data));
}

TEST_F(Protect, AKeyFileThatOthersMayReadIsRefusedUntilItIsPrivateAgain) {
  ASSERT_TRUE(protect::create_key());
  std::vector<std::uint8_t> blob;
  ASSERT_TRUE(protect::protect_data(kSecret, u"d", blob));
  const std::string key = protect::key_file_path();
  std::vector<std::uint8_t> data;
  // Each mode adds a single group or other permission, either read or write. Any one of them alone
  // makes the key refused for opening, for sealing and in key_state.
  for (mode_t mode : {0640, 0604, 0620, 0602}) {
    ASSERT_EQ(::chmod(key.c_str(), mode), 0);
    EXPECT_FALSE(protect::unprotect_data(blob, data)) << std::oct << mode;
    EXPECT_FALSE(protect::protect_data(kSecret, u"d", blob)) << std::oct << mode;
    EXPECT_EQ(protect::key_state(), protect::KeyState::Refused) << std::oct << mode;
  }
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  EXPECT_TRUE(protect::unprotect_data(blob, data));

  // A link in the key file's place is refused rather than followed.
  const std::string elsewhere = (dir_ / "elsewhere.key").string();
  // The key is moved aside and a link to it is put in its place. The same key bytes sit behind the
  // link, so only the link itself causes the refusal.
  fs::rename(key, elsewhere);
  fs::create_symlink(elsewhere, key);
  EXPECT_FALSE(protect::unprotect_data(blob, data));
}

// A lost key is never replaced behind the caller's back: seals and opens fail until the caller
// makes a new key, and making one never overwrites a key that is there.
TEST_F(Protect, OnlyCreateKeyMakesAKeyAndNeverOverAnExistingOne) {
  ASSERT_TRUE(protect::create_key());
  std::vector<std::uint8_t> blob;
  ASSERT_TRUE(protect::protect_data(kSecret, u"d", blob));
  // create_key reports success when a key is already present and leaves that key untouched, as the
  // open that follows shows.
  ASSERT_TRUE(protect::create_key());  // one is there: it stays
  std::vector<std::uint8_t> data;
  EXPECT_TRUE(protect::unprotect_data(blob, data));

  fs::remove(protect::key_file_path());
  EXPECT_EQ(protect::key_state(), protect::KeyState::Missing);
  EXPECT_FALSE(protect::unprotect_data(blob, data));
  std::vector<std::uint8_t> other;
  EXPECT_FALSE(protect::protect_data(kSecret, u"d", other));
  EXPECT_FALSE(fs::exists(protect::key_file_path()));
  ASSERT_TRUE(protect::create_key());
  EXPECT_FALSE(protect::unprotect_data(blob, data));  // sealed with the lost key
  // Plain bytes are not mistaken for a sealed blob.
  EXPECT_FALSE(protect::is_protected_blob(kSecret));
}

}  // namespace
