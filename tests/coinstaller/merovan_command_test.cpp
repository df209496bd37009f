// The programs, run as built: the merovan command's device subcommands (devices over a fake
// tree, discover in a network namespace with merovan-sim, configure's answers for what it
// cannot do) and merovan-coinstall, which the udev rule has systemd start.
#include <algorithm>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "device_link.h"
#include "fake_sysfs.h"
#include "merovan/platform/devices.h"
#include "merovan/platform/netcfg.h"

extern char** environ;

namespace {

using merovan::test::FakeInterface;
using merovan::test::FakeSysfs;
using merovan::test::FakeUsbDevice;

struct CommandRun {
  int status = -1;
  std::string output;  // standard output and standard error
};

// Runs the program in the calling thread's network namespace.
CommandRun run_program(const std::string& program, const std::vector<std::string>& arguments) {
  CommandRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char buffer[4096];
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    run.output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    run.status = WEXITSTATUS(status);
  return run;
}

CommandRun merovan_command(const std::vector<std::string>& arguments) {
  return run_program(MEROVAN_TOOL, arguments);
}

// Runs the program as the user and group "nobody" (65534), in the calling thread's network
// namespace.
CommandRun run_as_nobody(const std::string& program, const std::vector<std::string>& arguments) {
  CommandRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
        ::setresuid(65534, 65534, 65534) == 0)
      ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  char buffer[4096];
  for (ssize_t n; pid > 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    run.output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    run.status = WEXITSTATUS(status);
  return run;
}

TEST(MerovanCommand, DevicesListsCodesFunctionsAndPorts) {
  FakeSysfs tree;
  tree.add_usb(FakeUsbDevice{"1-1", 0x229C, 0x0001, std::string("000000074565"), 0,
                             FakeSysfs::composite_functions("mvnone0", 0), true});
  tree.add_pci("0000:03:00.0", 0x10B2, 0x3000, "ttyS4");
  const CommandRun run = merovan_command({"devices", "--sysfs", tree.root()});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("01012345  USB product 0x0001, serial number 74565  "
                            "USB\\VID_229C&PID_0001\\000000074565\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("  SERIALHOST   /dev/ttyACM0\n"), std::string::npos);
  EXPECT_NE(run.output.find("  SERIALCH2    /dev/ttyACM2\n"), std::string::npos);
  EXPECT_NE(
      run.output.find("  NETWORK      mvnone0, no IPv4 address, device by rule at 10.35.69.1\n"),
      std::string::npos);
  EXPECT_NE(run.output.find("fe000000  PCI card  PCI\\VEN_10B2&DEV_3000"), std::string::npos);
  EXPECT_NE(run.output.find("  SERIALHOST   /dev/ttyS4\n"), std::string::npos);

  FakeSysfs empty;
  EXPECT_EQ(merovan_command({"devices", "--sysfs", empty.root()}).output,
            "merovan devices: no Merovan device attached\n");
}

TEST(MerovanCommand, ConfigureSaysWhatItCannotDo) {
  FakeSysfs empty;
  CommandRun run = merovan_command({"configure", "0x01012345", "--sysfs", empty.root()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output,
            "merovan configure: 01012345: the device, its network function or its network adapter "
            "was not found "
            "(error 1168)\n");
  run = merovan_command({"configure", "not-a-code"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("is no device code"), std::string::npos);
}

// Piped, as here: one device a line, fields separated by tabs, no header or count.
TEST(MerovanCommand, DiscoverPrintsOneLinePerDevice) {
  SKIP_UNLESS_ROOT();
  merovan::test::DeviceLink link;
  link.host_address("10.35.69.6", 24);
  link.device_address("10.35.69.1", 24);
  link.start_simulator("10.35.69.1", 74565, {"--mac", "02:4D:56:01:23:45"});
  CommandRun run;
  link.host().run([&] { run = merovan_command({"discover"}); });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output,
            "10.35.69.1\t255.255.255.0\t74565\t02:4D:56:01:23:45\tMEROVAN\tSIMULATOR\n");
  link.host().run([&] { run = merovan_command({"discover", "--json"}); });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output,
            "{\"address\": \"10.35.69.1\", \"subnet_mask\": \"255.255.255.0\", \"serial\": 74565, "
            "\"hardware_address\": \"02:4D:56:01:23:45\", \"identity1\": \"MEROVAN\", "
            "\"identity2\": \"SIMULATOR\"}\n");
}

// Texts that a device sends come out escaped: control bytes cannot move the cursor or retitle
// the terminal, and bytes outside ASCII are shown as what they are.
TEST(MerovanCommand, DiscoverEscapesWhatDevicesSend) {
  SKIP_UNLESS_ROOT();
  merovan::test::DeviceLink link;
  link.host_address("10.35.69.6", 24);
  link.device_address("10.35.69.1", 24);
  link.start_simulator("10.35.69.1", 74565,
                       {"--identity1", "\x1b]0;pwn\x07\r", "--identity2", "A\x1b[2K\xe9\\"});
  CommandRun run;
  link.host().run([&] { run = merovan_command({"discover"}); });
  EXPECT_EQ(run.status, 0);
  // Piped, the fields are separated by tabs: the device's texts add no tab nor line of their own.
  EXPECT_NE(run.output.find("\t74565\t02:4D:56:00:30:39\t\\1B]0;pwn\\07\\0D\tA\\1B[2K\\E9\\\n"),
            std::string::npos)
      << run.output;
  for (char c : run.output)
    EXPECT_TRUE(c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F))
        << "raw byte " << static_cast<int>(c);
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\t'), 5) << run.output;
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
}

// Without the right to take the configuration lock, configure says so, not that another
// program holds it.
TEST(MerovanCommand, ConfigureSaysWhenItMayNotTakeTheLock) {
  SKIP_UNLESS_ROOT();
  merovan::test::DeviceLink link;
  // The tree must be readable for the unprivileged user.
  ::chmod(merovan::platform::devices::sysfs_root().c_str(), 0755);
  CommandRun run;
  link.host().run([&] {
    run = run_as_nobody(MEROVAN_TOOL, {"configure", "01012345", "--sysfs",
                                       merovan::platform::devices::sysfs_root()});
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output,
            "merovan configure: 01012345: not allowed to change the network configuration (run "
            "as root) (error 167)\n");
  EXPECT_TRUE(link.host_addresses().empty());
}

TEST(CoinstallProgram, RunsBothPassesForAPcCard) {
  FakeSysfs tree;
  const std::string card = tree.add_pcmcia("0.0", "Kelderan Company", "Merovan3000", 0x94B5);
  CommandRun run = run_program(MEROVAN_COINSTALL, {"pcmcia-0.0", "--sysfs", tree.root()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output,
            "merovan-coinstall: PCMCIA\\Kelderan_Company-Merovan3000-94B5\\0: first pass e0000226\n"
            "merovan-coinstall: PCMCIA\\Kelderan_Company-Merovan3000-94B5\\0: second pass 0\n");
  EXPECT_EQ(merovan::test::read_file(card + "/power/control"), "auto");

  run = run_program(MEROVAN_COINSTALL, {"pcmcia-9.0", "--sysfs", tree.root()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.output, "merovan-coinstall: pcmcia-9.0 names no device of this system\n");
  EXPECT_EQ(run_program(MEROVAN_COINSTALL, {"net-0", "--sysfs", tree.root()}).status, 2);
}

}  // namespace

namespace {

// A network function whose device's identifier names no present device: the second pass fails
// (1168), and the program says so in its exit status.
TEST(CoinstallProgram, ASecondPassThatFailsIsAFailure) {
  SKIP_UNLESS_ROOT();
  merovan::test::NetNamespace space;
  const std::string name = merovan::test::interface_name("mvc");
  FakeSysfs tree;
  // Its serial number is not written with twelve digits.
  tree.add_usb(FakeUsbDevice{"1-1", 0x229C, 0x0001, std::string("12345"), 0,
                             FakeSysfs::composite_functions(name, 0), true});
  CommandRun run;
  space.run([&] {
    merovan::test::add_veth(name, name + "p", space);
    const std::string index = std::to_string(::if_nametoindex(name.c_str()));
    run = run_program(MEROVAN_COINSTALL, {"net-" + index, "--sysfs", tree.root()});
  });
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find(": second pass 1168\n"), std::string::npos) << run.output;
}

// A configuration that fails is not passed on by CoDeviceInstall; the program still reports it,
// with its cause, and exits with status 1. NetworkManager here does not let go of the adapter.
TEST(CoinstallProgram, AConfigurationThatFailsIsAFailure) {
  SKIP_UNLESS_ROOT();
  merovan::test::DeviceLink link;
  const merovan::test::TempDir& dir = link.settings().dir();
  std::filesystem::create_directories(merovan::platform::netcfg::settings().networkmanager_run_dir);
  merovan::test::write_file(dir / "bin/nmcli", "#!/bin/sh\nexit 1\n");
  ::chmod((dir / "bin/nmcli").c_str(), 0755);
  const std::string oldPath = std::getenv("PATH");
  ::setenv("PATH", (dir / "bin" + ":" + oldPath).c_str(), 1);
  CommandRun run;
  link.host().run([&] {
    const std::string index = std::to_string(::if_nametoindex(link.host_end().c_str()));
    run = run_program(MEROVAN_COINSTALL,
                      {"net-" + index, "--sysfs", merovan::platform::devices::sysfs_root(),
                       "--run-root", dir.path()});
  });
  ::setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find(std::string(": the network adapter was not configured: the network ") +
                            "managers did not let go of the adapter (error 31)\n"),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(link.host_addresses().empty());
}

}  // namespace
