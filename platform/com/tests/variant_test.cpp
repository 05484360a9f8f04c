#include <oleauto.h>

#include <gtest/gtest.h>

namespace {

// Counts references so that a test can see VariantClear and VariantCopy release and add them.
struct CCountedUnknown : IUnknown {
  LONG refs = 1;
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

TEST(Variant, InitMakesEmpty) {
  VARIANT v;
  v.vt = VT_I4;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(Variant, ClearFreesWhatItOwns) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"owned");   // leak-checked under the sanitizers
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);

  CCountedUnknown unk;
  v.vt = VT_UNKNOWN;
  v.punkVal = &unk;
  unk.AddRef();
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(unk.refs, 1);

  LONG value = 5;
  v.vt = VT_BYREF | VT_I4;
  v.plVal = &value;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(value, 5);
}

TEST(Variant, ClearRefusesUnknownTypes) {
  VARIANT v;
  VariantInit(&v);
  for (VARTYPE vt : {VARTYPE(15), VARTYPE(VT_VOID), VARTYPE(VT_ARRAY | VT_I4), VARTYPE(VT_BYREF | VT_EMPTY),
                     VARTYPE(0x7FF)}) {
    v.vt = vt;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << vt;
  }
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(Variant, CopyDuplicatesStringsAndReferences) {
  VARIANT src, dst;
  VariantInit(&src);
  VariantInit(&dst);
  const OLECHAR text[] = {u'a', 0, u'b'};
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocStringLen(text, 3);
  dst.vt = VT_BSTR;
  dst.bstrVal = SysAllocString(u"old, freed by the copy");
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_EQ(dst.vt, VT_BSTR);
  EXPECT_NE(dst.bstrVal, src.bstrVal);
  EXPECT_EQ(SysStringLen(dst.bstrVal), 3u);
  EXPECT_EQ(memcmp(dst.bstrVal, text, sizeof text), 0);
  VariantClear(&dst);
  VariantClear(&src);

  CCountedUnknown unk;
  src.vt = VT_UNKNOWN;
  src.punkVal = &unk;
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_EQ(unk.refs, 2);
  VariantClear(&dst);
  EXPECT_EQ(unk.refs, 1);

  src.vt = VT_R8;
  src.dblVal = 2.5;
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_EQ(dst.vt, VT_R8);
  EXPECT_EQ(dst.dblVal, 2.5);
  EXPECT_EQ(VariantCopy(&dst, &dst), S_OK);
  EXPECT_EQ(dst.dblVal, 2.5);

  src.vt = 15;
  EXPECT_EQ(VariantCopy(&dst, &src), DISP_E_BADVARTYPE);
  EXPECT_EQ(dst.vt, VT_R8);
}

}  // namespace
