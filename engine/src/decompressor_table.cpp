/*
 * Two lookup tables keyed by video subtype GUID: one picks the decompressor filter for a
 * compressed subtype, the other gives a readable name for messages, falling back to a subtype's
 * four-character code. Both lookups scan their table in order and return the first match.
 */
#include "decompressor_table.h"

#include "class_ids.h"

#include <dshow.h>

namespace engine {
namespace {

// One row per subtype.
const DecompressorRow kDecompressors[] = {
    {&MEDIASUBTYPE_ProRes, &CLSID_Movunpack, "Movunpack"},
    {&MEDIASUBTYPE_ProResAlt, &CLSID_Movunpack, "Movunpack"},
    {&MEDIASUBTYPE_DV100, &CLSID_Centunpack, "Centunpack"},
    {&MEDIASUBTYPE_DNxHD, &CLSID_Korbunpack, "Korbunpack"},
};

// The video formats the sources deliver.
const struct {
  const GUID* subtype;
  const char* name;
} kSubtypeNames[] = {
    {&MEDIASUBTYPE_ProRes, "ProRes"},         {&MEDIASUBTYPE_ProResAlt, "ProRes"}, {&MEDIASUBTYPE_DV100, "DVCPRO HD"},
    {&MEDIASUBTYPE_DNxHD, "DNxHD"},           {&MEDIASUBTYPE_DV25, "DV25"},        {&MEDIASUBTYPE_DV50, "DV50"},
    {&MEDIASUBTYPE_dvsd, "DV"},               {&MEDIASUBTYPE_MPEG2_VIDEO, "MPEG-2"},
    {&MEDIASUBTYPE_RGB24, "uncompressed RGB"},
};

}  // namespace

std::string VideoSubtypeName(REFGUID subtype) {
  for (const auto& row : kSubtypeNames)
    if (IsEqualGUID(*row.subtype, subtype)) return row.name;
  // A subtype made from a four-character code: the code's printable characters say more than its GUID.
  static const GUID kFourccBase = {0, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  // A subtype counts as a four-character code when it equals kFourccBase in every field but Data1.
  // Data1 is then read low byte first, so Data1 0x64636261 reads 'abcd', and a byte outside
  // printable ASCII shows as '?'.
  GUID base = subtype;
  base.Data1 = 0;
  if (IsEqualGUID(base, kFourccBase)) {
    std::string code = "'";
    for (int i = 0; i < 4; ++i) {
      const char c = static_cast<char>(subtype.Data1 >> (8 * i));
      code += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return code + "'";
  }
  return "unknown";
}

const DecompressorRow* FindDecompressor(REFGUID subtype) {
  for (const DecompressorRow& row : kDecompressors)
    if (IsEqualGUID(*row.subtype, subtype)) return &row;
  return nullptr;
}

}  // namespace engine
