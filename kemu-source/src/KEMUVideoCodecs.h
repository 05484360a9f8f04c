// The video codec codes of a KEMU video track that the video pin can announce, by code: which media type
// family each one gets and, for DVCPRO HD, its fixed raster width and frame size.
#pragma once

#include "KEMUFormat.h"

enum class KEMUVideoFamily { DNxHD, Rgb, DV100, DV, ProRes, Mpeg2 };

struct KEMUVideoCodec {
  DWORD code;
  KEMUVideoFamily family;
  DWORD width;        // DV100: the announced width; else 0 (the track's)
  DWORD sampleSize;   // DV100: bytes per frame; else 0 (worked out per family)
};

inline constexpr KEMUVideoCodec kKEMUVideoCodecs[] = {
    {KEMUFourCC("dn10"), KEMUVideoFamily::DNxHD, 0, 0},
    {KEMUFourCC("dn8h"), KEMUVideoFamily::DNxHD, 0, 0},
    {KEMUFourCC("dn8l"), KEMUVideoFamily::DNxHD, 0, 0},
    {KEMUFourCC("dn8s"), KEMUVideoFamily::DNxHD, 0, 0},
    {KEMUFourCC("AVdn"), KEMUVideoFamily::DNxHD, 0, 0},
    {KEMUFourCC("ar32"), KEMUVideoFamily::Rgb, 0, 0},
    {KEMUFourCC("dvh3"), KEMUVideoFamily::DV100, 1920, 480000},
    {KEMUFourCC("dvh6"), KEMUVideoFamily::DV100, 1920, 480000},
    {KEMUFourCC("dvh5"), KEMUVideoFamily::DV100, 1920, 576000},
    {KEMUFourCC("dvhp"), KEMUVideoFamily::DV100, 1280, 240000},
    {KEMUFourCC("dvhq"), KEMUVideoFamily::DV100, 1280, 288000},
    {KEMUFourCC("dvcp"), KEMUVideoFamily::DV, 0, 0},
    {KEMUFourCC("dvcn"), KEMUVideoFamily::DV, 0, 0},
    {KEMUFourCC("dvpp"), KEMUVideoFamily::DV, 0, 0},
    {KEMUFourCC("dvpn"), KEMUVideoFamily::DV, 0, 0},
    {KEMUFourCC("dvp_"), KEMUVideoFamily::DV, 0, 0},
    {KEMUFourCC("dvn_"), KEMUVideoFamily::DV, 0, 0},
    {KEMUFourCC("apcn"), KEMUVideoFamily::ProRes, 0, 0},
    {KEMUFourCC("apch"), KEMUVideoFamily::ProRes, 0, 0},
    {KEMUFourCC("mx3n"), KEMUVideoFamily::Mpeg2, 0, 0},
    {KEMUFourCC("mx4n"), KEMUVideoFamily::Mpeg2, 0, 0},
    {KEMUFourCC("mx5n"), KEMUVideoFamily::Mpeg2, 0, 0},
    {KEMUFourCC("mx3p"), KEMUVideoFamily::Mpeg2, 0, 0},
    {KEMUFourCC("mx4p"), KEMUVideoFamily::Mpeg2, 0, 0},
    {KEMUFourCC("mx5p"), KEMUVideoFamily::Mpeg2, 0, 0},
    {KEMUFourCC("mp2v"), KEMUVideoFamily::Mpeg2, 0, 0},
};

// DV frames: a first frame of at most this many bytes is 25 Mb/s, else 50 Mb/s.
constexpr DWORD kDV25MaxFrameBytes = 200000;
// Byte 3 of a DV frame with this value marks a 525-line (29.97) frame.
constexpr BYTE kDV525LineMarker = 0x3F;

// The sequence header announced when the first frame carries none: 720x480 4:2:2 at 50 Mb/s and its
// sequence extension.
inline constexpr BYTE kDefaultMpeg2SequenceHeader[22] = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x00, 0x24,
                                                         0x49, 0x3E, 0x23, 0x30, 0x00, 0x00, 0x01, 0xB5,
                                                         0x18, 0x54, 0x00, 0x01, 0x00, 0x00};

// MPEG-2 frame sizes by bit rate: 30 and 40 Mb/s, anything else; 25 frames per second and other rates.
struct Mpeg2FrameSizes {
  DWORD at30M;
  DWORD at40M;
  DWORD other;
};
constexpr Mpeg2FrameSizes kMpeg2FrameSizes25 = {150000, 200000, 250000};
constexpr Mpeg2FrameSizes kMpeg2FrameSizesOther = {125125, 166833, 208541};
