// Why a load failed (the line and the parser's words), and elements with too many attributes refused before the
// parser would spend minutes on them.
#include <msxml.h>
#include <msxml/parse_error.h>

#include <testsupport/ComHolders.h>
#include <testsupport/TempFolder.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using zarn::test::Bstr;
using zarn::test::CTempFolder;
using zarn::test::Ptr;

// A document of this layer, made by its class's own factory.
Ptr<IXMLDOMDocument> Document() {
  Ptr<IXMLDOMDocument> doc;
  EXPECT_EQ(msxml::CreateDOMDocument(nullptr, IID_IXMLDOMDocument, reinterpret_cast<void**>(&doc)), S_OK);
  return doc;
}

// Loads the bytes from a file, as a job document is loaded; the parse error after it.
msxml::ParseError LoadBytes(const std::string& bytes, bool* pLoaded) {
  CTempFolder folder("zarn-parse-error");
  const std::string path = (folder / "doc.xml").string();
  std::ofstream(path, std::ios::binary) << bytes;
  Ptr<IXMLDOMDocument> doc = Document();
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocString(win32::Utf8ToWide(path).c_str());
  VARIANT_BOOL loaded = VARIANT_FALSE;
  doc->load(source, &loaded);
  VariantClear(&source);
  *pLoaded = loaded == VARIANT_TRUE;
  msxml::ParseError error;
  EXPECT_EQ(msxml::GetParseError(doc.get(), &error), S_OK);
  return error;
}

std::string Attributes(size_t n, const std::string& value = "1") {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += " a" + std::to_string(i) + "=\"" + value + "\"";
  return text;
}

// Declarations giving the element n attributes with defaults, one a line.
std::string DefaultAttributeDeclarations(const std::string& element, size_t n, char quote = '"') {
  std::string declarations;
  for (size_t i = 0; i < n; ++i)
    declarations += "<!ATTLIST " + element + " d" + std::to_string(i) + " CDATA " + quote + "x" + quote + ">\n";
  return declarations;
}

// A document type declaration of those declarations, on lines 2 to n + 1.
std::string DefaultAttributes(const std::string& element, size_t n) {
  return "<!DOCTYPE job [\n" + DefaultAttributeDeclarations(element, n) + "]>\n";
}

std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  return text;
}

std::string Utf16Le(const std::string& ascii) {
  std::string wide = "\xFF\xFE";
  for (char c : ascii) wide += std::string{c, '\0'};
  return wide;
}

TEST(ParseError, SaysWhereAndWhy) {
  const struct {
    const char* name;
    std::string bytes;
    bool loads;
    long line;
    std::string reason;   // a part of it
  } cases[] = {
      {"well formed", "<job>\n<file path=\"x\"/>\n</job>\n", true, 0, ""},
      {"missing closing tag", "<job>\n<file path=\"x\">\n</job>\n", false, 3, "mismatch"},
      {"256 attributes", "<job>\n<label" + Attributes(256) + "/></job>", true, 0, ""},
      {"257 attributes", "<job>\n\n<label" + Attributes(257) + "/></job>", false, 3,
       "an element has more than 256 attributes"},
      {"100,000 attributes", "<job><label" + Attributes(100000) + "/></job>", false, 1, "more than 256 attributes"},
      {"UTF-16", Utf16Le("<job>\n<label" + Attributes(300) + "/></job>"), false, 2, "more than 256 attributes"},
      // Only the "=" of attributes count: not those of values, comments, CDATA or text.
      {"= in values", "<job><label" + Attributes(10, std::string(1000, '=')) + "/></job>", true, 0, ""},
      {"= in a comment", "<job><!-- <label" + Attributes(1000) + "/> --></job>", true, 0, ""},
      {"= in CDATA and text", "<job><![CDATA[<a" + Attributes(1000) + ">]]>" + std::string(1000, '=') + "</job>", true,
       0, ""},
      // Defaults that the document declares count with the attributes written.
      {"256 declared defaults", DefaultAttributes("label", 256) + "<job><label/></job>", true, 0, ""},
      {"257 declared defaults", DefaultAttributes("label", 257) + "<job/>", false, 258,
       "more than 256 attributes are declared for an element"},
      {"50,000 declared defaults", DefaultAttributes("file", 50000) + "<job><file/></job>", false, 258,
       "more than 256 attributes are declared for an element"},
      {"defaults and attributes written",
       DefaultAttributes("label", 200) + "<job>\n<label" + Attributes(57) + "/></job>", false, 204,
       "an element has more than 256 attributes"},
      {"defaults from a parameter entity",
       "<!DOCTYPE job [<!ENTITY % d \"" + DefaultAttributeDeclarations("label", 300, '\'') + "\"> %d;]><job/>", false,
       301, "more than 256 attributes are declared for an element"},
      // The parser's words on one line, without its function and option names.
      {"not UTF-8", "<job>\n\xFF\xFE</job>", false, 2,
       "Input is not proper UTF-8, indicate encoding ! Bytes: 0xFF 0xFE"},
      {"too deep", Nested(300), false, 1, "Excessive depth in document: 256"},
      {"a character reference out of bounds", "<job>&#1;</job>", false, 1, "invalid xmlChar value 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool loaded = false;
    const msxml::ParseError error = LoadBytes(c.bytes, &loaded);
    EXPECT_EQ(loaded, c.loads);
    EXPECT_EQ(error.errorCode, c.loads ? 0 : E_FAIL);
    EXPECT_EQ(error.line, c.line) << error.reason;
    if (c.reason.empty())
      EXPECT_EQ(error.reason, "");
    else
      EXPECT_NE(error.reason.find(c.reason), std::string::npos) << error.reason;
    EXPECT_EQ(error.reason.find('\n'), std::string::npos) << error.reason;
    EXPECT_EQ(error.reason.find("XML_PARSE"), std::string::npos) << error.reason;
    EXPECT_NE(error.reason.rfind("xml", 0), 0u) << error.reason;
  }
}

// A load that succeeds after one that failed leaves no error behind; a foreign document gives none.
TEST(ParseError, ASuccessClearsTheLastFailure) {
  Ptr<IXMLDOMDocument> doc = Document();
  VARIANT_BOOL loaded = VARIANT_TRUE;
  EXPECT_EQ(doc->loadXML(Bstr(u"<a><b></a>"), &loaded), S_FALSE);
  msxml::ParseError error;
  ASSERT_EQ(msxml::GetParseError(doc.get(), &error), S_OK);
  EXPECT_EQ(error.errorCode, E_FAIL);
  EXPECT_EQ(error.line, 1);
  EXPECT_EQ(doc->loadXML(Bstr(u"<a/>"), &loaded), S_OK);
  ASSERT_EQ(msxml::GetParseError(doc.get(), &error), S_OK);
  EXPECT_EQ(error.errorCode, 0);
  EXPECT_EQ(error.reason, "");
  EXPECT_EQ(msxml::GetParseError(nullptr, &error), E_INVALIDARG);
}

}  // namespace
