// Every test process gets a runtime directory of its own, so that windows of this test run
// neither see nor disturb those of other programs of the same user.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class RuntimeDirectory : public testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path() / "merovan-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    path_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
};

[[maybe_unused]] auto* const environment =
    testing::AddGlobalTestEnvironment(new RuntimeDirectory);

}  // namespace
