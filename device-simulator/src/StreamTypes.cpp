#include "StreamTypes.h"

#include <cstring>

namespace {

// Indexed by the name a request asks for; each name's codes are those of its codec family, or of its bit
// rate where the name gives one. IMX may also be announced as plain MPEG-2 ("mp2v"). DV is 720 wide on the
// lines of its standard (486 for some NTSC writers); DVCPRO HD 1080 lines, whatever width its codes are
// written with (1280 and 1440 as coded, 1920 as shown); IMX the DV lines or those with the vertical interval
// (512, 608). The device's DNxHD and ProRes streams take any picture.
const ServedStreamType kServedStreamTypes[] = {
    {"DV", {"dvc ", "dvcp", "dvcn", "dvpp", "dvpn", "dvp_", "dvn_"}, {{720, 480}, {720, 486}}, {{720, 576}}},
    {"DVCPRO", {"dvc ", "dvcp", "dvcn", "dvpp", "dvpn", "dvp_", "dvn_"}, {{720, 480}, {720, 486}}, {{720, 576}}},
    {"DVHD", {"dvh3", "dvh5", "dvh6", "dvhp", "dvhq"}, {{0, 1080}}, {{0, 1080}}},
    {"30MB", {"mx3n", "mx3p", "mp2v"}, {{720, 486}, {720, 512}}, {{720, 576}, {720, 608}}},
    {"40MB", {"mx4n", "mx4p", "mp2v"}, {{720, 486}, {720, 512}}, {{720, 576}, {720, 608}}},
    {"50MB", {"mx5n", "mx5p", "mp2v"}, {{720, 486}, {720, 512}}, {{720, 576}, {720, 608}}},
    {"50MASTER", {"mx5n", "mx5p", "mp2v"}, {{720, 486}, {720, 512}}, {{720, 576}, {720, 608}}},
    {"DN10", {"dn10", "AVdn"}, {}, {}},
    {"DN8H", {"dn8h", "AVdn"}, {}, {}},
    {"DN8L", {"dn8l", "AVdn"}, {}, {}},
    {"DN8S", {"dn8s", "AVdn"}, {}, {}},
    {"HQPRORES", {"apch"}, {}, {}},
    {"SQPRORES", {"apcn"}, {}, {}},
};

DWORD FourCCOf(const char* code) {
  return (DWORD)(uint8_t)code[0] << 24 | (DWORD)(uint8_t)code[1] << 16 | (DWORD)(uint8_t)code[2] << 8 |
         (DWORD)(uint8_t)code[3];
}

const ServedPicture (&PicturesOf(const ServedStreamType& type, bool pal))[3] { return pal ? type.pal : type.ntsc; }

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

bool SendsPicture(const ServedStreamType& type, bool pal, DWORD width, DWORD height) {
  const auto& pictures = PicturesOf(type, pal);
  if (pictures[0].height == 0) return true;
  for (const ServedPicture& picture : pictures) {
    if (picture.height == 0) break;
    if (picture.height == height && (picture.width == 0 || picture.width == width)) return true;
  }
  return false;
}

std::string ServedPicturesText(const ServedStreamType& type, bool pal) {
  std::string text;
  for (const ServedPicture& picture : PicturesOf(type, pal)) {
    if (picture.height == 0) break;
    if (!text.empty()) text += " or ";
    text += picture.width ? std::to_string(picture.width) + " x " + std::to_string(picture.height)
                          : std::to_string(picture.height) + " lines";
  }
  return text.empty() ? "any picture" : text;
}

std::string ServedStreamTypeNames() {
  std::string names;
  for (const ServedStreamType& type : kServedStreamTypes) names += (names.empty() ? "" : ", ") + std::string(type.name);
  return names;
}
