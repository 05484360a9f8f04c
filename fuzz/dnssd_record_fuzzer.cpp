// libFuzzer target for what one process of the DNS-SD layer reads from another: record files and TXT
// records. A record file that parses must write out as a file that parses to the same record.
#include <dns_sd.h>

#include "record_directory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  dnssd::ServiceRecord record, again;
  if (dnssd::ParseRecord(text, &record)) {
    if (!dnssd::ParseRecord(dnssd::FormatRecord(record), &again)) std::abort();
    if (again.name != record.name || again.type != record.type || again.domain != record.domain ||
        again.host != record.host || again.port != record.port || again.txt != record.txt ||
        again.owner.pid != record.owner.pid || again.owner.startTime != record.owner.startTime ||
        again.owner.token != record.owner.token)
      std::abort();
  }

  // The same bytes as a TXT record, in an exact-size copy so that a read past it is caught.
  const uint16_t length = size > 0xFFFF ? 0xFFFF : (uint16_t)size;
  std::vector<uint8_t> txt(data, data + length);
  for (const char* key : {"s", "f", "S", "key", ""}) {
    uint8_t valueLength = 0;
    const void* value = TXTRecordGetValuePtr(length, txt.data(), key, &valueLength);
    if (value) {
      const uint8_t* p = static_cast<const uint8_t*>(value);
      if (p < txt.data() || p + valueLength > txt.data() + txt.size()) std::abort();
    }
  }
  return 0;
}
