// GetIMPInfo and the record reader on ROM files written from tables: the kind of every
// address range, the text marks, and damaged or foreign files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "merovan/download.h"
#include "merovan/link/rom_file.h"
#include "merovan/link/wide_text.h"
#include "rom_fixture.h"

namespace merovan::test {
namespace {

using rom::Bytes;
using rom::RomLayout;

// Default layout for most tests: three records, the first at address, with optional mark text and
// first-record text passed on to the writer.
RomLayout at(std::uint32_t address, std::string markText = {}, std::string firstText = {}) {
  RomLayout layout;
  layout.firstAddress = address;
  layout.records = 3;
  layout.markText = std::move(markText);
  layout.firstRecordText = std::move(firstText);
  return layout;
}

// One record of 32 bytes whose data starts with text: every byte before the text (file header
// value 01 02 03 04, the record header) reads as a space, after "BIN:".
RomLayout single(std::uint32_t address, std::string text) {
  RomLayout layout = at(address, std::move(text));
  layout.records = 1;
  return layout;
}

// Sets the requested mask and checks GetIMPInfo's return against expectedResult (1 for success, 0
// for failure in these tests). It returns the struct so callers can check which mask bits came
// back. The struct is zeroed first, so items not filled stay null or empty.
tagIMPINFO info_of(const TempRom& file, DWORD mask, int expectedResult = 1) {
  tagIMPINFO info{};
  info.mask = mask;
  EXPECT_EQ(GetIMPInfo(file.widePath().c_str(), &info), expectedResult);
  return info;
}

// ---------------------------------------------------------------------------------------------
struct KindCase {
  std::uint32_t address;
  DWORD kind;
  std::u16string name;
};

// Each address range is tested at both its first and last address, so a bound that is one off
// flips a case. Kinds 2, 0 and 1 pair with controller, channel 1 and channel 2 names, and kind 3
// with everything else. 0x90000000 and 0xFFFF0000 are the only named addresses at their ends: the
// next address up reads as Unknown.
const KindCase kKindCases[] = {
    {0x00000000, 2, u"PRYX Controller File"},
    {0x00010000, 2, u"PRYX Controller File"},
    {0x0001FFFF, 2, u"PRYX Controller File"},
    {0x00020000, 0, u"PRYX Protocol File (Channel 1)"},
    {0x0008FFFF, 0, u"PRYX Protocol File (Channel 1)"},
    {0x00090000, 1, u"PRYX Protocol File (Channel 2)"},
    {0x000FFFFF, 1, u"PRYX Protocol File (Channel 2)"},
    {0x00100000, 2, u"Merovan Controller File"},
    {0x00120000, 2, u"Merovan Controller File"},
    {0x0013FFFF, 2, u"Merovan Controller File"},
    {0x00140000, 0, u"Merovan Protocol File (Channel 1)"},
    {0x00150000, 0, u"Merovan Protocol File (Channel 1)"},
    {0x0019FFFF, 0, u"Merovan Protocol File (Channel 1)"},
    {0x001A0000, 1, u"Merovan Protocol File (Channel 2)"},
    {0x001FFFFF, 1, u"Merovan Protocol File (Channel 2)"},
    {0x00200000, 0, u"Merovan Protocol File (Channel 1)"},
    {0x0027FFFF, 0, u"Merovan Protocol File (Channel 1)"},
    {0x00280000, 1, u"Merovan Protocol File (Channel 2)"},
    {0x002FFFFF, 1, u"Merovan Protocol File (Channel 2)"},
    {0x00300000, 3, u"Unknown"},
    {0x8FFFFFFF, 3, u"Unknown"},
    {0x90000000, 3, u"Merovan 2000 ROM File"},
    {0x90000001, 3, u"Unknown"},
    {0xFFDFFFFF, 3, u"Unknown"},
    {0xFFE00000, 3, u"Merovan Firmware ROM File"},
    {0xFFF00000, 3, u"Merovan Firmware ROM File"},
    {0xFFFF0000, 3, u"Merovan Firmware ROM File"},
    {0xFFFF0001, 3, u"Unknown"},  // slot 8187
    {0xFFFFFFFE, 3, u"Unknown"},
};

class RomKinds : public ::testing::TestWithParam<KindCase> {};

// Asking for the kind alone also sets the load address bit in the returned mask, and the load
// address equals the first record's address.
TEST_P(RomKinds, FollowTheFirstRecordsAddress) {
  const KindCase& c = GetParam();
  TempRom file(at(c.address));
  const tagIMPINFO info = info_of(file, IMPINFO_KIND);
  EXPECT_EQ(info.mask, IMPINFO_KIND | IMPINFO_LOAD_ADDRESS);
  EXPECT_EQ(info.kind, c.kind);
  ASSERT_NE(info.kindName, nullptr);
  EXPECT_EQ(std::u16string(info.kindName), c.name);
  EXPECT_EQ(info.loadAddress, c.address);
}

// Names each case after its address in eight hex digits, so 0x0001FFFF gives At0001FFFF. This fits
// the 16-byte buffer, and the table's addresses are distinct, so the names are unique.
INSTANTIATE_TEST_SUITE_P(Boundaries, RomKinds, ::testing::ValuesIn(kKindCases),
                         [](const auto& info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "At%08X", info.param.address);
                           return std::string(name);
                         });

// ---------------------------------------------------------------------------------------------
struct MarkCase {
  const char* name;
  RomLayout layout;
  // Expected version token. V2.05 follows VERSION. A token too far away or without its own V
  // leaves it empty, and a long token is cut to 15 characters: V1.23456789012345678 gives
  // V1.234567890123.
  std::string version;
  // Whether IMPINFO_VERSION stays in the returned mask. A VER: prefix in the first record fills
  // the version yet leaves the bit cleared.
  bool versionBit;
  // In every case here the build is the 20 characters just before the percent sign. For example, "
  // WITH XCOMPILER 4.1 " precedes %3A. With no percent near BUILT WITH or VERSION it stays empty.
  std::string build;  // empty: not found
  // Expected protocol id, from the hex digits after the percent sign: %3A gives 0x3A and %G1 gives
  // none. The case at controller address 0x120000 expects none even though its text has %3A.
  int protocolId;     // -1: not found
};

// "Release V3.1 of VERSION V9.9" expects V3.1, so a token before the word is found first. In the
// one-record case the build is seven spaces for the header bytes plus "VERSION V1.2 ", 20
// characters in all.
const MarkCase kMarkCases[] = {
    {"VerPrefixGivesTheVersionWithoutItsBit", at(0x150000, {}, "VER:1.02"), "1.02", false, "", -1},
    {"VersionWordWithTokenBuildAndProtocol",
     at(0x150000, "VERSION V2.05 BUILT WITH XCOMPILER 4.1 %3A"), "V2.05", true,
     " WITH XCOMPILER 4.1 ", 0x3A},
    {"ProtocolIdOnlyForProtocolFiles", at(0x120000, "VERSION V2.05 BUILT WITH XCOMPILER 4.1 %3A"),
     "V2.05", true, " WITH XCOMPILER 4.1 ", -1},
    {"TokenBeforeTheWordIsFoundFirst", at(0x1A0000, "Release V3.1 of VERSION V9.9"), "V3.1", true,
     "", -1},
    {"DotWithoutOwnVIsNoToken", at(0x150000, "VERSION 2.05"), "", false, "", -1},
    {"TokenOutOfReach", at(0x150000, "VERSION" + std::string(80, '-') + " V1.5"), "", false, "",
     -1},
    {"TokenCutTo15Characters", at(0x150000, "VERSION V1.23456789012345678"), "V1.234567890123",
     true, "", -1},
    {"PercentBeforeTheWords", at(0x150000, "0123456789ABCDEFGHIJKLMN%41 BUILT WITH CC"), "", false,
     "456789ABCDEFGHIJKLMN", 0x41},
    {"PercentOutOfReach", at(0x150000, "BUILT WITH " + std::string(70, '-') + "%3A"), "", false,
     "", -1},
    {"NoHexDigitsAfterPercent", at(0x150000, "BUILT WITH COMPILER 7 %G1"), "", false,
     "ILT WITH COMPILER 7 ", -1},
    // One record: file header, record header and filler read as spaces before the text.
    {"VersionWordIsTheAnchorWithoutBuiltWith", single(0x90000, "VERSION V1.2 %05"), "V1.2", true,
     std::string(7, ' ') + "VERSION V1.2 ", 0x05},
    {"NoMarks", at(0x150000), "", false, "", -1},
};

class RomMarks : public ::testing::TestWithParam<MarkCase> {};

// IMPINFO_ALL asks for everything, so the kind and load address bits must come back in each case.
// The other bits depend on which marks the text holds.
TEST_P(RomMarks, AreReadFromTheFileText) {
  const MarkCase& c = GetParam();
  TempRom file(c.layout);
  const tagIMPINFO info = info_of(file, IMPINFO_ALL);
  EXPECT_EQ(std::string(info.version), c.version);
  EXPECT_EQ((info.mask & IMPINFO_VERSION) != 0, c.versionBit);
  EXPECT_EQ(std::string(info.build), c.build);
  EXPECT_EQ((info.mask & IMPINFO_BUILD) != 0, !c.build.empty());
  EXPECT_EQ((info.mask & IMPINFO_PROTOCOL_ID) != 0, c.protocolId >= 0);
  if (c.protocolId >= 0) {
    EXPECT_EQ(info.protocolId, c.protocolId);
  }
  EXPECT_EQ(info.mask & (IMPINFO_KIND | IMPINFO_LOAD_ADDRESS), IMPINFO_KIND | IMPINFO_LOAD_ADDRESS);
}

INSTANTIATE_TEST_SUITE_P(Cases, RomMarks, ::testing::ValuesIn(kMarkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Items not asked for are left as info_of zeroed them: kindName stays null and version stays
// empty.
TEST(GetIMPInfo, ReportsOnlyTheItemsAskedFor) {
  TempRom file(at(0x150000, "VERSION V2.05 BUILT WITH XCOMPILER 4.1 %3A"));
  const tagIMPINFO versionOnly = info_of(file, IMPINFO_VERSION);
  EXPECT_EQ(versionOnly.mask, IMPINFO_VERSION);
  EXPECT_STREQ(versionOnly.version, "V2.05");
  EXPECT_EQ(versionOnly.kindName, nullptr);

  // Without the kind, the record reads as kind 0, so the protocol identifier is read.
  const tagIMPINFO buildAndId = info_of(file, IMPINFO_BUILD | IMPINFO_PROTOCOL_ID);
  EXPECT_EQ(buildAndId.mask, IMPINFO_BUILD | IMPINFO_PROTOCOL_ID);
  EXPECT_EQ(buildAndId.protocolId, 0x3A);
  EXPECT_STREQ(buildAndId.version, "");
}

// ---------------------------------------------------------------------------------------------
Bytes with_first_address(std::uint32_t address) {
  // Writes address big-endian into bytes 8 to 11, right after the 8-byte file header, which the
  // cases below treat as the first record's address. For example, 0xFFFFFFFF sets all four bytes
  // to 0xFF.
  Bytes bytes = rom::rom_bytes(at(0x150000));
  for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
  return bytes;
}

Bytes prefix(const Bytes& bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + n); }

// Each damaged file makes a request that includes the kind return 0 with mask 0. The prefixes cut
// at 3, 8 and 12 bytes: inside the file header, after it, and inside the first record header.
TEST(GetIMPInfo, AsksForTheKindToTellAFileThatIsNoRom) {
  const Bytes good = rom::rom_bytes(at(0x150000, "VERSION V2.05"));
  Bytes text(good);
  // Changing the first byte breaks the BIN: start while leaving the mark text intact.
  text[0] = 'T';
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty file", {}},
      {"shorter than the file header", prefix(good, 3)},
      {"no record", prefix(good, 8)},
      {"part of the first record header", prefix(good, 12)},
      {"not starting with BIN:", text},
      {"first address FFFFFFFF", with_first_address(0xFFFFFFFF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRom file(c.bytes);
    const tagIMPINFO withKind = info_of(file, IMPINFO_ALL, 0);
    EXPECT_EQ(withKind.mask, 0u);
    // Without the kind the file is not judged, and the marks it has are still found.
    info_of(file, IMPINFO_VERSION | IMPINFO_BUILD, 1);
  }
  // The file that does not start with BIN: still yields V2.05 when only the version is asked for.
  TempRom foreign(text);
  EXPECT_STREQ(info_of(foreign, IMPINFO_VERSION).version, "V2.05");
}

// A missing path, an empty path, a null path and a null info pointer each make GetIMPInfo return
// 0.
TEST(GetIMPInfo, FailsForAFileThatCannotBeOpened) {
  tagIMPINFO info{};
  info.mask = IMPINFO_ALL;
  EXPECT_EQ(GetIMPInfo(u"/nonexistent/merovan/file.rom", &info), 0);
  EXPECT_EQ(GetIMPInfo(u"", &info), 0);
  EXPECT_EQ(GetIMPInfo(nullptr, &info), 0);
  TempRom file(rom::rom_bytes(at(0x150000)));
  EXPECT_EQ(GetIMPInfo(file.widePath().c_str(), nullptr), 0);
  // A directory opens but reads nothing: no ROM file.
  const std::u16string dir = link::utf8_to_utf16(std::filesystem::temp_directory_path().string());
  info.mask = IMPINFO_KIND;
  EXPECT_EQ(GetIMPInfo(dir.c_str(), &info), 0);
}

TEST(GetIMPInfo, ReadsNoFurtherThanAShortFirstRecord) {
  // "VER:" in a record whose data the file cuts short: the text ends where the file does.
  Bytes bytes = rom::rom_bytes(at(0x150000, {}, "VER:7.5"));
  // Keeps the 8-byte file header, the 8-byte record header and the 7 bytes of VER:7.5. The record
  // header still claims the full record, so the text must stop where the file ends.
  bytes.resize(8 + 8 + 7);
  TempRom file(bytes);
  const tagIMPINFO info = info_of(file, IMPINFO_ALL);
  EXPECT_STREQ(info.version, "7.5");
  // A length shorter than the text cuts the text: n = 6 leaves "VER:7.".
  bytes[14] = 0;
  bytes[15] = 6;
  TempRom shortLength(bytes);
  EXPECT_STREQ(info_of(shortLength, IMPINFO_VERSION).version, "7.");
}

// ---------------------------------------------------------------------------------------------
// The record reader walks whole records and calls anything else corrupt.
struct ReaderCase {
  const char* name;
  Bytes bytes;
  std::size_t records;  // records read before the end or the damage
  bool corrupt;
};

// With recordSize 10, each record is 8 header bytes plus 10 data bytes, 18 in all, after the
// 8-byte file header. Cutting at 8+18+5 leaves the second record header partial, so one record is
// read and then corrupt. Cutting at 8+2*18+12 leaves the third record with 4 of its 10 data bytes.
std::vector<ReaderCase> reader_cases() {
  RomLayout layout = at(0x150000);
  layout.records = 4;
  layout.recordSize = 10;
  const Bytes good = rom::rom_bytes(layout);  // 8 + 4 * 18 bytes
  Bytes pastEnd = good;
  // 8+3*18+7 is the low length byte of the fourth record, raised from 10 to 11.
  pastEnd[8 + 3 * 18 + 7] = 11;  // the last record claims one byte more than the file has
  Bytes tooLong = good;
  tooLong[8 + 6] = 0xFF;  // the first record claims 65535 bytes: more than a frame carries
  tooLong[8 + 7] = 0xFF;
  // Pads to the full 65535 claimed bytes so the file does hold them. It still counts as corrupt
  // because of the length alone, and zero records are read.
  tooLong.resize(8 + 8 + 65535, 0x80);
  return {
      {"whole records", good, 4, false},
      {"file header only", prefix(good, 8), 0, false},
      {"cut inside a record header", prefix(good, 8 + 18 + 5), 1, true},
      {"cut inside record data", prefix(good, 8 + 2 * 18 + 12), 2, true},
      {"record length past the end", pastEnd, 3, true},
      {"record longer than a frame carries", tooLong, 0, true},
  };
}

// Rebuilds the file from its header and each record's header and data. For undamaged files the
// rebuild must equal the input byte for byte, so no byte is skipped or read twice.
TEST(RomRecordReader, ReadsWholeRecordsAndNothingPastTheEnd) {
  for (const ReaderCase& c : reader_cases()) {
    SCOPED_TRACE(c.name);
    TempRom file(c.bytes);
    const link::RomFile stream = link::open_rom_file(file.widePath().c_str());
    ASSERT_TRUE(stream);
    EXPECT_EQ(link::rom_file_size(stream.get()), static_cast<long>(c.bytes.size()));
    link::RomRecordReader reader(stream.get());
    std::array<BYTE, link::kRomFileHeaderSize> header{};
    ASSERT_TRUE(reader.read_file_header(header));
    link::RomRecord record;
    std::size_t count = 0;
    Bytes rebuilt(header.begin(), header.end());
    link::RomRecordReader::Next next;
    // next keeps returning record until it reaches end or corrupt. That last value is what the
    // corrupt expectation checks.
    while ((next = reader.next(record)) == link::RomRecordReader::Next::record) {
      ++count;
      rebuilt.insert(rebuilt.end(), record.header.begin(), record.header.end());
      rebuilt.insert(rebuilt.end(), record.data.begin(), record.data.end());
    }
    EXPECT_EQ(count, c.records);
    EXPECT_EQ(next == link::RomRecordReader::Next::corrupt, c.corrupt);
    if (!c.corrupt) {
      EXPECT_EQ(rebuilt, c.bytes);
    }
  }
}

// A single record of exactly kMaxRecordData bytes, which the test expects to be 65522, is read
// whole and followed by a clean end.
TEST(RomRecordReader, TakesTheLargestRecordAFrameCarries) {
  RomLayout layout = at(0x150000);
  layout.records = 1;
  layout.recordSize = link::RomRecordReader::kMaxRecordData;
  TempRom file(layout);
  const link::RomFile stream = link::open_rom_file(file.widePath().c_str());
  link::RomRecordReader reader(stream.get());
  std::array<BYTE, link::kRomFileHeaderSize> header{};
  link::RomRecord record;
  ASSERT_TRUE(reader.read_file_header(header));
  ASSERT_EQ(reader.next(record), link::RomRecordReader::Next::record);
  EXPECT_EQ(record.data.size(), 65522u);
  EXPECT_EQ(reader.next(record), link::RomRecordReader::Next::end);
}

}  // namespace
}  // namespace merovan::test
