// The programs, run as built: the merovan command's device subcommands (devices over a fake
// tree, discover in a network namespace with merovan-sim, configure's answers for what it
// cannot do) and merovan-coinstall, which the udev rule has systemd start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "device_link.h"
#include "fake_sysfs.h"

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
