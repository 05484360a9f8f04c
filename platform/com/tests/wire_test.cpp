// The local-server messages: every kind round-trips, every shorter or longer message is refused, and values
// that cannot travel are refused on both sides.
#include "wire.h"

#include <gtest/gtest.h>

#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using com::wire::CReply;
using com::wire::CRequest;
using com::wire::Kind;

// {00112233-4455-6677-8899-AABBCCDDEEFF}
DEFINE_GUID(kSomeGuid, 0x00112233, 0x4455, 0x6677, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF);

VARIANT Value(VARTYPE vt, LONGLONG bits) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  v.llVal = bits;
  return v;
}

VARIANT Text(const char16_t* text, UINT length) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(text, length);
  return v;
}

// Every VARIANT type that travels, with values that fill their width.
std::vector<VARIANT> TravellingValues() {
  return {Value(VT_EMPTY, 0),
          Value(VT_NULL, 0),
          Value(VT_I1, 0x81),
          Value(VT_UI1, 0xFE),
          Value(VT_I2, 0x8001),
          Value(VT_UI2, 0xFFFE),
          Value(VT_BOOL, 0xFFFF),
          Value(VT_I4, 0x80000001),
          Value(VT_UI4, 0xFFFFFFFE),
          Value(VT_INT, 0x12345678),
          Value(VT_UINT, 0x87654321),
          Value(VT_ERROR, 0x80042222),
          Value(VT_R4, 0x3F800000),
          Value(VT_I8, 0x8000000000000001LL),
          Value(VT_UI8, -2),
          Value(VT_R8, 0x400921FB54442D18LL),
          Value(VT_DATE, 0x40E5F5C000000000LL),
          Value(VT_CY, 123456789),
          Text(u"a\0b", 3),
          Text(nullptr, 0)};
}

int ValueBytes(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_BSTR: return 0;
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: return 8;
    default: return 4;
  }
}

void ExpectSameVariant(const VARIANT& a, const VARIANT& b) {
  ASSERT_EQ(a.vt, b.vt);
  if (a.vt == VT_BSTR) {
    ASSERT_EQ(SysStringByteLen(a.bstrVal), SysStringByteLen(b.bstrVal));
    EXPECT_EQ(std::memcmp(a.bstrVal, b.bstrVal, SysStringByteLen(a.bstrVal)), 0);
  } else {
    EXPECT_EQ(std::memcmp(&a.llVal, &b.llVal, ValueBytes(a.vt)), 0) << "vt " << a.vt;
  }
}

CRequest InvokeRequest() {
  CRequest r;
  r.kind = Kind::Invoke;
  r.object = 3;
  r.dispid = -5;
  r.iid = IID_NULL;
  r.lcid = 1033;
  r.flags = DISPATCH_PROPERTYPUT;
  for (VARIANT& v : TravellingValues()) {
    r.args.emplace_back();
    r.args.back().value = v;
  }
  r.named = {DISPID_PROPERTYPUT};
  r.wantResult = true;
  r.wantExcepInfo = true;
  return r;
}

// Every encoded form of every request kind.
std::vector<std::vector<uint8_t>> EncodedRequests() {
  CRequest activate;
  activate.kind = Kind::Activate;
  activate.clsid = kSomeGuid;
  activate.iid = IID_IDispatch;
  CRequest names;
  names.kind = Kind::GetIDsOfNames;
  names.object = 9;
  names.names = {u"Add", u"", std::u16string(u"x\0y", 3)};
  CRequest release;
  release.kind = Kind::Release;
  release.object = 0xFFFFFFFF;
  std::vector<std::vector<uint8_t>> out;
  for (const CRequest* r : {&activate, &names, &release}) {
    out.emplace_back();
    EXPECT_EQ(com::wire::EncodeRequest(*r, &out.back()), S_OK);
  }
  out.emplace_back();
  EXPECT_EQ(com::wire::EncodeRequest(InvokeRequest(), &out.back()), S_OK);
  return out;
}

TEST(Wire, RequestsRoundTrip) {
  std::vector<std::vector<uint8_t>> encoded = EncodedRequests();
  CRequest names;
  ASSERT_TRUE(com::wire::DecodeRequest(encoded[1], &names));
  EXPECT_EQ(names.kind, Kind::GetIDsOfNames);
  EXPECT_EQ(names.object, 9u);
  ASSERT_EQ(names.names.size(), 3u);
  EXPECT_EQ(names.names[0], u"Add");
  EXPECT_EQ(names.names[2], std::u16string(u"x\0y", 3));

  CRequest activate;
  ASSERT_TRUE(com::wire::DecodeRequest(encoded[0], &activate));
  EXPECT_EQ(activate.clsid, kSomeGuid);
  EXPECT_EQ(activate.iid, IID_IDispatch);

  const CRequest sent = InvokeRequest();
  CRequest invoke;
  ASSERT_TRUE(com::wire::DecodeRequest(encoded[3], &invoke));
  EXPECT_EQ(invoke.kind, Kind::Invoke);
  EXPECT_EQ(invoke.object, 3u);
  EXPECT_EQ(invoke.dispid, -5);
  EXPECT_EQ(invoke.lcid, 1033u);
  EXPECT_EQ(invoke.flags, DISPATCH_PROPERTYPUT);
  ASSERT_EQ(invoke.args.size(), sent.args.size());
  for (size_t i = 0; i < sent.args.size(); i++) ExpectSameVariant(invoke.args[i].value, sent.args[i].value);
  EXPECT_EQ(invoke.named, std::vector<DISPID>{DISPID_PROPERTYPUT});
  EXPECT_TRUE(invoke.wantResult);
  EXPECT_TRUE(invoke.wantExcepInfo);
}

TEST(Wire, EveryShorterOrLongerRequestIsRefused) {
  for (std::vector<uint8_t>& bytes : EncodedRequests()) {
    for (size_t n = 0; n < bytes.size(); n++) {
      // An exact-size copy, so that the sanitizer sees any read past it.
      std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + n);
      CRequest r;
      EXPECT_FALSE(com::wire::DecodeRequest(prefix, &r)) << n << " of " << bytes.size();
    }
    bytes.push_back(0);
    CRequest r;
    EXPECT_FALSE(com::wire::DecodeRequest(bytes, &r));
  }
}

TEST(Wire, RepliesRoundTripAndRefuseEveryShorterForm) {
  CReply reply;
  reply.hr = DISP_E_EXCEPTION;
  reply.result.value = Value(VT_I4, 42);
  reply.argErr = 2;
  reply.hasExcepInfo = true;
  reply.excepInfo.wCode = 7;
  reply.excepInfo.bstrSource = SysAllocString(u"source");
  reply.excepInfo.bstrDescription = nullptr;
  reply.excepInfo.bstrHelpFile = SysAllocString(u"");
  reply.excepInfo.dwHelpContext = 11;
  reply.excepInfo.scode = E_FAIL;
  std::vector<uint8_t> bytes;
  ASSERT_EQ(com::wire::EncodeReply(Kind::Invoke, reply, &bytes), S_OK);
  CReply back;
  ASSERT_TRUE(com::wire::DecodeReply(Kind::Invoke, bytes, &back));
  EXPECT_EQ(back.hr, DISP_E_EXCEPTION);
  ExpectSameVariant(back.result.value, reply.result.value);
  EXPECT_EQ(back.argErr, 2u);
  ASSERT_TRUE(back.hasExcepInfo);
  EXPECT_EQ(back.excepInfo.wCode, 7);
  EXPECT_EQ(std::u16string(back.excepInfo.bstrSource), u"source");
  EXPECT_EQ(back.excepInfo.bstrDescription, nullptr);
  ASSERT_NE(back.excepInfo.bstrHelpFile, nullptr);
  EXPECT_EQ(back.excepInfo.dwHelpContext, 11u);
  EXPECT_EQ(back.excepInfo.scode, E_FAIL);
  for (size_t n = 0; n < bytes.size(); n++) {
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + n);
    CReply r;
    EXPECT_FALSE(com::wire::DecodeReply(Kind::Invoke, prefix, &r)) << n;
  }

  CReply ids;
  ids.dispids = {1, DISPID_UNKNOWN};
  ASSERT_EQ(com::wire::EncodeReply(Kind::GetIDsOfNames, ids, &bytes), S_OK);
  CReply idsBack;
  ASSERT_TRUE(com::wire::DecodeReply(Kind::GetIDsOfNames, bytes, &idsBack));
  EXPECT_EQ(idsBack.dispids, ids.dispids);
  // The same bytes read as another kind's reply do not fit.
  CReply wrong;
  EXPECT_FALSE(com::wire::DecodeReply(Kind::Activate, bytes, &wrong));
}

TEST(Wire, ValuesThatCannotTravelAreRefused) {
  CRequest r;
  r.kind = Kind::Invoke;
  r.args.resize(1);
  std::vector<uint8_t> bytes;
  for (VARTYPE vt : {VARTYPE(VT_DISPATCH), VARTYPE(VT_UNKNOWN), VARTYPE(VT_ARRAY | VT_I4), VARTYPE(VT_VARIANT),
                     VARTYPE(VT_BYREF | VT_EMPTY), VARTYPE(VT_DECIMAL)}) {
    r.args[0].value.vt = vt;
    r.args[0].value.byref = nullptr;
    EXPECT_EQ(com::wire::EncodeRequest(r, &bytes), DISP_E_BADVARTYPE) << vt;
  }
  // A by-reference value travels as its value.
  LONG x = 77;
  r.args[0].value.vt = VT_BYREF | VT_I4;
  r.args[0].value.plVal = &x;
  ASSERT_EQ(com::wire::EncodeRequest(r, &bytes), S_OK);
  VariantInit(&r.args[0].value);
  CRequest back;
  ASSERT_TRUE(com::wire::DecodeRequest(bytes, &back));
  EXPECT_EQ(back.args[0].value.vt, VT_I4);
  EXPECT_EQ(back.args[0].value.lVal, 77);

  // The decoder refuses an unknown type and a count that the bytes cannot hold.
  const uint8_t dispatchArg[] = {uint8_t(Kind::Invoke), 0, 0, 0, 0,   0, 0, 0, 0,  // object, dispid
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // riid
                                 0, 0, 0, 0,   0, 0,   1, 0, 0, 0,   VT_DISPATCH, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0,   0, 0};
  EXPECT_FALSE(com::wire::DecodeRequest(dispatchArg, &back));
  const uint8_t manyNames[] = {uint8_t(Kind::GetIDsOfNames), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               0, 0, 0, 0,   0, 0, 0, 0,   0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(com::wire::DecodeRequest(manyNames, &back));
}

TEST(Wire, MessagesCrossASocketWhole) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const std::vector<uint8_t> big(300000, 0x5A);
  std::thread sender([&] {
    EXPECT_TRUE(com::wire::SendMessage(ends[0], big));
    EXPECT_TRUE(com::wire::SendMessage(ends[0], std::vector<uint8_t>{}));
    const uint32_t tooLong = com::wire::kMaxMessage + 1;
    EXPECT_EQ(write(ends[0], &tooLong, sizeof tooLong), 4);
  });
  std::vector<uint8_t> got;
  ASSERT_TRUE(com::wire::ReceiveMessage(ends[1], &got));
  EXPECT_EQ(got, big);
  ASSERT_TRUE(com::wire::ReceiveMessage(ends[1], &got));
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(com::wire::ReceiveMessage(ends[1], &got));
  sender.join();
  // A message cut off by the end of the stream fails.
  const uint32_t length = 10;
  ASSERT_EQ(write(ends[0], &length, sizeof length), 4);
  ASSERT_EQ(write(ends[0], "abc", 3), 3);
  close(ends[0]);
  EXPECT_FALSE(com::wire::ReceiveMessage(ends[1], &got));
  close(ends[1]);
}

}  // namespace
