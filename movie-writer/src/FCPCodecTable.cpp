#include "FCPCodecTable.h"

#include "FCPCodecIds.h"
#include "FCPCodecSetup.h"

namespace {

constexpr CodecRange kImxVideoRate = {30000000, 30000000, 50000000, 10000000};
constexpr CodecRange kDvVideoRate = {25000000, 25000000, 50000000, 25000000};
constexpr CodecRange kMpeg4Width = {320, 80, 720, 2};
constexpr CodecRange kMpeg4Height = {240, 60, 576, 2};
constexpr CodecRange kMpeg4Quality = {50, 1, 100, 1};

constexpr double kMpeg4FrameRates[] = {15, 5, 8, 10, 12, 24, 25, 29.97, 30, 0};

// Several profiles share a uuid: the uuid names the picture format, whatever the set.
const VideoProfile kImxProfiles[] = {
    {u"NTSC (720 x 512)", {0x268F8C6A, 0x736E, 0x4802, {0x9F, 0x83, 0x9F, 0xBB, 0x3C, 0x27, 0x06, 0x3C}}, 720, 512, 29.97, FrameModeInterlaced},
    {u"PAL (720 x 608)", {0x028C1797, 0x0FA6, 0x4007, {0xB9, 0xFD, 0xF6, 0xF1, 0x66, 0x42, 0x5F, 0x68}}, 720, 608, 25, FrameModeInterlaced},
    {},
};

const VideoProfile kDvProfiles[] = {
    {u"NTSC (720 x 480)", {0x41E463DE, 0x6D7C, 0x468B, {0x8B, 0xBF, 0x55, 0x30, 0x05, 0x8B, 0x46, 0x88}}, 720, 480, 29.97, FrameModeInterlaced},
    {u"PAL (720 x 576)", {0x0D32A0C5, 0x22D8, 0x4187, {0xB7, 0xF1, 0xC3, 0xB5, 0x83, 0xCE, 0x5A, 0x66}}, 720, 576, 25, FrameModeInterlaced},
    {},
};

constexpr GUID k720p24 = {0x6D13BBAE, 0x5CE0, 0x4849, {0x8A, 0x68, 0x9B, 0x37, 0x04, 0x84, 0xC5, 0x2F}};
constexpr GUID k720p25 = {0xCA4E26EF, 0x87B8, 0x49CD, {0xA3, 0x68, 0x4B, 0xE4, 0xB1, 0x42, 0x89, 0x60}};
constexpr GUID k720p30 = {0x0377C471, 0x9658, 0x4AEB, {0x80, 0xC1, 0x91, 0x94, 0x8E, 0x1A, 0xCC, 0xC0}};
constexpr GUID k1080i30 = {0x1F56E3E4, 0xA4DE, 0x49F6, {0x85, 0xEC, 0xE1, 0xC6, 0x8F, 0x60, 0x55, 0x35}};
constexpr GUID k1080i25 = {0xA790F3A5, 0x1940, 0x4B29, {0xB5, 0xD7, 0xB4, 0x22, 0x44, 0xA9, 0x49, 0x42}};

const VideoProfile kHdvProfiles[] = {
    {u"HD 720 24p (1280 x 720)", k720p24, 1280, 720, 23.976, FrameModeProgressive},
    {u"HD 720 25p (1280 x 720)", k720p25, 1280, 720, 25, FrameModeProgressive},
    {u"HD 720 30p (1280 x 720)", k720p30, 1280, 720, 29.97, FrameModeProgressive},
    {u"HD 720 50p (1280 x 720)", k720p25, 1280, 720, 50, FrameModeProgressive},
    {u"HD 720 60p (1280 x 720)", k720p30, 1280, 720, 59.94, FrameModeProgressive},
    {u"HD 1080 24p (1440 x 1080)", {0xADCA0D75, 0xA4FB, 0x45AD, {0x9E, 0x43, 0xA6, 0xCB, 0x0B, 0xE8, 0x58, 0xF2}}, 1440, 1080, 23.976, FrameModeProgressive},
    {u"HD 1080 25p (1440 x 1080)", {0x822DE6F8, 0x2014, 0x4B3B, {0xA8, 0xCB, 0xE4, 0x3A, 0xA4, 0x73, 0x58, 0x20}}, 1440, 1080, 25, FrameModeProgressive},
    {u"HD 1080 30p (1440 x 1080)", {0x5A81DD0C, 0x75C5, 0x458C, {0x88, 0x8B, 0x5F, 0xC6, 0x8B, 0xF0, 0x38, 0xA3}}, 1440, 1080, 29.97, FrameModeProgressive},
    {u"HD 1080 50i (1440 x 1080)", {0x35783E68, 0x43E2, 0x447F, {0x85, 0xC2, 0x30, 0x4B, 0x5C, 0xC8, 0x4D, 0x41}}, 1440, 1080, 25, FrameModeInterlaced},
    {u"HD 1080 60i (1440 x 1080)", {0x136C4D5B, 0xAD7C, 0x47EC, {0x9A, 0x9F, 0x39, 0x6C, 0xE2, 0xA0, 0x72, 0x5B}}, 1440, 1080, 29.97, FrameModeInterlaced},
    {},
};

const VideoProfile kDvcproHdProfiles[] = {
    {u"HD 720 60p (1280 x 720)", k720p30, 1280, 720, 59.94, FrameModeProgressive},
    {u"HD 1080 60i (1920 x 1080)", k1080i30, 1920, 1080, 29.97, FrameModeInterlaced},
    {u"HD 720 50p (1280 x 720)", k720p25, 1280, 720, 50, FrameModeProgressive},
    {u"HD 1080 50i (1920 x 1080)", k1080i25, 1920, 1080, 25, FrameModeInterlaced},
    {},
};

const VideoProfile kDnxhdProfiles[] = {
    {u"HD 1080i 30 (1920 x 1080)", {0x9F51CBBE, 0xC8A5, 0x4129, {0xAF, 0xC1, 0x8E, 0xBE, 0xEF, 0x28, 0x6B, 0x02}}, 1920, 1080, 30, FrameModeInterlaced},
    {u"HD 1080i 29.97 (1920 x 1080)", k1080i30, 1920, 1080, 29.97, FrameModeInterlaced},
    {u"HD 1080i 25 (1920 x 1080)", k1080i25, 1920, 1080, 25, FrameModeInterlaced},
    {u"HD 1080p 60 (1920 x 1080)", {0xB252E1DE, 0x0D62, 0x4514, {0xBC, 0x79, 0x52, 0x0A, 0xB7, 0xBE, 0xB8, 0xD4}}, 1920, 1080, 60, FrameModeProgressive},
    {u"HD 1080p 59.94 (1920 x 1080)", {0x2F6AEE15, 0x6087, 0x4489, {0x97, 0x95, 0x2F, 0xF2, 0x80, 0xB5, 0x11, 0x4E}}, 1920, 1080, 59.94, FrameModeProgressive},
    {u"HD 1080p 50 (1920 x 1080)", {0x5A293E81, 0x5CC8, 0x4637, {0x93, 0xD2, 0x34, 0x26, 0xD0, 0x96, 0x89, 0xA1}}, 1920, 1080, 50, FrameModeProgressive},
    {u"HD 1080p 30 (1920 x 1080)", {0xF20564CE, 0x00D1, 0x485A, {0xBC, 0x95, 0xFB, 0x1E, 0xFA, 0xBB, 0x7D, 0xDB}}, 1920, 1080, 30, FrameModeProgressive},
    {u"HD 1080p 29.97 (1920 x 1080)", {0xD37E962C, 0xA722, 0x4757, {0x90, 0x18, 0x0E, 0x62, 0xF4, 0x98, 0x1E, 0x2B}}, 1920, 1080, 29.97, FrameModeProgressive},
    {u"HD 1080p 25 (1920 x 1080)", {0xDC259032, 0xB043, 0x4DD4, {0x82, 0xA7, 0x13, 0x99, 0x62, 0x21, 0x3A, 0x2E}}, 1920, 1080, 25, FrameModeProgressive},
    {u"HD 1080p 24 (1920 x 1080)", {0x70BEF6BB, 0xA8B8, 0x4151, {0x8C, 0x12, 0x17, 0x3B, 0x20, 0x79, 0xF8, 0xFD}}, 1920, 1080, 24, FrameModeProgressive},
    {u"HD 1080p 23.976 (1920 x 1080)", {0x7DABF742, 0x488B, 0x43AF, {0x91, 0x87, 0xED, 0x93, 0x26, 0x27, 0x10, 0x54}}, 1920, 1080, 23.98, FrameModeProgressive},
    {u"HD 720p 60 (1280 x 720)", {0x76FDC5B2, 0xAE70, 0x4734, {0x85, 0x7C, 0xDF, 0x2B, 0x4D, 0x9D, 0x61, 0x08}}, 1280, 720, 60, FrameModeProgressive},
    {u"HD 720p 59.94 (1280 x 720)", {0xA81B2CB1, 0x0A55, 0x4FE9, {0x97, 0xAD, 0x93, 0x59, 0x57, 0x9F, 0xDD, 0x0A}}, 1280, 720, 59.94, FrameModeProgressive},
    {u"HD 720p 50 (1280 x 720)", {0xB753A858, 0x380A, 0x4FDB, {0xB1, 0x1C, 0x36, 0xF9, 0x00, 0x90, 0x5F, 0x42}}, 1280, 720, 50, FrameModeProgressive},
    {u"HD 720p 30 (1280 x 720)", {0xA4297E6A, 0x1D5D, 0x4D8E, {0x83, 0xB2, 0xEF, 0xC6, 0x28, 0x51, 0xCE, 0x74}}, 1280, 720, 30, FrameModeProgressive},
    {u"HD 720p 29.97 (1280 x 720)", k720p30, 1280, 720, 29.97, FrameModeProgressive},
    {u"HD 720p 25 (1280 x 720)", k720p25, 1280, 720, 25, FrameModeProgressive},
    {u"HD 720p 24 (1280 x 720)", k720p24, 1280, 720, 24, FrameModeProgressive},
    {u"HD 720p 23.976 (1280 x 720)", {0x33D1D0F9, 0xA78C, 0x49C2, {0x9D, 0x6E, 0xA2, 0xA6, 0x9A, 0x54, 0x07, 0x20}}, 1280, 720, 23.98, FrameModeProgressive},
    {},
};

// Every profile is one channel at 48 kHz, the first one's name included: the channels a track carries come from
// the job's stereo-tracks option, not from the profile.
const AacProfile kAacProfiles[] = {
    {u"Stereo 128 kbps 48 kHz", 128000, 1, 48000},
    {u"Mono 56 kbps 48 kHz", 56000, 1, 48000},   {u"Mono 64 kbps 48 kHz", 64000, 1, 48000},
    {u"Mono 80 kbps 48 kHz", 80000, 1, 48000},   {u"Mono 96 kbps 48 kHz", 96000, 1, 48000},
    {u"Mono 112 kbps 48 kHz", 112000, 1, 48000}, {u"Mono 160 kbps 48 kHz", 160000, 1, 48000},
    {u"Mono 192 kbps 48 kHz", 192000, 1, 48000}, {u"Mono 224 kbps 48 kHz", 224000, 1, 48000},
    {u"Mono 256 kbps 48 kHz", 256000, 1, 48000}, {},
};

}  // namespace

const DWORD kFCPSampleRates[] = {48000, 0};
// 4 and 2 first, then every even count from 6 to 32: the channel choices and the AAC track choices alike.
const DWORD kFCPChannelCounts[] = {4, 2, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 0};
const DWORD kFCPSampleSizes[] = {16, 24, 0};

const FCPCodecEntry kFCPCodecTable[] = {
    {.uuid = &CODEC_IMX, .name = u"IMX", .type = CodecTypeMovie, .helpPage = u"FinalCutPro_IMX.htm",
     .audioSettings = true, .videoRate = &kImxVideoRate, .videoProfiles = kImxProfiles},
    {.uuid = &CODEC_DVCPRO, .name = u"DVCPRO", .type = CodecTypeMovie, .helpPage = u"FinalCutPro_DVCPRO.htm",
     .audioSettings = true, .videoRate = &kDvVideoRate, .videoProfiles = kDvProfiles},
    {.uuid = &CODEC_DV, .name = u"DV", .type = CodecTypeMovie, .helpPage = u"FinalCutPro_DV.htm",
     .audioSettings = true, .videoRate = &kDvVideoRate, .videoProfiles = kDvProfiles},
    {.uuid = &CODEC_HDV, .name = u"HDV", .type = CodecTypeMovie, .helpPage = u"FinalCutPro_HDV.htm",
     .audioSettings = true, .videoProfiles = kHdvProfiles},
    {.uuid = &CODEC_DVCPROHD, .name = u"DVCPRO HD", .type = CodecTypeMovie, .helpPage = u"FinalCutPro_DVCPROHD.htm",
     .audioSettings = true, .videoProfiles = kDvcproHdProfiles, .fastStartAndStreaming = true},
    {.uuid = &CODEC_DNxHD, .name = u"DNxHD", .type = CodecTypeMovie, .helpPage = u"FinalCutPro_DNXHD.htm",
     .audioSettings = true, .videoProfiles = kDnxhdProfiles, .dnxhdQuality = true},
    {.uuid = &CODEC_DNxHDDirect, .name = u"DNxHD Direct Convert", .type = CodecTypeMovie,
     .helpPage = u"FinalCutPro_DnxHDDirectConvert.htm", .audioSettings = true},
    {.uuid = &CODEC_IMXDirect, .name = u"IMX Direct Convert", .type = CodecTypeMovie,
     .helpPage = u"FinalCutPro_IMXDirectConvert.htm", .audioSettings = true},
    {.uuid = &CODEC_DVCPRODirect, .name = u"DVCPRO Direct Convert", .type = CodecTypeMovie,
     .helpPage = u"FinalCutPro_DVCPRODirectConvert.htm", .audioSettings = true},
    {.uuid = &CODEC_HDVDirect, .name = u"HDV Direct Convert", .type = CodecTypeMovie,
     .helpPage = u"FinalCutPro_HDVDirectConvert.htm", .audioSettings = true},
    {.uuid = &CODEC_XDCAMDirect, .name = u"XDCAM Direct Convert", .type = CodecTypeMovie,
     .helpPage = u"FinalCutPro_XDCAMDirectConvert.htm", .audioSettings = true},
    {.uuid = &CODEC_DVCPROHDDirect, .name = u"DVCPRO HD Direct Convert", .type = CodecTypeMovie,
     .helpPage = u"FinalCutPro_DVCPROHDDirectConvert.htm", .audioSettings = true, .fastStartAndStreaming = true},
    {.uuid = &CODEC_ProRes422Direct, .name = u"Apple ProRes422 Direct Convert", .type = CodecTypeMovie,
     .helpPage = u"FinalCutPro_ProRes422DirectConvert.htm", .audioSettings = true},
    {.uuid = &CODEC_MPEG4Movie, .name = u"MPEG-4 QuickTime Movie (.mov)", .type = CodecTypeVideo,
     .fourcc = kFourccMp4v, .helpPage = u"FinalCutPro_MPEG4-QuickTime.htm", .mp4Only = true,
     .frameWidthRange = &kMpeg4Width, .frameHeightRange = &kMpeg4Height, .frameRates = kMpeg4FrameRates,
     .quality = &kMpeg4Quality},
    {.uuid = &CODEC_RawPCM, .name = u"Raw PCM", .type = CodecTypeAudio, .fourcc = kFourccTwos,
     .helpPage = u"FinalCutPro_RawPCM.htm", .mp4Only = true, .audioSettings = true},
    {.uuid = &CODEC_AAC, .name = u"AAC (MPEG-4 Audio)", .type = CodecTypeAudio, .fourcc = kFourccMp4a,
     .helpPage = u"FinalCutPro_AACMPEG4Audio.htm", .mp4Only = true, .aacProfiles = kAacProfiles,
     .trackCounts = kFCPChannelCounts, .audioTrackEnables = kMaxAudioTracks},
};

const size_t kFCPCodecCount = sizeof kFCPCodecTable / sizeof kFCPCodecTable[0];
