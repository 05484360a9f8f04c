#include "StreamTypes.h"

#include <cstring>

namespace {

// Indexed by the name a request asks for; each name's codes are those of its codec family, or of its bit
// rate where the name gives one. IMX may also be announced as plain MPEG-2 ("mp2v").
const ServedStreamType kServedStreamTypes[] = {
    {"DV", {"dvc ", "dvcp", "dvcn", "dvpp", "dvpn", "dvp_", "dvn_"}},
    {"DVCPRO", {"dvc ", "dvcp", "dvcn", "dvpp", "dvpn", "dvp_", "dvn_"}},
    {"DVHD", {"dvh3", "dvh5", "dvh6", "dvhp", "dvhq"}},
    {"30MB", {"mx3n", "mx3p", "mp2v"}},
    {"40MB", {"mx4n", "mx4p", "mp2v"}},
    {"50MB", {"mx5n", "mx5p", "mp2v"}},
    {"50MASTER", {"mx5n", "mx5p", "mp2v"}},
    {"DN10", {"dn10", "AVdn"}},
    {"DN8H", {"dn8h", "AVdn"}},
    {"DN8L", {"dn8l", "AVdn"}},
    {"DN8S", {"dn8s", "AVdn"}},
    {"HQPRORES", {"apch"}},
    {"SQPRORES", {"apcn"}},
};

DWORD FourCCOf(const char* code) {
  return (DWORD)(uint8_t)code[0] << 24 | (DWORD)(uint8_t)code[1] << 16 | (DWORD)(uint8_t)code[2] << 8 |
         (DWORD)(uint8_t)code[3];
}

}  // namespace

const ServedStreamType* FindServedStreamType(const std::string& name) {
  for (const ServedStreamType& type : kServedStreamTypes) {
    if (name == type.name) return &type;
  }
  return nullptr;
}

bool CarriesCodec(const ServedStreamType& type, DWORD fourCC) {
  for (const char* code : type.codecs) {
    if (code && FourCCOf(code) == fourCC) return true;
  }
  return false;
}

std::string ServedStreamTypeNames() {
  std::string names;
  for (const ServedStreamType& type : kServedStreamTypes) names += (names.empty() ? "" : ", ") + std::string(type.name);
  return names;
}
