// The list file "Merovans.lst": network devices, one per line, probed by the enumeration.
//
// It is read as text in the system code page, in pieces of at most 63 characters (a line end
// counts as one and ends the piece), so a longer line is several pieces; every piece counts
// as one line. Trailing white space is removed. A line beginning with "#" is a comment, one
// beginning with a decimal digit a numeric IPv4 address (a ":port" after it is accepted and
// ignored), any other a host name.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace merovan::coinstaller {

class ListFile {
 public:
  explicit ListFile(const std::string& path);
  bool is_open() const { return in_.is_open(); }
  // The next piece as UTF-8 text (up to any zero byte, trailing white space removed); false at
  // the end of the file.
  bool next(std::string& line);

 private:
  std::ifstream in_;
};

enum class ListLineKind { Comment, Numeric, HostName };
ListLineKind ClassifyListLine(const std::string& line);

// The address of a numeric line; false when it is not "a.b.c.d" or "a.b.c.d:port".
bool ParseNumericListLine(const std::string& line, std::uint32_t& address);

// The host name of a line in the system code page, at most 127 bytes.
std::string HostNameOfListLine(const std::string& line);

}  // namespace merovan::coinstaller
