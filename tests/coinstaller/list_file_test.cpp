// Reading the list file: pieces of at most 63 characters, every piece a line, comments,
// numeric addresses with ports, host names, and bytes that are not text.
#include "merovan/coinstaller/list_file.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

using namespace merovan::coinstaller;

std::vector<std::string> pieces(const std::string& content) {
  merovan::test::TempDir dir("list");
  merovan::test::write_file(dir / "Merovans.lst", content);
  ListFile file(dir / "Merovans.lst");
  EXPECT_TRUE(file.is_open());
  std::vector<std::string> out;
  for (std::string line; file.next(line);) out.push_back(line);
  return out;
}

TEST(ListFile, LinesArePiecesOfAtMost63Characters) {
  const std::string digits63(63, '1');
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"# devices\n10.0.0.1\nhost \t\n", {"# devices", "10.0.0.1", "host"}},
      {"a\r\nb\rc\n", {"a", "b\rc"}},  // a line end may carry a carriage return
      {"last line without end", {"last line without end"}},
      {digits63 + "2\n", {digits63, "2"}},
      {digits63 + "\n", {digits63, ""}},  // the line end is the 64th character: a piece of its own
      {std::string(130, 'x'), {std::string(63, 'x'), std::string(63, 'x'), "xxxx"}},
      {std::string("ab\0cd\nnext\n", 11), {"ab", "next"}},  // a zero byte ends the text
      {"\n\n", {"", ""}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pieces(c.content), c.lines) << c.content;
  EXPECT_EQ(pieces("caf\xE9\n"), std::vector<std::string>{"caf\xC3\xA9"}) << "code-page text";
  EXPECT_FALSE(ListFile("/nonexistent/Merovans.lst").is_open());
}

TEST(ListFile, KindsOfLinesAndTheirAddresses) {
  struct Case {
    std::string line;
    ListLineKind kind;
    bool converts;
    std::uint32_t address;
  };
  const Case cases[] = {
      {"# 10.0.0.1", ListLineKind::Comment, false, 0},
      {"10.35.69.1", ListLineKind::Numeric, true, 0x0A234501},
      {"10.35.69.1:2729", ListLineKind::Numeric, true, 0x0A234501},
      {"10.35.69.1:99999", ListLineKind::Numeric, false, 0},
      {"10.35.69.1:", ListLineKind::Numeric, false, 0},
      {"10.35.69", ListLineKind::Numeric, false, 0},
      {"10.35.69.256", ListLineKind::Numeric, false, 0},
      {"1host", ListLineKind::Numeric, false, 0},
      {"device.example", ListLineKind::HostName, false, 0},
      {" 10.0.0.1", ListLineKind::HostName, false, 0},
      {"", ListLineKind::HostName, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyListLine(c.line), c.kind) << c.line;
    std::uint32_t address = 0;
    EXPECT_EQ(ParseNumericListLine(c.line, address), c.converts) << c.line;
    if (c.converts) {
      EXPECT_EQ(address, c.address) << c.line;
    }
  }
  EXPECT_EQ(HostNameOfListLine("caf\xC3\xA9"), "caf\xE9");
  EXPECT_EQ(HostNameOfListLine(std::string(200, 'h')).size(), 127u);
}

}  // namespace
