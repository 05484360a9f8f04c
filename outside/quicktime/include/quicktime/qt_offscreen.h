// Off-screen pictures (GWorlds). This layer makes 24-bit RGB pictures only: bytes red, green, blue, rows of
// exactly width x 3 bytes, top row first, cleared to black when made.
#pragma once

#include "quicktime/qt_types.h"

struct OpaqueGrafPort;
typedef OpaqueGrafPort* CGrafPtr;
typedef CGrafPtr GWorldPtr;

struct PixMap;
typedef PixMap** PixMapHandle;

struct ColorTable;
typedef ColorTable** CTabHandle;
struct GDevice;
typedef GDevice** GDHandle;

typedef uint32_t GWorldFlags;

constexpr OSType k24RGBPixelFormat = 0x00000018;

// noErr, paramErr for a missing argument or an empty rectangle, unimpErr for another pixel format, a colour
// table, a device or flags, memFullErr.
OSErr QTNewGWorld(GWorldPtr* offscreenGWorld, OSType pixelFormat, const Rect* boundsRect, CTabHandle cTable,
                  GDHandle aGDevice, GWorldFlags flags);
void DisposeGWorld(GWorldPtr offscreenGWorld);

PixMapHandle GetGWorldPixMap(GWorldPtr offscreenGWorld);
// The pixels never move: locking always succeeds.
Boolean LockPixels(PixMapHandle pm);
void UnlockPixels(PixMapHandle pm);
Ptr GetPixBaseAddr(PixMapHandle pm);
int32_t GetPixRowBytes(PixMapHandle pm);
