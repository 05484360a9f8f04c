// The DV codec component: DVCPRO HD frames of the four rasters (720p/59.94, 720p/50, 1080i/59.94, 1080i/50) to
// and from full-raster packed 4:2:2 pictures in YUY2 order (Y0 Cb Y1 Cr), top row first.
#pragma once

#include <objbase.h>

// The thirteen words of decoding parameters. Word 0 is the row step of the 4:2:2 output in bytes; the others
// are not read.
struct DvDecodeParams {
  DWORD words[13];
};
static_assert(sizeof(DvDecodeParams) == 52);

// The 52-byte encoding record; the codec neither reads nor writes it.
struct DvEncodeParams {
  DWORD words[13];
};
static_assert(sizeof(DvEncodeParams) == 52);

// Format codes of DvVideoDecode. For 720 lines the code says whether the frame's header carries the FSC/FSP
// bits (0x0C of the second byte): A when it does, B when not; 1080-line frames take A either way.
constexpr DWORD kDvDecode720p60A = 0x823111;
constexpr DWORD kDvDecode720p60B = 0x821111;
constexpr DWORD kDvDecode720p50A = 0x823181;
constexpr DWORD kDvDecode720p50B = 0x821181;
constexpr DWORD kDvDecode1080i60 = 0x821121;
constexpr DWORD kDvDecode1080i50 = 0x821141;

// Format codes of DvVideoEncode.
constexpr DWORD kDvEncode720p60 = 2320;
constexpr DWORD kDvEncode720p50 = 2432;
constexpr DWORD kDvEncode1080i60 = 2336;
constexpr DWORD kDvEncode1080i50 = 2368;

// A frame that is not a DVCPRO HD frame of the format its code names, or that does not decode.
constexpr HRESULT DV_E_BADFRAME = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

// {533E86EE-B7E5-4A72-B3D5-2E9D2930A4BB}
DEFINE_GUID(CLSID_DvVideoCodec, 0x533E86EE, 0xB7E5, 0x4A72, 0xB3, 0xD5, 0x2E, 0x9D, 0x29, 0x30, 0xA4, 0xBB);
// {043C5922-CD0C-43C9-B548-0B524D1D5B09}
DEFINE_GUID(IID_IDvVideoCodec, 0x043C5922, 0xCD0C, 0x43C9, 0xB5, 0x48, 0x0B, 0x52, 0x4D, 0x1D, 0x5B, 0x09);

// Methods keep their places in the table: decoding at 7 to 9, encoding at 10 to 12 (QueryInterface is 0).
// The object may be called from any thread, one call at a time.
struct IDvVideoCodec : public IUnknown {
  // Places 3 to 6 are not used by this system: E_NOTIMPL.
  STDMETHOD(Reserved3)() PURE;
  STDMETHOD(Reserved4)() PURE;
  STDMETHOD(Reserved5)() PURE;
  STDMETHOD(Reserved6)() PURE;

  STDMETHOD(BeginDvVideoDecode)() PURE;
  // Decodes one frame, of the length its format code implies, into rows of params->words[0] bytes (at least
  // width x 2). E_INVALIDARG for an unknown code or a short row step, DV_E_BADFRAME for a frame whose DIF
  // header is not of the code's format or that does not decode, E_UNEXPECTED before BeginDvVideoDecode. On
  // failure the destination is left as it was.
  STDMETHOD(DvVideoDecode)(const BYTE* source, BYTE* destination, DWORD formatCode, DvDecodeParams* params) PURE;
  STDMETHOD(EndDvVideoDecode)() PURE;

  STDMETHOD(BeginDvVideoEncode)() PURE;
  // Encodes one picture (rows of width x 2 bytes) into one DV frame of the code's size. Field index 0 codes the
  // whole frame; two pictures sharing one frame as fields are not offered (E_NOTIMPL).
  STDMETHOD(DvVideoEncode)(const BYTE* source, BYTE* destination, DWORD formatCode, DvEncodeParams* params,
                           DWORD fieldIndex) PURE;
  STDMETHOD(EndDvVideoEncode)() PURE;
};
