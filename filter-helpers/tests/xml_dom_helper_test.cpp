// XmlDomHelper over the DOM layer: every type code against every operation, and a description document
// checked by xmllint and read back.
#include "XmlDomHelper.h"

#include <testsupport/ComHolders.h>
#include <testsupport/TempFolder.h>

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// {5EE743C8-3751-4898-BAA4-29FC6827D902}
constexpr GUID kUuid = {0x5EE743C8, 0x3751, 0x4898, {0xBA, 0xA4, 0x29, 0xFC, 0x68, 0x27, 0xD9, 0x02}};
// Differs from kUuid only in its last byte, so comparing against it shows that the last byte takes
// part.
constexpr GUID kOtherUuid = {0x5EE743C8, 0x3751, 0x4898, {0xBA, 0xA4, 0x29, 0xFC, 0x68, 0x27, 0xD9, 0x03}};

using zarn::test::Bstr;
template <class T>
using Ref = zarn::test::Ptr<T>;

// A null BSTR reads as empty, because SysStringLen gives 0 for null.
std::string Utf8(BSTR text) { return win32::WideToUtf8(std::u16string_view(text ? text : u"", SysStringLen(text))); }

// Room for any value type, filled with a pattern so that an untouched variable can be told.
struct Slot {
  // Sixteen bytes at 8-byte alignment hold every type these reads produce, the largest being a
  // GUID. The 0xAB fill makes any write to the slot visible.
  alignas(8) unsigned char bytes[16];
  Slot() { std::memset(bytes, 0xAB, sizeof bytes); }
  // True only while every byte still holds the fill.
  bool Untouched() const {
    for (unsigned char b : bytes)
      if (b != 0xAB) return false;
    return true;
  }
  template <class T>
  T As() const {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
};

template <class T>
std::string Shortest(T value) {
  char buf[64];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

// The text form of what a read left in the slot ("untouched" when nothing), freeing what it handed out.
std::string Describe(int code, const Slot& slot) {
  if (slot.Untouched()) return "untouched";
  switch (code) {
    case 3:
    case 11: return std::to_string(slot.As<LONG>());
    case 4: return Shortest(slot.As<float>());
    case 5: return Shortest(slot.As<double>());
    case 18: return std::to_string(slot.As<USHORT>());
    case 19: return std::to_string(slot.As<ULONG>());
    case 20: return std::to_string(slot.As<LONGLONG>());
    case 8: {
      BSTR text = slot.As<BSTR>();
      std::string s = Utf8(text);
      SysFreeString(text);
      return s;
    }
    // A narrow string comes back as a new[] array, so it is released with delete[].
    case XMLTYPE_ANSISTRING: {
      char* text = slot.As<char*>();
      std::string s = text;
      delete[] text;
      return s;
    }
    // A GUID is compared through its formatted text, which is upper case without braces.
    case XMLTYPE_GUID: {
      BSTR text = nullptr;
      EXPECT_EQ(XmlDomHelper::FormatGuid(slot.As<GUID>(), &text), S_OK);
      std::string s = Utf8(text);
      SysFreeString(text);
      return s;
    }
    default: return "?";
  }
}

// A value to write, with a pointer of the type its code names.
struct Input {
  float f = 0;
  double d = 0;
  LONG l = 0;
  USHORT u16 = 0;
  ULONG u32 = 0;
  LONGLONG i64 = 0;
  const char16_t* wide = nullptr;   // becomes the BSTR of code 8
  const char* narrow = nullptr;
  GUID guid = {};
  bool nullPointer = false;
};

// Keeps the value and points m_p at the member that matches the code's type. Since m_p points into
// this object, a CWritten must not be copied or moved once it is built.
class CWritten {
 public:
  // m_bstr makes a BSTR from the wide text, and the object owns it for its lifetime.
  CWritten(int code, const Input& in) : m_in(in), m_bstr(in.wide) {
    switch (code) {
      case 4: m_p = &m_in.f; break;
      case 5: m_p = &m_in.d; break;
      case 3:
      case 11: m_p = &m_in.l; break;
      case 18: m_p = &m_in.u16; break;
      case 19: m_p = &m_in.u32; break;
      case 20: m_p = &m_in.i64; break;
      // Code 8 is passed as a pointer to a BSTR, so the BSTR is kept in m_b and m_p takes its
      // address.
      case 8: m_b = m_bstr; m_p = &m_b; break;
      case XMLTYPE_ANSISTRING: m_p = &m_in.narrow; break;
      case XMLTYPE_GUID: m_p = &m_in.guid; break;
      default: m_p = nullptr; break;
    }
    // Applied last, so it overrides every code.
    if (in.nullPointer) m_p = nullptr;
  }
  const void* get() const { return m_p; }

 private:
  Input m_in;
  Bstr m_bstr;
  BSTR m_b = nullptr;
  const void* m_p = nullptr;
};

class XmlDomHelperTest : public ::testing::Test {
 protected:
  // Each test gets a fresh document. The root's attributes and children are the read inputs: mixed
  // case, overflowing, negative, fractional, empty, malformed and mixed-content values.
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                               reinterpret_cast<void**>(&m_doc)),
              S_OK);
    Bstr xml(u"<settings uuid='{5EE743C8-3751-4898-BAA4-29FC6827D902}' lower='5ee743c8-3751-4898-baa4-29fc6827d902'"
             u" bare='5EE743C8-3751-4898-BAA4-29FC6827D902' n='42' neg='-7' negfrac='-7.9' big='12345678901.9'"
             u" huge='1e300' real='2.5' f='0.1' text='Hello' accented='\u00C9cole' bad='abc' empty=''>"
             u"<Start>12</Start><rate>29.97</rate><flag>TRUE</flag><flag2>true</flag2><yes>yes</yes>"
             u"<name>Clip A</name><utf>caf\u00E9</utf><count>65535</count><count2>65536</count2><nothing/>"
             u"<onlychild><x/></onlychild><bad>abc</bad><mixed><!--c--><b/>7</mixed></settings>");
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(m_doc->loadXML(xml, &ok), S_OK);
    ASSERT_EQ(m_doc->get_documentElement(&m_root), S_OK);
  }

  // Finds a child of the root by XPath; the holder stays empty when nothing matches.
  Ref<IXMLDOMNode> Child(const char16_t* name) {
    Ref<IXMLDOMNode> node;
    Bstr query(name);
    m_root->selectSingleNode(query, &node);
    return node;
  }

  // An empty VARIANT makes CreateElement build an element with no text.
  Ref<IXMLDOMElement> NewElement(const char16_t* name) {
    Ref<IXMLDOMElement> element;
    VARIANT none;
    VariantInit(&none);
    EXPECT_EQ(XmlDomHelper::CreateElement(m_doc.get(), name, none, &element), S_OK);
    return element;
  }

  // Returns the serialized XML of the node, so whole subtrees can be compared.
  static std::u16string Xml(IXMLDOMNode* node) {
    BSTR xml = nullptr;
    EXPECT_EQ(node->get_xml(&xml), S_OK);
    std::u16string s(xml, SysStringLen(xml));
    SysFreeString(xml);
    return s;
  }

  Ref<IXMLDOMDocument> m_doc;
  Ref<IXMLDOMElement> m_root;
};

enum class Read { Attribute, ElementText };

// GetAttribute reads attributes of the root; ReadElementText reads the named child element, asked by name.
TEST_F(XmlDomHelperTest, ReadsByOperationAndTypeCode) {
  struct Case {
    Read op;
    const char16_t* node;    // the attribute, or the child element
    const char16_t* asked;   // ReadElementText: the name asked for
    int code;
    HRESULT hr;
    const char* value;
  };
  constexpr Read A = Read::Attribute, E = Read::ElementText;
  // The rows show the read rules. A failed conversion returns its error and writes nothing, and a
  // missing attribute gives S_FALSE. An element whose name differs from the one asked gives S_OK
  // and reads nothing. An element with no text child gives S_FALSE, and element text TRUE or true
  // reads as 1 while yes reads as 0.
  const Case cases[] = {
      {A, u"n", nullptr, 19, S_OK, "42"},
      {A, u"n", nullptr, 18, S_OK, "42"},
      {A, u"real", nullptr, 5, S_OK, "2.5"},
      {A, u"real", nullptr, 4, S_OK, "2.5"},
      {A, u"f", nullptr, 4, S_OK, "0.1"},
      {A, u"text", nullptr, 8, S_OK, "Hello"},
      {A, u"text", nullptr, XMLTYPE_ANSISTRING, S_OK, "Hello"},
      {A, u"empty", nullptr, 8, S_OK, ""},
      {A, u"uuid", nullptr, XMLTYPE_GUID, S_OK, "5EE743C8-3751-4898-BAA4-29FC6827D902"},
      {A, u"lower", nullptr, XMLTYPE_GUID, S_OK, "5EE743C8-3751-4898-BAA4-29FC6827D902"},
      {A, u"bare", nullptr, XMLTYPE_GUID, S_OK, "5EE743C8-3751-4898-BAA4-29FC6827D902"},
      {A, u"big", nullptr, 20, S_OK, "12345678901"},   // read as a double, truncated
      {A, u"negfrac", nullptr, 20, S_OK, "-7"},
      {A, u"neg", nullptr, 20, S_OK, "-7"},
      // Failed conversions leave the variable as it was.
      {A, u"huge", nullptr, 20, DISP_E_OVERFLOW, "untouched"},
      {A, u"bad", nullptr, 19, DISP_E_TYPEMISMATCH, "untouched"},
      {A, u"empty", nullptr, 19, DISP_E_TYPEMISMATCH, "untouched"},
      {A, u"neg", nullptr, 19, DISP_E_OVERFLOW, "untouched"},
      {A, u"huge", nullptr, 4, DISP_E_OVERFLOW, "untouched"},
      // Codes without an attribute read.
      {A, u"n", nullptr, 3, E_INVALIDARG, "untouched"},
      {A, u"n", nullptr, 11, E_INVALIDARG, "untouched"},
      {A, u"n", nullptr, 0, E_INVALIDARG, "untouched"},
      {A, u"n", nullptr, 7, E_INVALIDARG, "untouched"},
      // Missing attributes.
      {A, u"missing", nullptr, 19, S_FALSE, "untouched"},
      {A, u"missing", nullptr, XMLTYPE_GUID, S_FALSE, "untouched"},
      {A, u"N", nullptr, 19, S_FALSE, "untouched"},   // attribute names are exact

      {E, u"Start", u"start", 3, S_OK, "12"},        // element names fold A-Z
      {E, u"Start", u"end", 3, S_OK, "untouched"},   // another element: nothing read
      {E, u"rate", u"rate", 5, S_OK, "29.97"},
      {E, u"rate", u"rate", 4, S_OK, "29.97"},
      {E, u"flag", u"flag", 11, S_OK, "1"},
      {E, u"flag2", u"flag2", 11, S_OK, "1"},
      {E, u"yes", u"yes", 11, S_OK, "0"},
      {E, u"name", u"name", 8, S_OK, "Clip A"},
      {E, u"name", u"NAME", XMLTYPE_ANSISTRING, S_OK, "Clip A"},
      {E, u"utf", u"utf", XMLTYPE_ANSISTRING, S_OK, "caf\xC3\xA9"},
      {E, u"count", u"count", 18, S_OK, "65535"},
      {E, u"count", u"count", 19, S_OK, "65535"},
      {E, u"mixed", u"mixed", 19, S_OK, "7"},   // the first text child, after others
      {E, u"count2", u"count2", 18, DISP_E_OVERFLOW, "untouched"},
      {E, u"bad", u"bad", 19, DISP_E_TYPEMISMATCH, "untouched"},
      {E, u"bad", u"bad", 5, DISP_E_TYPEMISMATCH, "untouched"},
      {E, u"nothing", u"nothing", 3, S_FALSE, "untouched"},
      {E, u"onlychild", u"onlychild", 8, S_FALSE, "untouched"},
      // Codes without an element read.
      {E, u"Start", u"Start", 20, E_INVALIDARG, "untouched"},
      {E, u"Start", u"Start", XMLTYPE_GUID, E_INVALIDARG, "untouched"},
      {E, u"Start", u"Start", 0, E_INVALIDARG, "untouched"},
  };
  // A new slot per row, so "untouched" reflects only that row's call.
  for (const Case& c : cases) {
    Slot slot;
    SCOPED_TRACE(win32::WideToUtf8(c.node) + " code " + std::to_string(c.code));
    if (c.op == Read::Attribute) {
      EXPECT_EQ(XmlDomHelper::GetAttribute(m_root.get(), c.node, c.code, slot.bytes), c.hr);
    } else {
      Ref<IXMLDOMNode> element = Child(c.node);
      // Every listed element is in the setup document, so a null here means the document no longer
      // matches the rows.
      ASSERT_TRUE(element.get());
      EXPECT_EQ(XmlDomHelper::ReadElementText(element.get(), c.asked, c.code, slot.bytes), c.hr);
    }
    // Describe also frees whatever the read allocated.
    EXPECT_EQ(Describe(c.code, slot), c.value);
  }

  Slot slot;
  Ref<IXMLDOMNode> start = Child(u"Start");
  // A null node is a no-op that still succeeds, while a null destination gives E_POINTER. None of
  // these calls may write to the slot.
  EXPECT_EQ(XmlDomHelper::GetAttribute(nullptr, u"n", 19, slot.bytes), S_OK);
  EXPECT_EQ(XmlDomHelper::GetAttribute(m_root.get(), u"n", 19, nullptr), E_POINTER);
  EXPECT_EQ(XmlDomHelper::ReadElementText(nullptr, u"Start", 3, slot.bytes), E_POINTER);
  EXPECT_EQ(XmlDomHelper::ReadElementText(start.get(), u"Start", 3, nullptr), E_POINTER);
  EXPECT_TRUE(slot.Untouched());
}

enum class Write { Attribute, Element };

// SetAttribute writes attribute "v" of a new element; AppendElement appends element "e" to one. What was
// written is the attribute's value, or the element's text ("" for an element without text).
TEST_F(XmlDomHelperTest, WritesByOperationAndTypeCode) {
  struct Case {
    Write op;
    int code;
    Input in;
    HRESULT hr;
    const char* written;   // null: nothing written
  };
  constexpr Write A = Write::Attribute, E = Write::Element;
  // The rows show the write rules. For codes 4, 5, 18 and 19 a zero writes nothing, while code 20
  // writes 0. A null string writes nothing, code 11 writes "true" only for 1, and a NaN double is
  // refused.
  const Case cases[] = {
      {A, 19, {.u32 = 0}, S_OK, nullptr},   // 0 not written
      {A, 19, {.u32 = 4000000000u}, S_OK, "4000000000"},
      {A, 18, {.u16 = 0}, S_OK, nullptr},
      {A, 18, {.u16 = 65535}, S_OK, "65535"},
      {A, 4, {.f = 0.0f}, S_OK, nullptr},
      {A, 4, {.f = 0.1f}, S_OK, "0.1"},
      {A, 5, {.d = 0.0}, S_OK, nullptr},
      {A, 5, {.d = 29.97}, S_OK, "29.97"},
      {A, 5, {.d = 1e21}, S_OK, "1E+21"},
      {A, 5, {.d = NAN}, E_INVALIDARG, nullptr},
      {A, 20, {.i64 = 0}, S_OK, "0"},   // 0 written too
      {A, 20, {.i64 = 1234567890123}, S_OK, "1234567890123"},
      {A, 20, {.i64 = -5}, S_OK, "-5"},
      {A, 8, {.wide = nullptr}, S_OK, nullptr},
      {A, 8, {.wide = u"a<b>&\"c"}, S_OK, "a<b>&\"c"},
      {A, 8, {.wide = u""}, S_OK, ""},
      {A, XMLTYPE_ANSISTRING, {.narrow = nullptr}, S_OK, nullptr},
      {A, XMLTYPE_ANSISTRING, {.narrow = "caf\xC3\xA9"}, S_OK, "caf\xC3\xA9"},
      {A, XMLTYPE_GUID, {.guid = kUuid}, S_OK, "5EE743C8-3751-4898-BAA4-29FC6827D902"},
      {A, XMLTYPE_GUID, {.nullPointer = true}, S_OK, nullptr},
      {A, 19, {.nullPointer = true}, E_POINTER, nullptr},
      // Codes without an attribute write.
      {A, 3, {.l = 5}, E_INVALIDARG, nullptr},
      {A, 11, {.l = 1}, E_INVALIDARG, nullptr},
      {A, 0, {}, E_INVALIDARG, nullptr},

      {E, 0, {}, S_OK, ""},   // an element without text
      {E, 5, {.d = 0.0}, S_OK, nullptr},
      {E, 5, {.d = 2.5}, S_OK, "2.5"},
      {E, 4, {.f = 0.5f}, S_OK, "0.5"},
      {E, 4, {.f = 0.0f}, S_OK, nullptr},
      {E, 11, {.l = 1}, S_OK, "true"},
      {E, 11, {.l = 0}, S_OK, "false"},
      {E, 11, {.l = 2}, S_OK, "false"},   // only 1 is true
      {E, 18, {.u16 = 0}, S_OK, nullptr},
      {E, 18, {.u16 = 16}, S_OK, "16"},
      {E, 19, {.u32 = 48000}, S_OK, "48000"},
      {E, 19, {.u32 = 0}, S_OK, nullptr},
      {E, 8, {.wide = nullptr}, S_OK, nullptr},
      {E, 8, {.wide = u"a&b"}, S_OK, "a&b"},
      {E, XMLTYPE_ANSISTRING, {.narrow = "6.1.53714.0"}, S_OK, "6.1.53714.0"},
      {E, XMLTYPE_ANSISTRING, {.narrow = nullptr}, S_OK, nullptr},
      {E, 5, {.nullPointer = true}, E_POINTER, nullptr},
      // Codes without an element append.
      {E, 3, {.l = 5}, E_INVALIDARG, nullptr},
      {E, 20, {.i64 = 5}, E_INVALIDARG, nullptr},
      {E, XMLTYPE_GUID, {.guid = kUuid}, E_INVALIDARG, nullptr},
  };
  // Each row gets a fresh parent, so its attribute or first child can only come from this row's
  // call.
  for (const Case& c : cases) {
    Ref<IXMLDOMElement> parent = NewElement(u"parent");
    CWritten value(c.code, c.in);
    SCOPED_TRACE(std::string(c.op == Write::Attribute ? "attribute" : "element") + " code " + std::to_string(c.code));
    std::optional<std::string> written;
    if (c.op == Write::Attribute) {
      EXPECT_EQ(XmlDomHelper::SetAttribute(parent.get(), u"v", c.code, value.get()), c.hr);
      VARIANT read;
      Bstr name(u"v");
      // getAttribute returns S_OK only when the attribute exists; otherwise written stays empty.
      if (parent->getAttribute(name, &read) == S_OK) written = Utf8(read.bstrVal);
      VariantClear(&read);
    } else {
      Ref<IXMLDOMElement> appended;
      EXPECT_EQ(XmlDomHelper::AppendElement(m_doc.get(), parent.get(), u"e", c.code, value.get(), &appended), c.hr);
      Ref<IXMLDOMNode> child, text;
      // The parent has a first child only when the call appended one, and that child must be the
      // element handed back through appended.
      if (parent->get_firstChild(&child) == S_OK) {
        EXPECT_EQ(static_cast<IXMLDOMNode*>(appended.get()), child.get());
        EXPECT_EQ(XmlDomHelper::CheckNodeName(child.get(), u"e"), S_OK);
        VARIANT read;
        // An appended element with no text child counts as written with the empty string.
        written = child->get_firstChild(&text) == S_OK && text->get_nodeValue(&read) == S_OK ? Utf8(read.bstrVal) : "";
        if (text.get()) VariantClear(&read);
      } else {
        // When nothing was appended, the out parameter must stay null.
        EXPECT_EQ(appended.get(), nullptr);
      }
    }
    EXPECT_EQ(written, c.written ? std::optional<std::string>(c.written) : std::nullopt);
  }

  Ref<IXMLDOMElement> parent = NewElement(u"parent");
  Input seven{.u32 = 7};
  CWritten value(19, seven);
  // A null element gives S_OK and writes nothing.
  EXPECT_EQ(XmlDomHelper::SetAttribute(nullptr, u"v", 19, value.get()), S_OK);
  // Without an out pointer, the element is still appended.
  EXPECT_EQ(XmlDomHelper::AppendElement(m_doc.get(), parent.get(), u"e", 0, nullptr), S_OK);   // released
  EXPECT_EQ(Xml(parent.get()), u"<parent><e/></parent>");
  EXPECT_EQ(XmlDomHelper::AppendElement(nullptr, parent.get(), u"e", 0, nullptr), E_POINTER);
  // A space is not allowed in an element name, so creation fails and AppendElement returns E_FAIL.
  EXPECT_EQ(XmlDomHelper::AppendElement(m_doc.get(), parent.get(), u"bad name", 0, nullptr), E_FAIL);
}

TEST_F(XmlDomHelperTest, ChecksNamesAndAttributes) {
  struct NameCase {
    const char16_t* element;
    const char16_t* name;
    HRESULT hr;
  };
  // Element names compare whole with A-Z folded, so a prefix such as "Star" fails.
  const NameCase names[] = {{u"Start", u"start", S_OK}, {u"Start", u"START", S_OK}, {u"Start", u"Start", S_OK},
                            {u"Start", u"Star", E_INVALIDARG}, {u"Start", u"end", E_INVALIDARG}};
  for (const NameCase& c : names) {
    Ref<IXMLDOMNode> node = Child(c.element);
    EXPECT_EQ(XmlDomHelper::CheckNodeName(node.get(), c.name), c.hr) << win32::WideToUtf8(c.name);
  }
  EXPECT_EQ(XmlDomHelper::CheckNodeName(nullptr, u"start"), E_POINTER);

  Bstr hello(u"hELLo"), other(u"Hello!"), ecole(u"\u00E9cole"), Ecole(u"\u00C9cole");
  // CheckAttribute takes a pointer to a value of the code's type, so string values are passed as
  // pointers to BSTR variables.
  BSTR helloValue = hello, otherValue = other, ecoleValue = ecole, EcoleValue = Ecole;
  struct AttributeCase {
    const char16_t* attribute;
    int code;
    const void* expected;
    HRESULT hr;
  };
  const AttributeCase attributes[] = {
      {u"text", 8, &helloValue, S_OK},   // A-Z folded
      {u"text", 8, &otherValue, E_INVALIDARG},
      {u"accented", 8, &EcoleValue, S_OK},
      {u"accented", 8, &ecoleValue, E_INVALIDARG},   // only A-Z fold
      {u"uuid", XMLTYPE_GUID, &kUuid, S_OK},
      {u"lower", XMLTYPE_GUID, &kUuid, S_OK},
      {u"uuid", XMLTYPE_GUID, &kOtherUuid, E_INVALIDARG},
      {u"missing", 8, &helloValue, E_INVALIDARG},
      {u"n", 19, &helloValue, E_INVALIDARG},   // another code
  };
  for (const AttributeCase& c : attributes)
    EXPECT_EQ(XmlDomHelper::CheckAttribute(m_root.get(), c.attribute, c.code, c.expected), c.hr)
        << win32::WideToUtf8(c.attribute);
}

// FormatGuid writes upper-case hex without braces, each group zero-padded to its full width.
TEST(XmlDomHelperGuid, FormatsAndParses) {
  BSTR text = nullptr;
  ASSERT_EQ(XmlDomHelper::FormatGuid(kUuid, &text), S_OK);
  EXPECT_EQ(std::u16string(text, SysStringLen(text)), u"5EE743C8-3751-4898-BAA4-29FC6827D902");
  SysFreeString(text);
  const GUID small = {0x1, 0x2, 0x3, {0, 1, 2, 3, 4, 5, 6, 7}};
  ASSERT_EQ(XmlDomHelper::FormatGuid(small, &text), S_OK);
  EXPECT_EQ(std::u16string(text, SysStringLen(text)), u"00000001-0002-0003-0001-020304050607");
  SysFreeString(text);

  // ParseGuid accepts braces, lower case and surrounding spaces.
  for (const char16_t* form : {u"{5EE743C8-3751-4898-BAA4-29FC6827D902}", u"5ee743c8-3751-4898-baa4-29fc6827d902",
                               u"  {5EE743C8-3751-4898-baa4-29FC6827D902}  "}) {
    GUID guid = {};
    EXPECT_EQ(XmlDomHelper::ParseGuid(form, &guid), S_OK);
    EXPECT_TRUE(IsEqualGUID(guid, kUuid)) << win32::WideToUtf8(form);
  }
  // What a malformed text does not give stays 0; callers compare with a known identifier.
  GUID partial;
  // The 0xFF fill shows that ParseGuid clears the whole GUID before reading. The short text sets
  // only the first field and the second field as hex 37, and every other byte ends 0.
  std::memset(&partial, 0xFF, sizeof partial);
  EXPECT_EQ(XmlDomHelper::ParseGuid(u"5EE743C8-37", &partial), S_OK);
  const GUID expected = {0x5EE743C8, 0x37, 0, {}};
  EXPECT_TRUE(IsEqualGUID(partial, expected));
  EXPECT_EQ(XmlDomHelper::ParseGuid(nullptr, &partial), E_POINTER);
}

// A description as the filters build it: xmllint reads it, and it reads back to the same values.
TEST_F(XmlDomHelperTest, DescriptionDocumentIsWellFormedAndReadsBack) {
  // This test uses its own document rather than m_doc, so the saved file holds only the
  // description.
  Ref<IXMLDOMDocument> doc;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                             reinterpret_cast<void**>(&doc)),
            S_OK);
  Ref<IXMLDOMElement> container;
  VARIANT none;
  VariantInit(&none);
  ASSERT_EQ(XmlDomHelper::CreateElement(doc.get(), u"container", none, &container), S_OK);
  // Multi-byte UTF-8 characters check that the narrow code is handled as UTF-8 when written and
  // when read back.
  const char* narrow = "KEMU Decoder \xE2\x80\x94 caf\xC3\xA9";
  // The markup characters in the notice must be escaped in the file and read back unchanged.
  Bstr movie(u"movie"), notice(u"\u00A9 Ombrevia <all> \"rights\" & more");
  BSTR movieValue = movie, noticeValue = notice;
  ASSERT_EQ(XmlDomHelper::SetAttribute(container.get(), u"uuid", XMLTYPE_GUID, &kUuid), S_OK);
  ASSERT_EQ(XmlDomHelper::SetAttribute(container.get(), u"type", 8, &movieValue), S_OK);
  ASSERT_EQ(XmlDomHelper::SetAttribute(container.get(), u"name", XMLTYPE_ANSISTRING, &narrow), S_OK);
  ASSERT_EQ(XmlDomHelper::SetAttribute(container.get(), u"copyright", 8, &noticeValue), S_OK);
  // 30000/1001 has no short decimal form, so the exact comparison below needs the written text to
  // keep full double precision.
  const double frameRate = 30000.0 / 1001;
  const float quality = 0.3f;
  const USHORT channels = 16;
  const ULONG sampleRate = 48000;
  const LONG enabled = 1;
  const LONGLONG frames = 107892;
  Ref<IXMLDOMElement> codec;
  ASSERT_EQ(XmlDomHelper::AppendElement(doc.get(), container.get(), u"codec", 0, nullptr, &codec), S_OK);
  ASSERT_EQ(XmlDomHelper::SetAttribute(codec.get(), u"frames", 20, &frames), S_OK);
  ASSERT_EQ(XmlDomHelper::AppendElement(doc.get(), codec.get(), u"frame-rate", 5, &frameRate), S_OK);
  ASSERT_EQ(XmlDomHelper::AppendElement(doc.get(), codec.get(), u"quality", 4, &quality), S_OK);
  ASSERT_EQ(XmlDomHelper::AppendElement(doc.get(), codec.get(), u"channels", 18, &channels), S_OK);
  ASSERT_EQ(XmlDomHelper::AppendElement(doc.get(), codec.get(), u"sample-rate", 19, &sampleRate), S_OK);
  ASSERT_EQ(XmlDomHelper::AppendElement(doc.get(), codec.get(), u"streaming", 11, &enabled), S_OK);
  // Adds a private element with an owner attribute and a version element holding the given text;
  // its serialized form is checked at the end.
  ASSERT_EQ(XmlDomHelper::AddPrivateHeader(doc.get(), container.get(), XmlDomHelper::OwnerIdentifier, "6.1.53714.0"),
            S_OK);
  // The container becomes the document element only after all of its content is built.
  ASSERT_EQ(doc->appendChild(container.get(), nullptr), S_OK);

  zarn::test::CTempFolder folder;
  const std::string path = (folder / "description.xml").string();
  Bstr pathText(win32::Utf8ToWide(path).c_str());
  VARIANT destination;
  VariantInit(&destination);
  destination.vt = VT_BSTR;
  destination.bstrVal = pathText;
  ASSERT_EQ(doc->save(destination), S_OK);
  // std::system returns 0 only when xmllint runs and finds the file well formed. --nonet keeps
  // xmllint off the network, and the single quotes protect the path from the shell.
  EXPECT_EQ(std::system(("xmllint --noout --nonet '" + path + "'").c_str()), 0);
  // xmllint's own reading of two values.
  const std::string xpath = "xmllint --nonet --xpath 'string(/container/private/version/@type)' '" + path + "'";
  // popen captures what xmllint prints for the version element's type attribute.
  FILE* pipe = popen(xpath.c_str(), "r");
  ASSERT_TRUE(pipe);
  char read[64] = {};
  ASSERT_TRUE(std::fgets(read, sizeof read, pipe));
  pclose(pipe);
  // Compares only up to any newline xmllint may add.
  EXPECT_EQ(std::string(read).substr(0, std::strcspn(read, "\n")), "fixed");

  Ref<IXMLDOMDocument> back;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                             reinterpret_cast<void**>(&back)),
            S_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The saved file is reloaded into a new document, so every value below has gone through the
  // file.
  ASSERT_EQ(back->load(destination, &ok), S_OK);
  Ref<IXMLDOMElement> root;
  ASSERT_EQ(back->get_documentElement(&root), S_OK);
  EXPECT_EQ(XmlDomHelper::CheckNodeName(root.get(), u"container"), S_OK);
  EXPECT_EQ(XmlDomHelper::CheckAttribute(root.get(), u"uuid", XMLTYPE_GUID, &kUuid), S_OK);
  EXPECT_EQ(XmlDomHelper::CheckAttribute(root.get(), u"type", 8, &movieValue), S_OK);
  Slot name, copyright;
  ASSERT_EQ(XmlDomHelper::GetAttribute(root.get(), u"name", XMLTYPE_ANSISTRING, name.bytes), S_OK);
  EXPECT_EQ(Describe(XMLTYPE_ANSISTRING, name), narrow);
  ASSERT_EQ(XmlDomHelper::GetAttribute(root.get(), u"copyright", 8, copyright.bytes), S_OK);
  EXPECT_EQ(Describe(8, copyright), Utf8(notice));

  auto node = [&](const char16_t* path) {
    Ref<IXMLDOMNode> found;
    Bstr query(path);
    EXPECT_EQ(root->selectSingleNode(query, &found), S_OK) << win32::WideToUtf8(path);
    return found;
  };
  double rateBack = 0;
  float qualityBack = 0;
  USHORT channelsBack = 0;
  ULONG sampleRateBack = 0;
  LONG enabledBack = 0;
  LONGLONG framesBack = 0;
  // Each element is found by path and read with its own code; the name passed must match the
  // element with A-Z folded.
  EXPECT_EQ(XmlDomHelper::ReadElementText(node(u"codec/frame-rate").get(), u"frame-rate", 5, &rateBack), S_OK);
  EXPECT_EQ(XmlDomHelper::ReadElementText(node(u"codec/quality").get(), u"quality", 4, &qualityBack), S_OK);
  EXPECT_EQ(XmlDomHelper::ReadElementText(node(u"codec/channels").get(), u"channels", 18, &channelsBack), S_OK);
  EXPECT_EQ(XmlDomHelper::ReadElementText(node(u"codec/sample-rate").get(), u"sample-rate", 19, &sampleRateBack),
            S_OK);
  EXPECT_EQ(XmlDomHelper::ReadElementText(node(u"codec/streaming").get(), u"streaming", 11, &enabledBack), S_OK);
  EXPECT_EQ(XmlDomHelper::GetAttribute(node(u"codec").get(), u"frames", 20, &framesBack), S_OK);
  // Exact equality: each value must survive its text form unchanged.
  EXPECT_EQ(rateBack, frameRate);
  EXPECT_EQ(qualityBack, quality);
  EXPECT_EQ(channelsBack, channels);
  EXPECT_EQ(sampleRateBack, sampleRate);
  EXPECT_EQ(enabledBack, 1);
  EXPECT_EQ(framesBack, frames);

  // The private element's owner attribute must hold OwnerIdentifier.
  Ref<IXMLDOMNode> privateNode = node(u"private");
  Bstr owner(XmlDomHelper::OwnerIdentifier), versionName(u"Version");
  BSTR ownerValue = owner, versionValue = versionName;
  EXPECT_EQ(XmlDomHelper::CheckAttribute(privateNode.get(), u"owner", 8, &ownerValue), S_OK);
  Ref<IXMLDOMNode> version = node(u"private/version");
  Slot versionText;
  EXPECT_EQ(XmlDomHelper::ReadElementText(version.get(), u"version", XMLTYPE_ANSISTRING, versionText.bytes), S_OK);
  EXPECT_EQ(Describe(XMLTYPE_ANSISTRING, versionText), "6.1.53714.0");
  EXPECT_EQ(XmlDomHelper::CheckAttribute(version.get(), u"name", 8, &versionValue), S_OK);
  // Besides the version text, the version element carries a name attribute and a type attribute.
  EXPECT_EQ(Xml(privateNode.get()),
            u"<private owner=\"com.ombrevia\"><version name=\"Version\" type=\"fixed\">6.1.53714.0</version></private>");
}

TEST_F(XmlDomHelperTest, PrivateHeaderAndCreation) {
  Ref<IXMLDOMElement> parent = NewElement(u"stream");
  // AddPrivateElement and AddPrivateHeader need both a document and a parent, or they return
  // E_POINTER.
  EXPECT_EQ(XmlDomHelper::AddPrivateElement(nullptr, parent.get(), u"o"), E_POINTER);
  EXPECT_EQ(XmlDomHelper::AddPrivateElement(m_doc.get(), nullptr, u"o"), E_POINTER);
  EXPECT_EQ(XmlDomHelper::AddPrivateHeader(m_doc.get(), nullptr, u"o", "1"), E_POINTER);
  // Without a version, only the private element and its owner attribute are added.
  ASSERT_EQ(XmlDomHelper::AddPrivateHeader(m_doc.get(), parent.get(), u"o"), S_OK);   // no version
  EXPECT_EQ(Xml(parent.get()), u"<stream><private owner=\"o\"/></stream>");

  Ref<IXMLDOMNode> text;
  // Node type 3 makes a text node and does not use the name; type 1 makes an element with the
  // given name.
  ASSERT_EQ(XmlDomHelper::CreateNode(m_doc.get(), 3, u"ignored", &text), S_OK);
  DOMNodeType type = NODE_INVALID;
  text->get_nodeType(&type);
  EXPECT_EQ(type, NODE_TEXT);
  Ref<IXMLDOMNode> element;
  ASSERT_EQ(XmlDomHelper::CreateNode(m_doc.get(), 1, u"label", &element), S_OK);
  element->get_nodeType(&type);
  EXPECT_EQ(type, NODE_ELEMENT);
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_R8;
  number.dblVal = 59.94;
  Ref<IXMLDOMElement> created;
  // A VT_R8 value becomes the element's text.
  ASSERT_EQ(XmlDomHelper::CreateElement(m_doc.get(), u"frame-rate", number, &created), S_OK);
  EXPECT_EQ(Xml(created.get()), u"<frame-rate>59.94</frame-rate>");
  // A value the DOM refuses: the failure comes back and nothing is handed out.
  number.dblVal = NAN;
  EXPECT_EQ(XmlDomHelper::CreateElement(m_doc.get(), u"frame-rate", number, &created), E_INVALIDARG);
  EXPECT_EQ(created.get(), nullptr);
  // Attributes belong to elements: a text node is refused with the DOM's answer.
  Slot slot;
  EXPECT_EQ(XmlDomHelper::GetAttribute(text.get(), u"n", 19, slot.bytes), E_NOINTERFACE);
  EXPECT_TRUE(slot.Untouched());
}

}  // namespace
