#include "FCPVideoCodecs.h"

#include "FCPCodecIds.h"

#include <objbase.h>

namespace {

// The compressor objects, created by CLSID through the registry: the writer links none of them.
DEFINE_GUID(CLSID_OutsideDvEncoder, 0x8253E968, 0xFE05, 0x47C3, 0x8C, 0x55, 0xB3, 0xF7, 0xA1, 0x4C, 0xC2, 0xD1);
DEFINE_GUID(CLSID_OutsideDvPassThrough, 0x822D3AD5, 0x5D4A, 0x4CA2, 0x9F, 0xA2, 0x34, 0xAA, 0xC4, 0xD5, 0xB7, 0x40);
DEFINE_GUID(CLSID_CentpackObject, 0x6FB2CADD, 0xC648, 0x485E, 0xAE, 0x0B, 0x9D, 0x7A, 0x2A, 0xA8, 0xDA, 0xC0);
DEFINE_GUID(CLSID_KorbpackObject, 0x4A70674B, 0x47EB, 0x4E4E, 0x82, 0x5E, 0x59, 0x09, 0x96, 0x14, 0xCD, 0x8F);
DEFINE_GUID(CLSID_SilkpackObject, 0xD4BC363A, 0xFCEA, 0x440D, 0x97, 0xD7, 0xE1, 0xE5, 0xA3, 0x2D, 0x18, 0xFD);

using K = FCPCompressorKind;

// One row per video codec of the codec table, in its order.
const FCPVideoCodec kVideoCodecs[] = {
    {&CODEC_IMX, FCPCodecIMX, K::Mpeg2Host, nullptr, "IMX"},
    {&CODEC_DVCPRO, FCPCodecDV, K::Object, &CLSID_OutsideDvEncoder, "DVCPRO"},
    {&CODEC_DV, FCPCodecDV, K::Object, &CLSID_OutsideDvEncoder, "DV"},
    {&CODEC_HDV, FCPCodecHDV, K::Mpeg2Host, nullptr, "HDV"},
    {&CODEC_DVCPROHD, FCPCodecDVCPROHD, K::Object, &CLSID_CentpackObject, "DVCPRO HD"},
    {&CODEC_DNxHD, FCPCodecDNxHD, K::Object, &CLSID_KorbpackObject, "DNxHD"},
    {&CODEC_DNxHDDirect, FCPCodecDNxHD, K::Object, &CLSID_KorbpackObject, "DNxHD Direct Convert"},
    {&CODEC_IMXDirect, FCPCodecIMX, K::Mpeg2Host, nullptr, "IMX Direct Convert"},
    {&CODEC_DVCPRODirect, FCPCodecDV, K::Object, &CLSID_OutsideDvPassThrough, "DVCPRO Direct Convert"},
    {&CODEC_HDVDirect, FCPCodecHDV, K::Mpeg2Host, nullptr, "HDV Direct Convert"},
    {&CODEC_XDCAMDirect, FCPCodecXDCAM, K::Mpeg2Host, nullptr, "XDCAM Direct Convert"},
    {&CODEC_DVCPROHDDirect, FCPCodecDVCPROHD, K::Object, &CLSID_CentpackObject, "DVCPRO HD Direct Convert"},
    {&CODEC_ProRes422Direct, FCPCodecProRes, K::Object, &CLSID_SilkpackObject, "Apple ProRes422 Direct Convert"},
    {&CODEC_MPEG4Movie, FCPCodecMPEG4, K::None, nullptr, "MPEG-4 QuickTime Movie (.mov)"},
};

}  // namespace

const FCPVideoCodec* FindFCPVideoCodec(REFGUID codec) {
  for (const FCPVideoCodec& row : kVideoCodecs)
    if (IsEqualGUID(*row.codec, codec)) return &row;
  return nullptr;
}
