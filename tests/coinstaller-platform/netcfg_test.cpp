// Network configuration of one interface: addresses and state in a network namespace made by
// the test, the protocol switches and the network managers' hand-over in temporary trees, and
// the configuration lock.
#include "merovan/platform/netcfg.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "fake_sysfs.h"
#include "merovan/platform/system_errors.h"
#include "net_namespace.h"
#include "test_settings.h"

// posix_spawnp below passes the test's own environment to the child, including the PATH it
// searches.
extern char** environ;

namespace {

namespace netcfg = merovan::platform::netcfg;
namespace mp = merovan::platform;
using merovan::test::NetNamespace;
using merovan::test::read_file;
using merovan::test::write_file;

// A failed lookup is recorded against the name, and 0, which no interface has, is returned.
std::uint32_t index_of(const std::string& name) {
  std::uint32_t index = 0;
  EXPECT_EQ(netcfg::interface_index(name, index), 0u) << name;
  return index;
}

class Netcfg : public testing::Test {
 protected:
  // tree_ is declared before settings_, so the tree exists when its root is handed to the
  // settings. The lock, sysctl and manager paths used below are read from netcfg::settings() and
  // lie under settings_.dir().
  Netcfg() : settings_(tree_.root()) {}
  merovan::test::FakeSysfs tree_;
  merovan::test::TestSettings settings_;
};

TEST_F(Netcfg, OneFixedAddressReplacesEveryOtherAndTheLinkGoesDownAndUp) {
  SKIP_UNLESS_ROOT();
  NetNamespace space;
  const std::string name = merovan::test::interface_name("mvn");
  space.run([&] {
    merovan::test::add_veth(name, name + "p", space);
    merovan::test::add_address(name, "192.168.9.9", 24);
    merovan::test::add_address(name, "10.0.0.1", 8);
    const std::uint32_t index = index_of(name);

    EXPECT_EQ(netcfg::set_ipv4_address(index, 0x0A234506, 0xFFFFFF00), 0u);
    EXPECT_EQ(merovan::test::addresses_of(name), std::vector<std::string>{"10.35.69.6/24"});
    EXPECT_EQ(merovan::test::broadcast_of(name), "10.35.69.255");
    std::uint32_t address = 0, mask = 0;
    EXPECT_TRUE(netcfg::current_ipv4(index, address, mask));
    EXPECT_EQ(address, 0x0A234506u);
    EXPECT_EQ(mask, 0xFFFFFF00u);
    // Setting what is there already changes nothing.
    EXPECT_EQ(netcfg::set_ipv4_address(index, 0x0A234506, 0xFFFFFF00), 0u);
    EXPECT_EQ(merovan::test::addresses_of(name), std::vector<std::string>{"10.35.69.6/24"});

    // 0xFF00FF00 is not a contiguous mask and is rejected, as is an empty mask. Index 0 is
    // invalid, while an index that names nothing is reported as not found.
    EXPECT_EQ(netcfg::set_ipv4_address(index, 0x0A234506, 0xFF00FF00), mp::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(netcfg::set_ipv4_address(index, 0x0A234506, 0), mp::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(netcfg::set_ipv4_address(99999, 0x0A234506, 0xFFFFFF00), mp::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(netcfg::set_ipv4_address(0, 0x0A234506, 0xFFFFFF00), mp::ERROR_INVALID_PARAMETER);
    std::uint32_t none = 0;
    EXPECT_EQ(netcfg::interface_index("mvnothere", none), mp::ERROR_FILE_NOT_FOUND);
    // A name containing "/" is rejected as a bad parameter, not reported as missing.
    EXPECT_EQ(netcfg::interface_index("a/b", none), mp::ERROR_INVALID_PARAMETER);

    EXPECT_EQ(netcfg::set_interface_up(index, true), 0u);
    EXPECT_TRUE(merovan::test::is_up(name));
    EXPECT_EQ(netcfg::set_interface_up(index, false), 0u);
    EXPECT_FALSE(merovan::test::is_up(name));
    EXPECT_EQ(netcfg::set_interface_up(99999, true), mp::ERROR_FILE_NOT_FOUND);
  });
}

// An interface renamed, and another one given its old name, after it was looked up: what is
// changed is the interface that was looked up.
TEST_F(Netcfg, AnInterfaceIsFollowedByItsIndexThroughARename) {
  SKIP_UNLESS_ROOT();
  NetNamespace space;
  const std::string name = merovan::test::interface_name("mvn");
  const std::string renamed = merovan::test::interface_name("mvr");
  space.run([&] {
    merovan::test::add_veth(name, name + "p", space);
    const std::uint32_t index = index_of(name);
    // After the rename a new interface takes the old name; its peer is named after the new name so
    // it does not clash with name + "p".
    merovan::test::rename_link(name, renamed);
    merovan::test::add_veth(name, renamed + "p", space);
    std::string now;
    // A name looked up by index is the current one, so every later call here changes the renamed
    // interface.
    EXPECT_EQ(netcfg::interface_name(index, now), 0u);
    EXPECT_EQ(now, renamed);
    EXPECT_EQ(netcfg::set_ipv4_address(index, 0x0A234506, 0xFFFFFF00), 0u);
    EXPECT_EQ(netcfg::set_interface_up(index, true), 0u);
    EXPECT_EQ(merovan::test::addresses_of(renamed), std::vector<std::string>{"10.35.69.6/24"});
    EXPECT_TRUE(merovan::test::is_up(renamed));
    EXPECT_TRUE(merovan::test::addresses_of(name).empty());
    EXPECT_FALSE(merovan::test::is_up(name));
  });
}

// What a configuration changes comes back as it was: addresses with their attributes (a
// lease's lifetime, a point-to-point peer, an alias label), the IPv6 switch, the link state.
TEST_F(Netcfg, SavedStateComesBack) {
  SKIP_UNLESS_ROOT();
  NetNamespace space;
  const std::string name = merovan::test::interface_name("mvn");
  // The path of the IPv6 switch is worked out before entering the namespace; it lies in the
  // temporary settings tree.
  const std::string ipv6 = settings_.ipv6_switch(name);
  space.run([&] {
    merovan::test::add_veth(name, name + "p", space);
    merovan::test::add_address(name, "192.168.9.9", 24);
    merovan::test::add_address(name, "10.77.0.1", 32, "10.77.0.2");
    // Arguments after the prefix: an empty peer, a label, and a valid lifetime of 3600 seconds.
    merovan::test::add_address(name, "172.16.0.5", 16, "", name + ":lease", 3600);
    const std::uint32_t index = index_of(name);
    netcfg::InterfaceState before;
    ASSERT_EQ(netcfg::save_state(index, before), 0u);
    // The veth was never brought up, so the saved state has the link down.
    EXPECT_FALSE(before.up);
    ASSERT_EQ(before.ipv4.size(), 3u);
    // "0\n" is the switch as found; disabling IPv6 writes "1\n", as the bindings test shows.
    EXPECT_EQ(before.ipv6_switch, std::optional<std::string>("0\n"));

    ASSERT_EQ(netcfg::set_ipv4_address(index, 0x0A234506, 0xFFFFFF00), 0u);
    // The address, the IPv6 switch and the link state all change before the restore, so each of
    // them must come back.
    ASSERT_EQ(netcfg::disable_binding(index, "ms_tcpip6"), 0u);
    ASSERT_EQ(netcfg::set_interface_up(index, true), 0u);
    EXPECT_EQ(netcfg::restore_state(index, before), 0u);

    netcfg::InterfaceState after;
    ASSERT_EQ(netcfg::save_state(index, after), 0u);
    EXPECT_FALSE(after.up);
    EXPECT_EQ(merovan::test::addresses_of(name),
              (std::vector<std::string>{"192.168.9.9/24", "10.77.0.1/32", "172.16.0.5/16"}));
    ASSERT_EQ(after.ipv4.size(), 3u);
    EXPECT_EQ(after.ipv4[1].peer, 0x0A4D0002u);
    EXPECT_EQ(after.ipv4[2].label, name + ":lease");
    // The lifetime counts down from 3600, so it must be above 3000 but no more than 3600 after a
    // short wait. A permanent address reads 0xFFFFFFFF.
    EXPECT_GT(after.ipv4[2].valid_lifetime, 3000u);
    EXPECT_LE(after.ipv4[2].valid_lifetime, 3600u);
    EXPECT_EQ(after.ipv4[0].valid_lifetime, 0xFFFFFFFFu);
    EXPECT_EQ(merovan::test::broadcast_of(name), "192.168.9.255");
    EXPECT_EQ(read_file(ipv6), "0\n");
  });
}

// The protocol switches live in the sysctl tree of the settings (a temporary tree here); the
// interface itself is only looked up, so the host's loopback serves.
TEST_F(Netcfg, ProtocolBindingsAndTheirSwitches) {
  const std::string ipv6 = settings_.ipv6_switch("lo");
  // This uses the host's loopback with no namespace, so the test does not need root.
  const std::uint32_t lo = index_of("lo");
  std::vector<netcfg::Binding> bindings;
  ASSERT_EQ(netcfg::protocol_bindings(lo, bindings), 0u);
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_EQ(bindings[0].component, "ms_tcpip");
  EXPECT_TRUE(bindings[0].enabled);
  EXPECT_EQ(bindings[1].component, "ms_tcpip6");
  EXPECT_EQ(bindings[1].display_name, "Internet Protocol Version 6 (TCP/IPv6)");
  EXPECT_TRUE(bindings[1].enabled);

  // Disabling IPv6 writes "1\n" to its switch, and the next listing shows it disabled.
  EXPECT_EQ(netcfg::disable_binding(lo, "ms_tcpip6"), 0u);
  EXPECT_EQ(read_file(ipv6), "1\n");
  ASSERT_EQ(netcfg::protocol_bindings(lo, bindings), 0u);
  EXPECT_FALSE(bindings[1].enabled);
  // IPv4 cannot be switched off. Component names are case-sensitive, and an unknown one is
  // reported as not found.
  EXPECT_EQ(netcfg::disable_binding(lo, "ms_tcpip"), mp::ERROR_NOT_SUPPORTED);
  EXPECT_EQ(netcfg::disable_binding(lo, "MS_TCPIP6"), mp::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(netcfg::disable_binding(lo, "ms_server"), mp::ERROR_FILE_NOT_FOUND);

  // Without IPv6 on the interface only IPv4 is bound.
  std::filesystem::remove(ipv6);
  // With the switch file gone, only ms_tcpip is listed, and disabling IPv6 reports the switch as
  // missing.
  ASSERT_EQ(netcfg::protocol_bindings(lo, bindings), 0u);
  EXPECT_EQ(bindings.size(), 1u);
  EXPECT_EQ(netcfg::disable_binding(lo, "ms_tcpip6"), mp::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(netcfg::protocol_bindings(99999, bindings), mp::ERROR_FILE_NOT_FOUND);
}

TEST_F(Netcfg, TheLockNamesItsHolderUntilReleased) {
  netcfg::ConfigurationLock first, second;
  std::string holder;
  ASSERT_EQ(first.acquire(100, "first holder", holder),
            netcfg::ConfigurationLock::Result::Acquired);
  // Two lock objects in one process still exclude each other. The loser learns the description the
  // winner wrote.
  EXPECT_EQ(second.acquire(60, "MEROVAN_CLIENT", holder),
            netcfg::ConfigurationLock::Result::HeldByAnother);
  EXPECT_EQ(holder, "first holder");
  EXPECT_FALSE(second.held());
  first.release();
  // Releasing empties the file, so no stale description names a former holder.
  EXPECT_EQ(read_file(netcfg::settings().lock_path), "");
  EXPECT_EQ(second.acquire(60, "MEROVAN_CLIENT", holder),
            netcfg::ConfigurationLock::Result::Acquired);
  EXPECT_EQ(read_file(netcfg::settings().lock_path), "MEROVAN_CLIENT");

  // A lock file that cannot exist.
  auto s = netcfg::settings();
  write_file(settings_.dir() / "plain-file", "");
  // No file can be made beneath a regular file, so acquiring this lock can only fail.
  s.lock_path = settings_.dir() / "plain-file/netcfg.lock";
  netcfg::set_settings(s);
  netcfg::ConfigurationLock third;
  EXPECT_EQ(third.acquire(60, "x", holder), netcfg::ConfigurationLock::Result::Failed);
}

// Whatever the umask, the lock's directory is 0755 and the file 0600: nobody but root can open
// the file, so nobody else can hold the lock.
TEST_F(Netcfg, TheLockFileIsRootsAlone) {
  // With umask 0, anything made without explicit modes would get the widest ones. Finding 0755 and
  // 0600 shows that acquire sets them itself. The umask is restored before any assertion can end
  // the test.
  const mode_t old = ::umask(0);
  netcfg::ConfigurationLock lock;
  std::string holder;
  const auto result = lock.acquire(100, "MEROVAN_CLIENT", holder);
  ::umask(old);
  ASSERT_EQ(result, netcfg::ConfigurationLock::Result::Acquired) << lock.problem();
  const std::filesystem::path path = netcfg::settings().lock_path;
  struct stat st {};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  lock.release();

  // A file left readable by others, in a directory others may write to, is made ours alone.
  ::chmod(path.c_str(), 0644);
  ::chmod(path.parent_path().c_str(), 0777);
  ASSERT_EQ(lock.acquire(100, "MEROVAN_CLIENT", holder),
            netcfg::ConfigurationLock::Result::Acquired);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// Lock files that somebody else could have put there are refused.
TEST_F(Netcfg, ALockFileNotOwnedOrNotRegularIsRefused) {
  // chown to another user needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  const std::string path = netcfg::settings().lock_path;
  const std::string dir = std::filesystem::path(path).parent_path();
  std::filesystem::create_directories(dir);
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a file of another user",
       [&] {
         write_file(path, "");
         ::chown(path.c_str(), 65534, 65534);
       }},
      {"a named pipe", [&] { ::mkfifo(path.c_str(), 0600); }},
      {"a symbolic link",
       [&] { std::filesystem::create_symlink(settings_.dir() / "elsewhere", path); }},
      {"a directory shared with others", [&] { ::chmod(dir.c_str(), 01777); }},
      {"a directory of another user",
       [&] {
         std::filesystem::remove_all(dir);
         std::filesystem::create_directories(dir);
         ::chown(dir.c_str(), 65534, 65534);
       }},
  };
  for (const auto& c : cases) {
    // Each case starts from a regular-file-free path and a 0755 directory. Removing the path
    // deletes a symlink itself, not its target.
    std::filesystem::remove(path);
    ::chmod(dir.c_str(), 0755);
    c.make();
    netcfg::ConfigurationLock lock;
    std::string holder;
    EXPECT_EQ(lock.acquire(60, "MEROVAN_CLIENT", holder), netcfg::ConfigurationLock::Result::Failed)
        << c.what;
    EXPECT_FALSE(lock.problem().empty()) << c.what;
    // The symlink's target must not be created, so the symlink was not followed.
    EXPECT_FALSE(std::filesystem::exists(settings_.dir() / "elsewhere")) << c.what;
  }
}

// A holder that writes no description (any program that merely flocks the file) is named by
// its process.
TEST_F(Netcfg, AHolderWithoutADescriptionIsNamedByItsProcess) {
  const std::string path = netcfg::settings().lock_path;
  netcfg::ConfigurationLock mine;
  std::string holder;
  // Acquiring and releasing first means the file that flock opens is one the lock itself created.
  ASSERT_EQ(mine.acquire(100, "x", holder), netcfg::ConfigurationLock::Result::Acquired);
  mine.release();
  int out[2];
  // O_CLOEXEC keeps the pipe's own descriptors out of the child; only the copy duplicated onto
  // stdout survives there.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // flock takes the lock and runs sh, which prints "held" and then becomes sleep, holding the lock
  // for up to 60 seconds.
  std::vector<std::string> argv{"flock", "--exclusive", path,
                                "sh",    "-c",          "echo held; exec sleep 60"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawnattr_t attributes;  // a process group of its own, ended as a whole
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawnp(&pid, "flock", &actions, &attributes, args.data(), environ), 0);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char buffer[8] = {};
  // The read blocks until "held" arrives, which shows the lock was taken before the blocked
  // attempt.
  const bool held = ::read(out[0], buffer, sizeof buffer) > 0;
  ::close(out[0]);

  netcfg::ConfigurationLock blocked;
  const auto result = blocked.acquire(60, "MEROVAN_CLIENT", holder);
  ::kill(-pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(held);
  EXPECT_EQ(result, netcfg::ConfigurationLock::Result::HeldByAnother);
  // The holder is named by the flock process's pid and command name.
  EXPECT_EQ(holder, "process " + std::to_string(pid) + " (flock)");
}

// NetworkManager and systemd-networkd, played by scripts on PATH that write down how they
// were called; their directories are the test's.
class Handover : public Netcfg {
 protected:
  // The fake tools sit under the settings directory, placed ahead of the real PATH so they are
  // found first; the destructor puts the old PATH back.
  Handover() : oldPath_(std::getenv("PATH")) {
    tools_ = settings_.dir() / "bin";
    tool("nmcli", 0);
    tool("networkctl", 0);
    ::setenv("PATH", (tools_ + ":" + oldPath_).c_str(), 1);
  }
  ~Handover() override { ::setenv("PATH", oldPath_.c_str(), 1); }

  void tool(const std::string& name, int status) {
    const std::string path = tools_ + "/" + name;
    // Each script appends its arguments as one line to <name>.calls and exits with the given
    // status; calling tool again rewrites that status.
    write_file(path, "#!/bin/sh\necho \"$@\" >> " + settings_.dir() / name + ".calls\nexit " +
                         std::to_string(status) + "\n");
    ::chmod(path.c_str(), 0755);
  }
  // The tests expect an empty string for a tool that was never run.
  std::string calls(const std::string& name) {
    return read_file(settings_.dir() / name + ".calls");
  }
  void networkd_state(const std::string& state) {
    // A state file named by interface index, with a comment line before the ADMIN_STATE entry.
    write_file(netcfg::settings().networkd_state_dir + "/" + std::to_string(lo_),
               "# comment\nADMIN_STATE=" + state + "\n");
  }

  std::string oldPath_, tools_;
  const std::uint32_t lo_ = index_of("lo");
};

TEST_F(Handover, NothingManagesTheInterface) {
  netcfg::HandOver done;
  // Without NetworkManager's run directory or a networkd state file, neither tool is run. An
  // "unmanaged" state file changes nothing, and no networkd config directory is created.
  EXPECT_EQ(netcfg::take_over_from_managers(lo_, done), 0u);
  networkd_state("unmanaged");
  EXPECT_EQ(netcfg::take_over_from_managers(lo_, done), 0u);
  EXPECT_EQ(done.networkd_file, "");
  EXPECT_EQ(calls("nmcli"), "");
  EXPECT_EQ(calls("networkctl"), "");
  EXPECT_FALSE(std::filesystem::exists(netcfg::settings().networkd_config_dir));
}

TEST_F(Handover, BothManagersLetGoAndGetItBack) {
  // The run directory marks NetworkManager as present, and "configured" marks the interface as
  // managed by networkd.
  std::filesystem::create_directories(netcfg::settings().networkmanager_run_dir);
  networkd_state("configured");
  netcfg::HandOver done;
  // Under umask 077 a plain create would give 0600; finding 0644 shows the mode is set explicitly.
  const mode_t old = ::umask(077);  // as the unit runs it
  EXPECT_EQ(netcfg::take_over_from_managers(lo_, done), 0u);
  ::umask(old);
  EXPECT_EQ(calls("nmcli"), "device set lo managed no\n");
  EXPECT_EQ(calls("networkctl"), "reload\n");
  // The drop-in is named 00-0-merovan-<interface>.network.
  const std::string file = netcfg::settings().networkd_config_dir + "/00-0-merovan-lo.network";
  EXPECT_EQ(done.networkd_file, file);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "networkd reads it as its own user";
  EXPECT_EQ(read_file(file),
            "# The Merovan co-installer configures this interface itself; the file goes when\n"
            "# the interface is unplugged.\n"
            "[Match]\nName=lo\n\n[Link]\nUnmanaged=yes\n");
  // Giving back deletes the drop-in and reloads networkd a second time.
  netcfg::give_back_to_managers(done);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(calls("networkctl"), "reload\nreload\n");
}

TEST_F(Handover, AnswersOfTheManagersTools) {
  std::filesystem::create_directories(netcfg::settings().networkmanager_run_dir);
  netcfg::HandOver done;
  // NetworkManager not running (8), or not knowing the interface yet (10): nothing to hand over.
  for (int status : {8, 10}) {
    tool("nmcli", status);
    EXPECT_EQ(netcfg::take_over_from_managers(lo_, done), 0u) << status;
  }
  tool("nmcli", 1);
  EXPECT_EQ(netcfg::take_over_from_managers(lo_, done), mp::ERROR_GEN_FAILURE);
  tool("nmcli", 0);
  networkd_state("configuring");
  tool("networkctl", 1);
  // networkctl failing on a "configuring" interface fails the hand-over; networkd_file stays empty
  // and the drop-in is removed again.
  EXPECT_EQ(netcfg::take_over_from_managers(lo_, done), mp::ERROR_GEN_FAILURE);
  EXPECT_EQ(done.networkd_file, "");
  EXPECT_TRUE(std::filesystem::is_empty(netcfg::settings().networkd_config_dir))
      << "a hand-over that failed leaves no file behind";
  // Index 0 names no interface.
  EXPECT_EQ(netcfg::take_over_from_managers(0, done), mp::ERROR_INVALID_PARAMETER);
}

}  // namespace
