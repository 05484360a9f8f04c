// Finding the device: by its DNS-SD name, by its dotted address, and by the text-record query when DNS-SD is
// not there, against the simulator and against records the test registers itself.
#include "BonjourResolver.h"
#include "TextRecordQuery.h"

#include "SimulatorFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

namespace {

using namespace zarn::test;

struct Values {
  char host[HOST_NAME_SIZE] = "x";
  char status[TEXT_VALUE_SIZE] = "x";
  char format[TEXT_VALUE_SIZE] = "x";
};

size_t OpenDescriptors() {
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator(); ++it)
    ++count;
  return count;
}

std::vector<unsigned char> TextRecord(const std::vector<std::pair<std::string, std::string>>& values) {
  TXTRecordRef txt;
  TXTRecordCreate(&txt, 0, nullptr);
  for (const auto& [key, value] : values) TXTRecordSetValue(&txt, key.c_str(), (uint8_t)value.size(), value.data());
  const auto* bytes = static_cast<const unsigned char*>(TXTRecordGetBytesPtr(&txt));
  std::vector<unsigned char> record(bytes, bytes + TXTRecordGetLength(&txt));
  TXTRecordDeallocate(&txt);
  return record;
}

// A device record registered by the test, withdrawn when it goes.
class CRegisteredDevice {
 public:
  CRegisteredDevice(const std::string& name, const std::string& host,
                    const std::vector<std::pair<std::string, std::string>>& values) {
    const std::vector<unsigned char> txt = TextRecord(values);
    m_error = DNSServiceRegister(&m_ref, 0, 0, name.c_str(), "_Rtsp._tcp", "local", host.c_str(), htons(554),
                                 (uint16_t)txt.size(), txt.data(), nullptr, nullptr);
  }
  ~CRegisteredDevice() {
    if (m_ref) DNSServiceRefDeallocate(m_ref);
  }
  bool Ok() const { return m_error == kDNSServiceErr_NoError; }
  void Update(const std::vector<std::pair<std::string, std::string>>& values) {
    const std::vector<unsigned char> txt = TextRecord(values);
    DNSServiceUpdateRecord(m_ref, nullptr, 0, (uint16_t)txt.size(), txt.data(), 0);
  }

 private:
  DNSServiceRef m_ref = nullptr;
  DNSServiceErrorType m_error;
};

class DiscoveryTest : public CSimulatorTest {};

TEST_F(DiscoveryTest, TheDeviceIsFoundByItsDnsSdName) {
  struct Case {
    const char* address;
    double rate;
    const char* format;
  };
  const Case cases[] = {{"127.0.5.1", 29.97, "NTSC"}, {"127.0.5.2", 25.0, "PAL"}};
  for (const Case& c : cases) {
    auto device = StartSimulator(c.address, MakeSizedTestClip({100}, c.rate), {}, std::string("Sim") + c.format);
    ASSERT_TRUE(device->Ready());
    CBonjourResolver resolver;
    EXPECT_TRUE(resolver.IsAvailable());
    Values v;
    ASSERT_TRUE(resolver.Resolve((std::string("Sim") + c.format).c_str(), v.host, v.status, v.format, 0));
    EXPECT_STREQ(v.host, c.address);
    EXPECT_STREQ(v.status, "I00000000");
    EXPECT_STREQ(v.format, c.format);
    EXPECT_EQ(device->Stop(), 0);
  }
}

TEST_F(DiscoveryTest, ADottedAddressIsTakenWithoutDnsSd) {
  // DNS-SD is not running at all: the address still gives the host.
  const std::string notAFolder = (m_folder / "not-a-folder").string();
  std::fclose(std::fopen(notAFolder.c_str(), "w"));
  setenv("ZARN_DNSSD_DIR", notAFolder.c_str(), 1);
  CBonjourResolver resolver;
  EXPECT_FALSE(resolver.IsAvailable());
  Values v;
  EXPECT_TRUE(resolver.Resolve("127.0.5.3", v.host, v.status, v.format, 0));
  EXPECT_STREQ(v.host, "127.0.5.3");
  EXPECT_STREQ(v.status, "");
  EXPECT_STREQ(v.format, "");
  EXPECT_FALSE(resolver.Resolve("Sim", v.host, v.status, v.format, 0));
  EXPECT_STREQ(v.host, "");
}

TEST_F(DiscoveryTest, AnUnknownNameGivesNoHostAfterTheWait) {
  DeviceNetworkDefaultLimits().resolveWaitMs = 50;
  CBonjourResolver resolver;
  Values v;
  EXPECT_FALSE(resolver.Resolve("Nobody", v.host, v.status, v.format, 0));
  EXPECT_STREQ(v.host, "");
  EXPECT_STREQ(v.status, "");
  EXPECT_STREQ(v.format, "");
}

TEST_F(DiscoveryTest, ProbesAndResolvesKeepNoDescriptorOpen) {
  CRegisteredDevice record("Kept", "127.0.5.4", {{"s", "I00000001"}, {"f", "PAL"}});
  ASSERT_TRUE(record.Ok());
  CBonjourResolver resolver;
  Values v;
  ASSERT_TRUE(resolver.IsAvailable());
  ASSERT_TRUE(resolver.Resolve("Kept", v.host, v.status, v.format, 0));
  const size_t before = OpenDescriptors();
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(resolver.IsAvailable());
    EXPECT_TRUE(resolver.Resolve("Kept", v.host, v.status, v.format, 0));
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(DiscoveryTest, TheExtraWaitSeesTheStatusChange) {
  CRegisteredDevice record("Queue", "127.0.5.5", {{"s", "I00000001"}, {"f", "NTSC"}});
  ASSERT_TRUE(record.Ok());
  CBonjourResolver resolver;
  Values v;
  std::future<bool> resolved =
      std::async(std::launch::async, [&] { return resolver.Resolve("Queue", v.host, v.status, v.format, 5000); });
  // The first reply comes at once; the change lands while the resolve waits for another.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  record.Update({{"s", "I00000002"}, {"f", "NTSC"}});
  ASSERT_TRUE(resolved.get());
  EXPECT_STREQ(v.status, "I00000002");
}

TEST_F(DiscoveryTest, WhatAResolveReplyGives) {
  const std::string longValue(200, 'P');
  struct Case {
    const char* name;
    DNSServiceErrorType error;
    std::string host;
    std::vector<std::pair<std::string, std::string>> txt;
    std::string expectedHost, status, format;   // each output starts as "old"
  };
  const Case cases[] = {
      {"both values", kDNSServiceErr_NoError, "dev.local.", {{"s", "I0000001A"}, {"f", "PAL"}}, "dev.local.",
       "I0000001A", "PAL"},
      {"status without format", kDNSServiceErr_NoError, "dev.local.", {{"s", "I00000001"}}, "dev.local.", "I00000001",
       "old"},
      {"a value of 200 characters", kDNSServiceErr_NoError, "dev.local.", {{"f", longValue}}, "dev.local.", "old",
       longValue.substr(0, 63)},
      {"empty values", kDNSServiceErr_NoError, "dev.local.", {{"s", ""}, {"f", ""}}, "dev.local.", "old", "old"},
      {"a reply that carries an error", kDNSServiceErr_NoSuchRecord, "dev.local.", {{"f", "PAL"}}, "old", "old", "old"},
      {"the longest host name", kDNSServiceErr_NoError, std::string(255, 'h'), {{"f", "PAL"}}, std::string(255, 'h'),
       "old", "PAL"},
      {"a host name over the field", kDNSServiceErr_NoError, std::string(256, 'h'), {{"f", "PAL"}}, "old", "old", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char host[HOST_NAME_SIZE] = "old", status[TEXT_VALUE_SIZE] = "old", format[TEXT_VALUE_SIZE] = "old";
    const std::vector<unsigned char> txt = TextRecord(c.txt);
    EXPECT_EQ(TakeResolveReply(c.error, c.host.c_str(), (uint16_t)txt.size(), txt.data(), host, status, format),
              c.expectedHost != "old");
    EXPECT_EQ(host, c.expectedHost);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(format, c.format);
  }
  // Through a resolve, whose outputs start empty: a record without "f" leaves the format empty.
  CRegisteredDevice record("NoFormat", "127.0.5.6", {{"s", "I00000003"}});
  ASSERT_TRUE(record.Ok());
  CBonjourResolver resolver;
  Values v;
  ASSERT_TRUE(resolver.Resolve("NoFormat", v.host, v.status, v.format, 0));
  EXPECT_STREQ(v.status, "I00000003");
  EXPECT_STREQ(v.format, "");
}

TEST_F(DiscoveryTest, TheTextRecordQueryAsksTheDeviceItself) {
  DeviceNetworkDefaultLimits().textRecordReceiveTimeoutMs = 200;
  struct Case {
    const char* name;
    const char* address;
    std::vector<std::string> options;
    const char* status;
    const char* format;
  };
  const Case cases[] = {
      {"whole answers", "127.0.5.10", {}, "I00000000", "NTSC"},
      {"one byte per send", "127.0.5.11", {"--split", "1"}, "I00000000", "NTSC"},
      {"two bytes per send", "127.0.5.12", {"--split", "2"}, "I00000000", "NTSC"},
      {"a device that never answers", "127.0.5.13", {"--silence-after", "GET_PARAMETER"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = StartSimulator(c.address, MakeSizedTestClip({100}), c.options);
    ASSERT_TRUE(device->Ready());
    Values v;
    QueryTextRecord(inet_addr(c.address), c.address, v.status, v.format);
    EXPECT_STREQ(v.status, c.status);
    EXPECT_STREQ(v.format, c.format);
    EXPECT_EQ(device->Stop(), 0);
  }
  // No device at the address: the connection is refused and the values stay empty.
  Values v;
  QueryTextRecord(inet_addr("127.0.5.14"), "127.0.5.14", v.status, v.format);
  EXPECT_STREQ(v.status, "");
  EXPECT_STREQ(v.format, "");
}

}  // namespace
