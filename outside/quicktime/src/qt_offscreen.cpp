#include "qt_offscreen_internal.h"
#include "qt_sequences.h"

#include <new>

OSErr QTNewGWorld(GWorldPtr* offscreenGWorld, OSType pixelFormat, const Rect* boundsRect, CTabHandle cTable,
                  GDHandle aGDevice, GWorldFlags flags) {
  if (!offscreenGWorld || !boundsRect) return paramErr;
  *offscreenGWorld = nullptr;
  if (pixelFormat != k24RGBPixelFormat || cTable || aGDevice || flags) return unimpErr;
  const int32_t width = int32_t{boundsRect->right} - boundsRect->left;
  const int32_t height = int32_t{boundsRect->bottom} - boundsRect->top;
  if (width <= 0 || height <= 0) return paramErr;
  auto* world = new (std::nothrow) OpaqueGrafPort;
  if (!world) return memFullErr;
  world->width = width;
  world->height = height;
  world->rowBytes = width * 3;
  world->pixels = win32::AllocateVirtualBytes(static_cast<size_t>(world->rowBytes) * height);
  if (!world->pixels) {
    delete world;
    return memFullErr;
  }
  world->pixMap.world = world;
  world->pixMapMaster = &world->pixMap;
  *offscreenGWorld = world;
  return noErr;
}

void DisposeGWorld(GWorldPtr offscreenGWorld) {
  if (!offscreenGWorld) return;
  DetachPortFromSequences(offscreenGWorld);
  ForgetCompressionPicture(offscreenGWorld);
  delete offscreenGWorld;
}

PixMapHandle GetGWorldPixMap(GWorldPtr offscreenGWorld) {
  return offscreenGWorld ? &offscreenGWorld->pixMapMaster : nullptr;
}

Boolean LockPixels(PixMapHandle pm) { return pm != nullptr; }

void UnlockPixels(PixMapHandle) {}

Ptr GetPixBaseAddr(PixMapHandle pm) {
  return pm ? reinterpret_cast<Ptr>((*pm)->world->pixels.get()) : nullptr;
}

int32_t GetPixRowBytes(PixMapHandle pm) { return pm ? (*pm)->world->rowBytes : 0; }
