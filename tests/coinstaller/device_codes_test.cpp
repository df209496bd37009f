// Device codes, identifiers and functions over fake sysfs trees: the mapping in both
// directions, the serial text table, the product families' search order, function kinds,
// addresses by rule, serial ports, and the enumeration of the hardware devices.
#include "merovan/coinstaller/device_codes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fake_sysfs.h"
#include "log_capture.h"
#include "merovan/coinstaller/coinstaller_results.h"
#include "merovan/coinstaller/connected_devices.h"
#include "merovan/coinstaller/device_lookup.h"
#include "merovan/coinstaller/interface_address.h"
#include "merovan/coinstaller/unit_text.h"
#include "merovan/link/wide_text.h"
#include "test_settings.h"

namespace {

using namespace merovan::coinstaller;
using merovan::test::FakeInterface;
using merovan::test::FakeSysfs;
using merovan::test::FakeUsbDevice;

class Codes : public testing::Test {
 protected:
  // Empties the serial text table first, so serial texts met in an earlier test cannot hold its
  // slots and shift the codes this test expects.
  Codes() : settings_(tree_.root()) { ResetSerialTextTable(); }

  // A USB device of the family named "1-N" with the product and serial number.
  std::string usb(int port, std::uint16_t product, const std::string& serial,
                  std::vector<FakeInterface> interfaces = {FakeInterface{}},
                  std::uint16_t vendor = 0x229C) {
    // Builds a device named "1-N" with one plain interface and vendor 0x229C unless the caller
    // gives others; the tree's root is the one the fixture's settings point at.
    FakeUsbDevice device;
    device.name = "1-" + std::to_string(port);
    device.vendor = vendor;
    device.product = product;
    device.serial = serial;
    device.interfaces = std::move(interfaces);
    return tree_.add_usb(device);
  }
  // Ignores what CodeToDeviceId returns; the tests that expect "" rely on the text staying empty
  // when no identifier results.
  std::string id_of(MerovanDeviceCode code) {
    std::string id;
    CodeToDeviceId(code, id);
    return id;
  }

  // Must stay declared before settings_, since members are built in declaration order and
  // settings_ is built from tree_.root().
  FakeSysfs tree_;
  merovan::test::TestSettings settings_;
};

// The product is the code's top byte and the serial number its low 24 bits: serial 000000012345 is
// 12345 = 0x3039, so product 0001 gives 0x01003039, and 16777217 = 0x1000001 keeps only 0x000001.
// Products 0801 and 0901 of vendor FD95 take top bytes 0xFD and 0xFC, PCMCIA cards 0xFF with the
// instance number ("x" reads as 0), and the PCI device 0xFE000000.
TEST_F(Codes, IdentifiersToCodes) {
  struct Case {
    const char* id;
    MerovanDeviceCode code;
  };
  const Case cases[] = {
      {"USB\\VID_229C&PID_0001\\000000012345", 0x01003039},
      {"usb\\vid_229c&pid_0001\\000000012345", 0x01003039},
      {"USB\\VID_1234&PID_0003\\5", 0x03000005},         // the vendor plays no part
      {"USB\\VID_229C&PID_0017\\16777217", 0x17000001},  // only the low 24 bits
      {"USB\\VID_229C&PID_0018\\1", 0},
      {"USB\\VID_FD95&PID_0801\\7", 0xFD000007},
      {"USB\\VID_FD95&PID_0901\\000000000007", 0xFC000007},
      {"USB\\VID_229C&PID_0001\\&1-3", 0},                     // no serial number
      {"USB\\VID_229C&PID_0001&MI_00\\000000012345&0000", 0},  // a function that is not present
      {"USB\\ROOT_HUB30\\4&1", 0},
      {"PCMCIA\\Kelderan_Company-Merovan3000-94B5\\3", 0xFF000003},
      {"PCMCIA\\KELDERAN_COMPANY-MEROVAN3000-94B5\\x", 0xFF000000},
      {"PCMCIA\\Other-Card-1234\\3", 0},
      {"PCI\\VEN_10B2&DEV_3000&SUBSYS_00000000&REV_01\\0000:03:00.0", 0xFE000000},
      {"PCI\\VEN_10B2&DEV_3001\\1", 0},
      {"ACPI\\PNP0501\\1", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DeviceIdToCode(c.id), c.code) << c.id;
}

// Vendor 22FD, product 0002, keeps serial texts in a table instead of parsing them: each new text
// takes the next slot from 1 under top byte 0x7F.
TEST_F(Codes, SerialTextsOfTheSecondVendor) {
  struct Step {
    const char* serial;
    MerovanDeviceCode code;
  };
  // Seen in this order within one enumeration.
  const Step steps[] = {
      {"A1", 0},  // the numeric scan fails first
      {"1A", 0x7F000001},
      {"2B", 0x7F000002},
      {"1a", 0x7F000001},  // the same text in any letter case
      {"2B", 0x7F000002},
      {"3C", 0},  // the table holds two
      {"1234567890123456", 0},
  };
  // The steps share one table and run in order, so "1a" after "1A" must find slot 1 again.
  for (const auto& s : steps)
    EXPECT_EQ(DeviceIdToCode(std::string("USB\\VID_22FD&PID_0002\\") + s.serial), s.code)
        << s.serial;
  // Only product 0002 of that vendor uses the table.
  EXPECT_EQ(DeviceIdToCode("USB\\VID_22FD&PID_0003\\1A"), 0u);
  // The way back gives the vendor and product in mixed case and the text as it was first stored.
  EXPECT_EQ(id_of(0x7F000002), "USB\\Vid_22FD&Pid_0002\\2B");
  // Slot 3 was never filled, so no identifier results.
  EXPECT_EQ(id_of(0x7F000003), "");
  // A new enumeration starts the table afresh.
  ResetSerialTextTable();
  // After the reset, "3C", refused above, takes slot 1.
  EXPECT_EQ(DeviceIdToCode("USB\\VID_22FD&PID_0002\\3C"), 0x7F000001u);
}

// A function's identifier, with its "MI_nn" part and "&nnnn" suffix, maps to its composite
// device's code. This holds when the function exists in the tree; the identifier case without it
// gives 0.
TEST_F(Codes, FunctionsCarryTheCodeOfTheirDevice) {
  usb(1, 0x0001, "000000012345", FakeSysfs::composite_functions("usb0", 0));
  for (const char* id :
       {"USB\\VID_229C&PID_0001\\000000012345", "USB\\VID_229C&PID_0001&MI_00\\000000012345&0000",
        "usb\\vid_229c&pid_0001&mi_06\\000000012345&0006"})
    EXPECT_EQ(DeviceIdToCode(id), 0x01003039u) << id;
}

// A code's product is looked up within its group: product 1 tries 1, 0, 5, 4 and takes the first
// present one. With none present, the code's own product is used. Products are written as
// lowercase hex ("000a"). A code with nothing present for top byte 0xFC gives the PID_0801
// identifier.
TEST_F(Codes, CodesToIdentifiersFollowTheProductFamily) {
  struct Case {
    std::vector<std::uint16_t> present;  // products present with serial 12345
    MerovanDeviceCode code;
    std::string id;
  };
  const Case cases[] = {
      {{1}, 0x01003039, "USB\\VID_229C&PID_0001\\000000012345"},
      {{5}, 0x01003039, "USB\\VID_229C&PID_0005\\000000012345"},
      {{0, 4, 5}, 0x01003039, "USB\\VID_229C&PID_0000\\000000012345"},  // search order 1, 0, 5, 4
      {{4}, 0x01003039, "USB\\VID_229C&PID_0004\\000000012345"},
      {{}, 0x01003039, "USB\\VID_229C&PID_0001\\000000012345"},    // none: its own
      {{3}, 0x07003039, "USB\\VID_229C&PID_0003\\000000012345"},   // group 3, 2, 7, 6
      {{10}, 0x09003039, "USB\\VID_229C&PID_000a\\000000012345"},  // group 9, 8, 11, 10
      {{1}, 0x0D003039, "USB\\VID_229C&PID_000d\\000000012345"},   // another group: its own
      {{0x0901}, 0xFD003039, "USB\\VID_FD95&PID_0901\\000000012345"},
      {{}, 0xFC003039, "USB\\VID_FD95&PID_0801\\000000012345"},  // not present: the other one
      {{}, 0xFF000003, "PCMCIA\\Kelderan_Company-Merovan3000-94B5\\3"},
      {{}, 0xDB000002, ""},
      {{}, 0x42000001, ""},
  };
  for (const auto& c : cases) {
    // Each case gets its own tree so that devices of one case are not found in the next.
    FakeSysfs tree;
    merovan::platform::devices::set_sysfs_root(tree.root());
    int port = 1;
    for (auto product : c.present)
      tree.add_usb(FakeUsbDevice{"1-" + std::to_string(port++),
                                 product > 0x17 ? std::uint16_t{0xFD95} : std::uint16_t{0x229C},
                                 product,
                                 std::string("000000012345"),
                                 0,
                                 {FakeInterface{}},
                                 true});
    EXPECT_EQ(id_of(c.code), c.id) << std::hex << c.code;
  }
  // The loop's last tree is gone by now, so lookups must be pointed at the fixture's tree again
  // before it is used.
  merovan::platform::devices::set_sysfs_root(tree_.root());
  tree_.add_pci("0000:03:00.0", 0x10B2, 0x3000);
  EXPECT_EQ(id_of(0xFE000000), "PCI\\VEN_10B2&DEV_3000&SUBSYS_00000000&REV_01\\0000:03:00.0");
}

// Layout 0 gives MI_00 NETWORK, MI_02 SERIALHOST, MI_04 SERIALCH1 and MI_06 SERIALCH2. Layout 3
// makes MI_06 SERIALDEBUG. An interface number the layout lacks, or one that is not hex, still
// gets DEFAULT.
TEST_F(Codes, FunctionKindsOfNodes) {
  usb(1, 0x0001, "000000012345", FakeSysfs::composite_functions("usb0", 0));
  usb(2, 0x0000, "000000000007", FakeSysfs::composite_functions("", 3));
  struct Case {
    const char* id;
    DWORD kind;
  };
  const Case cases[] = {
      {"USB\\VID_229C&PID_0001&MI_00\\000000012345&0000", NETWORK},
      {"USB\\VID_229C&PID_0001&MI_02\\000000012345&0002", SERIALHOST},
      {"USB\\VID_229C&PID_0001&MI_04\\000000012345&0004", SERIALCH1},
      {"USB\\VID_229C&PID_0001&MI_06\\000000012345&0006", SERIALCH2},
      {"USB\\VID_229C&PID_0000&MI_00\\000000000007&0000", SERIALHOST},
      {"USB\\VID_229C&PID_0000&MI_06\\000000000007&0006", SERIALDEBUG},
      {"USB\\VID_229C&PID_0001&MI_01\\000000012345&0001", DEFAULT},  // not a node, still classified
      {"USB\\VID_229C&PID_0001&MI_XX\\000000012345&0000", DEFAULT},
      {"USB\\VID_229C&PID_0001\\000000012345", kNoFunction},  // a composite device is no function
      {"USB\\VID_229C&PID_0005\\1", NETWORK},
      {"USB\\VID_FD95&PID_0901\\1", NETWORK},
      {"USB\\VID_229C&PID_0006\\1", SERIALHOST},
      {"USB\\VID_FD95&PID_0801\\1", SERIALHOST},
      {"USB\\VID_229C&PID_0009\\1", kNoFunction},
      {"PCI\\VEN_10B2&DEV_3000\\1", SERIALHOST},
      {"PCMCIA\\Kelderan_Company-Merovan3000-94B5\\1", SERIALHOST},
      {"PCMCIA\\Kelderan_Company-Merovan3000-94B5&MI_00\\1", DEFAULT},  // kind above 253
      {"ACPI\\PNP0501\\1", kNoFunction},
  };
  for (const auto& c : cases) EXPECT_EQ(GetDeviceInterfaceKind(c.id, 0), c.kind) << c.id;
  // No dial-up service ties a connection to a port here: a serial host stays one.
  EXPECT_EQ(GetDeviceInterfaceKind("USB\\VID_229C&PID_0001&MI_02\\000000012345&0002", 1),
            SERIALHOST);

  // Kinds are single bits from 1 to 32 with 0 for DEFAULT; a mix such as 3, or kNoFunction, is
  // named UNKNOWN.
  const std::pair<DWORD, std::u16string> names[] = {
      {0, u"DEFAULT"},   {1, u"SERIALHOST"},  {2, u"SERIALCH1"},
      {4, u"SERIALCH2"}, {8, u"SERIALDEBUG"}, {16, u"NETWORK"},
      {32, u"PPP"},      {3, u"UNKNOWN"},     {kNoFunction, u"UNKNOWN"}};
  for (const auto& [kind, name] : names) EXPECT_EQ(GetInterfaceKindName(kind), name) << kind;
}

TEST_F(Codes, DeviceAddressesByRule) {
  // Makes serial 12345 present as product 4, which is why code 0x01003039 is refused below.
  usb(1, 0x0004, "000000012345");
  struct Case {
    MerovanDeviceCode code;
    DWORD result;
    std::string address;
  };
  const Case cases[] = {
      {0x05012345, 0, "10.35.69.1"},
      {0x05000102, 0, "10.1.2.1"},  // serial number 258
      {0x05010102, 0, "10.1.2.1"},  // only the low 16 bits enter the address
      {0x17000001, 0, "10.0.1.1"},
      {0x01003039, kErrorInvalidParameter, ""},  // present as product 4: even
      {0x00000001, kErrorInvalidParameter, ""},
      {0xFC000001, kErrorInvalidParameter, ""},
      {0xDB000001, kErrorInvalidParameter, ""},
  };
  for (const auto& c : cases) {
    DWORD address = 0, mask = 0;
    ASSERT_EQ(GetMerovanIpAddress(c.code, &address, &mask), c.result) << std::hex << c.code;
    if (c.result != 0) continue;
    std::string text;
    EXPECT_TRUE(AddressToText(address, &text, 16));
    EXPECT_EQ(text, c.address);
    EXPECT_TRUE(AddressToText(mask, &text, 16));
    // Every address given by the rule comes with a /24 mask.
    EXPECT_EQ(text, "255.255.255.0");
  }
  // Out-pointers may be null and the call still succeeds.
  EXPECT_EQ(GetMerovanIpAddress(0x05012345, nullptr, nullptr), 0u);
  std::string text;
  EXPECT_FALSE(AddressToText(network_order(0xFFFFFFFF), &text, 15)) << "does not fit";
}

// The USB device's serial functions map to ttyACM0, ttyACM1 and ttyACM2 by kind. The PCI device
// reports the tty named in its tree.
TEST_F(Codes, SerialFunctionsResolveToTheirPorts) {
  usb(1, 0x0001, "000000012345", FakeSysfs::composite_functions("usb0", 0));
  tree_.add_pci("0000:03:00.0", 0x10B2, 0x3000, "ttyS4");
  struct Case {
    MerovanDeviceCode code;
    DWORD kind;
    DWORD capacity;
    DWORD result;
    std::string port;
  };
  // "ttyACM1" is 7 characters, so a capacity of 8 fits it with the terminator and 7 gives
  // kErrorMoreData with the port left empty.
  const Case cases[] = {
      {0x01003039, SERIALHOST, 64, 0, "ttyACM0"},
      {0x01003039, SERIALCH2, 64, 0, "ttyACM2"},
      {0x01003039, SERIALCH1, 8, 0, "ttyACM1"},
      {0x01003039, SERIALCH1, 7, kErrorMoreData, ""},
      {0x01003039, SERIALDEBUG, 64, kErrorNotFound, ""},  // this layout has none
      {0x01003040, SERIALHOST, 64, kErrorNotFound, ""},   // another serial number
      {0xFE000000, SERIALHOST, 64, 0, "ttyS4"},
  };
  for (const auto& c : cases) {
    std::string port;
    EXPECT_EQ(GetMerovanInterfaceAddress(c.code, c.kind, &port, c.capacity), c.result)
        << std::hex << c.code << " " << c.kind;
    EXPECT_EQ(port, c.port);
  }
  // A null buffer with zero capacity still succeeds.
  EXPECT_EQ(GetMerovanInterfaceAddress(0x01003039, SERIALHOST, nullptr, 0), 0u);
}

TEST_F(Codes, NetworkFunctionsAndDisabledAdapters) {
  FakeUsbDevice composite{"1-1",  0x229C,
                          0x0001, std::string("000000012345"),
                          0,      FakeSysfs::composite_functions("mvx0", 0),
                          true};
  // Unauthorizing interface 0 disables the composite's network function, mvx0.
  composite.interfaces[0].authorized = false;
  tree_.add_usb(composite);
  usb(2, 0x0005, "000000000009", {FakeInterface{0, std::nullopt, "", "", "mvx1"}});
  usb(3, 0x0000, "000000000007", FakeSysfs::composite_functions("", 0));

  std::string id;
  EXPECT_EQ(FindNetworkInterfaceDeviceId(0x01003039, &id, 256), 0u);
  EXPECT_EQ(id, "USB\\VID_229C&PID_0001&MI_00\\000000012345&0000");
  // A capacity of 12 cuts the identifier to 11 characters plus the terminator without reporting an
  // error.
  EXPECT_EQ(FindNetworkInterfaceDeviceId(0x01003039, &id, 12), 0u);
  EXPECT_EQ(id, "USB\\VID_229");
  EXPECT_EQ(FindNetworkInterfaceDeviceId(0x05000009, &id, 256), 0u);  // the device is the function
  EXPECT_EQ(id, "USB\\VID_229C&PID_0005\\000000000009");
  // Product 0's device, built with an empty interface name, has no network function here.
  EXPECT_EQ(FindNetworkInterfaceDeviceId(0x00000007, &id, 256), kErrorNotFound);
  EXPECT_EQ(FindNetworkInterfaceDeviceId(0x01000001, &id, 256), kErrorNotFound);

  // A disabled network function answers nothing, without any traffic.
  merovan::test::LogCapture log;
  std::string text = "unchanged";
  // The function is still found by its identifier, but being disabled makes the call fail before
  // it writes anything or sends ARP. Only the call itself is logged.
  EXPECT_EQ(GetMerovanInterfaceAddress(0x01003039, NETWORK, &text, 64), kErrorNotConnected);
  EXPECT_EQ(text, "unchanged");
  EXPECT_TRUE(log.contains("GetMerovanInterfaceAddress(01003039, NETWORK)")) << log.dump();
  EXPECT_FALSE(log.contains("SendMerovanARP-sending (10)"));
}

// Codes come in the order USB family devices, PCMCIA cards by slot, PCI, vendor FD95 (serial 42 =
// 0x2A), then serial texts by table slot. "3C" finds no free slot and is not listed.
TEST_F(Codes, EnumerationOfHardwareDevices) {
  usb(1, 0x0001, "000000012345", FakeSysfs::composite_functions("usb0", 0));
  usb(2, 0x0002, "1A", {FakeInterface{}}, 0x22FD);
  usb(3, 0x0002, "2B", {FakeInterface{}}, 0x22FD);
  usb(4, 0x0002, "3C", {FakeInterface{}}, 0x22FD);  // the serial text table is full
  usb(5, 0x0801, "000000000042", {FakeInterface{}}, 0xFD95);
  usb(6, 0x0001, "000000000099", {FakeInterface{}}, 0x1234);  // another vendor: not listed
  tree_.add_pci("0000:03:00.0", 0x10B2, 0x3000);
  tree_.add_pcmcia("0.0", "Kelderan Company", "Merovan3000", 0x94B5);
  tree_.add_pcmcia("1.0", "Kelderan Company", "Merovan3000", 0x94B5);

  const std::vector<MerovanDeviceCode> expected = {0x01003039, 0xFF000000, 0xFF000001, 0xFE000000,
                                                   0xFD00002A, 0x7F000001, 0x7F000002};
  MerovanDeviceCode codes[16] = {};
  DWORD count = 16;
  ASSERT_EQ(GetConnectedMerovans(codes, &count), 0u);
  EXPECT_EQ(std::vector<MerovanDeviceCode>(codes, codes + count), expected);

  // The count goes on beyond the capacity; nothing is stored past it.
  MerovanDeviceCode two[3] = {0, 0, 0xAAAAAAAA};
  count = 2;
  ASSERT_EQ(GetConnectedMerovans(two, &count), 0u);
  EXPECT_EQ(count, expected.size());
  EXPECT_EQ(two[1], 0xFF000000u);
  EXPECT_EQ(two[2], 0xAAAAAAAAu);
  // A capacity of 0 stores nothing but still counts.
  count = 0;
  two[0] = 0xAAAAAAAA;
  ASSERT_EQ(GetConnectedMerovans(two, &count), 0u);
  EXPECT_EQ(count, expected.size());
  EXPECT_EQ(two[0], 0xAAAAAAAAu);
  count = 5;
  EXPECT_EQ(GetConnectedMerovans(nullptr, &count), 0u);
  EXPECT_EQ(count, expected.size());
  // Only a null count is refused; a null array just counts.
  EXPECT_EQ(GetConnectedMerovans(codes, nullptr), kErrorInvalidParameter);
}

TEST_F(Codes, LookupsDirectBroadAndFailed) {
  usb(1, 0x0001, "000000012345", FakeSysfs::composite_functions("usb0", 0));
  tree_.add_pci("0000:03:00.0", 0x10B2, 0x3000);
  // Removing the PCMCIA bus makes every PCMCIA query fail, both the direct and the broad one.
  std::filesystem::remove_all(tree_.root() + "/bus/pcmcia");

  merovan::test::LogCapture log;
  std::vector<DeviceNode> list;
  // The PCI pattern matches no enumerator: the broad query finds the device by prefix.
  ASSERT_TRUE(EnumerateMatchingDevices({"PCI\\Ven_10b2&Dev_3000"}, list));
  ASSERT_EQ(list.size(), 1u);
  // A product pattern names its devices directly, without their functions.
  ASSERT_TRUE(EnumerateMatchingDevices({"USB\\Vid_229c&Pid_0001", "PCI\\Ven_10b2&Dev_3000"}, list));
  EXPECT_EQ(list.size(), 2u);
  // A broad prefix lists a device and its functions.
  ASSERT_TRUE(EnumerateMatchingDevices({"USB\\VID_229C&PID_00"}, list));
  // Five nodes: the composite device and the four functions of layout 0.
  EXPECT_EQ(list.size(), 5u);
  EXPECT_FALSE(EnumerateMatchingDevices({"PCMCIA\\Kelderan_Company-Merovan3000-94B5"}, list));
  EXPECT_TRUE(list.empty());
  // The broad query is tried and logged once, when the direct query fails.
  EXPECT_EQ(log.count("Also failed broad class query (0000000d)"), 1u) << log.dump();

  DeviceNode node;
  EXPECT_TRUE(FindPresentDevice("USB\\VID_229C&PID_0001&MI_04\\000000012345&0004", &node));
  EXPECT_EQ(merovan::platform::devices::instance_id(node),
            "USB\\VID_229C&PID_0001&MI_04\\000000012345&0004");
  // Matching ignores letter case, and the node pointer may be null.
  EXPECT_TRUE(FindPresentDevice("usb\\vid_229c&pid_0001\\000000012345", nullptr));
  EXPECT_TRUE(
      FindPresentDevice("PCI\\VEN_10B2&DEV_3000&SUBSYS_00000000&REV_01\\0000:03:00.0", nullptr));
  // MI_08 is not part of layout 0, and serial 12346 is not present.
  EXPECT_FALSE(FindPresentDevice("USB\\VID_229C&PID_0001&MI_08\\000000012345&0008", nullptr));
  EXPECT_FALSE(FindPresentDevice("USB\\VID_229C&PID_0001\\000000012346", nullptr));
}

}  // namespace
