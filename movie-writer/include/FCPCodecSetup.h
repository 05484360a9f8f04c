// The movie writer's codec table and the writer fields that its codec elements and options set beyond the
// framework's own.
#pragma once

#include "CodecList.h"
#include "FCPFourcc.h"

#include <dshow.h>

#include <vector>

// What the writer's options set; the values are the writer's construction defaults.
struct FCPWriterOptions {
  BOOL mp4Enabled = FALSE;   // "fcp.encode.enable.mp4": the table lists the MPEG-4 and audio codecs too

  // MPEG-4 compression settings.
  DWORD mpeg4CodecType = 0;
  DWORD mpeg4Depth = 24;
  DWORD mpeg4SpatialQuality = 512;
  DWORD mpeg4TemporalQuality = 1023;
  DWORD mpeg4FrameRate = 5 << 16;   // 16.16 fixed point
  DWORD mpeg4KeyFrameRate = 24;
  DWORD mpeg4DataRate = 3750000;    // bytes per second
  LONG mpeg4FrameDuration = -32768;
  DWORD mpeg4MinSpatialQuality = 256;
  DWORD mpeg4MinTemporalQuality = 256;

  DWORD audioFourcc = kFourccTwos;
  DWORD aacBitRate = 128000;
  DWORD channelsPerTrack = 1;
  DWORD audioTrackCount = 0;        // the "tracks" option; the writer derives its tracks from the channels
  BYTE trackEnabled[kMaxAudioTracks] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  DWORD fieldOrderId = 0;
  BOOL bigEndianAudio = FALSE;
  BOOL fastStart = FALSE;
  BOOL generateTimecode = FALSE;
  BOOL timecodeVisible = FALSE;
  BOOL timecodeFcpCompatible = FALSE;
  DWORD dnxhdQuality = 2;           // 3 high, 2 medium, 1 low
  DWORD compressionId = 0;          // the input's compression fourcc, from the video pin
  std::vector<BYTE> codecExtraData;

  // The audio channels fit the track tables: a whole number of tracks of channelsPerTrack channels, at most
  // kMaxAudioTracks of them. E_INVALIDARG otherwise.
  HRESULT CheckAudioTracks(WORD channels) const;
  // Completes the output wave format before the audio processing opens: block align and bytes per second from
  // the channels, size and rate, and the PCM code for the sample size ('in24' for 24 bits, else 'twos').
  // A compressed audio code ('mp4a') is kept whatever the sample size. Fails as CheckAudioTracks.
  HRESULT CompleteAudioFormat(WAVEFORMATEX* pFormat);
};

class CFCPCodecSetup : public CCodecList {
 public:
  // Builds the table: 13 entries, 16 with options->mp4Enabled. E_POINTER for a null writer or options,
  // E_OUTOFMEMORY when an entry cannot be made (the entries made so far stay).
  CFCPCodecSetup(CEncoderEx* pWriter, FCPWriterOptions* pOptions, HRESULT* phr);
  ~CFCPCodecSetup() override { Clear(); }

  // Reads the element, then sets what the chosen entry implies (codec types, MPEG-4 settings); refuses a
  // uuid the table does not know, and audio channels that the tracks cannot hold.
  HRESULT SetCodec(IXMLDOMNode* pCodec) override;
  HRESULT ParseOption(IXMLDOMNode* pOption) override;

 private:
  HRESULT ParseVideoProfile(IXMLDOMNode* pProfile);
  HRESULT ParseAudioProfile(IXMLDOMNode* pProfile);

  FCPWriterOptions* m_pOptions;
};
