#include "fake_device.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "utils/process.h"

namespace vantrel::test {
namespace fs = std::filesystem;

FakeDevice::FakeDevice() {
  std::string pattern = (fs::temp_directory_path() / "vantrel-device-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer itself, so pattern holds the real directory name
  // afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // Resolving symlinks keeps root_ equal to the `pwd -P` form that the fake mount writes into
  // state/mounts.
  root_ = fs::canonical(pattern);
  for (const char* dir : {"bin", "work", "partition", "state", "services"})
    fs::create_directories(root_ / dir);

  const std::string state = utils::shellQuote((root_ / "state").string());
  const std::string part = utils::shellQuote(partition().string());
  const std::string record = "S=" + state + "\n";
  // Each tool checks its own basename, so failTool("mount") only breaks mount.
  const std::string failable = "if [ -e \"$S/fail-$(basename \"$0\")\" ]; then exit 1; fi\n";
  // `mount -v` lists the mounts file. Any other call is recorded and may be held or failed; then
  // it copies the partition's contents onto the physical mount point and appends a "DEVICE on DIR
  // type vfat (rw)" line. Exit 32 reports any copy failure. The hold loop calls /bin/sleep by full
  // path so it bypasses the fake sleep below.
  writeTool("mount", record +
                         "if [ \"$1\" = -v ]; then cat \"$S/mounts\" 2>/dev/null; exit 0; fi\n"
                         "echo \"mount $*\" >> \"$S/calls\"\n" +
                         failable +
                         "while [ -e \"$S/hold-mount\" ]; do /bin/sleep 0.02; done\n"
                         "chmod 700 \"$2\" && dir=$(cd \"$2\" && pwd -P) || exit 32\n"
                         "cp -a " +
                         part +
                         "/. \"$dir/\" || exit 32\n"
                         "echo \"$1 on $dir type vfat (rw)\" >> \"$S/mounts\"\n");
  // Finds the first mount line containing the argument as a fixed string, cuts DIR out from
  // between " on " and " type ", replaces the partition with DIR's contents, empties DIR and drops
  // that line. Unmounting something not listed exits 32.
  writeTool("umount", record + "echo \"umount $*\" >> \"$S/calls\"\n" + failable +
                          "line=$(grep -F -- \"$1\" \"$S/mounts\" | head -n1)\n"
                          "[ -n \"$line\" ] || exit 32\n"
                          "dir=${line#* on }; dir=${dir% type *}\n"
                          "rm -rf " +
                          part + " && mkdir " + part + " && cp -a \"$dir/.\" " + part +
                          "/ || exit 32\n"
                          "find \"$dir\" -mindepth 1 -delete\n"
                          "grep -vxF -- \"$line\" \"$S/mounts\" > \"$S/mounts.new\"; mv "
                          "\"$S/mounts.new\" \"$S/mounts\"\n");
  for (const char* tool : {"sync", "reboot", "sleep"})
    writeTool(tool, record + "echo \"$(basename \"$0\") $*\" >> \"$S/calls\"\n" + failable);

  previousDir_ = fs::current_path();
  // From here on, relative paths used by the tests and the service resolve inside work/.
  fs::current_path(workDir());
  const char* path = ::getenv("PATH");
  previousPath_ = path ? path : "";
  ::setenv("PATH", ((root_ / "bin").string() + ":" + previousPath_).c_str(), 1);
}

// Restoring the directory and deleting the tree take an error_code, so a failure here cannot throw
// out of the destructor.
FakeDevice::~FakeDevice() {
  ::setenv("PATH", previousPath_.c_str(), 1);
  std::error_code ec;
  fs::current_path(previousDir_, ec);
  fs::remove_all(root_, ec);
}

update::ServiceSettings FakeDevice::settings() const {
  update::ServiceSettings settings;
  settings.eepromFile = eepromFile();
  settings.bootDevice = kBootDevice;
  settings.versionFile = root_ / "version";
  settings.servicesDirectory = root_ / "services";
  settings.diagnosticScript = root_ / "diag.sh";
  settings.workDirectory = workDir();
  return settings;
}

void FakeDevice::writeTool(const std::string& name, const std::string& body) const {
  writeFile(root_ / "bin" / name, "#!/bin/bash\n" + body, true);
}

std::vector<std::string> FakeDevice::calls() const {
  std::vector<std::string> lines;
  std::ifstream in(root_ / "state" / "calls");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// do-while makes at least one check even with a zero bound; it rereads the whole calls file about
// every 20 ms.
bool FakeDevice::waitForCall(const std::string& line, std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  do {
    for (const auto& call : calls())
      if (call == line) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

void FakeDevice::failTool(const std::string& tool) const {
  writeFile(root_ / "state" / ("fail-" + tool), "");
}

void FakeDevice::holdMount() const { writeFile(root_ / "state" / "hold-mount", ""); }

void FakeDevice::releaseMount() const { fs::remove(root_ / "state" / "hold-mount"); }

// Always truncates. Executable files get owner rwx and group r-x, which lets the fake tools run as
// scripts.
void FakeDevice::writeFile(const fs::path& path, const std::string& content, bool executable) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  if (executable)
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::string FakeDevice::readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace vantrel::test
