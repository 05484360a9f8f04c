// The other process of the DNS-SD tests: registers, updates and withdraws a service as told on stdin, one
// command a line, and answers each with one line.
//   register NAME HOST PORT [KEY=VALUE...]   ->  registered | error CODE
//   update [KEY=VALUE...]                     ->  updated | error CODE
//   withdraw                                  ->  withdrawn
// It withdraws what it registered when stdin ends.
#include <dns_sd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> TextRecord(std::istringstream& words) {
  TXTRecordRef txt;
  TXTRecordCreate(&txt, 0, nullptr);
  std::string pair;
  while (words >> pair) {
    const size_t equals = pair.find('=');
    const std::string key = pair.substr(0, equals), value = pair.substr(equals + 1);
    TXTRecordSetValue(&txt, key.c_str(), (uint8_t)value.size(), value.data());
  }
  const auto* bytes = static_cast<const unsigned char*>(TXTRecordGetBytesPtr(&txt));
  std::vector<unsigned char> record(bytes, bytes + TXTRecordGetLength(&txt));
  TXTRecordDeallocate(&txt);
  return record;
}

void Answer(const std::string& line) {
  std::cout << line << std::endl;
}

}  // namespace

int main() {
  DNSServiceRef service = nullptr;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "register") {
      std::string name, host;
      unsigned port = 0;
      words >> name >> host >> port;
      const std::vector<unsigned char> txt = TextRecord(words);
      const uint16_t networkPort = (uint16_t)(port >> 8 | (port & 0xFF) << 8);
      const DNSServiceErrorType error =
          DNSServiceRegister(&service, 0, 0, name.c_str(), "_Rtsp._tcp", nullptr, host.c_str(), networkPort,
                             (uint16_t)txt.size(), txt.data(), nullptr, nullptr);
      Answer(error == kDNSServiceErr_NoError ? "registered" : "error " + std::to_string(error));
    } else if (command == "update") {
      const std::vector<unsigned char> txt = TextRecord(words);
      const DNSServiceErrorType error = DNSServiceUpdateRecord(service, nullptr, 0, (uint16_t)txt.size(), txt.data(), 0);
      Answer(error == kDNSServiceErr_NoError ? "updated" : "error " + std::to_string(error));
    } else if (command == "withdraw") {
      DNSServiceRefDeallocate(service);
      service = nullptr;
      Answer("withdrawn");
    }
  }
  if (service) DNSServiceRefDeallocate(service);
  return 0;
}
