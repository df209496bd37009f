// Device nodes read from sysfs. Each call reads the tree afresh into a table of nodes (a few
// attribute files per device), so a node is present exactly when the kernel lists it, and
// nothing is cached between calls.
#include "merovan/platform/devices.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "merovan/platform/handle_table.h"
#include "merovan/platform/system_errors.h"

namespace merovan::platform::devices {
namespace {

namespace fs = std::filesystem;

// Guards g_root, which set_sysfs_root may replace while other threads read it through sysfs_root.
std::mutex g_rootLock;
std::string g_root = "/sys";

// Attribute files are small; anything longer than this is cut and then fails the checks.
constexpr std::size_t kAttributeLimit = 4096;
// A USB serial number longer than this is not used in an identifier.
constexpr std::size_t kSerialLimit = 126;

// Reads at most kAttributeLimit bytes of dir/name and trims white space at both ends, such as the
// newline that ends a sysfs value. The result is nullopt only when the file cannot be opened.
// O_NOFOLLOW refuses an attribute file that is itself a symbolic link.
std::optional<std::string> attribute(const fs::path& dir, const char* name) {
  const int fd = ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text(kAttributeLimit, '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    // A return of 0 (end of file) or a read error ends the loop, and what was read before is kept.
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(used);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

// A hexadecimal attribute ("229c", "0x10b2", "02") no wider than max_digits.
std::optional<std::uint32_t> hex_attribute(const fs::path& dir, const char* name,
                                           std::size_t max_digits) {
  auto text = attribute(dir, name);
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  // The prefix is removed only when digits follow it. A bare "0x" stays whole and fails on the
  // 'x'. Example: "0x10b2" becomes "10b2", which gives 4274.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits.remove_prefix(2);
  if (digits.empty() || digits.size() > max_digits) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // Example: for 'b', tolower gives 'b' and 'b' - 'a' + 10 = 11.
    value = value * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                        ? c - '0'
                                                        : std::tolower(c) - 'a' + 10);
  }
  return value;
}

std::optional<std::uint32_t> decimal(std::string_view digits) {
  // Nine digits at most keep the value below 10^9, so it fits in 32 bits. Signs and spaces fail
  // the digit test.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// Orders names as people count: "1-1:1.2" before "1-1:1.10".
bool natural_less(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
    const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
    // Runs of digits compare by value: leading zeros are dropped, then a shorter run is smaller,
    // then runs of equal length compare as text. Example: in "1-1:1.2" against "1-1:1.10", the
    // runs "2" and "10" differ in length, so "2" comes first.
    if (da && db) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      std::string_view na(a.data() + i, ei - i), nb(b.data() + j, ej - j);
      while (na.size() > 1 && na[0] == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb[0] == '0') nb.remove_prefix(1);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // When one name runs out, the name with fewer characters left is smaller, so a prefix sorts
  // first. "01" and "1" both end with nothing left, and neither is less than the other.
  return a.size() - i < b.size() - j;
}

std::vector<std::string> sorted_entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing or unreadable directory gives an empty list. An error during the walk stops it and
  // keeps the names read so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end(), natural_less);
  return names;
}

std::string format(const char* pattern, auto... args) {
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, pattern, args...);
  // Output longer than 511 characters is cut to what fits in the buffer, and a formatting error
  // gives an empty string.
  return std::string(
      buffer, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

// A serial number the installer puts into an identifier: printable, no comma or backslash.
bool usable_serial(const std::string& serial) {
  if (serial.empty() || serial.size() > kSerialLimit) return false;
  return std::all_of(serial.begin(), serial.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // Only printable ASCII is allowed. A backslash would split the identifier, whose parts are
    // separated by backslashes.
    return u >= 0x20 && u < 0x7F && c != ',' && c != '\\';
  });
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// One device, or one function of a composite USB device. parent is an index into Tree::nodes, or
// -1 for a node with no enclosing node.
struct Node {
  std::string name;  // canonical directory, relative to the root
  fs::path dir;      // canonical directory
  std::string id;
  bool disabled = false;
  int parent = -1;
};

// The tree as read by one call.
struct Tree {
  fs::path root;
  std::vector<std::string> buses;  // the buses the system has ("usb", "pci", "pcmcia")
  std::vector<Node> nodes;
  std::map<std::string, int> by_dir;  // canonical directory of a node, and of every directory
                                      // that a node stands for (interfaces of its function)

  int find_dir(const fs::path& dir) const {
    auto it = by_dir.find(dir.string());
    return it == by_dir.end() ? -1 : it->second;
  }
  int find_name(const std::string& name) const {
    // Linear search: the index of the first node with that name, or -1 when there is none.
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].name == name) return static_cast<int>(i);
    return -1;
  }
  // Returns indices in table order, which after sort_by_place is the natural order of names. A
  // parent of -1 gives the top nodes.
  std::vector<int> children(int parent) const {
    std::vector<int> out;
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].parent == parent) out.push_back(static_cast<int>(i));
    return out;
  }
};

class TreeReader {
 public:
  explicit TreeReader(Tree& tree) : tree_(tree) {}

  void read() {
    std::error_code ec;
    // If the root cannot be resolved, the tree stays empty, root included. Callers test
    // tree.root.empty() for this case.
    tree_.root = fs::canonical(sysfs_root(), ec);
    if (ec) return;
    for (const char* bus : {"usb", "pci", "pcmcia"})
      if (fs::is_directory(tree_.root / "bus" / bus, ec)) tree_.buses.push_back(bus);
    read_usb();
    read_pci();
    read_pcmcia();
    // Sorting renumbers the nodes, so parents are linked after it, through the renumbered by_dir.
    sort_by_place();
    link_parents();
  }

 private:
  struct UsbDevice {
    int node;
    std::uint32_t vendor, product;
    std::string tail;  // last element of its identifier
    bool composite;
    bool disabled;
  };

  // The canonical directory of a bus entry, when it lies inside the root.
  std::optional<fs::path> entry_dir(const fs::path& bus, const std::string& entry) {
    std::error_code ec;
    // canonical resolves the bus entry's link to the device directory. A directory outside the
    // root is dropped, because node names are paths relative to the root.
    fs::path dir = fs::canonical(bus / entry, ec);
    if (ec || !fs::is_directory(dir, ec)) return std::nullopt;
    const auto rel = dir.lexically_relative(tree_.root);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    return dir;
  }

  // Appends a node named by its path relative to the root and maps its directory to it. The
  // returned index is valid only until sort_by_place reorders the table.
  int add_node(const fs::path& dir, std::string id, bool disabled) {
    Node node;
    node.dir = dir;
    node.name = dir.lexically_relative(tree_.root).string();
    node.id = std::move(id);
    node.disabled = disabled;
    tree_.nodes.push_back(std::move(node));
    const int index = static_cast<int>(tree_.nodes.size()) - 1;
    tree_.by_dir[dir.string()] = index;
    return index;
  }

  void read_usb() {
    const fs::path bus = tree_.root / "bus/usb/devices";
    const auto entries = sorted_entries(bus);
    std::map<std::string, UsbDevice> devices;
    for (const auto& entry : entries) {
      // Entries holding a colon are interfaces, such as "1-1:1.0". This first pass takes only
      // devices, so that the second pass can find each interface's device by the text before the
      // colon.
      if (entry.find(':') != std::string::npos) continue;
      const auto dir = entry_dir(bus, entry);
      if (!dir) continue;
      const auto vendor = hex_attribute(*dir, "idVendor", 4);
      const auto product = hex_attribute(*dir, "idProduct", 4);
      if (!vendor || !product) continue;
      const auto serial = attribute(*dir, "serial");
      // Without a usable serial number the installer names the device by where it is plugged.
      const std::string tail = serial && usable_serial(*serial) ? *serial : "&" + entry;
      const auto interfaces = attribute(*dir, "bNumInterfaces");
      const auto cls = hex_attribute(*dir, "bDeviceClass", 2).value_or(0);
      const auto sub = hex_attribute(*dir, "bDeviceSubClass", 2).value_or(0);
      const auto protocol = hex_attribute(*dir, "bDeviceProtocol", 2).value_or(0);
      // A device counts as composite when it has more than one interface and its device class is 0
      // or the class triple is EF/02/01. Only the interfaces of a composite device get nodes of
      // their own.
      const bool several = interfaces && decimal(*interfaces).value_or(0) > 1;
      const bool composite = several && (cls == 0 || (cls == 0xEF && sub == 2 && protocol == 1));
      // Only an authorized value of exactly "0", after trimming, disables the device. A missing
      // file leaves it enabled.
      const bool disabled = attribute(*dir, "authorized") == std::optional<std::string>("0");
      const int node = add_node(
          *dir, format("USB\\VID_%04X&PID_%04X\\%s", *vendor, *product, tail.c_str()), disabled);
      devices[entry] = {node, *vendor, *product, tail, composite, disabled};
    }

    // Interfaces that an association gives to a function beginning at another interface.
    std::vector<std::pair<fs::path, std::pair<const UsbDevice*, std::uint32_t>>> members;
    std::map<std::pair<int, std::uint32_t>, int> functions;  // (device node, first interface)
    for (const auto& entry : entries) {
      const auto colon = entry.find(':');
      if (colon == std::string::npos) continue;
      auto device = devices.find(entry.substr(0, colon));
      if (device == devices.end()) continue;
      const auto dir = entry_dir(bus, entry);
      if (!dir) continue;
      const UsbDevice& owner = device->second;
      const auto number = hex_attribute(*dir, "bInterfaceNumber", 2);
      // A non-composite device, or an interface without a number, adds no node. Its directory maps
      // to the device node, so lookups by that directory find the device.
      if (!owner.composite || !number) {
        tree_.by_dir[dir->string()] = owner.node;
        continue;
      }
      // Without an association the interface starts its own function, because first equals number.
      const auto first = hex_attribute(*dir, "iad_bFirstInterface", 2).value_or(*number);
      if (first != *number) {
        members.push_back({*dir, {&owner, first}});
        continue;
      }
      const bool disabled =
          owner.disabled || attribute(*dir, "authorized") == std::optional<std::string>("0");
      // Example: interface 2 of vendor 0x1234, product 0x5678 and tail "ABC" gives
      // "USB\VID_1234&PID_5678&MI_02\ABC&0002".
      functions[{owner.node, *number}] =
          add_node(*dir,
                   format("USB\\VID_%04X&PID_%04X&MI_%02u\\%s&%04u", owner.vendor, owner.product,
                          *number, owner.tail.c_str(), *number),
                   disabled);
    }
    for (const auto& [dir, function] : members) {
      auto it = functions.find({function.first->node, function.second});
      // A member whose function has no node maps to the device itself.
      tree_.by_dir[dir.string()] = it != functions.end() ? it->second : function.first->node;
    }
  }

  void read_pci() {
    const fs::path bus = tree_.root / "bus/pci/devices";
    for (const auto& entry : sorted_entries(bus)) {
      const auto dir = entry_dir(bus, entry);
      if (!dir) continue;
      const auto vendor = hex_attribute(*dir, "vendor", 4);
      const auto device = hex_attribute(*dir, "device", 4);
      if (!vendor || !device) continue;
      // A missing subsystem or revision file gives 0 in the identifier.
      const auto sub_vendor = hex_attribute(*dir, "subsystem_vendor", 4).value_or(0);
      const auto sub_device = hex_attribute(*dir, "subsystem_device", 4).value_or(0);
      const auto revision = hex_attribute(*dir, "revision", 2).value_or(0);
      // The entry name, upper-cased, is the last part of the identifier: "0000:00:1f.2" gives
      // "0000:00:1F.2".
      std::string location = entry;
      for (char& c : location) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // SUBSYS holds the subsystem device id first, then the subsystem vendor id.
      add_node(*dir,
               format("PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X\\%s", *vendor, *device,
                      sub_device, sub_vendor, revision, location.c_str()),
               false);
    }
  }

  // PC Cards are named by their first two product texts (spaces as underscores), the card
  // identifier and the socket: PCMCIA\Maker-Product-94B5\0.
  void read_pcmcia() {
    const fs::path bus = tree_.root / "bus/pcmcia/devices";
    for (const auto& entry : sorted_entries(bus)) {
      const auto dir = entry_dir(bus, entry);
      if (!dir) continue;
      // The socket is the decimal number before the first dot of the entry name, so "0.0" gives
      // socket 0. An entry without a dot must be all digits.
      const auto socket = decimal(std::string_view(entry).substr(0, entry.find('.')));
      const auto card = hex_attribute(*dir, "card_id", 4);
      if (!socket || !card) continue;
      auto text = [&](const char* name) {
        std::string value = attribute(*dir, name).value_or("");
        // Each product text is cut to 64 characters. Backslashes and control characters become
        // '?', so the text cannot split the identifier or break it.
        if (value.size() > 64) value.resize(64);
        for (char& c : value)
          if (c == ' ')
            c = '_';
          else if (c == '\\' || static_cast<unsigned char>(c) < 0x20)
            c = '?';
        return value;
      };
      add_node(*dir,
               format("PCMCIA\\%s-%s-%04X\\%u", text("prod_id1").c_str(), text("prod_id2").c_str(),
                      *card, *socket),
               false);
    }
  }

  // Enumeration order is the order of places in the tree: a device before its functions and
  // the devices behind it, names in numeric order.
  void sort_by_place() {
    // Sorts a list of indices rather than the nodes, so that moved can map each old index to its
    // new one, and by_dir is rewritten through it. Example: if node 2 sorts first, moved[2] = 0.
    std::vector<int> order(tree_.nodes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      return natural_less(tree_.nodes[static_cast<std::size_t>(a)].name,
                          tree_.nodes[static_cast<std::size_t>(b)].name);
    });
    std::vector<Node> sorted;
    std::vector<int> moved(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      moved[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
      sorted.push_back(std::move(tree_.nodes[static_cast<std::size_t>(order[i])]));
    }
    tree_.nodes = std::move(sorted);
    for (auto& [dir, index] : tree_.by_dir) index = moved[static_cast<std::size_t>(index)];
  }

  // A node's parent is the nearest enclosing directory that is a node itself.
  void link_parents() {
    for (auto& node : tree_.nodes) {
      // Walks up from the directory above the node and stops at the root. has_relative_path also
      // stops the walk at "/".
      for (fs::path dir = node.dir.parent_path(); dir != tree_.root && dir.has_relative_path();
           dir = dir.parent_path()) {
        auto it = tree_.by_dir.find(dir.string());
        // The directory must be that node's own directory. An interface directory mapped to a node
        // does not count, so the walk continues past it.
        if (it != tree_.by_dir.end() &&
            tree_.nodes[static_cast<std::size_t>(it->second)].dir == dir) {
          node.parent = it->second;
          break;
        }
      }
    }
  }

  Tree& tree_;
};

// The tree of the calling thread's snapshot, if it holds one.
thread_local std::shared_ptr<const Tree> t_snapshot;

// Inside a TreeSnapshot on this thread, every call shares that one reading and so sees the same
// tree. Otherwise each call reads sysfs anew, and the shared_ptr keeps the tree alive for the
// length of the call.
std::shared_ptr<const Tree> read_tree() {
  if (t_snapshot) return t_snapshot;
  auto tree = std::make_shared<Tree>();
  TreeReader(*tree).read();
  return tree;
}

std::optional<DeviceNode> node_at(const Tree& tree, int index) {
  // An index of -1 means no parent or no node found, and gives nullopt.
  if (index < 0) return std::nullopt;
  return DeviceNode{tree.nodes[static_cast<std::size_t>(index)].name};
}

// The first "tty/<name>" below the directory, not looking into other nodes' directories.
std::optional<std::string> find_tty(const Tree& tree, int node, const fs::path& start) {
  // Searches breadth first, in natural name order, through subdirectories at most four levels
  // below start, without following symbolic links. A directory that belongs to another node is
  // skipped, so a tty of a device behind this one is not taken.
  std::deque<std::pair<fs::path, int>> queue{{start, 0}};
  while (!queue.empty()) {
    auto [dir, depth] = queue.front();
    queue.pop_front();
    for (const auto& entry : sorted_entries(dir)) {
      const fs::path path = dir / entry;
      std::error_code ec;
      if (fs::symlink_status(path, ec).type() != fs::file_type::directory) continue;
      if (entry == "tty") {
        for (const auto& name : sorted_entries(path))
          if (name.size() < 256 && name.find('/') == std::string::npos) return name;
        continue;
      }
      const int owner = tree.find_dir(path);
      // An owner equal to node is an interface directory of this node, so it is still searched.
      if (owner >= 0 && owner != node) continue;
      if (depth < 3) queue.push_back({path, depth + 1});
    }
  }
  return std::nullopt;
}

class DeviceSet : public detail::HandleObject {
 public:
  explicit DeviceSet(std::vector<DeviceNode> nodes) : nodes(std::move(nodes)) {}
  // The list is const after construction. device_set_member reads it by index through the handle.
  const std::vector<DeviceNode> nodes;
};

}  // namespace

// Only the outermost snapshot on a thread reads the tree. Nested snapshots find it already set,
// and only the outermost destructor clears it. Snapshots therefore need to end in reverse order on
// the thread that made them.
TreeSnapshot::TreeSnapshot() {
  if (t_snapshot) return;
  t_snapshot = read_tree();
  outermost_ = true;
}

TreeSnapshot::~TreeSnapshot() {
  if (outermost_) t_snapshot.reset();
}

void set_sysfs_root(const std::string& root) {
  std::lock_guard lock(g_rootLock);
  // The new root takes effect at the next reading of the tree. A snapshot already held keeps the
  // tree it read.
  g_root = root;
}

std::string sysfs_root() {
  std::lock_guard lock(g_rootLock);
  return g_root;
}

DWORD present_devices(std::string_view enumerator, std::vector<DeviceNode>& out) {
  out.clear();
  const auto snapshot = read_tree();
  const Tree& tree = *snapshot;
  // The bus is the enumerator's text before its first backslash: "USB\VID_0403" gives "USB", which
  // is matched against the buses without regard to case.
  const std::string_view bus = enumerator.substr(0, enumerator.find('\\'));
  if (std::none_of(tree.buses.begin(), tree.buses.end(),
                   [&](const std::string& name) { return equal_ignoring_case(bus, name); }))
    return ERROR_INVALID_DATA;
  for (const auto& node : tree.nodes) {
    const std::string_view id = node.id;
    if (id.size() < enumerator.size() ||
        !equal_ignoring_case(id.substr(0, enumerator.size()), enumerator))
      continue;
    // The identifier must start with the enumerator, ignoring case, and the match must end at the
    // identifier's end or at a backslash. So "USB\VID_0403&PID_6001" matches
    // "USB\VID_0403&PID_6001\X", but "USB\VID_0403" does not match it, because '&' follows.
    if (id.size() == enumerator.size() || id[enumerator.size()] == '\\')
      out.push_back(DeviceNode{node.name});
  }
  return 0;
}

std::optional<DeviceNode> locate(std::string_view instance_id) {
  const auto snapshot = read_tree();
  const Tree& tree = *snapshot;
  for (const auto& node : tree.nodes)
    if (equal_ignoring_case(node.id, instance_id)) return DeviceNode{node.name};
  return std::nullopt;
}

std::string instance_id(const DeviceNode& node) {
  const auto snapshot = read_tree();
  const Tree& tree = *snapshot;
  // The node is found by name, so a node that has since gone gives an empty identifier.
  const int index = tree.find_name(node.name);
  return index < 0 ? std::string() : tree.nodes[static_cast<std::size_t>(index)].id;
}

std::optional<DeviceNode> parent(const DeviceNode& node) {
  const auto snapshot = read_tree();
  const Tree& tree = *snapshot;
  const int index = tree.find_name(node.name);
  if (index < 0) return std::nullopt;
  return node_at(tree, tree.nodes[static_cast<std::size_t>(index)].parent);
}

std::optional<DeviceNode> first_child(const DeviceNode& node) {
  const auto snapshot = read_tree();
  const Tree& tree = *snapshot;
  const int index = tree.find_name(node.name);
  if (index < 0) return std::nullopt;
  const auto children = tree.children(index);
  return children.empty() ? std::nullopt : node_at(tree, children.front());
}

std::optional<DeviceNode> next_sibling(const DeviceNode& node) {
  const auto snapshot = read_tree();
  const Tree& tree = *snapshot;
  const int index = tree.find_name(node.name);
  if (index < 0) return std::nullopt;
  // Siblings share a parent, and top nodes, whose parent is -1, are siblings of one another.
  const auto siblings = tree.children(tree.nodes[static_cast<std::size_t>(index)].parent);
  auto it = std::find(siblings.begin(), siblings.end(), index);
  if (it == siblings.end() || ++it == siblings.end()) return std::nullopt;
  return node_at(tree, *it);
}

NodeStatus status(const DeviceNode& node) {
  const auto snapshot = read_tree();
  const Tree& tree = *snapshot;
  const int index = tree.find_name(node.name);
  if (index < 0) return NodeStatus::Gone;
  return tree.nodes[static_cast<std::size_t>(index)].disabled ? NodeStatus::Disabled
                                                              : NodeStatus::Enabled;
}

DWORD serial_port_name(const DeviceNode& node, std::string& name) {
  const auto snapshot = read_tree();
  const Tree& tree = *snapshot;
  const int index = tree.find_name(node.name);
  if (index < 0) return ERROR_INVALID_HANDLE;
  // The node's own directory first, then those of the interfaces it stands for.
  std::vector<fs::path> dirs{tree.nodes[static_cast<std::size_t>(index)].dir};
  // Adds the interface directories mapped to the node, in the order of the map's keys.
  for (const auto& [dir, owner] : tree.by_dir)
    if (owner == index && dir != dirs.front().string()) dirs.push_back(dir);
  for (const auto& dir : dirs) {
    if (auto tty = find_tty(tree, index, dir)) {
      name = *tty;
      return 0;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

DWORD network_adapters(std::vector<NetworkAdapter>& out) {
  out.clear();
  const auto snapshot = read_tree();
  const Tree& tree = *snapshot;
  const fs::path net = tree.root / "class/net";
  std::error_code ec;
  // An unresolved root, or a tree without class/net, gives ERROR_PATH_NOT_FOUND.
  if (tree.root.empty() || !fs::is_directory(net, ec)) return ERROR_PATH_NOT_FOUND;
  for (const auto& name : sorted_entries(net)) {
    NetworkAdapter adapter{name, std::nullopt};
    std::error_code ec;
    const fs::path device = fs::canonical(net / name / "device", ec);
    // An adapter whose device link is missing, or resolves to no node, keeps an empty node.
    if (!ec) adapter.node = node_at(tree, tree.find_dir(device));
    out.push_back(std::move(adapter));
  }
  return 0;
}

std::optional<DeviceNode> node_of_path(const std::string& path) {
  const auto snapshot = read_tree();
  const Tree& tree = *snapshot;
  if (tree.root.empty()) return std::nullopt;
  fs::path full(path);
  // A relative path is taken below the root. canonical resolves links, so a path such as
  // "class/tty/ttyUSB0/device" reaches the device's own directory.
  if (full.is_relative()) full = tree.root / full;
  std::error_code ec;
  const fs::path dir = fs::canonical(full, ec);
  if (ec) return std::nullopt;
  return node_at(tree, tree.find_dir(dir));
}

bool allow_runtime_power_management(const DeviceNode& node) {
  const auto snapshot = read_tree();
  const Tree& tree = *snapshot;
  const int index = tree.find_name(node.name);
  if (index < 0) return false;
  const fs::path control = tree.nodes[static_cast<std::size_t>(index)].dir / "power/control";
  // Truncates power/control and writes "auto". The result is true only when all four bytes are
  // written and the close succeeds.
  const int fd = ::open(control.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_TRUNC);
  if (fd < 0) return false;
  static constexpr char kAuto[] = "auto";
  const bool ok = ::write(fd, kAuto, sizeof kAuto - 1) == static_cast<ssize_t>(sizeof kAuto - 1);
  return ::close(fd) == 0 && ok;
}

HANDLE create_device_set(std::vector<DeviceNode> nodes) {
  // The handle shares ownership of the set, and device_set_member reads it by index.
  return detail::handle_insert(std::make_shared<DeviceSet>(std::move(nodes)));
}

bool device_set_member(HANDLE set, DWORD index, DeviceNode& node) {
  auto object = detail::handle_lookup_as<DeviceSet>(set);
  // A handle that is not a device set, or an index past the end, gives false and leaves node
  // unchanged.
  if (!object || index >= object->nodes.size()) return false;
  node = object->nodes[index];
  return true;
}

}  // namespace merovan::platform::devices
