// The DOM layer against the MSXML behaviour the components rely on; xmllint reads what it writes.
#include <msxml.h>

#include <testsupport/ComHolders.h>
#include <testsupport/TempFolder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

namespace {

using zarn::test::Bstr;
using zarn::test::Ptr;
using zarn::test::Text;

// Uses EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
// a value; callers check the pointer themselves.
Ptr<IXMLDOMDocument> NewDocument() {
  Ptr<IXMLDOMDocument> doc;
  EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                             reinterpret_cast<void**>(&doc)),
            S_OK);
  return doc;
}

// loaded starts as VARIANT_TRUE so a test can see that loadXML set it to false; ok may be left out
// when only the HRESULT matters.
HRESULT LoadXml(IXMLDOMDocument* doc, const char16_t* text, VARIANT_BOOL* ok = nullptr) {
  Bstr xml(text);
  VARIANT_BOOL loaded = VARIANT_TRUE;
  HRESULT hr = doc->loadXML(xml, &loaded);
  if (ok) *ok = loaded;
  return hr;
}

std::u16string Name(IXMLDOMNode* node) {
  Bstr name;
  EXPECT_EQ(node->get_nodeName(&name), S_OK);
  return name.str();
}

std::u16string NodeText(IXMLDOMNode* node) {
  Bstr text;
  EXPECT_TRUE(SUCCEEDED(node->get_text(&text)));
  return text.str();
}

std::u16string Xml(IXMLDOMNode* node) {
  Bstr xml;
  EXPECT_EQ(node->get_xml(&xml), S_OK);
  return xml.str();
}

Ptr<IXMLDOMElement> Root(IXMLDOMDocument* doc) {
  Ptr<IXMLDOMElement> root;
  doc->get_documentElement(&root);
  return root;
}

Ptr<IXMLDOMNode> Select(IXMLDOMNode* node, const char16_t* path) {
  Ptr<IXMLDOMNode> found;
  Bstr query(path);
  node->selectSingleNode(query, &found);
  return found;
}

// Zero when xmllint parses the saved file; --nonet keeps it from fetching anything and its
// messages are dropped.
int Xmllint(const std::string& path) {
  return std::system(("xmllint --noout --nonet '" + path + "' 2>/dev/null").c_str());
}

TEST(DomDocument, CreatedThroughCoCreateInstanceAndEmpty) {
  Ptr<IXMLDOMDocument> doc = NewDocument();
  ASSERT_TRUE(doc);
  Ptr<IXMLDOMElement> root;
  // An empty document has no root element, which is S_FALSE with a null pointer rather than an
  // error.
  EXPECT_EQ(doc->get_documentElement(&root), S_FALSE);
  EXPECT_FALSE(root);
  DOMNodeType type;
  EXPECT_EQ(doc->get_nodeType(&type), S_OK);
  EXPECT_EQ(type, NODE_DOCUMENT);
  EXPECT_EQ(Name(doc.get()), u"#document");
  EXPECT_EQ(doc->put_async(VARIANT_FALSE), S_OK);
  VARIANT_BOOL async = VARIANT_TRUE;
  EXPECT_EQ(doc->get_async(&async), S_OK);
  EXPECT_EQ(async, VARIANT_FALSE);
}

TEST(DomDocument, ReadsAJobDocument) {
  Ptr<IXMLDOMDocument> doc = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The UTF-16 declaration matches the BSTR the text arrives in; the &amp; in the path and the
  // spaced markin text are what later checks read back.
  ASSERT_EQ(LoadXml(doc.get(),
                    u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<job>\n  <file path=\"dev1/clips/A&amp;B\"/>\n"
                    u"  <label uuid=\"x\">\n    <markin> 01:00:00:00 </markin>\n    <!-- note -->\n"
                    u"    <automation>true</automation>\n  </label>\n</job>\n",
                    &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  Ptr<IXMLDOMElement> root = Root(doc.get());
  ASSERT_TRUE(root);
  EXPECT_EQ(Name(root.get()), u"job");

  // White space between elements is not kept: the first child is the file element.
  Ptr<IXMLDOMNode> file;
  ASSERT_EQ(root->get_firstChild(&file), S_OK);
  EXPECT_EQ(Name(file.get()), u"file");
  Ptr<IXMLDOMElement> fileElement = file.As<IXMLDOMElement>(IID_IXMLDOMElement);
  ASSERT_TRUE(fileElement);
  VARIANT path;
  Bstr pathName(u"path");
  ASSERT_EQ(fileElement->getAttribute(pathName, &path), S_OK);
  ASSERT_EQ(path.vt, VT_BSTR);
  // The &amp; entity is already resolved in the attribute's value.
  EXPECT_EQ(std::u16string(path.bstrVal), u"dev1/clips/A&B");
  VariantClear(&path);
  Bstr missing(u"url");
  // A missing attribute gives S_FALSE with a VT_NULL value, so path needs no clearing afterwards.
  ASSERT_EQ(fileElement->getAttribute(missing, &path), S_FALSE);
  EXPECT_EQ(path.vt, VT_NULL);

  Ptr<IXMLDOMNode> label;
  ASSERT_EQ(file->get_nextSibling(&label), S_OK);
  Ptr<IXMLDOMNodeList> children;
  ASSERT_EQ(label->get_childNodes(&children), S_OK);
  long length = 0;
  ASSERT_EQ(children->get_length(&length), S_OK);
  ASSERT_EQ(length, 3);   // markin, the comment, automation
  Ptr<IXMLDOMNode> markin, comment, automation, beyond;
  ASSERT_EQ(children->get_item(0, &markin), S_OK);
  ASSERT_EQ(children->get_item(1, &comment), S_OK);
  ASSERT_EQ(children->get_item(2, &automation), S_OK);
  // An index past the end gives S_FALSE and a null node rather than an error.
  EXPECT_EQ(children->get_item(3, &beyond), S_FALSE);
  EXPECT_FALSE(beyond);
  EXPECT_EQ(Name(comment.get()), u"#comment");

  // text trims; the text node's value is as written; an element's value is null.
  EXPECT_EQ(NodeText(markin.get()), u"01:00:00:00");
  Ptr<IXMLDOMNode> markinText;
  ASSERT_EQ(markin->get_firstChild(&markinText), S_OK);
  VARIANT value;
  ASSERT_EQ(markinText->get_nodeValue(&value), S_OK);
  // The text node keeps the spaces around the timecode that get_text dropped.
  EXPECT_EQ(std::u16string(value.bstrVal), u" 01:00:00:00 ");
  VariantClear(&value);
  EXPECT_EQ(markin->get_nodeValue(&value), S_FALSE);
  EXPECT_EQ(value.vt, VT_NULL);
  // Even text that reads like a boolean comes back as a string.
  ASSERT_EQ(automation->get_nodeTypedValue(&value), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(value.bstrVal), u"true");
  VariantClear(&value);

  Ptr<IXMLDOMNode> parent, last;
  ASSERT_EQ(automation->get_parentNode(&parent), S_OK);
  EXPECT_EQ(parent.get(), label.get());   // one object per node
  EXPECT_EQ(automation->get_nextSibling(&last), S_FALSE);
  Ptr<IXMLDOMNode> top;
  ASSERT_EQ(root->get_parentNode(&top), S_OK);
  // The two are compared through IUnknown, since COM identity is the IUnknown pointer; the root's
  // parent is the document itself.
  EXPECT_EQ(top.As<IUnknown>(IID_IUnknown).get(), doc.As<IUnknown>(IID_IUnknown).get());
}

TEST(DomDocument, FailedParseGivesAnErrorAndAnEmptyDocument) {
  // Each input is not well-formed or breaks namespace or attribute rules; empty text fails too.
  const char16_t* bad[] = {
      u"",
      u"not xml",
      u"<a>",
      u"<a></b>",
      u"<a/><b/>",
      u"<p:a/>",                 // undeclared prefix
      u"<a>\u0001</a>",          // a character XML cannot hold
      u"<a x='1' x='2'/>",
  };
  for (const char16_t* text : bad) {
    Ptr<IXMLDOMDocument> doc = NewDocument();
    // A good tree is loaded first, so the checks below show that a failed load also drops the
    // earlier tree, leaving no root and empty xml.
    ASSERT_EQ(LoadXml(doc.get(), u"<old/>"), S_OK);
    VARIANT_BOOL ok = VARIANT_TRUE;
    // The message narrows each char16_t to char, which is enough for these ASCII inputs.
    EXPECT_EQ(LoadXml(doc.get(), text, &ok), S_FALSE) << std::string(text, text + std::char_traits<char16_t>::length(text));
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_FALSE(Root(doc.get()));
    EXPECT_EQ(Xml(doc.get()), u"");
  }
  Ptr<IXMLDOMDocument> doc = NewDocument();
  VARIANT_BOOL ok = VARIANT_TRUE;
  // A null BSTR fails the same way as empty text.
  EXPECT_EQ(doc->loadXML(nullptr, &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
  // A lone high surrogate in the middle of the markup must be refused as well.
  const char16_t unpaired[] = {u'<', u'a', u'>', 0xD800, u'<', u'/', u'a', u'>', 0};
  EXPECT_EQ(LoadXml(doc.get(), unpaired, &ok), S_FALSE);
}

TEST(DomDocument, NeverReadsExternalEntitiesOrDtds) {
  zarn::test::CTempFolder folder;
  const std::string secret = (folder / "secret.txt").string();
  const std::string pe = (folder / "pe.dtd").string();
  std::ofstream(secret) << "TOPSECRET";
  std::ofstream(pe) << "<!ENTITY leak \"TOPSECRET\">";
  // The marker file's text is pulled in through a general external entity, an external parameter
  // entity and an external DTD, plus a DTD at a local address.
  const std::string documents[] = {
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret + "\">]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"file://" + pe + "\"> %p;]><a>&leak;</a>",
      "<!DOCTYPE a SYSTEM \"file://" + pe + "\"><a>&leak;</a>",
      "<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/none.dtd\"><a>x</a>",
  };
  for (const std::string& text : documents) {
    Ptr<IXMLDOMDocument> doc = NewDocument();
    Bstr xml(win32::Utf8ToWide(text).c_str());
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The result is not checked: refusing the document and loading it without the external text
    // both pass, so only a loaded root's text and the document's xml are searched.
    doc->loadXML(xml, &ok);
    if (Ptr<IXMLDOMElement> root = Root(doc.get())) {
      EXPECT_EQ(NodeText(root.get()).find(u"TOPSECRET"), std::u16string::npos) << text;
      EXPECT_EQ(Xml(doc.get()).find(u"TOPSECRET"), std::u16string::npos) << text;
    }
  }
  // Internal entities are the document's own text.
  Ptr<IXMLDOMDocument> doc = NewDocument();
  ASSERT_EQ(LoadXml(doc.get(), u"<!DOCTYPE a [<!ENTITY n \"Name\">]><a t='&n;'>&n; here</a>"), S_OK);
  EXPECT_EQ(NodeText(Root(doc.get()).get()), u"Name here");
  VARIANT t;
  Bstr tName(u"t");
  ASSERT_EQ(Root(doc.get())->getAttribute(tName, &t), S_OK);
  EXPECT_EQ(std::u16string(t.bstrVal), u"Name");
  VariantClear(&t);

  // A small document whose references to one large entity add up to far more text than it holds is refused.
  auto amplified = [](int references, bool inAttribute) {
    // Each reference stands for 10000 characters, so 1000 references make ten million characters
    // from about 15000 characters of markup, while 50 make 500000.
    std::u16string text = u"<!DOCTYPE a [<!ENTITY big \"" + std::u16string(10000, u'x') + u"\">]><a";
    std::u16string refs;
    for (int i = 0; i < references; i++) refs += u"&big;";
    text += inAttribute ? u" v='" + refs + u"'/>" : u">" + refs + u"</a>";
    return text;
  };
  for (bool inAttribute : {false, true}) {
    VARIANT_BOOL ok = VARIANT_TRUE;
    // The same document is reused: the refused load leaves it without a root, and the smaller text
    // then loads, in element content and in an attribute value alike.
    EXPECT_EQ(LoadXml(doc.get(), amplified(1000, inAttribute).c_str(), &ok), S_FALSE);
    EXPECT_FALSE(Root(doc.get()));
    EXPECT_EQ(LoadXml(doc.get(), amplified(50, inAttribute).c_str(), &ok), S_OK);
  }
}

TEST(DomDocument, LoadsAndSavesFiles) {
  zarn::test::CTempFolder folder;
  const std::string input = (folder / "in.xml").string();
  // The file is written as Latin-1 bytes, so é is the single byte 0xE9 that only the declared
  // encoding decodes.
  std::ofstream(input) << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><file path=\"caf\xE9\"/>";
  Ptr<IXMLDOMDocument> doc = NewDocument();
  Bstr path(win32::Utf8ToWide(input).c_str());
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(doc->load(Text(path), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  VARIANT value;
  Bstr name(u"path");
  ASSERT_EQ(Root(doc.get())->getAttribute(name, &value), S_OK);
  EXPECT_EQ(std::u16string(value.bstrVal), u"caf\u00E9");
  VariantClear(&value);

  const std::string output = (folder / "out.xml").string();
  Bstr outPath(win32::Utf8ToWide(output).c_str());
  // The saved file must pass xmllint and load back to the same xml text, so é survives the round
  // trip.
  ASSERT_EQ(doc->save(Text(outPath)), S_OK);
  EXPECT_EQ(Xmllint(output), 0);
  Ptr<IXMLDOMDocument> again = NewDocument();
  ASSERT_EQ(again->load(Text(outPath), &ok), S_OK);
  EXPECT_EQ(Xml(again.get()), Xml(doc.get()));

  // Nothing is fetched: a URL is only ever a local path, which does not exist.
  for (const char16_t* source : {u"http://127.0.0.1:9/job.xml", u"/nonexistent/job.xml", u""}) {
    Bstr missing(source);
    // Each source fails with S_FALSE and leaves no root, as a bad parse does, rather than giving
    // an error code.
    EXPECT_EQ(again->load(Text(missing), &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_FALSE(Root(again.get()));
  }
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  // Only a string source is accepted; a number is an invalid argument.
  EXPECT_EQ(again->load(number, &ok), E_INVALIDARG);
  Bstr folderPath(win32::Utf8ToWide((folder / "no" / "such" / "dir.xml").string()).c_str());
  // Saving into a folder that does not exist fails.
  EXPECT_TRUE(FAILED(doc->save(Text(folderPath))));
}

TEST(DomDocument, BuildsAWellFormedDocument) {
  Ptr<IXMLDOMDocument> doc = NewDocument();
  Ptr<IXMLDOMElement> container, codec;
  Bstr containerName(u"container"), codecName(u"codec");
  ASSERT_EQ(doc->createElement(containerName, &container), S_OK);
  ASSERT_EQ(doc->createElement(codecName, &codec), S_OK);
  ASSERT_EQ(doc->appendChild(container.get(), nullptr), S_OK);

  // Each case sets one attribute from a VARIANT; when text is set, exactly that text must come
  // back, and a refused value leaves no attribute, so reading it gives S_FALSE.
  struct Case {
    const char16_t* name;
    VARIANT value;
    HRESULT expected;
    const char16_t* text;
  };
  // Builds a VARIANT of type vt, with set filling the matching member, so that each case can be
  // written inline.
  auto v = [](VARTYPE vt, auto set) {
    VARIANT value;
    VariantInit(&value);
    value.vt = vt;
    set(value);
    return value;
  };
  Bstr markup(u"a<b>&\"c'"), control(u"bad\u0002"), empty(u"");
  // Reals come out in their shortest form with a capital E and integers of every width in decimal.
  // Strings are kept as given. NaN, infinity and control characters are refused.
  const Case cases[] = {
      {u"r8", v(VT_R8, [](VARIANT& x) { x.dblVal = 0.1; }), S_OK, u"0.1"},
      {u"r8big", v(VT_R8, [](VARIANT& x) { x.dblVal = 1e21; }), S_OK, u"1E+21"},
      {u"r8frac", v(VT_R8, [](VARIANT& x) { x.dblVal = 29.97; }), S_OK, u"29.97"},
      {u"r4", v(VT_R4, [](VARIANT& x) { x.fltVal = 0.1f; }), S_OK, u"0.1"},
      {u"i4", v(VT_I4, [](VARIANT& x) { x.lVal = -5; }), S_OK, u"-5"},
      {u"ui2", v(VT_UI2, [](VARIANT& x) { x.uiVal = 65535; }), S_OK, u"65535"},
      {u"ui4", v(VT_UI4, [](VARIANT& x) { x.ulVal = 4000000000u; }), S_OK, u"4000000000"},
      {u"text", Text(markup), S_OK, u"a<b>&\"c'"},
      {u"empty", Text(empty), S_OK, u""},
      {u"nan", v(VT_R8, [](VARIANT& x) { x.dblVal = NAN; }), E_INVALIDARG, nullptr},
      {u"inf", v(VT_R4, [](VARIANT& x) { x.fltVal = INFINITY; }), E_INVALIDARG, nullptr},
      {u"control", Text(control), E_INVALIDARG, nullptr},
  };
  for (const Case& c : cases) {
    Bstr name(c.name);
    EXPECT_EQ(codec->setAttribute(name, c.value), c.expected) << std::string(c.name, c.name + 3);
    VARIANT read;
    if (c.text) {
      ASSERT_EQ(codec->getAttribute(name, &read), S_OK);
      EXPECT_EQ(std::u16string(read.bstrVal), c.text);
      VariantClear(&read);
    } else {
      EXPECT_EQ(codec->getAttribute(name, &read), S_FALSE);
    }
  }
  // Replacing keeps one attribute; removing a missing one says so.
  Bstr i4(u"i4"), nothing(u"nothing"), seven(u"7");
  // Setting i4 again replaces its value rather than adding a second attribute.
  ASSERT_EQ(codec->setAttribute(i4, Text(seven)), S_OK);
  Ptr<IXMLDOMNamedNodeMap> attributes;
  ASSERT_EQ(codec->get_attributes(&attributes), S_OK);
  long count = 0;
  ASSERT_EQ(attributes->get_length(&count), S_OK);
  // Nine cases succeeded and the replaced i4 is still one of them, so the map holds nine.
  EXPECT_EQ(count, 9);
  Ptr<IXMLDOMNode> attr;
  ASSERT_EQ(attributes->getNamedItem(i4, &attr), S_OK);
  EXPECT_EQ(Xml(attr.get()), u"i4=\"7\"");
  EXPECT_EQ(codec->removeAttribute(nothing), S_FALSE);
  EXPECT_EQ(codec->removeAttribute(i4), S_OK);
  EXPECT_EQ(NodeText(attr.get()), u"7");   // the removed attribute object stays usable

  Ptr<IXMLDOMText> text;
  Bstr body(u" 48000 & more ");
  ASSERT_EQ(doc->createTextNode(body, &text), S_OK);
  ASSERT_EQ(codec->appendChild(text.get(), nullptr), S_OK);
  Ptr<IXMLDOMNode> appended;
  // appendChild hands back the node it appended, which here is the codec object itself.
  ASSERT_EQ(container->appendChild(codec.get(), &appended), S_OK);
  EXPECT_EQ(appended.get(), static_cast<IXMLDOMNode*>(codec.get()));

  // Structure errors.
  Ptr<IXMLDOMElement> second;
  Bstr secondName(u"second");
  ASSERT_EQ(doc->createElement(secondName, &second), S_OK);
  EXPECT_EQ(doc->appendChild(second.get(), nullptr), E_FAIL);          // one root element
  EXPECT_EQ(codec->appendChild(container.get(), nullptr), E_FAIL);     // below itself
  EXPECT_EQ(text->appendChild(second.get(), nullptr), E_FAIL);         // text has no children
  EXPECT_EQ(container->appendChild(nullptr, nullptr), E_INVALIDARG);
  Ptr<IXMLDOMDocument> other = NewDocument();
  EXPECT_EQ(other->appendChild(second.get(), nullptr), E_INVALIDARG);  // another document's node
  // Names that are empty, start with a digit, hold a space or markup, or carry a prefix are
  // refused with E_FAIL, for elements and attributes alike.
  for (const char16_t* badName : {u"", u"1abc", u"a b", u"p:a", u"a<"}) {
    Bstr name(badName);
    Ptr<IXMLDOMElement> element;
    EXPECT_EQ(doc->createElement(name, &element), E_FAIL);
    EXPECT_EQ(codec->setAttribute(name, Text(seven)), E_FAIL);
  }

  zarn::test::CTempFolder folder;
  const std::string output = (folder / "description.xml").string();
  Bstr outPath(win32::Utf8ToWide(output).c_str());
  ASSERT_EQ(doc->save(Text(outPath)), S_OK);
  EXPECT_EQ(Xmllint(output), 0);
  Ptr<IXMLDOMDocument> back = NewDocument();
  VARIANT_BOOL ok;
  ASSERT_EQ(back->load(Text(outPath), &ok), S_OK);
  Ptr<IXMLDOMNode> readCodec = Select(back.get(), u"/container/codec");
  ASSERT_TRUE(readCodec);
  // The saved body comes back with & plain again and, since get_text trims, without its outer
  // spaces.
  EXPECT_EQ(NodeText(readCodec.get()), u"48000 & more");
  Ptr<IXMLDOMNode> readText = Select(readCodec.get(), u"@text");
  ASSERT_TRUE(readText);
  // The attribute named text holds markup characters that the save escaped and the load restored.
  EXPECT_EQ(NodeText(readText.get()), u"a<b>&\"c'");
}

TEST(DomDocument, CreateNodeAndPutValue) {
  Ptr<IXMLDOMDocument> doc = NewDocument();
  VARIANT type;
  VariantInit(&type);
  type.vt = VT_I4;
  // createNode takes the node type as a VARIANT holding a DOMNodeType number.
  type.lVal = NODE_ELEMENT;
  Bstr name(u"private"), none;
  Ptr<IXMLDOMNode> element, text, comment;
  ASSERT_EQ(doc->createNode(type, name, none, &element), S_OK);
  EXPECT_EQ(Name(element.get()), u"private");
  type.lVal = NODE_TEXT;
  ASSERT_EQ(doc->createNode(type, name, none, &text), S_OK);
  // A text node ignores the name it was given.
  EXPECT_EQ(Name(text.get()), u"#text");
  Bstr ns(u"urn:x");
  // A namespace URI is not supported for any type here.
  EXPECT_EQ(doc->createNode(type, name, ns, &comment), E_NOTIMPL);
  type.lVal = NODE_DOCUMENT;
  // A document node cannot be created this way.
  EXPECT_EQ(doc->createNode(type, name, none, &comment), E_INVALIDARG);
  type.lVal = NODE_COMMENT;
  ASSERT_EQ(doc->createNode(type, name, none, &comment), S_OK);

  VARIANT value;
  VariantInit(&value);
  value.vt = VT_R8;
  value.dblVal = 23.976;
  // A double is stored as its text, 23.976.
  ASSERT_EQ(text->put_nodeValue(value), S_OK);
  EXPECT_EQ(NodeText(text.get()), u"23.976");
  EXPECT_EQ(element->put_nodeValue(value), E_FAIL);   // an element has no value
  Bstr dashes(u"a--b");
  // A comment cannot hold two hyphens in a row, so this value is refused.
  EXPECT_EQ(comment->put_nodeValue(Text(dashes)), E_INVALIDARG);
  ASSERT_EQ(element->appendChild(text.get(), nullptr), S_OK);
  EXPECT_EQ(Xml(element.get()), u"<private>23.976</private>");
}

TEST(DomDocument, SelectionsAndTagNames) {
  Ptr<IXMLDOMDocument> doc = NewDocument();
  ASSERT_EQ(LoadXml(doc.get(), u"<container><codec uuid='1'><frame-rate>25</frame-rate></codec>"
                               u"<filter type='audio'/><codec uuid='2'/></container>"),
            S_OK);
  struct Case {
    const char16_t* path;
    long count;
  };
  const Case cases[] = {{u"container", 1}, {u"//codec", 2}, {u"/container/codec/@uuid", 2},
                        {u"//frame-rate", 1}, {u"//nothing", 0}, {u"//*", 5}};
  for (const Case& c : cases) {
    Ptr<IXMLDOMNodeList> list;
    Bstr query(c.path);
    ASSERT_EQ(doc->selectNodes(query, &list), S_OK);
    long length = -1;
    list->get_length(&length);
    EXPECT_EQ(length, c.count);
  }
  Ptr<IXMLDOMNode> none;
  Bstr missing(u"//nothing"), bad(u"//[["), count(u"count(//codec)");
  EXPECT_EQ(doc->selectSingleNode(missing, &none), S_FALSE);
  EXPECT_FALSE(none);
  // A malformed path fails, and so does an expression whose result is a number rather than nodes.
  EXPECT_TRUE(FAILED(doc->selectSingleNode(bad, &none)));
  Ptr<IXMLDOMNodeList> list;
  EXPECT_TRUE(FAILED(doc->selectNodes(count, &list)));

  Bstr codec(u"codec"), any(u"*");
  ASSERT_EQ(doc->getElementsByTagName(codec, &list), S_OK);
  long length = 0;
  list->get_length(&length);
  EXPECT_EQ(length, 2);
  Ptr<IXMLDOMElement> root = Root(doc.get());
  ASSERT_EQ(root->getElementsByTagName(any, &list), S_OK);   // descendants, not the element itself
  list->get_length(&length);
  EXPECT_EQ(length, 4);
  Ptr<IXMLDOMNode> first;
  // Item 1 is frame-rate because the list is in document order: codec, frame-rate, filter, codec.
  ASSERT_EQ(list->get_item(1, &first), S_OK);
  EXPECT_EQ(Name(first.get()), u"frame-rate");
}

// Objects of nodes that leave the tree stay usable, whatever order things are released in (ASan checks).
TEST(DomDocument, NodesOutliveTheirTree) {
  Ptr<IXMLDOMDocument> doc = NewDocument();
  ASSERT_EQ(LoadXml(doc.get(), u"<a><b x='1'>one</b><c>two</c></a>"), S_OK);
  // Objects are taken before the tree is replaced: an element, its attribute, a text node and the
  // root's child list.
  Ptr<IXMLDOMNode> b = Select(doc.get(), u"//b");
  Ptr<IXMLDOMNode> x = Select(doc.get(), u"//b/@x");
  Ptr<IXMLDOMNode> two = Select(doc.get(), u"//c/text()");
  Ptr<IXMLDOMNodeList> children;
  ASSERT_EQ(Root(doc.get())->get_childNodes(&children), S_OK);

  // Loading replaces the whole tree; the objects taken above must still read the old nodes' names
  // and text, and the list must still hold two children.
  ASSERT_EQ(LoadXml(doc.get(), u"<new/>"), S_OK);
  EXPECT_EQ(Name(b.get()), u"b");
  EXPECT_EQ(NodeText(b.get()), u"one");
  EXPECT_EQ(NodeText(x.get()), u"1");
  long length = 0;
  EXPECT_EQ(children->get_length(&length), S_OK);
  EXPECT_EQ(length, 2);
  // A node of the old tree does not go into the new one.
  EXPECT_EQ(Root(doc.get())->appendChild(b.get(), nullptr), E_INVALIDARG);

  // put_text replaces the children that objects still hold.
  Ptr<IXMLDOMElement> fresh = Root(doc.get());
  Ptr<IXMLDOMText> held;
  Bstr word(u"w"), replaced(u"replaced");
  ASSERT_EQ(doc->createTextNode(word, &held), S_OK);
  ASSERT_EQ(fresh->appendChild(held.get(), nullptr), S_OK);
  ASSERT_EQ(fresh->put_text(replaced), S_OK);
  EXPECT_EQ(Xml(fresh.get()), u"<new>replaced</new>");
  // The held text node left the element, yet its object keeps its value and has no parent.
  EXPECT_EQ(NodeText(held.get()), u"w");
  Ptr<IXMLDOMNode> heldParent;
  EXPECT_EQ(held->get_parentNode(&heldParent), S_FALSE);

  // The document and its root go first, so the old nodes must stay readable with no document
  // object left; the rest are released in no particular order.
  doc.Reset();
  fresh.Reset();
  EXPECT_EQ(NodeText(two.get()), u"two");
  b.Reset();
  children.Reset();
  x.Reset();
  two.Reset();
  held.Reset();
}

// The text form of floats and doubles is the shortest that reads back to the same value.
TEST(DomDocument, RealsReadBackExactly) {
  Ptr<IXMLDOMDocument> doc = NewDocument();
  Ptr<IXMLDOMElement> element;
  Bstr name(u"v");
  ASSERT_EQ(doc->createElement(name, &element), S_OK);
  // A fixed seed gives the same 4000 bit patterns on every run; even rounds test doubles and odd
  // rounds test floats.
  std::mt19937_64 random(42);
  for (int i = 0; i < 4000; i++) {
    const bool single = i % 2;
    VARIANT value;
    VariantInit(&value);
    uint64_t bits = random();
    if (single) {
      uint32_t b32 = static_cast<uint32_t>(bits);
      std::memcpy(&value.fltVal, &b32, 4);
      // Bit patterns that give NaN or infinity are skipped, since setAttribute refuses them.
      if (!std::isfinite(value.fltVal)) continue;
      value.vt = VT_R4;
    } else {
      std::memcpy(&value.dblVal, &bits, 8);
      if (!std::isfinite(value.dblVal)) continue;
      value.vt = VT_R8;
    }
    ASSERT_EQ(element->setAttribute(name, value), S_OK);
    VARIANT text, back;
    VariantInit(&back);
    ASSERT_EQ(element->getAttribute(name, &text), S_OK);
    // Converting the text back to the original type must give the identical value; the text is
    // printed when it does not.
    ASSERT_EQ(VariantChangeTypeEx(&back, &text, 1033, 0, value.vt), S_OK) << win32::WideToUtf8(text.bstrVal);
    if (single)
      EXPECT_EQ(back.fltVal, value.fltVal) << win32::WideToUtf8(text.bstrVal);
    else
      EXPECT_EQ(back.dblVal, value.dblVal) << win32::WideToUtf8(text.bstrVal);
    // back holds only a number and needs no clearing; only the returned string is freed.
    VariantClear(&text);
  }
}

}  // namespace
