// What the movie writer reads from the compressed frames it stores: the MPEG-2 sequence header and extension
// (raster, rate code, scan, chroma format, low delay), the first picture header of a long-GOP frame (its type,
// temporal reference and the sample flags it implies) with its coding extension, and the system of a DV frame.
// Every read stays inside the frame.
#pragma once

#include <windows.h>

#include <cstddef>

struct Mpeg2SequenceInfo {
  LONG width = 0;
  LONG height = 0;
  BYTE frameRateCode = 0;
  // From the first sequence extension; without one (MPEG-1) hasExtension is FALSE and the others keep these.
  BOOL hasExtension = FALSE;
  BOOL progressive = FALSE;   // progressive_sequence
  BYTE chromaFormat = 1;      // 1 4:2:0, 2 4:2:2, 3 4:4:4
  BOOL lowDelay = FALSE;      // the stream has no B pictures
};

// The first sequence header (00 00 01 B3) of the frame; FALSE when the frame holds none whole.
BOOL FindMpeg2Sequence(const BYTE* pData, size_t size, Mpeg2SequenceInfo* pInfo);

// Media sample flags of long-GOP pictures (QuickTime's: 1 not a sync sample, 0x10000 partial sync sample,
// 0x8000000 droppable; 0x40000000 is set on every I and P picture).
constexpr DWORD kClosedIPictureFlags = 0x40000000;
constexpr DWORD kOpenIPictureFlags = 0x40010001;
constexpr DWORD kPPictureFlags = 0x40000001;
constexpr DWORD kBPictureFlags = 0x08000001;

constexpr BYTE kMpeg2IPicture = 1;
constexpr BYTE kMpeg2PPicture = 2;
constexpr BYTE kMpeg2BPicture = 3;

struct Mpeg2PictureInfo {
  BOOL keyFrame = FALSE;          // an I picture
  LONG temporalReference = 0;
  DWORD sampleFlags = 0;
  BYTE pictureType = 0;           // kMpeg2IPicture, kMpeg2PPicture or kMpeg2BPicture
  BOOL sequenceHeader = FALSE;    // a sequence header comes before the picture in the frame
  BOOL groupHeader = FALSE;       // a group-of-pictures header comes before it: temporal references start again
  BOOL closedGop = FALSE;         // the group-of-pictures header before it says closed; FALSE without one
  // From the picture coding extension right after the picture header; without one, a progressive frame.
  BOOL topFieldFirst = FALSE;
  BOOL progressiveFrame = TRUE;
};

// The first picture header of the frame, with the group-of-pictures header (and its closed-GOP flag) and the
// sequence header before it, and its picture coding extension. S_OK; E_FAIL when the frame holds no picture
// header or a picture type other than I, P or B.
HRESULT ParseMpeg2Picture(const BYTE* pData, size_t size, Mpeg2PictureInfo* pInfo);

struct DvSystemInfo {
  BOOL system625 = FALSE;        // 625-line (50 Hz) system; FALSE for 525 lines and when no header was found
  BYTE applicationByte = 0;      // the byte after the first DIF header block's ID (its low 3 bits: APT)
};

// The first DIF header block (1F 07 00 3F for 525 lines, 1F 07 00 BF for 625 lines) of the frame.
BOOL FindDvSystem(const BYTE* pData, size_t size, DvSystemInfo* pInfo);
