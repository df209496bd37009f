// Escaped text, packed BCD, quotes, shortcuts and whole-file search.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "merovan/data_format.h"
#include "merovan/link/wide_text.h"

namespace {

// Turns a null-terminated UTF-16 result into UTF-8 so it can be compared with narrow literals.
std::string Utf8(const char16_t* text) {
  return merovan::link::utf16_to_utf8(merovan::link::wide_view(text));
}

// Bytes 0x20 to 0x7E, backslash included, are written as themselves and any other byte as a
// backslash and two hex digits. size is the capacity in units including the terminator, so 4
// leaves room for "A\0" only and 1 for nothing but the terminator. The call returns 0 even when it
// has to cut.
TEST(DataFormatTest, EscapedTextWritesPrintableBytesAndEscapes) {
  struct Case { std::vector<BYTE> bytes; int size; const char* text; };
  const std::vector<Case> cases = {
      {{0x41, 0x00, 0x7F}, 32, "A\\00\\7F"},
      {{0x5C, 0x20, 0x7E}, 32, "\\ ~"},
      {{0x41, 0x00, 0x7F}, 4, "A\\0"},  // cut in the middle of an escape
      {{0x41}, 1, ""},
  };
  for (const Case& c : cases) {
    // Every case size is at most 32, the size of this buffer.
    char16_t out[32];
    EXPECT_EQ(DataToFmtString(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), out,
                              c.size),
              0);
    EXPECT_EQ(Utf8(out), c.text);
  }
}

TEST(DataFormatTest, EscapedTextReadsBack) {
  struct Case { const char16_t* text; std::vector<BYTE> bytes; };
  const std::vector<Case> cases = {
      {u"A\\00\\7F", {0x41, 0x00, 0x7F}},
      {u"ab\\4", {'a', 'b'}},          // a backslash and one digit at the end: stop
      {u"\\zz!", {'\\', 'z', 'z', '!'}},  // not an escape: the backslash stands for itself
      {u"a\u00E9\nb", {'a', 'b'}},     // neither printable nor an escape: skipped
  };
  for (const Case& c : cases) {
    // With no buffer, the call only counts the bytes the text stands for.
    EXPECT_EQ(FmtStringToData(c.text, nullptr, 0), static_cast<int>(c.bytes.size()));
    // The vector is prefilled with 0xEE and afterwards cut to the returned count, so only the
    // bytes the call reports are compared.
    std::vector<BYTE> out(8, 0xEE);
    EXPECT_EQ(FmtStringToData(c.text, out.data(), static_cast<std::uint32_t>(out.size())),
              static_cast<int>(c.bytes.size()));
    out.resize(c.bytes.size());
    EXPECT_EQ(out, c.bytes);
  }
  // A two-byte buffer for three bytes of text caps the count at the capacity, 2, rather than the
  // full 3.
  BYTE two[2];
  EXPECT_EQ(FmtStringToData(u"abc", two, 2), 2);
}

// The second argument is the nibble to start at. From 1, the digits 1234 fill the low half of byte
// 0, all of byte 1 and the high half of byte 2. Nibbles that are not written keep their old
// values, here 0 and F.
TEST(DataFormatTest, PackedBcd) {
  BYTE bytes[3] = {0, 0, 0xFF};
  EXPECT_EQ(write_bcd(bytes, 1, u"1234", 4), 4);
  EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 3), (std::vector<BYTE>{0x01, 0x23, 0x4F}));
  BYTE pair[2] = {0, 0x0F};
  // The '-' is skipped without taking a nibble, so "12-34" packs as 0x12 0x34.
  EXPECT_EQ(write_bcd(pair, 0, u"12-34", 4), 4);
  EXPECT_EQ(std::vector<BYTE>(pair, pair + 2), (std::vector<BYTE>{0x12, 0x34}));
  BYTE three[2] = {0, 0x0F};
  // A limit of 3 writes 1, 2 and 3 and leaves the low nibble of byte 1 at F, giving 0x3F.
  EXPECT_EQ(write_bcd(three, 0, u"12-34", 3), 3);
  EXPECT_EQ(three[1], 0x3F);
  BYTE hex[1] = {0};
  // Hex letters of either case are packed. The return counts the digits written, 2, because the
  // text runs out before the limit of 8.
  EXPECT_EQ(write_bcd(hex, 0, u"aF", 8), 2);
  EXPECT_EQ(hex[0], 0xAF);
}

// Only a leading quote makes the call strip anything. The closing quote goes with it when there is
// one, and a lone quote leaves an empty text.
TEST(DataFormatTest, Quotes) {
  struct Case { std::u16string text; const char* inner; };
  const std::vector<Case> cases = {
      {u"\"quoted\"", "quoted"}, {u"\"open", "open"}, {u"plain\"", "plain\""}, {u"\"", ""}};
  // Each case is copied so that data() gives a non-const buffer.
  for (Case c : cases) EXPECT_EQ(Utf8(remove_quotes(c.text.data())), c.inner);
}

TEST(DataFormatTest, ShortcutsAreSymbolicLinks) {
  namespace fs = std::filesystem;
  // The directory is named by process id so that concurrent runs of the test do not share it.
  const fs::path dir = fs::temp_directory_path() / ("shortcut-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "target.rom") << "x";
  // This is a relative link with an upper-case extension; the expected result shows it resolved
  // against the link's own directory.
  fs::create_symlink("target.rom", dir / "Firmware.LNK");
  std::ofstream(dir / "plain.lnk") << "x";
  // The path is widened to 300 units because ExpandShortcut rewrites it in place; size is the
  // capacity the call is told of.
  auto expand = [](const fs::path& p, int size) {
    std::u16string path = merovan::link::utf8_to_utf16(p.string());
    path.resize(300);
    ExpandShortcut(path.data(), size);
    return Utf8(path.c_str());
  };
  EXPECT_EQ(expand(dir / "Firmware.LNK", 300), (dir / "target.rom").string());
  // A capacity of 5 keeps 4 characters and the terminator.
  EXPECT_EQ(expand(dir / "Firmware.LNK", 5), (dir / "target.rom").string().substr(0, 4));
  // A regular file is kept as given even with the extension, and so is a path without the
  // extension.
  EXPECT_EQ(expand(dir / "plain.lnk", 300), (dir / "plain.lnk").string());
  EXPECT_EQ(expand(dir / "target.rom", 300), (dir / "target.rom").string());
  fs::remove_all(dir);
}

// The file's newline is read as a space, so the needle with a space matches and the one with a
// newline does not. The control bytes also come back as spaces, which makes the text start with
// "BIN:" and three spaces.
TEST(DataFormatTest, FileSearchFindsTextAcrossLineBreaksAsSpaces) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs("BIN:\x01\x02 VERSION\nV2.05 BUILT WITH", f);
  char* text = nullptr;
  const char* found = FileSearch(f, "VERSION V2", &text);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found, 10), "VERSION V2");
  EXPECT_EQ(std::string(text, 7), "BIN:   ");
  EXPECT_EQ(FileSearch(f, "VERSION\nV2", &text), nullptr);  // releases the text
  EXPECT_EQ(text, nullptr);
  // Unlike the miss above, this miss leaves the text allocated.
  EXPECT_EQ(FileSearch(f, "NOTHERE", &text), nullptr);
  ASSERT_NE(text, nullptr);
  FileSearch(nullptr, nullptr, &text);
  EXPECT_EQ(FileSearch(nullptr, "x", &text), nullptr);
  std::fclose(f);
}

}  // namespace
