// Saved line settings of serial interfaces in the user's settings store.
#include <gtest/gtest.h>

#include "merovan/desktop/interface_settings.h"
#include "merovan/settings.h"
#include "owner_window.h"

namespace {

using namespace interfaces_test;
namespace reg = merovan::platform::registry;
namespace pf = merovan::platform;

// Creates or opens the key for one address beneath the current user's root, under the program name
// the first test checks, so tests can read the values the library saved or plant values of their
// own.
reg::Key interface_key(const std::string& address) {
  reg::Key key;
  reg::create_key(reg::Key::root(reg::Root::CurrentUser),
                  "software\\Kelderan\\interfaces_tests\\Interfaces\\" + address, key);
  return key;
}

TEST(InterfaceSettings, ProgramNameIsTheExecutableUpToItsFirstDot) {
  // The expected name is the test executable's file name cut at its first dot.
  EXPECT_EQ(merovan::desktop::program_name(), "interfaces_tests");
  DWORD disposition = 0;
  HKEY first = OpenMerovanKey(&disposition);
  ASSERT_NE(first, nullptr);
  HKEY second = OpenMerovanKey(&disposition);
  ASSERT_NE(second, nullptr);
  // The second OpenMerovanKey finds the key the first call created, so its disposition reports an
  // existing key; each call still returns its own handle, and both are closed.
  EXPECT_EQ(disposition, DWORD{REG_OPENED_EXISTING_KEY});
  EXPECT_EQ(RegCloseKey(first), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(second), ERROR_SUCCESS);
}

TEST(InterfaceSettings, SaveWritesTheFourValuesAndLoadReadsThemBack) {
  tagMVINTF saved = make_record(MVINTF_SERIAL, u"ttyS7");
  saved.lineSettings.baudRate = 57600;
  saved.lineSettings.fOutxCtsFlow = 1;
  saved.lineSettings.fRtsControl = pf::kRtsControlHandshake;
  saved.lineSettings.parity = pf::kOddParity;
  saved.lineSettings.byteSize = 7;
  // CTS output flow together with the RTS handshake is what gets saved as Handshaking 1, which the
  // test reads straight from the store.
  ASSERT_EQ(SaveInterfaceSettings(&saved), S_OK);
  std::uint32_t value = 0;
  reg::Key key = interface_key("ttyS7");
  ASSERT_EQ(reg::get_dword(key, "Handshaking", value), reg::kOk);
  EXPECT_EQ(value, 1u);

  // A fresh record is loaded so that every value checked must come from the store and not from
  // saved.
  tagMVINTF loaded = make_record(MVINTF_SERIAL, u"ttyS7");
  ASSERT_EQ(LoadInterfaceSettings(&loaded), S_OK);
  EXPECT_EQ(loaded.lineSettings.baudRate, 57600u);
  EXPECT_EQ(loaded.lineSettings.fOutxCtsFlow, 1u);
  EXPECT_EQ(loaded.lineSettings.fRtsControl, pf::kRtsControlHandshake);
  EXPECT_EQ(loaded.lineSettings.parity, pf::kOddParity);
  EXPECT_EQ(loaded.lineSettings.byteSize, 7);

  // Flow control without the RTS handshake is saved as no handshake and loads as RTS enable.
  saved.lineSettings.fRtsControl = pf::kRtsControlEnable;
  ASSERT_EQ(SaveInterfaceSettings(&saved), S_OK);
  ASSERT_EQ(reg::get_dword(key, "Handshaking", value), reg::kOk);
  EXPECT_EQ(value, 0u);
  // loaded still holds CTS flow 1 from the first load, so the 0 checked next shows that this load
  // overwrote it.
  ASSERT_EQ(LoadInterfaceSettings(&loaded), S_OK);
  EXPECT_EQ(loaded.lineSettings.fOutxCtsFlow, 0u);
  EXPECT_EQ(loaded.lineSettings.fRtsControl, pf::kRtsControlEnable);
}

// Each case stores one out-of-range value among otherwise usable ones; rate_after shows whether
// DataRate had already been applied when the load gave up.
struct RefusedCase {
  const char* name;
  std::uint32_t rate, handshaking, databits;
  std::uint32_t rate_after;  // what the load leaves in baudRate
};

class RefusedSettings : public testing::TestWithParam<RefusedCase> {};

// baudRate starts at 1 and byteSize at 5 so that any value the failed load writes shows up.
TEST_P(RefusedSettings, LoadFailsAndKeepsWhatCameBefore) {
  const auto& c = GetParam();
  // A separate address per case keeps each case's values in a key of its own.
  const std::string address = std::string("refused-") + c.name;
  reg::Key key = interface_key(address);
  ASSERT_EQ(reg::set_dword(key, "DataRate", c.rate), reg::kOk);
  ASSERT_EQ(reg::set_dword(key, "Handshaking", c.handshaking), reg::kOk);
  ASSERT_EQ(reg::set_dword(key, "Parity", 0), reg::kOk);
  ASSERT_EQ(reg::set_dword(key, "DataBits", c.databits), reg::kOk);
  // The address is plain ASCII, so widening each char to char16_t copies it unchanged.
  tagMVINTF intf = make_record(MVINTF_SERIAL, std::u16string(address.begin(), address.end()));
  intf.lineSettings.baudRate = 1;
  intf.lineSettings.byteSize = 5;
  EXPECT_EQ(LoadInterfaceSettings(&intf), E_FAIL);
  EXPECT_EQ(intf.lineSettings.baudRate, c.rate_after);
  EXPECT_EQ(intf.lineSettings.byteSize, 5);
}

// In the DataRate1200 case the rate itself is refused and baudRate stays 1. In the other two cases
// 9600 is already in baudRate when Handshaking 2 or DataBits 6 is refused. byteSize stays 5 in
// every case. The lambda turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedSettings,
                         testing::Values(RefusedCase{"DataRate1200", 1200, 1, 8, 1},
                                         RefusedCase{"Handshaking2", 9600, 2, 8, 9600},
                                         RefusedCase{"DataBits6", 9600, 0, 6, 9600}),
                         [](const auto& info) { return std::string(info.param.name); });

// Null records and non-serial transports are refused with E_INVALIDARG, and the open_key check
// shows that the refused save created no key for the TCP address.
TEST(InterfaceSettings, OnlySerialRecordsHaveSettings) {
  tagMVINTF tcp = make_record(MVINTF_TCP, u"10.1.2.3");
  EXPECT_EQ(SaveInterfaceSettings(&tcp), E_INVALIDARG);
  EXPECT_EQ(LoadInterfaceSettings(&tcp), E_INVALIDARG);
  EXPECT_EQ(SaveInterfaceSettings(nullptr), E_INVALIDARG);
  EXPECT_EQ(LoadInterfaceSettings(nullptr), E_INVALIDARG);
  reg::Key interfaces;
  EXPECT_EQ(reg::open_key(reg::Key::root(reg::Root::CurrentUser),
                          "software\\Kelderan\\interfaces_tests\\Interfaces\\10.1.2.3", interfaces),
            reg::kNotFound);

  // A key without values: nothing changes.
  tagMVINTF empty = make_record(MVINTF_SERIAL, u"ttyEmpty");
  // 4800 marks the value the load must leave alone when no values are stored for this address.
  empty.lineSettings.baudRate = 4800;
  EXPECT_EQ(LoadInterfaceSettings(&empty), E_FAIL);
  EXPECT_EQ(empty.lineSettings.baudRate, 4800u);
}

}  // namespace
