// The media types of Kemusource's pins: video by the track's codec code, PCM audio, and the metadata
// ("Blank") type.
#pragma once

#include "KEMUFormat.h"

#include <streams.h>

// trunc(10,000,000 ÷ frame rate): one frame in 100 ns units.
REFERENCE_TIME KEMUFrameDuration(double frameRate);

// The video type of a track from its first frame (pFirst holds cbFirst leading bytes of a payload of
// firstPayloadLength bytes). S_OK with *pmt left empty for a codec code the pin does not know; E_FAIL when the
// format block cannot be had.
HRESULT BuildKEMUVideoMediaType(const CKEMUTrack& track, const BYTE* pFirst, DWORD cbFirst, DWORD firstPayloadLength,
                                CMediaType* pmt);

// PCM with outBytes bytes per sample (B for 24-bit tracks, 2 for 16-bit and float tracks), at most 8 channels.
HRESULT BuildKEMUAudioMediaType(const CKEMUTrack& track, DWORD outBytes, CMediaType* pmt);

// Metadata blobs: a 0 x 0 VIDEOINFOHEADER at the video frame duration.
HRESULT BuildKEMUBlankMediaType(REFERENCE_TIME frameDuration, CMediaType* pmt);

// The sequence header bytes the MPEG-2 type carries: taken from the first frame when it holds a complete one.
std::vector<BYTE> FindMpeg2SequenceHeader(const BYTE* pFirst, DWORD cbFirst);
