// QuickTime's basic types and result codes, with the widths of QuickTime for Windows.
#pragma once

#include <cstdint>

typedef int16_t OSErr;
typedef uint32_t OSType;
typedef unsigned char Boolean;
typedef int32_t Size;
typedef char* Ptr;
typedef Ptr* Handle;
typedef int32_t Fixed;   // 16.16
typedef int32_t Fract;   // 2.30
typedef uint32_t UnsignedFixed;   // unsigned 16.16
typedef int16_t ShortFixed;       // 8.8
typedef int32_t TimeValue;
typedef int32_t TimeScale;
typedef int64_t TimeValue64;
typedef uint32_t ByteCount;
typedef uint32_t ItemCount;
typedef int16_t ScriptCode;
typedef unsigned char Str255[256];   // Pascal string: a length byte, then the characters
typedef unsigned char* StringPtr;
typedef const unsigned char* ConstStr255Param;

// A 64-bit value in two halves, low half first: the memory layout of an int64_t on this platform.
struct wide {
  uint32_t lo;
  int32_t hi;
};
static_assert(sizeof(wide) == 8);

struct RGBColor {
  uint16_t red;
  uint16_t green;
  uint16_t blue;
};

struct Rect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};
static_assert(sizeof(Rect) == 8);

// Points transform as the row [x y 1] times the matrix: row 2 holds the translation.
struct MatrixRecord {
  Fixed matrix[3][3];
};
typedef MatrixRecord* MatrixRecordPtr;
static_assert(sizeof(MatrixRecord) == 36);

constexpr Fixed fixed1 = 0x00010000;
constexpr Fract fract1 = 0x40000000;

enum : OSErr {
  noErr = 0,
  unimpErr = -4,          // a value this layer does not implement
  paramErr = -50,
  memFullErr = -108,
  nilHandleErr = -109,
  codecErr = -8960,
  noCodecErr = -8961,     // no decompressor for the image description's codec type
  codecBadDataErr = -8969,
};

// Results of the movie toolbox, files, components, sound and timecode calls.
enum : OSErr {
  dskFulErr = -34,              // no room left on the file system
  ioErr = -36,                  // any other read or write failure
  bdNamErr = -37,               // a path this layer cannot hold
  eofErr = -39,                 // read past the end of a file
  tmfoErr = -42,                // too many files open
  fnfErr = -43,                 // no such file
  dupFNErr = -48,               // the file exists and may not be replaced
  rfNumErr = -51,               // no open file of that reference number
  permErr = -54,                // the file cannot be opened so
  wrPermErr = -61,              // written without write permission
  badFormat = -206,             // a sound format the converter does not take
  notEnoughBufferSpace = -207,  // the output buffer is smaller than the next packet
  siUnknownInfoType = -231,
  couldNotResolveDataRef = -2000,
  badPublicMovieAtom = -2002,   // a movie resource that does not parse
  cantFindHandler = -2003,      // no component of that type and subtype
  invalidMedia = -2008,
  invalidTrack = -2009,
  invalidMovie = -2010,
  invalidSampleTable = -2011,
  invalidDataRef = -2012,
  invalidHandler = -2013,
  invalidDuration = -2014,
  invalidTime = -2015,
  cantPutPublicMovieAtom = -2016,   // the movie resource or its media data do not fit the file's framing
  badEditList = -2017,
  trackNotInMovie = -2030,
  internalQuickTimeError = -2034,
  invalidSampleDescIndex = -2039,
  invalidSampleDescription = -2041,
  dataNotOpenForWrite = -2043,
  dataNoDataRef = -2047,        // a media with no file for its sample references
  noMovieFound = -2048,
  badDataRefIndex = -2050,
  kQTPropertyBadValueSizeErr = -2184,
  kQTPropertyNotSupportedErr = -2195,
};
