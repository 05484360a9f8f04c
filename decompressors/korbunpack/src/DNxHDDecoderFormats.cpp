#include "DNxHDDecoderFormats.h"

namespace {

// Looked up by ID. The 1440-wide ID 1244 comes out of the codec library at the full 1920 x 1080.
constexpr DNxHDDecoderFormat kDecoderFormats[] = {
    {1235, 1920, 1080, "DNxHDDecoder::Init - Compression ID = 1235 : DNX_220X_1080p"},
    {1237, 1920, 1080, "DNxHDDecoder::Init - Compression ID = 1237 : DNX_145_1080p_COMPRESSION_ID"},
    {1238, 1920, 1080, "DNxHDDecoder::Init - Compression ID = 1238 : DNX_220_1080p_COMPRESSION_ID"},
    {1241, 1920, 1080, "DNxHDDecoder::Init - Compression ID = 1241 : DNX_220X_1080i_COMPRESSION_ID"},
    {1242, 1920, 1080, "DNxHDDecoder::Init - Compression ID = 1242 : DNX_145_1080i_COMPRESSION_ID"},
    {1243, 1920, 1080, "DNxHDDecoder::Init - Compression ID = 1243 : DNX_220_1080i_COMPRESSION_ID"},
    {1244, 1920, 1080, "DNxHDDecoder::Init - Compression ID = 1244 : DNX_145_1440_1080i_COMPRESSION_ID"},
    {1250, 1280, 720, "DNxHDDecoder::Init - Compression ID = 1250 : DNX_220X_720p_COMPRESSION_ID"},
    {1251, 1280, 720, "DNxHDDecoder::Init - Compression ID = 1251 : DNX_220_720p_COMPRESSION_ID"},
    {1252, 1280, 720, "DNxHDDecoder::Init - Compression ID = 1252 : DNX_145_720p_COMPRESSION_ID"},
    {1253, 1920, 1080, "DNxHDDecoder::Init - Compression ID = 1253 : DNX_36_1080p_COMPRESSION_ID"},
};

}  // namespace

const DNxHDDecoderFormat* FindDNxHDDecoderFormat(DWORD id) {
  for (const auto& entry : kDecoderFormats)
    if (entry.id == id) return &entry;
  return nullptr;
}
