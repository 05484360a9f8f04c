#include <objbase.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

DEFINE_GUID(CLSID_Sample, 0x4A70674B, 0x47EB, 0x4E4E, 0x82, 0x5E, 0x59, 0x09, 0x96, 0x14, 0xCD, 0x8F);

std::u16string Text(REFGUID g) {
  OLECHAR buf[CHARS_IN_GUID];
  EXPECT_EQ(StringFromGUID2(g, buf, CHARS_IN_GUID), CHARS_IN_GUID);
  return buf;
}

TEST(Guid, WindowsLayout) {
  static_assert(offsetof(GUID, Data2) == 4 && offsetof(GUID, Data3) == 6 && offsetof(GUID, Data4) == 8);
  const BYTE* b = reinterpret_cast<const BYTE*>(&CLSID_Sample);
  // Data1..Data3 little-endian, Data4 as bytes.
  const BYTE expected[16] = {0x4B, 0x67, 0x70, 0x4A, 0xEB, 0x47, 0x4E, 0x4E,
                             0x82, 0x5E, 0x59, 0x09, 0x96, 0x14, 0xCD, 0x8F};
  EXPECT_EQ(0, memcmp(b, expected, 16));
}

TEST(Guid, TextIsBracedUpperCase) {
  EXPECT_EQ(Text(CLSID_Sample), u"{4A70674B-47EB-4E4E-825E-59099614CD8F}");
  EXPECT_EQ(Text(GUID_NULL), u"{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(Text(IID_IUnknown), u"{00000000-0000-0000-C000-000000000046}");
  EXPECT_EQ(com::GuidToString(IID_IClassFactory), "{00000001-0000-0000-C000-000000000046}");
}

TEST(Guid, BufferTooSmallWritesNothing) {
  OLECHAR buf[CHARS_IN_GUID] = {u'x'};
  EXPECT_EQ(StringFromGUID2(CLSID_Sample, buf, CHARS_IN_GUID - 1), 0);
  EXPECT_EQ(buf[0], u'x');
}

TEST(Guid, RoundTripsInEitherCase) {
  const GUID samples[] = {CLSID_Sample, GUID_NULL, IID_IUnknown,
                          {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                          {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}}};
  for (const GUID& g : samples) {
    std::u16string upper = Text(g);
    std::u16string lower = upper;
    for (auto& c : lower)
      if (c >= u'A' && c <= u'F') c = c - u'A' + u'a';
    for (const std::u16string& text : {upper, lower}) {
      CLSID parsed;
      ASSERT_EQ(CLSIDFromString(text.c_str(), &parsed), S_OK);
      EXPECT_TRUE(IsEqualGUID(parsed, g));
      IID iid;
      ASSERT_EQ(IIDFromString(text.c_str(), &iid), S_OK);
      EXPECT_EQ(iid, g);
    }
  }
  // The mixed case of registration scripts.
  GUID g;
  ASSERT_TRUE(com::GuidFromString("{4A70674B-47EB-4e4e-825E-59099614CD8F}", &g));
  EXPECT_EQ(g, CLSID_Sample);
}

TEST(Guid, MalformedTextIsRefused) {
  const char16_t* bad[] = {
      u"",
      u"4A70674B-47EB-4E4E-825E-59099614CD8F",      // no braces
      u"{4A70674B-47EB-4E4E-825E-59099614CD8F",     // no closing brace
      u"{4A70674B-47EB-4E4E-825E-59099614CD8F}x",   // trailing text
      u"{4A70674B-47EB-4E4E-825E59099614CD8F0}",    // hyphen misplaced
      u"{4A70674G-47EB-4E4E-825E-59099614CD8F}",    // not hexadecimal
      u"{4A70674B 47EB-4E4E-825E-59099614CD8F}",
      u"{+A70674B-47EB-4E4E-825E-59099614CD8F}",
      u"Korbpack.Korbpack.1",
  };
  for (const char16_t* text : bad) {
    CLSID c = CLSID_Sample;
    EXPECT_EQ(CLSIDFromString(text, &c), CO_E_CLASSSTRING);
    EXPECT_EQ(c, GUID_NULL);
    IID i;
    EXPECT_EQ(IIDFromString(text, &i), E_INVALIDARG);
  }
  CLSID c = CLSID_Sample;
  EXPECT_EQ(CLSIDFromString(nullptr, &c), S_OK);
  EXPECT_EQ(c, CLSID_NULL);
  EXPECT_EQ(CLSIDFromString(u"{}", nullptr), E_INVALIDARG);
}

TEST(Guid, StringFromClsidAllocatesWithTaskAllocator) {
  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(CLSID_Sample, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"{4A70674B-47EB-4E4E-825E-59099614CD8F}");
  CoTaskMemFree(text);
}

TEST(Guid, OrdersForContainers) {
  std::map<GUID, int> byId;
  byId[CLSID_Sample] = 1;
  byId[GUID_NULL] = 2;
  byId[IID_IUnknown] = 3;
  byId[IID_IClassFactory] = 4;
  EXPECT_EQ(byId.size(), 4u);
  EXPECT_EQ(byId.begin()->second, 2);
  EXPECT_EQ(byId[CLSID_Sample], 1);
  EXPECT_FALSE(GUID_NULL < GUID_NULL);
  EXPECT_TRUE(IID_IUnknown < IID_IClassFactory);
  EXPECT_NE(IID_IUnknown, IID_IClassFactory);
}

}  // namespace
