// Records of the media layer with the Windows layout: media types and their format blocks, allocator
// properties, sample properties, pin and filter information, and the registration descriptions of filters.
#pragma once

#include <objbase.h>

#include <cstddef>

typedef LONGLONG REFERENCE_TIME;
typedef REFERENCE_TIME* LPREFERENCE_TIME;
typedef double REFTIME;   // seconds, as IMediaPosition counts them
// MAX_TIME is the largest value a signed 64-bit LONGLONG can hold, so nothing can be added to it
// without overflow.
#define MAX_TIME (static_cast<REFERENCE_TIME>(0x7FFFFFFFFFFFFFFF))

// 100 ns units.
#define UNITS 10000000
// UNITS / MILLISECONDS gives 10000 reference units per millisecond, e.g. 40 ms is 400000.
#define MILLISECONDS 1000

// Plain struct assignment copies only the pbFormat and pUnk pointers, so two records would then
// share one format block; CopyMediaType makes a deep copy and FreeMediaType releases both.
typedef struct _AMMediaType {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;   // CoTaskMemAlloc'd, cbFormat bytes
} AM_MEDIA_TYPE;

#define BI_RGB 0L
#define BI_BITFIELDS 3L

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;
// The asserts stop the build if padding or field sizes drift from the Windows layouts, because
// format blocks of cbFormat bytes are read straight through these structs.
static_assert(sizeof(BITMAPINFOHEADER) == 40);

typedef struct tagVIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;
static_assert(sizeof(VIDEOINFOHEADER) == 88);
// 48 = two RECTs (16 bytes each) + two DWORDs (8) + AvgTimePerFrame (8); 48 + 40 gives the 88
// bytes asserted above.
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

// dwInterlaceFlags of VIDEOINFOHEADER2.
#define AMINTERLACE_IsInterlaced 0x00000001
#define AMINTERLACE_1FieldPerSample 0x00000002
#define AMINTERLACE_Field1First 0x00000004

typedef struct tagVIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  union {
    DWORD dwControlFlags;
    DWORD dwReserved1;
  };
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER2;
static_assert(sizeof(VIDEOINFOHEADER2) == 112);
// 72 = the 48 bytes shared with VIDEOINFOHEADER + six DWORDs (24), and 72 + 40 = 112.
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == 72);

typedef struct tagMPEG2VIDEOINFO {
  VIDEOINFOHEADER2 hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  DWORD dwProfile;
  DWORD dwLevel;
  DWORD dwFlags;
  DWORD dwSequenceHeader[1];   // cbSequenceHeader bytes of sequence header follow from here
} MPEG2VIDEOINFO;
// 132 = the 112-byte hdr + five DWORDs (20).
static_assert(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) == 132);
// Bytes of an MPEG2VIDEOINFO with its sequence header.
#define SIZE_MPEG2VIDEOINFO(pv) (offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + (pv)->cbSequenceHeader)
// SIZE_MPEG2VIDEOINFO counts from the dwSequenceHeader offset, so the one-element array adds
// nothing: cbSequenceHeader 12 gives 144, with the header at bytes 132 to 143, and 0 gives 132.
#define MPEG2_SEQUENCE_INFO(pv) (reinterpret_cast<BYTE*>((pv)->dwSequenceHeader))

#define AM_MPEG2Profile_Simple 1
#define AM_MPEG2Profile_Main 2
#define AM_MPEG2Level_Low 1
#define AM_MPEG2Level_Main 2

#define WAVE_FORMAT_PCM 1
#define WAVE_FORMAT_IEEE_FLOAT 3
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

#pragma pack(push, 1)
// The 1-byte packing keeps the 2+2+4+4+2+2+2 fields at 18 bytes; natural alignment would pad the
// struct to 20. cbSize counts the extra bytes after these 18.
typedef struct tWAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
} WAVEFORMATEX, *PWAVEFORMATEX, *LPWAVEFORMATEX;

// 18 + 2 (Samples) + 4 (dwChannelMask) + 16 (SubFormat) = 40, so with WAVE_FORMAT_EXTENSIBLE,
// cbSize is 22.
typedef struct {
  WAVEFORMATEX Format;
  union {
    WORD wValidBitsPerSample;
    WORD wSamplesPerBlock;
    WORD wReserved;
  } Samples;
  DWORD dwChannelMask;
  GUID SubFormat;
} WAVEFORMATEXTENSIBLE, *PWAVEFORMATEXTENSIBLE;
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);

typedef struct _AllocatorProperties {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
} ALLOCATOR_PROPERTIES;
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16);

// dwSampleFlags of AM_SAMPLE2_PROPERTIES.
#define AM_SAMPLE_SPLICEPOINT 0x00000001
#define AM_SAMPLE_PREROLL 0x00000002
#define AM_SAMPLE_DATADISCONTINUITY 0x00000004
#define AM_SAMPLE_TYPECHANGED 0x00000008
#define AM_SAMPLE_TIMEVALID 0x00000010
#define AM_SAMPLE_TIMEDISCONTINUITY 0x00000040
#define AM_SAMPLE_FLUSH_ON_PAUSE 0x00000080
#define AM_SAMPLE_STOPVALID 0x00000100
#define AM_SAMPLE_ENDOFSTREAM 0x00000200
#define AM_STREAM_MEDIA 0
#define AM_STREAM_CONTROL 1

typedef struct tagAM_SAMPLE2_PROPERTIES {
  DWORD cbData;   // bytes of this record the caller uses
  DWORD dwTypeSpecificFlags;
  DWORD dwSampleFlags;
  LONG lActual;
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  DWORD dwStreamId;
  AM_MEDIA_TYPE* pMediaType;
  BYTE* pbBuffer;
  LONG cbBuffer;
} AM_SAMPLE2_PROPERTIES;

// Flags of IMemAllocator::GetBuffer.
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
#define AM_GBF_NOWAIT 4
#define AM_GBF_NODDSURFACELOCK 8

typedef enum _PinDirection { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 } PIN_DIRECTION;
typedef enum _FilterState { State_Stopped = 0, State_Paused = 1, State_Running = 2 } FILTER_STATE;

#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

struct IBaseFilter;
struct IFilterGraph;

typedef struct _PinInfo {
  IBaseFilter* pFilter;   // AddRef'd
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
} PIN_INFO;

typedef struct _FilterInfo {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;   // AddRef'd
} FILTER_INFO;

typedef enum tagQualityMessageType { Famine = 0, Flood = 1 } QualityMessageType;
typedef struct tagQuality {
  QualityMessageType Type;
  LONG Proportion;   // 1000 = as fast as now
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
} Quality;

// IMediaSeeking capabilities and positioning flags.
enum AM_SEEKING_SEEKING_CAPABILITIES {
  AM_SEEKING_CanSeekAbsolute = 0x1,
  AM_SEEKING_CanSeekForwards = 0x2,
  AM_SEEKING_CanSeekBackwards = 0x4,
  AM_SEEKING_CanGetCurrentPos = 0x8,
  AM_SEEKING_CanGetStopPos = 0x10,
  AM_SEEKING_CanGetDuration = 0x20,
  AM_SEEKING_CanPlayBackwards = 0x40,
  AM_SEEKING_CanDoSegments = 0x80,
  AM_SEEKING_Source = 0x100,
};
// The low two bits select one positioning mode (0 to 3), read through
// AM_SEEKING_PositioningBitsMask; the higher bits are independent. For example, 0x5 masks to 1,
// absolute, with SeekToKeyFrame.
enum AM_SEEKING_SEEKING_FLAGS {
  AM_SEEKING_NoPositioning = 0,
  AM_SEEKING_AbsolutePositioning = 0x1,
  AM_SEEKING_RelativePositioning = 0x2,
  AM_SEEKING_IncrementalPositioning = 0x3,
  AM_SEEKING_PositioningBitsMask = 0x3,
  AM_SEEKING_SeekToKeyFrame = 0x4,
  AM_SEEKING_ReturnTime = 0x8,
  AM_SEEKING_Segment = 0x10,
  AM_SEEKING_NoFlush = 0x20,
};

// Automation types of IMediaPosition and IMediaControl.
typedef LONG OAFilterState;
// OAEVENT is pointer-sized, unlike the other LONG automation types.
typedef LONG_PTR OAEVENT;
typedef LONG OAHWND;
// OATRUE is -1, all bits set, so a true value tests nonzero but does not equal 1.
#define OATRUE (-1)
#define OAFALSE 0

// Filter merits.
#define MERIT_PREFERRED 0x800000
#define MERIT_NORMAL 0x600000
#define MERIT_UNLIKELY 0x400000
#define MERIT_DO_NOT_USE 0x200000
#define MERIT_SW_COMPRESSOR 0x100000
#define MERIT_HW_COMPRESSOR 0x100050

// Filter registration: the pins and media types a filter declares.
typedef struct {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
} REGPINTYPES;

typedef struct {
  LPWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
} REGFILTERPINS;

typedef struct {
  CLSID clsMedium;
  DWORD dw1;
  DWORD dw2;
} REGPINMEDIUM;

// These bits hold in one dwFlags of REGFILTERPINS2 the same four pin properties that REGFILTERPINS
// spells as the BOOLs bZero, bRendered, bMany and bOutput.
#define REG_PINFLAG_B_ZERO 0x1
#define REG_PINFLAG_B_RENDERER 0x2
#define REG_PINFLAG_B_MANY 0x4
#define REG_PINFLAG_B_OUTPUT 0x8

typedef struct {
  DWORD dwFlags;
  UINT cInstances;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
  UINT nMediums;
  const REGPINMEDIUM* lpMedium;
  const CLSID* clsPinCategory;
} REGFILTERPINS2;

typedef struct {
  DWORD dwVersion;   // 1: rgPins, 2: rgPins2
  DWORD dwMerit;
  // Both halves are a ULONG followed by a pointer, so cPins and cPins2 share storage; dwVersion
  // alone tells which pin array is meant.
  union {
    struct {
      ULONG cPins;
      const REGFILTERPINS* rgPins;
    };
    struct {
      ULONG cPins2;
      const REGFILTERPINS2* rgPins2;
    };
  };
} REGFILTER2;

// Because these are the same types as REGPINTYPES and REGFILTERPINS, an AMOVIESETUP_FILTER's lpPin
// array can serve as rgPins of a version-1 REGFILTER2 unchanged.
typedef REGPINTYPES AMOVIESETUP_MEDIATYPE, *PAMOVIESETUP_MEDIATYPE, *LPAMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN, *PAMOVIESETUP_PIN, *LPAMOVIESETUP_PIN;

typedef struct _AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  // lpPin points to nPins pin records.
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
} AMOVIESETUP_FILTER, *PAMOVIESETUP_FILTER, *LPAMOVIESETUP_FILTER;
