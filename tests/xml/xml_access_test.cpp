// The XML access layer: selection, navigation, texts, numbers and engine failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "merovan/link/wide_text.h"
#include "merovan/link/xml_document.h"
#include "merovan/platform/debugout.h"
#include "merovan/xml.h"

namespace {

// Turns a null-terminated UTF-16 text into UTF-8 so assertions and failure messages can compare
// and print it.
std::string Utf8(const char16_t* text) {
  return merovan::link::utf16_to_utf8(merovan::link::wide_view(text));
}

// Parses an in-memory document. A malformed one gives a null pointer.
IXMLDOMDocument2Ptr Load(const std::u16string& xml) { return XMLDocLoad(xml.c_str()); }

// Hex takes a prefix in either case and may have trailing blanks. "-5" wraps to 2^32-5 =
// 4294967291. A failed read returns E_FAIL and leaves the output at its 99 sentinel.
TEST(XmlAccessTest, NumbersAreHexWithPrefixOrDecimal) {
  const IXMLDOMDocument2Ptr doc =
      Load(u"<v><a>0x1f</a><a>31</a><a>-5</a><a>0</a><a>abc</a><a>0X10 </a></v>");
  struct Case { const char16_t* xpath; HRESULT hr; std::uint32_t value; };
  const Case cases[] = {{u"/v/a[1]", S_OK, 31},        {u"/v/a[2]", S_OK, 31},
                        {u"/v/a[3]", S_OK, 4294967291u}, {u"/v/a[4]", S_OK, 0},
                        {u"/v/a[5]", E_FAIL, 99},      {u"/v/a[6]", S_OK, 16}};
  for (const Case& c : cases) {
    std::uint32_t value = 99;
    EXPECT_EQ(XMLNodeGetValue(XMLDocRunXPath(doc, c.xpath), &value), c.hr) << Utf8(c.xpath);
    EXPECT_EQ(value, c.value) << Utf8(c.xpath);
  }
  // A null node is rejected before the output pointer is used.
  EXPECT_EQ(XMLNodeGetValue(IXMLDOMNodePtr(), nullptr), E_INVALIDARG);
}

// `ParseNumber` is checked against a scanf model on fixed edge cases and 2000 random texts. The
// texts use a fixed seed and are up to 11 characters from an alphabet of digits, hex letters, x,
// signs, blanks and 'g'. For example, "0x" and "0xg" fail the hex form, and then "%d" reads 0.
// "12abc" reads 12.
TEST(XmlAccessTest, NumbersReadAsTheScanfFormsRead) {
  // Every number is read as "0X%X", else "%d" would read the upper-cased text.
  std::vector<std::string> texts = {"0x1f", "31", "-5", "0", "abc", "0x", "0xg", "0x0x1F", "0x-5",
                                    " 7", "0x 1f", "+12", "-", "4294967295", "99999999999",
                                    "0x123456789", "0xFFFFFFFFFFFFFFFFFF", "12abc", "0X1FZ", "",
                                    "1 2", "0x7fffffff", "-2147483649", "\t-0x10", "0"};
  std::mt19937 rng(7);
  const std::string alphabet = "0123456789abcdefxX+- \tg";
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    for (std::uint32_t n = rng() % 12; n > 0; --n) text += alphabet[rng() % alphabet.size()];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    // The model sees at most the first 31 characters, so the function under test must give the
    // same result as that truncated text.
    std::string upper = text.substr(0, 31);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    unsigned hex = 0;
    int decimal = 0;
    bool expected = true;
    std::uint32_t expectedValue = 0;
    if (std::sscanf(upper.c_str(), "0X%X", &hex) == 1) {
      expectedValue = hex;
    } else if (std::sscanf(upper.c_str(), "%d", &decimal) == 1) {
      expectedValue = static_cast<std::uint32_t>(decimal);
    } else {
      expected = false;
    }
    std::uint32_t value = 0;
    EXPECT_EQ(merovan::xml::ParseNumber(text, &value), expected) << "'" << text << "'";
    if (expected) {
      EXPECT_EQ(value, expectedValue) << "'" << text << "'";
    }
  }
}

TEST(XmlAccessTest, AttributesAndTheirNumbers) {
  const IXMLDOMDocument2Ptr doc = Load(u"<f name=\"Code\" size=\"0x02\" format=\"u8\"/>");
  const IXMLDOMNodePtr f = XMLDocRunXPath(doc, u"/f");
  // Size arguments are in bytes, so sizeof gives the whole buffer. A failed lookup must leave the
  // buffer as it was.
  char16_t text[16] = u"unchanged";
  EXPECT_EQ(XMLNodeGetAttributeText(f, u"missing", text, sizeof(text)), E_FAIL);
  EXPECT_EQ(Utf8(text), "unchanged");
  EXPECT_EQ(XMLNodeGetAttributeText(f, u"name", text, sizeof(text)), S_OK);
  EXPECT_EQ(Utf8(text), "Code");
  EXPECT_EQ(XMLNodeGetAttributeText(f, u"name", text, 0), E_INVALIDARG);
  std::uint32_t size = 0;
  EXPECT_EQ(XMLNodeGetAttributeValue(f, u"size", &size), S_OK);
  EXPECT_EQ(size, 2u);
  // A null output pointer is allowed when the attribute holds a number. A text that is not a
  // number, such as "u8", fails like a missing attribute.
  EXPECT_EQ(XMLNodeGetAttributeValue(f, u"size", nullptr), S_OK);
  EXPECT_EQ(XMLNodeGetAttributeValue(f, u"format", &size), E_FAIL);
  EXPECT_EQ(XMLNodeGetAttributeValue(f, u"missing", &size), E_FAIL);
  EXPECT_EQ(XMLNodeGetAttributeValue(IXMLDOMNodePtr(), u"size", &size), E_INVALIDARG);
  // An attribute selected by XPath is a node whose text is its value.
  EXPECT_EQ(XMLNodeGetText(XMLDocRunXPath(doc, u"/f/@format"), text, sizeof(text)), S_OK);
  EXPECT_EQ(Utf8(text), "u8");
}

// A limit of 16 bytes holds 7 characters and the terminator, so "Channel_1_Version" is cut to
// "Channel". Names come back without their namespace prefix.
TEST(XmlAccessTest, NamesAreLocalAndCutToTheBuffer) {
  const IXMLDOMDocument2Ptr doc = Load(u"<m:root xmlns:m=\"urn:m\"><Channel_1_Version/></m:root>");
  char16_t name[32];
  EXPECT_EQ(XMLNodeGetName(XMLDocRunXPath(doc, u"//Channel_1_Version"), name, 16), S_OK);
  EXPECT_EQ(Utf8(name), "Channel");
  EXPECT_EQ(XMLNodeGetName(XMLDocRunXPath(doc, u"/*"), name, sizeof(name)), S_OK);
  EXPECT_EQ(Utf8(name), "root");
  EXPECT_EQ(XMLNodeGetName(XMLDocRunXPath(doc, u"/*"), name, 0), E_INVALIDARG);
  EXPECT_EQ(XMLNodeGetName(IXMLDOMNodePtr(), name, 16), E_INVALIDARG);
}

// Loading drops whitespace-only text, and sibling navigation steps over comments. The text of an
// element joins its descendants' texts.
TEST(XmlAccessTest, NavigationSkipsCommentsAndBlankText) {
  const IXMLDOMDocument2Ptr doc =
      Load(u"<r>\n  <a>x<b>y</b>z</a>\n  <!-- note -->\n  <c/>\n</r>");
  const IXMLDOMNodePtr a = XMLDocRunXPath(doc, u"/r/*[1]");
  char16_t text[16];
  XMLNodeGetName(a, text, sizeof(text));
  EXPECT_EQ(Utf8(text), "a");  // the blank text before it was not kept
  const IXMLDOMNodePtr c = XMLNodeNext(a);
  XMLNodeGetName(c, text, sizeof(text));
  EXPECT_EQ(Utf8(text), "c");
  EXPECT_FALSE(XMLNodeNext(c));
  EXPECT_EQ(XMLNodeParent(c), XMLDocRunXPath(doc, u"/r"));
  EXPECT_EQ(XMLNodeGetDocument(c), doc);
  // The document node is owned by no document.
  const IXMLDOMNodePtr root = XMLDocRunXPath(doc, u"/");
  ASSERT_TRUE(root);
  EXPECT_FALSE(XMLNodeGetDocument(root));
  EXPECT_EQ(XMLNodeGetText(a, text, sizeof(text)), S_OK);
  EXPECT_EQ(Utf8(text), "xyz");
  // 4 bytes leave room for one character and the terminator.
  EXPECT_EQ(XMLNodeGetText(a, text, 4), S_OK);
  EXPECT_EQ(Utf8(text), "x");
  EXPECT_FALSE(XMLDocRunXPath(doc, u"//nothing"));
  EXPECT_FALSE(XMLNodeNext(IXMLDOMNodePtr()));
  // Null inputs give null results and do not throw.
  EXPECT_FALSE(XMLDocRunXPath(IXMLDOMDocument2Ptr(), u"/r"));
  // Relative selection from a node.
  EXPECT_EQ(XMLNodeRunXPath(a, u"b"), XMLDocRunXPath(doc, u"//b"));
}

// XPath syntax errors and expressions that do not yield a node set throw `XMLEngineError`, while
// malformed XML only gives a null document.
TEST(XmlAccessTest, EngineFailuresAreExceptionsWithAnHresult) {
  const IXMLDOMDocument2Ptr doc = Load(u"<r/>");
  try {
    XMLDocRunXPath(doc, u"//r[");
    FAIL() << "no exception";
  } catch (const XMLEngineError& e) {
    EXPECT_EQ(e.Error(), E_FAIL);
  }
  EXPECT_THROW(XMLDocRunXPath(doc, u"count(//r)"), XMLEngineError);  // not a node set
  EXPECT_FALSE(Load(u"<r><unclosed></r>"));
  EXPECT_EQ(XMLDocClose(doc), S_OK);
}

// The test passes either when the document is refused or when the external entity is not expanded
// into the text.
TEST(XmlAccessTest, DocumentTypesAndExternalEntitiesAreNotProcessed) {
  const IXMLDOMDocument2Ptr doc = Load(
      u"<!DOCTYPE r [<!ENTITY secret SYSTEM \"file:///etc/passwd\">]><r>&secret;</r>");
  if (doc) {
    char16_t text[256];
    XMLNodeGetText(XMLDocRunXPath(doc, u"/r"), text, sizeof(text));
    EXPECT_EQ(Utf8(text).find("root:"), std::string::npos);
  }
}

// The debug output is sent to a temporary file so the test can read what `XMLDocOpen` reported for
// the mismatched tags and for the missing file.
TEST(XmlAccessTest, OpenReportsParseErrorsToTheDebugOutput) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("xml-open-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path log = dir / "debug.txt";
  ::setenv(merovan::platform::kDebugOutputVariable, log.c_str(), 1);
  std::ofstream(dir / "good.xml") << "<?xml version=\"1.0\"?>\n<r><a>1</a></r>\n";
  std::ofstream(dir / "bad.xml") << "<r>\n<a></b>\n</r>\n";
  const std::u16string good = merovan::link::utf8_to_utf16((dir / "good.xml").string());
  const std::u16string bad = merovan::link::utf8_to_utf16((dir / "bad.xml").string());
  const std::u16string none = merovan::link::utf8_to_utf16((dir / "none.xml").string());
  std::uint32_t value = 0;
  EXPECT_EQ(XMLNodeGetValue(XMLDocRunXPath(XMLDocOpen(good.c_str()), u"/r/a"), &value), S_OK);
  EXPECT_EQ(value, 1u);
  EXPECT_FALSE(XMLDocOpen(bad.c_str()));
  EXPECT_FALSE(XMLDocOpen(none.c_str()));
  std::ifstream in(log);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The report must hold the parser's message and echo the offending line.
  EXPECT_NE(written.find("mismatch"), std::string::npos) << written;
  EXPECT_NE(written.find("<a></b>"), std::string::npos) << written;
  // A file that cannot be opened is reported with its reason too.
  EXPECT_NE(written.find("none.xml could not be opened: No such file or directory\n\n"),
            std::string::npos)
      << written;
  fs::remove_all(dir);
}

}  // namespace
