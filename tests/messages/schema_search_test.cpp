// The built-in schema and the schema file searches (the program's directory, then the current
// directory).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "merovan/errors.h"
#include "merovan/messages/schema_documents.h"
#include "merovan/platform/executable_path.h"
#include "message_test_util.h"

namespace merovan::testing {
namespace {

namespace fs = std::filesystem;

// Builds a schema text with one message whose header class is classByte printed as two hex digits,
// code 0x01, and one 1-byte u8 field V; for example 0x61 gives
// "<class>0x61</class><code>0x01</code>", which fits the 64-byte buffer.
std::string SchemaFile(const std::string& message, int classByte) {
  char header[64];
  std::snprintf(header, sizeof(header), "<class>0x%02X</class><code>0x01</code>", classByte);
  return "<messages><message name=\"" + message + "\"><header>" + header +
         "</header><field name=\"V\" size=\"1\" format=\"u8\"/></message></messages>";
}

void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// Every test runs in a fresh current directory of its own.
class SchemaSearchTest : public ::testing::Test {
 protected:
  // The parser is initialized first so each test starts from the built-in schema; the directory
  // name carries the process id so runs in separate processes never share files.
  void SetUp() override {
    ASSERT_EQ(InitMessageParser(), S_OK);
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("schema-search-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  // The old directory is restored before dir_ is removed, so the process is not left standing in a
  // deleted directory.
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  fs::path old_, dir_;
};

TEST_F(SchemaSearchTest, BuiltInSchemaServesClassesZeroToFive) {
  EXPECT_EQ(InitMessageParser(), S_OK);
  // Classes 0 to 5 resolve to one and the same document object; class 6 has none in the built-in
  // schema.
  const IXMLDOMDocument2Ptr doc = LookupProtocolXMLDocument(0);
  ASSERT_TRUE(doc);
  for (BYTE id = 1; id <= 5; ++id) EXPECT_EQ(LookupProtocolXMLDocument(id), doc);
  EXPECT_FALSE(LookupProtocolXMLDocument(6));
}

TEST_F(SchemaSearchTest, UnknownClassFindsAFileInTheCurrentDirectory) {
  Write(dir_ / "radio.xml", SchemaFile("Radio_Status", 0x61));
  // broken.xml does not parse, yet class 0x61 is still found in radio.xml, so a bad file does not
  // stop the search.
  Write(dir_ / "broken.xml", "<messages><message>");
  // Class 0x61 is unknown to the built-in schema, so parsing this frame triggers the file search;
  // payload byte 7 becomes field V.
  Parsed m(Frame(0x61, 0x01, {7}));
  ASSERT_EQ(m.hr, S_OK);
  EXPECT_EQ(Utf8(m.msg.name), "Radio_Status");
  EXPECT_EQ(m.Field("V")->value.dwValue, 7u);
  EXPECT_TRUE(LookupProtocolXMLDocument(0x61));
}

TEST_F(SchemaSearchTest, TheProgramsDirectoryComesFirst) {
  // The file beside the executable gets a pid-based name, and it is removed right after parsing,
  // before any expectation, so a failing check cannot leave it behind.
  const fs::path beside = fs::path(platform::ExecutableDirectory()) /
                          ("search-first-" + std::to_string(::getpid()) + ".xml");
  Write(beside, SchemaFile("From_Program_Directory", 0x62));
  Write(dir_ / "cwd.xml", SchemaFile("From_Current_Directory", 0x62));
  Parsed m(Frame(0x62, 0x01, {1}));
  fs::remove(beside);
  EXPECT_EQ(Utf8(m.msg.name), "From_Program_Directory");
}

TEST_F(SchemaSearchTest, NameLookupIsCaseInsensitiveForAsciiOnly) {
  // ASCII letters match in either case ("REMOTE" finds "Remote"), but the non-ASCII letter must
  // match exactly: U+00DC is found, lowercase U+00FC is not.
  Write(dir_ / "names.xml", SchemaFile("\xC3\x9C_Remote", 0x63));  // "Ü_Remote"
  IXMLDOMNodePtr message;
  EXPECT_EQ(messages::FindMessageByName(nullptr, u"\u00DC_REMOTE", &message), S_OK);
  EXPECT_TRUE(message);
  EXPECT_TRUE(LookupProtocolXMLDocument(0x63));
  EXPECT_EQ(messages::FindMessageByName(nullptr, u"\u00FC_remote", &message),
            MVW_HRESULT(MVWERR_MESSAGE_TYPE_NOT_FOUND));
  EXPECT_EQ(messages::FindMessageByName(nullptr, u"version_query", &message), S_OK);
  // A name cannot change what the query asks.
  EXPECT_EQ(messages::FindMessageByName(nullptr, u"x' or @name!='", &message),
            MVW_HRESULT(MVWERR_MESSAGE_TYPE_NOT_FOUND));
}

TEST_F(SchemaSearchTest, AFileDoesNotReplaceTheBuiltInDocument) {
  // Class 0x03 is already served by the built-in document, so this file's message is never added
  // and its name stays unknown.
  Write(dir_ / "three.xml", SchemaFile("Only_In_A_File", 0x03));
  // The last error is cleared first so the check below sees only the error set by this lookup.
  SetLastMVWError(nullptr, 0);
  IXMLDOMNodePtr message;
  EXPECT_EQ(messages::FindMessageByName(nullptr, u"Only_In_A_File", &message),
            MVW_HRESULT(MVWERR_MESSAGE_TYPE_NOT_FOUND));
  EXPECT_EQ(GetLastMVWError(nullptr), MVWERR_MESSAGE_TYPE_NOT_FOUND);
  EXPECT_FALSE(message);
}

TEST_F(SchemaSearchTest, AtMostSixtyFourFilesAreConsidered) {
  // Files are named f00 to f69; f00 holds class 0x65, f69 holds 0x64, and the rest are empty
  // schemas, so the test expects f69 to lie beyond the 64 files considered and f00 within them.
  for (int i = 0; i < 70; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "f%02d.xml", i);
    Write(dir_ / name, i == 69 ? SchemaFile("Too_Late", 0x64)
                       : i == 0 ? SchemaFile("In_Time", 0x65)
                                : "<messages/>");
  }
  EXPECT_LE(messages::CandidateSchemaFiles().size(), 64u);
  EXPECT_EQ(messages::SearchSchemaByClass(0x64), E_FAIL);
  EXPECT_EQ(messages::SearchSchemaByClass(0x65), S_OK);
}

}  // namespace
}  // namespace merovan::testing
