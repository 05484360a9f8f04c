// The movie writer's codec table as data: one record per codec, in the order the plug-in description lists
// them, with the profile tables they point to.
#pragma once

#include "CodecDescriptor.h"

struct FCPCodecEntry {
  const GUID* uuid = nullptr;
  LPCWSTR name = nullptr;
  CodecDescriptorType type = CodecTypeMovie;
  DWORD fourcc = 0;              // 0: none
  LPCWSTR helpPage = nullptr;
  bool mp4Only = false;              // listed only when MPEG-4 output is enabled
  bool audioSettings = false;        // sample rate, channels, sample size lists and the big-endian option
  const CodecRange* videoRate = nullptr;
  const VideoProfile* videoProfiles = nullptr;
  bool dnxhdQuality = false;
  bool fastStartAndStreaming = false;
  // The MPEG-4 movie codec's picture settings.
  const CodecRange* frameWidthRange = nullptr;
  const CodecRange* frameHeightRange = nullptr;
  const double* frameRates = nullptr;
  const CodecRange* quality = nullptr;
  // The AAC codec's profiles and tracks.
  const AacProfile* aacProfiles = nullptr;
  const DWORD* trackCounts = nullptr;
  DWORD audioTrackEnables = 0;
};

extern const FCPCodecEntry kFCPCodecTable[];
extern const size_t kFCPCodecCount;

// The audio lists every entry with audioSettings carries.
extern const DWORD kFCPSampleRates[];
extern const DWORD kFCPChannelCounts[];
extern const DWORD kFCPSampleSizes[];
