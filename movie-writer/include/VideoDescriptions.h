// How the writer describes its video and PCM audio to QuickTime: the codec type chosen from the codec number,
// the bit rate, the rate and the first frame's own headers; the ImageDescription with the vendor 'OMBR', the
// compressor name Final Cut Pro recognises and the extensions of 'AVdn' and 'hdv1'-'hdv3'; the linear-PCM
// sound description of the audio tracks.
#pragma once

#include "quicktime/qt_descriptions.h"
#include "quicktime/qt_image.h"

#include <windows.h>

#include <cstddef>

struct VideoSourceFacts {
  LONG codecNumber = 0;     // FCPCodecNumber
  LONG videoBitRate = 0;
  double frameRate = 0.0;   // the standard rate of MovieTiming
  LONG frameWidth = 0;      // the writer's frame size (DNxHD, ProRes)
  LONG frameHeight = 0;
  DWORD compressionId = 0;  // the input's compression fourcc ('apcn', 'apch') or the DNxHD compression ID
};

struct VideoCodecChoice {
  DWORD codecType = 0;
  LONG width = 0;    // the coded raster
  LONG height = 0;
};

// S_OK; S_FALSE when an MPEG-2 codec's frame holds no sequence header; E_FAIL when the tables name no codec
// type for the source (an MPEG-2 raster or rate code, or a DV system, bit rate and rate, they do not list; a
// compression fourcc that is not 'apcn' or 'apch'); E_INVALIDARG for the MPEG-4 codec, whose description
// comes from its compression sequence, and for unknown codec numbers.
HRESULT ChooseVideoCodecType(const VideoSourceFacts& facts, const BYTE* pFrame, size_t size, VideoCodecChoice* pChoice);

// The compressor name of a codec type, null for a type without one.
const char* CompressorName(DWORD codecType);

// A new ImageDescription of the choice (86 bytes, 258 with the 'AVdn' extensions); the caller disposes of it.
// memFullErr, or the failure of setting an extension.
OSErr NewVideoDescription(const VideoSourceFacts& facts, const VideoCodecChoice& choice, ImageDescriptionHandle* pDesc);

// The width of the video track: 1920 for the 1080-line HD types whose coded raster is narrower, and for ProRes
// by the frame height; else the description's width.
LONG VideoTrackDisplayWidth(DWORD codecType, LONG descriptionWidth, LONG frameHeight);

// The long-GOP codec types, whose frames carry picture types and display offsets.
BOOL IsLongGopCodecType(DWORD codecType);

// The version 1 sound description of the PCM tracks: interleaved signed integers of bitsPerSample bits,
// channelsPerTrack channels, big-endian when asked.
OSErr NewPcmSoundDescription(double sampleRate, LONG bitsPerSample, LONG channelsPerTrack, BOOL bigEndian,
                             SoundDescriptionHandle* pDesc);
