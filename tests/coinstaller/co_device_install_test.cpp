// The co-installer entry over fake device trees, for the cases that configure nothing: the
// first pass, the PC Cards' power management, devices outside the family and kinds that are
// never configured. Interfaces named here exist nowhere, and every setting points into a
// temporary directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_sysfs.h"
#include "log_capture.h"
#include "merovan/coinstaller.h"
#include "merovan/coinstaller/coinstaller_results.h"
#include "merovan/platform/devices.h"
#include "merovan/platform/netcfg.h"
#include "merovan/platform/sync.h"
#include "test_settings.h"

namespace {

namespace devices = merovan::platform::devices;
using merovan::test::FakeInterface;
using merovan::test::FakeSysfs;
using merovan::test::FakeUsbDevice;

class Install : public testing::Test {
 protected:
  Install() : settings_(tree_.root()) {}

  // Runs one pass for the installed device (an identifier) and returns its result.
  DWORD pass(const std::string& installedId, BOOL postProcessing,
             DWORD function = DIF_INSTALLDEVICE) {
    auto node = devices::locate(installedId);
    EXPECT_TRUE(node) << installedId;
    const HANDLE set = devices::create_device_set({node.value_or(devices::DeviceNode{})});
    SP_DEVINFO_DATA entry{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
    COINSTALLER_CONTEXT_DATA context{postProcessing, 0, nullptr};
    const DWORD result = CoDeviceInstall(function, set, &entry, &context);
    merovan::platform::close_handle(set);
    return result;
  }
  bool lock_used() const {
    return std::filesystem::exists(merovan::platform::netcfg::settings().lock_path);
  }

  FakeSysfs tree_;
  merovan::test::TestSettings settings_;
};

TEST_F(Install, FirstPassAsksForTheSecondEvenWithoutDevices) {
  tree_.add_pci("0000:03:00.0", 0x8086, 0x1234);
  const std::string other = "PCI\\VEN_8086&DEV_1234&SUBSYS_00000000&REV_01\\0000:03:00.0";
  EXPECT_EQ(pass(other, 0), ERROR_DI_POSTPROCESSING_REQUIRED);
  EXPECT_EQ(pass(other, 1), 0u);
  EXPECT_EQ(pass(other, 0, 1), 0u) << "other install functions do nothing";

  // An entry that names no device, and missing records, end the call at once.
  SP_DEVINFO_DATA entry{sizeof(SP_DEVINFO_DATA), {}, 7, 0};
  COINSTALLER_CONTEXT_DATA context{0, 0, nullptr};
  EXPECT_EQ(CoDeviceInstall(DIF_INSTALLDEVICE, 12345, &entry, &context), 0u);
  EXPECT_EQ(CoDeviceInstall(DIF_INSTALLDEVICE, 12345, nullptr, &context), 0u);
}

TEST_F(Install, PcCardsGetPowerManagementOnTheFirstPassOnly) {
  const std::string first = tree_.add_pcmcia("0.0", "Kelderan Company", "Merovan3000", 0x94B5);
  const std::string second = tree_.add_pcmcia("1.0", "Kelderan Company", "Merovan3000", 0x94B5);
  const std::string foreign = tree_.add_pcmcia("2.0", "Other", "Card", 0x1111);
  const std::string installed = "PCMCIA\\Kelderan_Company-Merovan3000-94B5\\1";
  EXPECT_EQ(pass(installed, 1), 0u);
  EXPECT_EQ(merovan::test::read_file(first + "/power/control"), "on\n") << "not on the second pass";
  EXPECT_EQ(pass(installed, 0), ERROR_DI_POSTPROCESSING_REQUIRED);
  EXPECT_EQ(merovan::test::read_file(first + "/power/control"), "auto");
  EXPECT_EQ(merovan::test::read_file(second + "/power/control"), "auto");
  EXPECT_EQ(merovan::test::read_file(foreign + "/power/control"), "on\n");
}

TEST_F(Install, DevicesThatAreNeverConfigured) {
  // Kinds 9 and 252 have network functions but are not configured; a device outside the
  // family is nobody's function.
  tree_.add_usb(FakeUsbDevice{"1-1", 0x229C, 0x0009, std::string("000000000001"), 0,
                              FakeSysfs::composite_functions("mvq9", 0), true});
  tree_.add_usb(FakeUsbDevice{"1-2", 0xFD95, 0x0901, std::string("000000000002"), 0,
                              FakeSysfs::composite_functions("mvq252", 4), true});
  tree_.add_usb(FakeUsbDevice{"1-3", 0x1234, 0x0001, std::string("000000000003"), 0,
                              FakeSysfs::composite_functions("mvq0", 8), true});
  merovan::test::LogCapture log;
  for (const char* installed : {"USB\\VID_229C&PID_0009&MI_00\\000000000001&0000",
                                "USB\\VID_FD95&PID_0901&MI_00\\000000000002&0000",
                                "USB\\VID_1234&PID_0001&MI_00\\000000000003&0000"}) {
    EXPECT_EQ(pass(installed, 1), 0u) << installed;
    EXPECT_EQ(pass(installed, 0), ERROR_DI_POSTPROCESSING_REQUIRED) << installed;
  }
  EXPECT_FALSE(log.contains("Auto-configuring network adapter")) << log.dump();
  EXPECT_FALSE(lock_used());
}

TEST_F(Install, AListedDeviceThatCannotBeFoundEndsTheSecondPass) {
  // Its serial number is not written with twelve digits, so the identifier of its code names
  // no present device.
  tree_.add_usb(FakeUsbDevice{"1-1", 0x229C, 0x0001, std::string("12345"), 0,
                              FakeSysfs::composite_functions("mvq1", 0), true});
  const std::string installed = "USB\\VID_229C&PID_0001&MI_00\\12345&0000";
  EXPECT_EQ(pass(installed, 1), merovan::coinstaller::kErrorNotFound);
  EXPECT_EQ(pass(installed, 0), ERROR_DI_POSTPROCESSING_REQUIRED);
  EXPECT_FALSE(lock_used());
}

}  // namespace
