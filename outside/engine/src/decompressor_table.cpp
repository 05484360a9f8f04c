#include "decompressor_table.h"

#include <dshow.h>

namespace engine {
namespace {

// The decompressors' CLSIDs as their modules register them; the engine links none of them.
DEFINE_GUID(CLSID_Movunpack, 0x40030132, 0xF0B7, 0x420F, 0xB0, 0x16, 0x68, 0x28, 0x8E, 0x6D, 0x41, 0x64);
DEFINE_GUID(CLSID_Centunpack, 0xBB549557, 0x8EE7, 0x41F5, 0xA6, 0x5C, 0x1A, 0x60, 0xF1, 0x57, 0xB3, 0x36);
DEFINE_GUID(CLSID_Korbunpack, 0x61D2109F, 0xA59C, 0x4D6D, 0xAF, 0x75, 0x5F, 0xE6, 0xC6, 0x78, 0xE6, 0x7D);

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
  return com::GuidToString(subtype);
}

const DecompressorRow* FindDecompressor(REFGUID subtype) {
  for (const DecompressorRow& row : kDecompressors)
    if (IsEqualGUID(*row.subtype, subtype)) return &row;
  return nullptr;
}

}  // namespace engine
