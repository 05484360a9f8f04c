// The record files another process writes: what the parser takes and what it refuses.
#include "record_directory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using dnssd::ParseRecord;
using dnssd::ServiceRecord;

ServiceRecord Sample() {
  ServiceRecord record;
  record.name = "Dev 1.studio";
  record.type = "_Rtsp._tcp";
  record.domain = "local";
  record.host = "127.0.0.2";
  record.port = 554;
  record.txt = {5, 'f', '=', 'P', 'A', 'L'};
  record.owner = {1234, 5678, 42};
  return record;
}

TEST(RecordFile, WrittenRecordsParseBack) {
  ServiceRecord parsed;
  ASSERT_TRUE(ParseRecord(dnssd::FormatRecord(Sample()), &parsed));
  EXPECT_EQ(parsed.name, "Dev 1.studio");
  EXPECT_EQ(parsed.type, "_Rtsp._tcp");
  EXPECT_EQ(parsed.host, "127.0.0.2");
  EXPECT_EQ(parsed.port, 554);
  EXPECT_EQ(parsed.txt, Sample().txt);
  EXPECT_EQ(parsed.owner.pid, 1234);
  EXPECT_EQ(parsed.owner.startTime, 5678u);
  EXPECT_EQ(parsed.owner.token, 42u);
}

TEST(RecordFile, RefusesWhatItDoesNotFullyUnderstand) {
  const std::string good = dnssd::FormatRecord(Sample());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"no line end at the end", good.substr(0, good.size() - 1)},
      {"another magic", replaced("zarn-dnssd-record 1", "zarn-dnssd-record 2")},
      {"a field twice", good + "port 1\n"},
      {"an unknown field", good + "colour red\n"},
      {"a field missing", replaced("port 554\n", "")},
      {"port out of range", replaced("port 554", "port 65536")},
      {"odd hexadecimal", replaced("txt 05", "txt 5")},
      {"bad escape", replaced("host 127%2E0", "host 127%G0")},
      {"escape cut at the end", replaced("host 127%2E0%2E0%2E2", "host 127%2")},
      {"pid zero", replaced("owner 1234", "owner 0")},
      {"negative pid", replaced("owner 1234", "owner -1")},
      {"name of 64 bytes", replaced("name Dev%201%2Estudio", "name " + std::string(64, 'n'))},
  };
  for (const Case& c : cases) {
    ServiceRecord parsed;
    EXPECT_FALSE(ParseRecord(c.text, &parsed)) << c.what;
  }
  // Every shorter prefix is refused too.
  for (size_t length = 0; length < good.size(); ++length) {
    ServiceRecord parsed;
    EXPECT_FALSE(ParseRecord(good.substr(0, length), &parsed)) << length;
  }
}

TEST(RecordFile, ServiceKeysFoldCaseAndEscapeEverythingElse) {
  EXPECT_EQ(dnssd::ServiceKey("Dev1", "_Rtsp._tcp", "local"), dnssd::ServiceKey("dev1", "_rtsp._TCP", "LOCAL"));
  EXPECT_EQ(dnssd::ServiceKey("a/../b", "_x._tcp", "local"), "a%2F%2E%2E%2Fb.%5Fx%2E%5Ftcp.local");
  EXPECT_EQ(dnssd::ServiceKey(std::string(64, 'n'), "_x._tcp", "local"), "");
}

}  // namespace
