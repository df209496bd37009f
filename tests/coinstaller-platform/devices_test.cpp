// Device nodes read from fake sysfs trees: identifiers, the walk over parents, children and
// siblings, serial ports, network interfaces, status, and attributes that are not what they
// should be.
#include "merovan/platform/devices.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fake_sysfs.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/system_errors.h"

namespace {

namespace devices = merovan::platform::devices;
using merovan::test::FakeInterface;
using merovan::test::FakeSysfs;
using merovan::test::FakeUsbDevice;
using merovan::test::read_file;
using merovan::test::write_file;

class DeviceTree : public testing::Test {
 protected:
  // The previous root is read in the member initialiser, before the body replaces it with this
  // test's tree. tree_ is declared before old_, so it already exists when the body asks for its
  // root.
  DeviceTree() : old_(devices::sysfs_root()) { devices::set_sysfs_root(tree_.root()); }
  // Putting the old root back in the destructor means it is restored even when a fatal assertion
  // ends the test body early.
  ~DeviceTree() override { devices::set_sysfs_root(old_); }

  // Identifiers of the present nodes under the enumerator.
  std::vector<std::string> ids(const std::string& enumerator) {
    std::vector<devices::DeviceNode> nodes;
    // A failing enumeration is recorded against its enumerator, but the list collected so far is
    // still returned, so the comparisons that follow also report what was found.
    EXPECT_EQ(devices::present_devices(enumerator, nodes), 0u) << enumerator;
    std::vector<std::string> out;
    for (const auto& node : nodes) out.push_back(devices::instance_id(node));
    return out;
  }
  // When locate finds nothing, the test is marked failed and a default DeviceNode is handed back.
  // Later checks then fail on their own instead of the test dereferencing an empty optional.
  devices::DeviceNode node(const std::string& id) {
    auto found = devices::locate(id);
    EXPECT_TRUE(found) << id;
    return found.value_or(devices::DeviceNode{});
  }
  // "(none)" stands for an absent node, so a comparison of identifiers prints something readable
  // in both cases.
  std::string id_of(const std::optional<devices::DeviceNode>& node) {
    return node ? devices::instance_id(*node) : "(none)";
  }

  // A composite device with a network function and three serial functions, a single-function
  // network device, and a device with a serial port but no serial number.
  void add_family() {
    FakeUsbDevice composite;
    composite.name = "1-1";
    // The tests below depend on this layout: four functions MI_00 to MI_06, each made of two
    // interfaces. usb0 is on the first function and ttyACM0 to ttyACM2 are on the other three.
    composite.interfaces = FakeSysfs::composite_functions("usb0", 0);
    tree_.add_usb(composite);
    FakeUsbDevice single;
    single.name = "1-2";
    single.product = 0x0005;
    // The fifth field names the network interface; the adapter check in the serial-port test finds
    // usb1 on this device.
    single.interfaces = {FakeInterface{0, std::nullopt, "", "", "usb1"}};
    tree_.add_usb(single);
    FakeUsbDevice anonymous;
    // "1-10" sorts before "1-2" as a string but after it numerically, so the enumeration order
    // checked below tells the two orderings apart.
    anonymous.name = "1-10";
    anonymous.product = 0x0006;
    // Without a serial number the instance part falls back to "&" followed by the port path, which
    // gives "&1-10".
    anonymous.serial.reset();
    anonymous.interfaces = {FakeInterface{0, std::nullopt, "", "ttyUSB3", ""}};
    tree_.add_usb(anonymous);
  }

  FakeSysfs tree_;
  std::string old_;
};

TEST_F(DeviceTree, IdentifiersOfUsbPciAndPcCardNodes) {
  add_family();
  // A PCI device with its own serial port, ttyS4, so PCI nodes appear in both the identifier and
  // the port checks.
  tree_.add_pci("0000:03:00.0", 0x10B2, 0x3000, "ttyS4");
  tree_.add_pcmcia("1.0", "Kelderan Company", "Merovan3000", 0x94B5);

  // Functions are the first interface of each association; the second interfaces are no nodes.
  EXPECT_EQ(ids("USB\\VID_229C&PID_0001"),
            std::vector<std::string>{"USB\\VID_229C&PID_0001\\000000012345"});
  // A lower-case enumerator still matches, and the identifier comes back in upper case. The
  // function's instance part is the serial number plus "&" and the interface number in four
  // digits.
  EXPECT_EQ(ids("usb\\vid_229c&pid_0001&mi_02"),
            std::vector<std::string>{"USB\\VID_229C&PID_0001&MI_02\\000000012345&0002"});
  EXPECT_EQ(ids("USB\\VID_229C&PID_0005"),
            std::vector<std::string>{"USB\\VID_229C&PID_0005\\000000012345"});
  // Without a serial number a device is named by where it is plugged.
  EXPECT_EQ(ids("USB\\VID_229C&PID_0006"),
            std::vector<std::string>{"USB\\VID_229C&PID_0006\\&1-10"});
  // The instance part of a PCI identifier is its bus address.
  EXPECT_EQ(
      ids("PCI\\VEN_10B2&DEV_3000&SUBSYS_00000000&REV_01"),
      std::vector<std::string>{"PCI\\VEN_10B2&DEV_3000&SUBSYS_00000000&REV_01\\0000:03:00.0"});
  // The space in the manufacturer becomes an underscore, and socket "1.0" gives instance "1"; the
  // power test shows "0.0" giving "0".
  EXPECT_EQ(ids("PCMCIA\\Kelderan_Company-Merovan3000-94B5"),
            std::vector<std::string>{"PCMCIA\\Kelderan_Company-Merovan3000-94B5\\1"});
  // An enumerator lists its whole bus, in enumeration order (the root hub first, names in
  // numeric order: 1-2 before 1-10).
  const auto usb = ids("USB");
  // Eight nodes in all: the root hub, the composite device, its four functions, the
  // single-function device and the anonymous one. That puts the single device at index 6 and the
  // anonymous one at index 7.
  ASSERT_EQ(usb.size(), 8u);
  EXPECT_EQ(usb[0], "USB\\VID_1D6B&PID_0002\\0000:00:14.0");
  EXPECT_EQ(usb[1], "USB\\VID_229C&PID_0001\\000000012345");
  EXPECT_EQ(usb[6], "USB\\VID_229C&PID_0005\\000000012345");
  EXPECT_EQ(usb[7], "USB\\VID_229C&PID_0006\\&1-10");
  // A prefix of an element names nothing.
  EXPECT_TRUE(ids("USB\\VID_229C&PID_000").empty());
}

TEST_F(DeviceTree, WalkOverChildrenSiblingsAndParents) {
  add_family();
  const auto composite = node("USB\\VID_229C&PID_0001\\000000012345");
  std::vector<std::string> walked;
  // The walk starts at first_child and follows next_sibling until it gets an empty optional; the
  // functions come out in interface order.
  for (auto child = devices::first_child(composite); child; child = devices::next_sibling(*child))
    walked.push_back(devices::instance_id(*child));
  EXPECT_EQ(walked, (std::vector<std::string>{"USB\\VID_229C&PID_0001&MI_00\\000000012345&0000",
                                              "USB\\VID_229C&PID_0001&MI_02\\000000012345&0002",
                                              "USB\\VID_229C&PID_0001&MI_04\\000000012345&0004",
                                              "USB\\VID_229C&PID_0001&MI_06\\000000012345&0006"}));
  // The parent of a function is the composite device that contains it.
  EXPECT_EQ(id_of(devices::parent(node("USB\\VID_229C&PID_0001&MI_04\\000000012345&0004"))),
            "USB\\VID_229C&PID_0001\\000000012345");

  // A single-function device has no children; its siblings are the other devices of its hub.
  const auto single = node("usb\\vid_229c&pid_0005\\000000012345");
  // The device's interface is its own, not a function's, so the walk finds no children here.
  EXPECT_FALSE(devices::first_child(single));
  // Siblings follow the same numeric order as the enumeration, so the device after 1-2 is 1-10.
  EXPECT_EQ(id_of(devices::next_sibling(single)), "USB\\VID_229C&PID_0006\\&1-10");
  EXPECT_EQ(id_of(devices::parent(single)), "USB\\VID_1D6B&PID_0002\\0000:00:14.0");
  // The root hub's instance part is the address of its PCI controller, and parent crosses from the
  // USB bus to that controller's PCI node.
  EXPECT_EQ(id_of(devices::parent(node("USB\\VID_1D6B&PID_0002\\0000:00:14.0"))),
            "PCI\\VEN_8086&DEV_7AE0&SUBSYS_00000000&REV_01\\0000:00:14.0");
}

TEST_F(DeviceTree, SerialPortsAndNetworkInterfacesOfNodes) {
  add_family();
  tree_.add_pci("0000:03:00.0", 0x10B2, 0x3000, "ttyS4");
  // An interface with no device behind it; it must still be listed, but with no node.
  tree_.add_network("lo");

  struct Case {
    std::string id;
    DWORD result;
    std::string port;
  };
  const Case cases[] = {
      {"USB\\VID_229C&PID_0001&MI_02\\000000012345&0002", 0, "ttyACM0"},
      {"USB\\VID_229C&PID_0001&MI_06\\000000012345&0006", 0, "ttyACM2"},
      // The composite device's ports belong to its functions.
      {"USB\\VID_229C&PID_0001\\000000012345", merovan::platform::ERROR_FILE_NOT_FOUND, ""},
      {"USB\\VID_229C&PID_0001&MI_00\\000000012345&0000", merovan::platform::ERROR_FILE_NOT_FOUND,
       ""},
      {"USB\\VID_229C&PID_0006\\&1-10", 0, "ttyUSB3"},  // usb-serial layout, one level deeper
      {"PCI\\VEN_10B2&DEV_3000&SUBSYS_00000000&REV_01\\0000:03:00.0", 0, "ttyS4"},
  };
  // A fresh port for each case shows that a failing lookup leaves the output empty rather than
  // holding an earlier value.
  for (const auto& c : cases) {
    std::string port;
    EXPECT_EQ(devices::serial_port_name(node(c.id), port), c.result) << c.id;
    EXPECT_EQ(port, c.port) << c.id;
  }

  std::vector<devices::NetworkAdapter> adapters;
  ASSERT_EQ(devices::network_adapters(adapters), 0u);
  // Three adapters: the bare interface, then the interfaces of the composite function and the
  // single device, in the order checked below.
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(adapters[0].interface_name, "lo");
  EXPECT_FALSE(adapters[0].node);
  EXPECT_EQ(adapters[1].interface_name, "usb0");
  EXPECT_EQ(id_of(adapters[1].node), "USB\\VID_229C&PID_0001&MI_00\\000000012345&0000");
  EXPECT_EQ(adapters[2].interface_name, "usb1");  // the interface of a single-function device
  EXPECT_EQ(id_of(adapters[2].node), "USB\\VID_229C&PID_0005\\000000012345");

  // The data interface of an association stands for its function.
  EXPECT_EQ(id_of(devices::node_of_path(tree_.root() + "/bus/usb/devices/1-1:1.3")),
            "USB\\VID_229C&PID_0001&MI_02\\000000012345&0002");
  // Besides an absolute path inside the tree, as used just above, node_of_path also takes a path
  // relative to the sysfs root.
  EXPECT_EQ(id_of(devices::node_of_path("bus/usb/devices/1-2:1.0")),
            "USB\\VID_229C&PID_0005\\000000012345");
  // A path outside the tree resolves to no node and does not fail loudly.
  EXPECT_FALSE(devices::node_of_path("/nonexistent/device"));
}

TEST_F(DeviceTree, StatusFollowsAuthorisationAndPresence) {
  FakeUsbDevice device;
  device.name = "1-1";
  device.interfaces = FakeSysfs::composite_functions("usb0", 0);
  // Only that function is disabled; MI_00 stays enabled because its interface is still authorised.
  device.interfaces[2].authorized = false;  // the function of interfaces 2 and 3
  // The device directory is kept so the test can write a device-wide attribute later.
  const std::string dir = tree_.add_usb(device);
  EXPECT_EQ(devices::status(node("USB\\VID_229C&PID_0001&MI_00\\000000012345&0000")),
            devices::NodeStatus::Enabled);
  EXPECT_EQ(devices::status(node("USB\\VID_229C&PID_0001&MI_02\\000000012345&0002")),
            devices::NodeStatus::Disabled);

  // The node is taken once, before the changes, so the same node is seen going from disabled to
  // gone.
  const auto function = node("USB\\VID_229C&PID_0001&MI_04\\000000012345&0004");
  // Withdrawing authorisation from the whole device disables a function whose own interface is
  // still authorised.
  write_file(dir + "/authorized", "0\n");  // the whole device
  EXPECT_EQ(devices::status(function), devices::NodeStatus::Disabled);
  // Once its interface directory has gone, the node counts as Gone, not Disabled. Its identifier
  // becomes empty, and a port lookup answers ERROR_INVALID_HANDLE rather than
  // ERROR_FILE_NOT_FOUND.
  std::filesystem::remove(tree_.root() + "/bus/usb/devices/1-1:1.4");  // unplugged
  EXPECT_EQ(devices::status(function), devices::NodeStatus::Gone);
  EXPECT_EQ(devices::instance_id(function), "");
  std::string port;
  EXPECT_EQ(devices::serial_port_name(function, port), merovan::platform::ERROR_INVALID_HANDLE);
}

TEST_F(DeviceTree, AttributesThatAreEmptyHugeOrMalformed) {
  struct Case {
    const char* name;
    const char* attribute;
    std::string content;
    std::string expectedId;  // empty: the device is no node
  };
  // A vendor or product that is empty, not hexadecimal, five digits long or huge means the device
  // is no node at all. A serial that is empty, huge, or holds a comma, a backslash or a control
  // byte is dropped in favour of the port-path form "&1-N".
  const Case cases[] = {
      {"1-1", "idVendor", "", ""},
      {"1-2", "idVendor", "zz9c\n", ""},
      {"1-3", "idProduct", "00001\n", ""},
      {"1-4", "idVendor", std::string(100000, '2'), ""},
      {"1-5", "serial", "", "USB\\VID_229C&PID_0001\\&1-5"},
      {"1-6", "serial", std::string(200000, '7'), "USB\\VID_229C&PID_0001\\&1-6"},
      {"1-7", "serial", "12,34\n", "USB\\VID_229C&PID_0001\\&1-7"},
      {"1-8", "serial", "12\\34\n", "USB\\VID_229C&PID_0001\\&1-8"},
      {"1-9", "serial", std::string("12\x01") + "34", "USB\\VID_229C&PID_0001\\&1-9"},
      {"1-11", "bNumInterfaces", "lots\n", "USB\\VID_229C&PID_0001\\000000012345"},
  };
  // Every device is built first, and each has one attribute overwritten, so all the lookups run
  // against the complete tree.
  for (const auto& c : cases) {
    FakeUsbDevice device;
    device.name = c.name;
    device.interfaces = FakeSysfs::composite_functions("", 0);
    const std::string dir = tree_.add_usb(device);
    // This write replaces the value add_usb put there with the case's bad content.
    write_file(dir + "/" + c.attribute, c.content);
  }
  for (const auto& c : cases) {
    // The lookup goes by path because the rejected devices have no identifier that locate could be
    // given.
    const auto found = devices::node_of_path("bus/usb/devices/" + std::string(c.name));
    EXPECT_EQ(found ? devices::instance_id(*found) : "", c.expectedId) << c.name;
  }
  // With an unreadable interface count the device is not composite: its interfaces are its own.
  const auto eleven = devices::node_of_path("bus/usb/devices/1-11");
  ASSERT_TRUE(eleven);
  // Device 1-11 is still named by its serial. It has no children, and the port of its first
  // interface belongs to it directly.
  EXPECT_FALSE(devices::first_child(*eleven));
  std::string port;
  EXPECT_EQ(devices::serial_port_name(*eleven, port), 0u);
  EXPECT_EQ(port, "ttyACM0");
}

TEST_F(DeviceTree, MissingBusesAndNetworkClass) {
  // Removing the PCMCIA bus and the network class shows how a missing directory is reported.
  std::filesystem::remove_all(tree_.root() + "/bus/pcmcia");
  std::filesystem::remove_all(tree_.root() + "/class/net");
  std::vector<devices::DeviceNode> nodes;
  // An enumerator whose bus directory is missing gets the same error as one the module does not
  // know, such as ISAPNP. A PCI bus that is present but holds nothing extra still succeeds.
  EXPECT_EQ(devices::present_devices("PCMCIA\\Kelderan_Company-Merovan3000-94B5", nodes),
            devices::ERROR_INVALID_DATA);
  EXPECT_EQ(devices::present_devices("ISAPNP", nodes), devices::ERROR_INVALID_DATA);
  EXPECT_EQ(devices::present_devices("PCI", nodes), 0u);
  std::vector<devices::NetworkAdapter> adapters;
  // A missing network class gives ERROR_PATH_NOT_FOUND, a different code from a missing bus.
  EXPECT_EQ(devices::network_adapters(adapters), merovan::platform::ERROR_PATH_NOT_FOUND);

  // The destructor restores the root saved before this test, so pointing the module at a path that
  // does not exist here does not leak into later tests.
  devices::set_sysfs_root(tree_.root() + "/nonexistent");
  EXPECT_EQ(devices::present_devices("USB", nodes), devices::ERROR_INVALID_DATA);
  EXPECT_FALSE(devices::locate("USB\\VID_1D6B&PID_0002\\0000:00:14.0"));
}

TEST_F(DeviceTree, RuntimePowerManagementAndDeviceSets) {
  const std::string card = tree_.add_pcmcia("0.0", "Kelderan Company", "Merovan3000", 0x94B5);
  const auto node = devices::locate("PCMCIA\\Kelderan_Company-Merovan3000-94B5\\0");
  ASSERT_TRUE(node);
  // Success writes "auto" to the card's power/control; when that file is gone, the call returns
  // false.
  EXPECT_TRUE(devices::allow_runtime_power_management(*node));
  EXPECT_EQ(read_file(card + "/power/control"), "auto");
  std::filesystem::remove(card + "/power/control");
  EXPECT_FALSE(devices::allow_runtime_power_management(*node));

  // A set holding the one card; a nonzero handle means it was created.
  const HANDLE set = devices::create_device_set({*node});
  ASSERT_NE(set, 0u);
  devices::DeviceNode member;
  EXPECT_TRUE(devices::device_set_member(set, 0, member));
  EXPECT_EQ(member, *node);
  // Index 1 lies past the end of a one-member set, so the member lookup fails.
  EXPECT_FALSE(devices::device_set_member(set, 1, member));
  EXPECT_TRUE(merovan::platform::close_handle(set));
  // After close_handle the handle no longer gives access to the set's members.
  EXPECT_FALSE(devices::device_set_member(set, 0, member));
}

}  // namespace
