// Reading an Upload request where it lies, across any split of its bytes, as the message parser
// would read it.
#include "upload_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {
namespace {

using update::readUploadRequest;

// Writes 7 bits per byte, lowest first, and sets the high bit when more bytes follow. 300 gives
// 0xAC 0x02, and the do-while makes 0 give one 0x00 byte.
std::string varint(std::uint64_t value) {
  std::string out;
  do {
    std::uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value);
  return out;
}
// The field number is shifted past the three wire-type bits; tag(9, 3) is 75, which fits in one
// byte.
std::string tag(std::uint32_t field, std::uint32_t wireType) {
  return varint(field << 3 | wireType);
}
// The length is a full varint here, so values of 128 bytes or more are also encoded correctly.
std::string bytesField(std::uint32_t field, const std::string& value) {
  return tag(field, 2) + varint(value.size()) + value;
}

struct Expected {
  std::string filename;
  bool hasBundle;
  std::string bundle;
};

struct ReadCase {
  std::string name;
  std::string wire;
  std::optional<Expected> expected;  // none: malformed
};

class UploadRequestRead : public ::testing::TestWithParam<ReadCase> {};

// Every split: the whole message in one piece, in one-byte pieces, and cut in two at every
// offset (empty pieces included).
std::vector<std::vector<std::string_view>> splits(const std::string& wire) {
  // An n-byte wire yields n + 3 splits: the whole, the one-byte pieces, and n + 1 cuts. An empty
  // wire yields the whole, an empty list, and one cut.
  std::vector<std::vector<std::string_view>> all{{wire}};
  std::vector<std::string_view> single;
  for (std::size_t i = 0; i < wire.size(); ++i)
    single.push_back(std::string_view(wire).substr(i, 1));
  all.push_back(single);
  for (std::size_t cut = 0; cut <= wire.size(); ++cut)
    all.push_back({std::string_view(wire).substr(0, cut), std::string_view(),
                   std::string_view(wire).substr(cut)});
  return all;
}

TEST_P(UploadRequestRead, ReadsTheFieldsAsTheMessageParserDoes) {
  const ReadCase& c = GetParam();
  // The reference: the generated parser accepts exactly what the reader accepts.
  service::Upload parsed;
  // The generated parser and the reader must agree on whether the bytes are well formed.
  EXPECT_EQ(parsed.ParseFromString(c.wire), c.expected.has_value());
  for (const auto& pieces : splits(c.wire)) {
    SCOPED_TRACE(pieces.size());
    auto read = readUploadRequest(pieces);
    ASSERT_EQ(read.ok(), c.expected.has_value());
    if (!read) continue;
    std::string bundle;
    // The bundle may be spread over several pieces, so it is joined before it is compared.
    for (std::string_view piece : read.value().bundle) bundle.append(piece);
    EXPECT_EQ(read.value().filename, c.expected->filename);
    EXPECT_EQ(read.value().hasBundle, c.expected->hasBundle);
    EXPECT_EQ(bundle, c.expected->bundle);
    EXPECT_EQ(read.value().bundleSize(), bundle.size());
    EXPECT_EQ(bundle, parsed.bundle());
    EXPECT_EQ(read.value().filename, parsed.filename());
  }
}

// A start-group for field 9 around a varint field 1, closed by the matching end-group, which must
// be skipped as a whole.
const std::string kGroup = tag(9, 3) + tag(1, 0) + varint(5) + tag(9, 4);

// A bundle sent as a varint is an unknown field. Field zero, wire type 7, a stray end-group, and
// names that are not UTF-8 or contain a surrogate are malformed.
INSTANTIATE_TEST_SUITE_P(
    UpdateService, UploadRequestRead,
    ::testing::Values(
        ReadCase{"Empty", "", Expected{"", false, ""}},
        ReadCase{"BundleThenName", bytesField(1, "tar-bytes") + bytesField(2, "b.tar"),
                 Expected{"b.tar", true, "tar-bytes"}},
        ReadCase{"NameThenBundle", bytesField(2, "b.tar") + bytesField(1, "tar-bytes"),
                 Expected{"b.tar", true, "tar-bytes"}},
        ReadCase{"PresentEmptyBundle", bytesField(1, "") + bytesField(2, "b.tar"),
                 Expected{"b.tar", true, ""}},
        ReadCase{"LastOccurrenceWins",
                 bytesField(1, "first") + bytesField(2, "a") + bytesField(1, "second") +
                     bytesField(2, "b"),
                 Expected{"b", true, "second"}},
        ReadCase{"OtherFieldsAndWireTypesAreSkipped",
                 tag(1, 0) + varint(300) + tag(7, 1) + std::string(8, 'x') + tag(8, 5) +
                     std::string(4, 'y') + kGroup + bytesField(3, "z") + bytesField(1, "data"),
                 Expected{"", true, "data"}},
        ReadCase{"BundleAsVarintIsAnUnknownField", tag(1, 0) + varint(1), Expected{"", false, ""}},
        ReadCase{"Utf8Name", bytesField(2, "b\xc3\xa9.tar"), Expected{"b\xc3\xa9.tar", false, ""}},
        ReadCase{"TruncatedBundle", tag(1, 2) + varint(10) + "short", std::nullopt},
        ReadCase{"TruncatedTag", std::string("\x80", 1), std::nullopt},
        ReadCase{"FieldZero", tag(0, 0) + varint(1), std::nullopt},
        ReadCase{"WireTypeSeven", tag(5, 7), std::nullopt},
        ReadCase{"EndGroupOutsideGroup", tag(5, 4), std::nullopt},
        ReadCase{"UnterminatedGroup", tag(9, 3) + tag(1, 0) + varint(5), std::nullopt},
        ReadCase{"NameNotUtf8", bytesField(2, "b\xff.tar"), std::nullopt},
        ReadCase{"NameWithSurrogate", bytesField(2, "\xed\xa0\x80"), std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantrel::test
