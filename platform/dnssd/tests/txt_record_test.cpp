// TXT records built and read back, and malformed records read only within their bytes.
#include <dns_sd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string ValueOf(const std::vector<unsigned char>& record, const char* key, bool* pFound = nullptr) {
  uint8_t length = 0;
  const void* value = TXTRecordGetValuePtr((uint16_t)record.size(), record.data(), key, &length);
  if (pFound) *pFound = value != nullptr;
  return value ? std::string(static_cast<const char*>(value), length) : "";
}

std::vector<unsigned char> Bytes(const TXTRecordRef& txt) {
  const auto* p = static_cast<const unsigned char*>(TXTRecordGetBytesPtr(&txt));
  return std::vector<unsigned char>(p, p + TXTRecordGetLength(&txt));
}

TEST(TxtRecord, BuildsItemsAndReadsThemBackWithoutRegardToCase) {
  TXTRecordRef txt;
  TXTRecordCreate(&txt, 0, nullptr);
  ASSERT_EQ(TXTRecordSetValue(&txt, "s", 9, "I0000001A"), kDNSServiceErr_NoError);
  ASSERT_EQ(TXTRecordSetValue(&txt, "f", 3, "PAL"), kDNSServiceErr_NoError);
  ASSERT_EQ(TXTRecordSetValue(&txt, "empty", 0, ""), kDNSServiceErr_NoError);
  ASSERT_EQ(TXTRecordSetValue(&txt, "flag", 0, nullptr), kDNSServiceErr_NoError);
  const std::vector<unsigned char> expected = {11, 's', '=', 'I', '0', '0', '0', '0', '0', '0', '1', 'A',
                                               5,  'f', '=', 'P', 'A', 'L', 6,   'e', 'm', 'p', 't', 'y',
                                               '=', 4,  'f', 'l', 'a', 'g'};
  EXPECT_EQ(Bytes(txt), expected);

  const std::vector<unsigned char> record = Bytes(txt);
  bool found;
  EXPECT_EQ(ValueOf(record, "S", &found), "I0000001A");
  EXPECT_TRUE(found);
  EXPECT_EQ(ValueOf(record, "f"), "PAL");
  EXPECT_EQ(ValueOf(record, "empty", &found), "");
  EXPECT_TRUE(found);   // "key=" has an empty value
  ValueOf(record, "flag", &found);
  EXPECT_FALSE(found);   // a key without "=" has no value
  ValueOf(record, "missing", &found);
  EXPECT_FALSE(found);
  ValueOf(record, "fl", &found);
  EXPECT_FALSE(found);   // a prefix of a key is not the key

  // Setting a key again replaces its item.
  ASSERT_EQ(TXTRecordSetValue(&txt, "S", 9, "I0000001B"), kDNSServiceErr_NoError);
  EXPECT_EQ(ValueOf(Bytes(txt), "s"), "I0000001B");
  EXPECT_EQ(TXTRecordGetLength(&txt), expected.size());
  TXTRecordDeallocate(&txt);
}

TEST(TxtRecord, RefusesBadKeysLongItemsAndAFullBuffer) {
  unsigned char buffer[8];
  TXTRecordRef txt;
  TXTRecordCreate(&txt, sizeof buffer, buffer);
  EXPECT_EQ(TXTRecordSetValue(&txt, "a=b", 1, "c"), kDNSServiceErr_Invalid);
  EXPECT_EQ(TXTRecordSetValue(&txt, "", 1, "c"), kDNSServiceErr_Invalid);
  EXPECT_EQ(TXTRecordSetValue(&txt, "k", 5, "12345"), kDNSServiceErr_NoError);   // 1 + 7 bytes: full
  EXPECT_EQ(TXTRecordSetValue(&txt, "x", 0, nullptr), kDNSServiceErr_NoMemory);
  TXTRecordDeallocate(&txt);

  TXTRecordCreate(&txt, 0, nullptr);
  const std::string value(254, 'v');   // "k=" and 254 bytes make an item of 256
  EXPECT_EQ(TXTRecordSetValue(&txt, "k", (uint8_t)value.size(), value.data()), kDNSServiceErr_Invalid);
  EXPECT_EQ(TXTRecordSetValue(&txt, "k", 253, value.data()), kDNSServiceErr_NoError);
  TXTRecordDeallocate(&txt);
}

TEST(TxtRecord, MalformedRecordsAreReadOnlyWithinTheirLength) {
  struct Case {
    const char* what;
    std::vector<unsigned char> record;
  };
  const Case cases[] = {
      {"length byte past the end", {3, 's', '=', 'x', 9, 'f', '=', 'P'}},
      {"only a length byte", {5}},
      {"value cut by the record end", {7, 'f', '=', 'P', 'A'}},
  };
  for (const Case& c : cases) {
    // An exact-size copy, so that a read past it lands outside the allocation.
    std::vector<unsigned char> exact(c.record);
    bool found;
    ValueOf(exact, "f", &found);
    EXPECT_FALSE(found) << c.what;
  }
  // The items before a bad one are still read.
  const std::vector<unsigned char> record = {3, 's', '=', 'x', 9, 'f', '=', 'P'};
  EXPECT_EQ(ValueOf(record, "s"), "x");
  EXPECT_EQ(TXTRecordGetValuePtr(0, nullptr, "s", nullptr), nullptr);
}

}  // namespace
