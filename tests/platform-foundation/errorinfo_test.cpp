/*
 * Checks the length-prefixed string helpers and the per-thread error record. A string carries its
 * byte count just before its first unit. Each thread holds at most one record, which a later set
 * replaces and a take empties.
 */
#include "merovan/platform/errorinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

namespace mp = merovan::platform;

TEST(LengthPrefixedString, CarriesItsByteCountAndATerminator) {
  const std::u16string_view texts[] = {u"", u"Merovan.hlp", std::u16string_view(u"a\0b", 3)};
  for (std::u16string_view text : texts) {
    BSTR s = mp::alloc_string(text);
    ASSERT_NE(s, nullptr);
    std::uint32_t prefix = 0;
    // The prefix sits in the four bytes before the returned pointer and counts bytes, so
    // u"Merovan.hlp", which is 11 units, gives 22.
    std::memcpy(&prefix, reinterpret_cast<const char*>(s) - 4, 4);
    EXPECT_EQ(prefix, text.size() * 2);
    EXPECT_EQ(SysStringLen(s), text.size());
    EXPECT_EQ(std::u16string_view(s, text.size()), text);  // embedded zero units are kept
    EXPECT_EQ(s[text.size()], u'\0');
    mp::free_string(s);
  }
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  mp::free_string(nullptr);
}

std::unique_ptr<mp::ErrorRecord> record_with_context(std::uint32_t context) {
  auto record = std::make_unique<mp::ErrorRecord>();
  record->helpContext = context;
  record->source = mp::alloc_string(u"source");
  return record;
}

TEST(ThreadError, OneRecordPerThreadReplacedAndTakenOnce) {
  EXPECT_EQ(mp::take_thread_error(), nullptr);
  mp::set_thread_error(record_with_context(1));
  mp::set_thread_error(record_with_context(2));  // replaces (and releases) the first
  // A new thread starts with no record of its own and cannot take the main thread's record.
  std::thread([] {
    EXPECT_EQ(mp::take_thread_error(), nullptr);
    mp::set_thread_error(record_with_context(3));  // released when the thread ends
  }).join();
  auto taken = mp::take_thread_error();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->helpContext, 2u);
  EXPECT_EQ(mp::take_thread_error(), nullptr);
  mp::set_thread_error(record_with_context(4));
  mp::set_thread_error(nullptr);  // clears
  EXPECT_EQ(mp::take_thread_error(), nullptr);
}

}  // namespace
