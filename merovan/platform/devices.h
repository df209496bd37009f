// Device nodes: the attached devices and their functions as the device installer names them.
//
// Every present device (USB devices, the function nodes of composite USB devices, PCI and PC
// Card devices) is a node with an instance identifier in the installer's form:
//   USB\VID_229C&PID_0001\000000012345                 a USB device (its serial number)
//   USB\VID_229C&PID_0001&MI_02\000000012345&0002      a function of a composite USB device
//                                                     (MI_ and the decimal interface number)
//   PCI\VEN_10B2&DEV_3000&SUBSYS_00000000&REV_01\0000:03:00.0
//   PCMCIA\Kelderan_Company-Merovan3000-94B5\0         a PC Card (its socket number)
// A USB device with several interfaces and device class 0 (or the association class) is
// composite: each function is a child node named by the first interface of the function
// (interfaces that an association groups form one function). Any other USB device is one node
// that stands for all its interfaces. Nodes have a parent, children and siblings (children of
// the same parent, in enumeration order); identifiers are compared without regard to case.
//
// The tree is read afresh on every call from the sysfs tree under a root that is a setting,
// so tests build trees of their own. Nothing here changes a device except
// allow_runtime_power_management.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/win_types.h"

namespace merovan::platform::devices {

// Root of the tree that is read; "/sys" unless set.
void set_sysfs_root(const std::string& root);
std::string sysfs_root();

// While an object of this class lives, the calling thread's calls see the tree as it was
// read when the object was made: one read for a whole walk instead of one per call. Objects
// nest; the outermost one decides. Holds no lock and nothing of the system.
class TreeSnapshot {
 public:
  TreeSnapshot();
  ~TreeSnapshot();
  TreeSnapshot(const TreeSnapshot&) = delete;
  TreeSnapshot& operator=(const TreeSnapshot&) = delete;

 private:
  bool outermost_ = false;
};

// One device node. The name is opaque to callers; it stays valid while the device is present.
struct DeviceNode {
  std::string name;
  friend bool operator==(const DeviceNode&, const DeviceNode&) = default;
};

inline constexpr DWORD ERROR_INVALID_DATA = 13;

// Present nodes, in enumeration order, whose identifier equals `enumerator` or begins with it
// followed by a backslash ("USB" lists every USB node; "USB\VID_229C&PID_0001" every instance
// of that product; a whole identifier its one device). Letter case plays no part. 0, or
// ERROR_INVALID_DATA when the enumerator's first element ("USB", "PCI", "PCMCIA") names no bus
// that the system has.
DWORD present_devices(std::string_view enumerator, std::vector<DeviceNode>& out);

// The present node with this identifier (letter case plays no part).
std::optional<DeviceNode> locate(std::string_view instance_id);

// The node's identifier; empty when the node is no longer present.
std::string instance_id(const DeviceNode& node);

std::optional<DeviceNode> parent(const DeviceNode& node);
std::optional<DeviceNode> first_child(const DeviceNode& node);
std::optional<DeviceNode> next_sibling(const DeviceNode& node);

enum class NodeStatus {
  Enabled,
  Disabled,  // the device or its function is not authorised to work (problem code 22)
  Gone,      // the node is no longer present; its status cannot be read
};
NodeStatus status(const DeviceNode& node);

// Name of the serial port (terminal device under /dev) that the node provides, such as
// "ttyACM0". 0, or ERROR_FILE_NOT_FOUND when the node has none, ERROR_INVALID_HANDLE when it
// is no longer present.
DWORD serial_port_name(const DeviceNode& node, std::string& name);

// A network interface and the node that provides it (none for virtual interfaces).
struct NetworkAdapter {
  std::string interface_name;
  std::optional<DeviceNode> node;
};
// The network interfaces of the tree, in name order. 0, or ERROR_PATH_NOT_FOUND when the
// tree lists no network interfaces at all.
DWORD network_adapters(std::vector<NetworkAdapter>& out);

// The node that stands for a device directory of the tree (an absolute path under the root,
// or a path relative to it): the node itself, or for an interface of a USB device the node of
// its function. Used to name the device that a hot-plug event reports.
std::optional<DeviceNode> node_of_path(const std::string& path);

// Lets the device's runtime power management act ("auto"); false when that cannot be set.
bool allow_runtime_power_management(const DeviceNode& node);

// Device sets: a handle naming a list of nodes, as the device installer hands them to a
// co-installer. Released with close_handle. An entry is named by its position in the set.
HANDLE create_device_set(std::vector<DeviceNode> nodes);
bool device_set_member(HANDLE set, DWORD index, DeviceNode& node);

}  // namespace merovan::platform::devices
