#include <oleauto.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <cmath>
#include <locale>
#include <string>

#include <unistd.h>

namespace {

// A VARIANT that frees what it holds.
struct CVar {
  VARIANT v;
  CVar() {
    memset(&v, 0, sizeof v);   // VariantInit sets only the type; Make() relies on a null value
    VariantInit(&v);
  }
  CVar(const CVar& other) {
    VariantInit(&v);
    VariantCopy(&v, &other.v);
  }
  ~CVar() { VariantClear(&v); }
};

CVar Make(VARTYPE vt) {
  CVar c;
  c.v.vt = vt;
  return c;
}
CVar I1(CHAR x) { CVar c = Make(VT_I1); c.v.cVal = x; return c; }
CVar I2(SHORT x) { CVar c = Make(VT_I2); c.v.iVal = x; return c; }
CVar I4(LONG x) { CVar c = Make(VT_I4); c.v.lVal = x; return c; }
CVar I8(LONGLONG x) { CVar c = Make(VT_I8); c.v.llVal = x; return c; }
CVar UI1(BYTE x) { CVar c = Make(VT_UI1); c.v.bVal = x; return c; }
CVar UI2(USHORT x) { CVar c = Make(VT_UI2); c.v.uiVal = x; return c; }
CVar UI4(ULONG x) { CVar c = Make(VT_UI4); c.v.ulVal = x; return c; }
CVar UI8(ULONGLONG x) { CVar c = Make(VT_UI8); c.v.ullVal = x; return c; }
CVar R4(FLOAT x) { CVar c = Make(VT_R4); c.v.fltVal = x; return c; }
CVar R8(DOUBLE x) { CVar c = Make(VT_R8); c.v.dblVal = x; return c; }
CVar Bool(bool x) { CVar c = Make(VT_BOOL); c.v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; return c; }
CVar Str(const char16_t* s) { CVar c = Make(VT_BSTR); c.v.bstrVal = SysAllocString(s); return c; }
CVar Empty() { return Make(VT_EMPTY); }
CVar Null() { return Make(VT_NULL); }

// Renders a value for comparison and failure messages: "type:value".
std::string Show(const VARIANT& v) {
  std::string t = std::to_string(v.vt) + ":";
  switch (v.vt) {
    case VT_EMPTY: return t;
    case VT_NULL: return t + "null";
    case VT_I1: return t + std::to_string(v.cVal);
    case VT_I2: return t + std::to_string(v.iVal);
    case VT_I4: return t + std::to_string(v.lVal);
    case VT_I8: return t + std::to_string(v.llVal);
    case VT_UI1: return t + std::to_string(v.bVal);
    case VT_UI2: return t + std::to_string(v.uiVal);
    case VT_UI4: return t + std::to_string(v.ulVal);
    case VT_UI8: return t + std::to_string(v.ullVal);
    case VT_R4: { char b[64]; snprintf(b, sizeof b, "%.9g", v.fltVal); return t + b; }
    case VT_R8: { char b[64]; snprintf(b, sizeof b, "%.17g", v.dblVal); return t + b; }
    case VT_BOOL: return t + std::to_string(v.boolVal);
    case VT_BSTR: {
      std::string s;
      for (UINT i = 0; i < SysStringLen(v.bstrVal); i++) s.push_back(static_cast<char>(v.bstrVal[i]));
      return t + "\"" + s + "\"";
    }
    default: return t + "?";
  }
}

struct Case {
  CVar from;
  VARTYPE to;
  HRESULT hr;
  CVar expected;   // ignored when hr fails
  USHORT flags = 0;
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    CVar out = I4(0x5A5A);
    HRESULT hr = VariantChangeType(&out.v, &c.from.v, c.flags, c.to);
    SCOPED_TRACE(Show(c.from.v) + " -> " + std::to_string(c.to));
    EXPECT_EQ(hr, c.hr);
    if (SUCCEEDED(c.hr))
      EXPECT_EQ(Show(out.v), Show(c.expected.v));
    else
      EXPECT_EQ(Show(out.v), Show(I4(0x5A5A).v));   // untouched on failure
  }
}

TEST(VariantChangeType, IntegersWithRangeChecks) {
  Check({
      {I4(-1), VT_I2, S_OK, I2(-1)},
      {I4(32767), VT_I2, S_OK, I2(32767)},
      {I4(32768), VT_I2, DISP_E_OVERFLOW, {}},
      {I4(-32769), VT_I2, DISP_E_OVERFLOW, {}},
      {I4(-1), VT_UI4, DISP_E_OVERFLOW, {}},
      {I4(-1), VT_UI2, DISP_E_OVERFLOW, {}},
      {I4(65535), VT_UI2, S_OK, UI2(65535)},
      {I4(65536), VT_UI2, DISP_E_OVERFLOW, {}},
      {UI4(0xFFFFFFFFu), VT_I4, DISP_E_OVERFLOW, {}},
      {UI4(0xFFFFFFFFu), VT_I8, S_OK, I8(0xFFFFFFFFLL)},
      {I8(0x80000000LL), VT_I4, DISP_E_OVERFLOW, {}},
      {I8(INT64_MIN), VT_I8, S_OK, I8(INT64_MIN)},
      {I8(-1), VT_UI8, DISP_E_OVERFLOW, {}},
      {UI8(UINT64_MAX), VT_I8, DISP_E_OVERFLOW, {}},
      {UI2(40000), VT_I2, DISP_E_OVERFLOW, {}},
      {I1(-128), VT_I4, S_OK, I4(-128)},
      {UI1(255), VT_I1, DISP_E_OVERFLOW, {}},
  });
}

TEST(VariantChangeType, RealsRoundHalfToEven) {
  Check({
      {R8(2.5), VT_I4, S_OK, I4(2)},
      {R8(3.5), VT_I4, S_OK, I4(4)},
      {R8(-2.5), VT_I4, S_OK, I4(-2)},
      {R8(2.4999), VT_I4, S_OK, I4(2)},
      {R8(2.5001), VT_I4, S_OK, I4(3)},
      {R8(-0.4), VT_UI4, S_OK, UI4(0)},
      {R8(-0.6), VT_UI4, DISP_E_OVERFLOW, {}},
      {R8(32767.5), VT_I2, DISP_E_OVERFLOW, {}},   // rounds to 32768
      {R8(-32768.5), VT_I2, S_OK, I2(-32768)},
      {R8(4294967295.4), VT_UI4, S_OK, UI4(4294967295u)},
      {R8(1e19), VT_I8, DISP_E_OVERFLOW, {}},
      {R8(1e300), VT_UI8, DISP_E_OVERFLOW, {}},
      {R8(NAN), VT_I4, DISP_E_OVERFLOW, {}},
      {R8(INFINITY), VT_I2, DISP_E_OVERFLOW, {}},
      {R4(1.5f), VT_I2, S_OK, I2(2)},
      {R8(1e39), VT_R4, DISP_E_OVERFLOW, {}},
      {R8(-1e39), VT_R4, DISP_E_OVERFLOW, {}},
      {R8(0.5), VT_R4, S_OK, R4(0.5f)},
      {R4(0.1f), VT_R8, S_OK, R8(static_cast<double>(0.1f))},
      {I8(INT64_MAX), VT_R8, S_OK, R8(9223372036854775807.0)},
  });
}

TEST(VariantChangeType, EmptyNullAndBool) {
  Check({
      {Empty(), VT_I4, S_OK, I4(0)},
      {Empty(), VT_R8, S_OK, R8(0)},
      {Empty(), VT_BOOL, S_OK, Bool(false)},
      {Empty(), VT_BSTR, S_OK, Str(u"")},
      {Empty(), VT_NULL, S_OK, Null()},
      {I4(7), VT_EMPTY, S_OK, Empty()},
      {Null(), VT_NULL, S_OK, Null()},
      {Null(), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Null(), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
      {Null(), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      {I4(3), VT_NULL, DISP_E_TYPEMISMATCH, {}},
      {Bool(true), VT_I4, S_OK, I4(-1)},
      {Bool(true), VT_I2, S_OK, I2(-1)},
      {Bool(true), VT_UI2, S_OK, UI2(65535)},
      {Bool(true), VT_R8, S_OK, R8(-1)},
      {Bool(false), VT_UI4, S_OK, UI4(0)},
      {I4(2), VT_BOOL, S_OK, Bool(true)},
      {I4(0), VT_BOOL, S_OK, Bool(false)},
      {R8(0.25), VT_BOOL, S_OK, Bool(true)},
      {Bool(true), VT_BSTR, S_OK, Str(u"-1")},
      {Bool(false), VT_BSTR, S_OK, Str(u"0")},
      {Bool(true), VT_BSTR, S_OK, Str(u"True"), VARIANT_ALPHABOOL},
      {Bool(false), VT_BSTR, S_OK, Str(u"False"), VARIANT_LOCALBOOL},
  });
}

TEST(VariantChangeType, TextToNumbers) {
  Check({
      {Str(u"42"), VT_I4, S_OK, I4(42)},
      {Str(u"  -17 "), VT_I4, S_OK, I4(-17)},
      {Str(u"+8"), VT_UI2, S_OK, UI2(8)},
      {Str(u"1,234,567"), VT_I4, S_OK, I4(1234567)},
      {Str(u"2.5"), VT_I4, S_OK, I4(2)},
      {Str(u"3.5"), VT_I4, S_OK, I4(4)},
      {Str(u"2.50001"), VT_I4, S_OK, I4(3)},
      {Str(u"1e3"), VT_I2, S_OK, I2(1000)},
      {Str(u"-0.4"), VT_UI4, S_OK, UI4(0)},
      {Str(u"9223372036854775807"), VT_I8, S_OK, I8(INT64_MAX)},
      {Str(u"-9223372036854775808"), VT_I8, S_OK, I8(INT64_MIN)},
      {Str(u"9223372036854775808"), VT_I8, DISP_E_OVERFLOW, {}},
      {Str(u"18446744073709551615"), VT_UI8, S_OK, UI8(UINT64_MAX)},
      {Str(u"1e30"), VT_I8, DISP_E_OVERFLOW, {}},
      {Str(u"70000"), VT_I2, DISP_E_OVERFLOW, {}},
      {Str(u"-1"), VT_UI4, DISP_E_OVERFLOW, {}},
      {Str(u"0.0000001"), VT_I4, S_OK, I4(0)},
      {Str(u"1.5"), VT_R8, S_OK, R8(1.5)},
      {Str(u"3.0"), VT_R8, S_OK, R8(3.0)},
      {Str(u"-1,000.25"), VT_R8, S_OK, R8(-1000.25)},
      {Str(u".5"), VT_R8, S_OK, R8(0.5)},
      {Str(u"6.02E23"), VT_R8, S_OK, R8(6.02e23)},
      {Str(u"1e-400"), VT_R8, S_OK, R8(0)},
      {Str(u"1e400"), VT_R8, DISP_E_OVERFLOW, {}},
      {Str(u"1e39"), VT_R4, DISP_E_OVERFLOW, {}},
      {Str(u"0.1"), VT_R4, S_OK, R4(0.1f)},
      // Not numbers.
      {Str(u""), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(u"   "), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {Str(u"abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(u"1,5"), VT_R8, S_OK, R8(15)},   // "," groups digits in US English
      {Str(u",5"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {Str(u"1.2.3"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {Str(u"1e"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {Str(u"--1"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(u"."), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {Str(u"nan"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {Make(VT_BSTR), VT_I4, DISP_E_TYPEMISMATCH, {}},   // a null BSTR reads as ""
  });
}

TEST(VariantChangeType, TextToBool) {
  Check({
      {Str(u"True"), VT_BOOL, S_OK, Bool(true)},
      {Str(u" false "), VT_BOOL, S_OK, Bool(false)},
      {Str(u"TRUE"), VT_BOOL, S_OK, Bool(true)},
      {Str(u"#TRUE#"), VT_BOOL, S_OK, Bool(true)},
      {Str(u"0"), VT_BOOL, S_OK, Bool(false)},
      {Str(u"-1"), VT_BOOL, S_OK, Bool(true)},
      {Str(u"0.5"), VT_BOOL, S_OK, Bool(true)},
      {Str(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
  });
}

TEST(VariantChangeType, NumbersToText) {
  Check({
      {I4(-2147483647 - 1), VT_BSTR, S_OK, Str(u"-2147483648")},
      {UI8(UINT64_MAX), VT_BSTR, S_OK, Str(u"18446744073709551615")},
      {I8(INT64_MIN), VT_BSTR, S_OK, Str(u"-9223372036854775808")},
      {R8(1.5), VT_BSTR, S_OK, Str(u"1.5")},
      {R8(-0.25), VT_BSTR, S_OK, Str(u"-0.25")},
      {R8(0.0), VT_BSTR, S_OK, Str(u"0")},
      {R8(3.0), VT_BSTR, S_OK, Str(u"3")},
      {R8(0.1), VT_BSTR, S_OK, Str(u"0.1")},
      {R8(1.0 / 3), VT_BSTR, S_OK, Str(u"0.333333333333333")},
      {R8(123456789012345.0), VT_BSTR, S_OK, Str(u"123456789012345")},
      {R8(1e15), VT_BSTR, S_OK, Str(u"1E+15")},
      {R8(0.0001), VT_BSTR, S_OK, Str(u"0.0001")},
      {R8(0.00001), VT_BSTR, S_OK, Str(u"1E-05")},
      {R4(0.1f), VT_BSTR, S_OK, Str(u"0.1")},
      {R4(16777216.0f), VT_BSTR, S_OK, Str(u"1.677722E+07")},
      {Str(u"copied"), VT_BSTR, S_OK, Str(u"copied")},
  });
}

// A German locale built at test time (the machine may have none installed), so that the C library's decimal
// point is ",". Empty when it cannot be built.
std::string BuildCommaLocale(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const std::string command = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.utf8").string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  setenv("LOCPATH", dir.c_str(), 1);
  return "de_DE.UTF-8";
}

TEST(VariantChangeType, DoesNotDependOnTheProcessLocale) {
  // A C++ global locale with "," as decimal point, and the C library's locale likewise.
  struct CCommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
  };
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zarn-locale-" + std::to_string(getpid()));
  const std::string name = BuildCommaLocale(dir);
  const std::string previousC = setlocale(LC_ALL, nullptr);
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CCommaDecimal));
  if (!name.empty() && setlocale(LC_ALL, name.c_str()))
    EXPECT_STREQ(localeconv()->decimal_point, ",");
  else
    ADD_FAILURE() << "no locale with a decimal comma could be built (localedef, package locales)";
  Check({
      {Str(u"1.5"), VT_R8, S_OK, R8(1.5)},
      {Str(u"1,000.5"), VT_R8, S_OK, R8(1000.5)},
      {Str(u"1,5"), VT_R8, S_OK, R8(15)},
      {R8(1.5), VT_BSTR, S_OK, Str(u"1.5")},
      {R4(2.25f), VT_BSTR, S_OK, Str(u"2.25")},
      {R8(1e20), VT_BSTR, S_OK, Str(u"1E+20")},
      {I4(1000000), VT_BSTR, S_OK, Str(u"1000000")},
  });
  setlocale(LC_ALL, previousC.c_str());
  std::locale::global(previous);
  unsetenv("LOCPATH");
  std::filesystem::remove_all(dir);
}

TEST(VariantChangeType, LocalesOtherThanEnglishAreRefusedForText) {
  CVar out, from = Str(u"1.5");
  EXPECT_EQ(VariantChangeTypeEx(&out.v, &from.v, 1033, 0, VT_R8), S_OK);
  EXPECT_EQ(VariantChangeTypeEx(&out.v, &from.v, 2057, 0, VT_R8), S_OK);   // English (United Kingdom)
  EXPECT_EQ(VariantChangeTypeEx(&out.v, &from.v, LOCALE_INVARIANT, 0, VT_R8), S_OK);
  EXPECT_EQ(VariantChangeTypeEx(&out.v, &from.v, 1031, 0, VT_R8), DISP_E_UNKNOWNLCID);   // German
  CVar number = I4(3);
  EXPECT_EQ(VariantChangeTypeEx(&out.v, &number.v, 1031, 0, VT_R8), S_OK);   // no text involved
}

TEST(VariantChangeType, InPlaceByReferenceAndBadTypes) {
  CVar v = Str(u"12");
  ASSERT_EQ(VariantChangeType(&v.v, &v.v, 0, VT_I4), S_OK);   // frees the string it replaces
  EXPECT_EQ(Show(v.v), Show(I4(12).v));
  ASSERT_EQ(VariantChangeType(&v.v, &v.v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Show(v.v), Show(Str(u"12").v));

  LONG target = 77;
  CVar ref = Make(VT_BYREF | VT_I4);
  ref.v.plVal = &target;
  CVar out;
  ASSERT_EQ(VariantChangeType(&out.v, &ref.v, 0, VT_R8), S_OK);
  EXPECT_EQ(Show(out.v), Show(R8(77).v));
  CVar inner = Str(u"5");
  CVar refVariant = Make(VT_BYREF | VT_VARIANT);
  refVariant.v.pvarVal = &inner.v;
  ASSERT_EQ(VariantChangeType(&out.v, &refVariant.v, 0, VT_I2), S_OK);
  EXPECT_EQ(Show(out.v), Show(I2(5).v));
  CVar nullRef = Make(VT_BYREF | VT_I4);
  nullRef.v.plVal = nullptr;
  EXPECT_EQ(VariantChangeType(&out.v, &nullRef.v, 0, VT_R8), E_INVALIDARG);

  CVar bad = Make(15);
  EXPECT_EQ(VariantChangeType(&out.v, &bad.v, 0, VT_I4), DISP_E_BADVARTYPE);
  CVar one = I4(1);
  EXPECT_EQ(VariantChangeType(&out.v, &one.v, 0, 15), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(&out.v, &one.v, 0, VT_DATE), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(nullptr, &one.v, 0, VT_I4), E_INVALIDARG);
}

}  // namespace
