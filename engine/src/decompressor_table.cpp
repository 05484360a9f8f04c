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
  return com::GuidToString(subtype);
}

const DecompressorRow* FindDecompressor(REFGUID subtype) {
  for (const DecompressorRow& row : kDecompressors)
    if (IsEqualGUID(*row.subtype, subtype)) return &row;
  return nullptr;
}

}  // namespace engine
