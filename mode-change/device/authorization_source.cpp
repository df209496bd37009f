/*
 * Loads the device host's authorization: the environment value when one is given, otherwise the
 * first line of the configuration file as read by readConfigFile. Either way the value is then
 * checked with isValidAuthorization, and every error names only the variable or the file.
 */
#include "authorization_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "authorization.h"

namespace vantrel::device {
namespace {

utils::Result<std::string> readConfigFile(const std::filesystem::path& file) {
  // O_NOFOLLOW makes a symbolic link at the path fail the open, so the checks below apply to the
  // file itself.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return utils::Error(file.string() + ": " + std::strerror(errno));
  struct stat info {};
  // Checked on the open descriptor; the mask keeps the setuid, setgid and sticky bits, so 0640,
  // 0400 or 04600 are all refused.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 07777) != 0600) {
    ::close(fd);
    return utils::Error(file.string() +
                        ": the authorization file must be a regular file of mode 0600");
  }
  std::string content;
  char buffer[256];
  ssize_t n = 0;
  // Reading stops once 4096 bytes are held, and the rest of the file is ignored.
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && content.size() < 4096)
    content.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  if (n < 0) return utils::Error(file.string() + ": " + std::strerror(errno));
  // The value is the first line.
  content = content.substr(0, content.find('\n'));
  if (!content.empty() && content.back() == '\r') content.pop_back();
  return content;
}

}  // namespace

utils::Result<std::string> loadAuthorization(const std::optional<std::string>& environmentValue,
                                             const std::filesystem::path& configFile) {
  std::string value;
  std::string source;
  // A variable that is set but empty still takes precedence, and is then refused under the
  // variable's name.
  if (environmentValue) {
    value = *environmentValue;
    source = kAuthorizationVariable;
  } else {
    auto read = readConfigFile(configFile);
    if (!read) return read.error();
    value = read.value();
    source = configFile.string();
  }
  // The message names the source, never the value.
  if (!update::isValidAuthorization(value))
    return utils::Error(source +
                        ": the authorization must be exactly 6 visible ASCII characters (! to ~)");
  return value;
}

}  // namespace vantrel::device
