// scratch
#include <gtest/gtest.h>

#include "merovan/message_convert.h"
#include "merovan/message_instance.h"
#include "message_test_util.h"
#include "tests/fixtures/device_settings_frame.h"

namespace merovan::testing {
namespace {

TEST(Scratch, Settings) {
  ASSERT_EQ(InitMessageParser(), S_OK);
  auto frame = Frame(0x05, 0x02, fixtures::DeviceSettingsPayload());
  BSTR text = nullptr;
  ASSERT_EQ(ConvertMessage(reinterpret_cast<const limp_msg*>(frame.data()), &text), S_OK);
  std::printf("%s\n", Utf8(text).c_str());
  limp_msg* back = nullptr;
  ASSERT_EQ(ConvertMessage(static_cast<const char16_t*>(text), &back), S_OK);
  std::vector<BYTE> again(reinterpret_cast<BYTE*>(back), reinterpret_cast<BYTE*>(back) + limp_len(back));
  EXPECT_EQ(again, frame);
  for (size_t i = 0; i < std::min(again.size(), frame.size()); ++i) if (again[i] != frame[i]) { std::printf("diff at %zu: %02X vs %02X\n", i, again[i], frame[i]); }
  std::printf("sizes %zu %zu\n", again.size(), frame.size());
  SysFreeString(text);
  FreeMessage(nullptr);
  std::free(back);
  BSTR fresh = nullptr;
  ASSERT_EQ(CreateMerovanMessage(nullptr, u"device_settings", &fresh), S_OK);
  std::printf("%s\n", Utf8(fresh).c_str());
  limp_msg* built = nullptr;
  ASSERT_EQ(ConvertMessage(static_cast<const char16_t*>(fresh), &built), S_OK);
  std::printf("%zu\n", limp_len(built));
  std::free(built);
  SysFreeString(fresh);
}

}  // namespace
}  // namespace merovan::testing
