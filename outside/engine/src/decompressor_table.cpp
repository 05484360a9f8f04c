#include "decompressor_table.h"

#include <dshow.h>

namespace engine {
namespace {

// The decompressors' CLSIDs as their modules register them; the engine links none of them.
DEFINE_GUID(CLSID_Movunpack, 0x40030132, 0xF0B7, 0x420F, 0xB0, 0x16, 0x68, 0x28, 0x8E, 0x6D, 0x41, 0x64);

// One row per subtype.
const DecompressorRow kDecompressors[] = {
    {&MEDIASUBTYPE_ProRes, &CLSID_Movunpack, "Movunpack"},
    {&MEDIASUBTYPE_ProResAlt, &CLSID_Movunpack, "Movunpack"},
};

}  // namespace

const DecompressorRow* FindDecompressor(REFGUID subtype) {
  for (const DecompressorRow& row : kDecompressors)
    if (IsEqualGUID(*row.subtype, subtype)) return &row;
  return nullptr;
}

}  // namespace engine
