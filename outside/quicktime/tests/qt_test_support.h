// An image description as the ProRes decoder fills it, and an off-screen picture to decode into.
#pragma once

#include "quicktime/quicktime.h"

#include <memory>

struct HandleDispose {
  void operator()(ImageDescriptionHandle h) const { DisposeHandle(reinterpret_cast<Handle>(h)); }
};
using DescriptionPtr = std::unique_ptr<ImageDescription*, HandleDispose>;

inline DescriptionPtr NewProResDescription(int16_t width, int16_t height, CodecType type = kProRes422Type) {
  DescriptionPtr desc(reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription))));
  ImageDescription& d = **desc;
  d.idSize = sizeof(ImageDescription);
  d.cType = type;
  d.version = 1;
  d.temporalQuality = codecHighQuality;
  d.spatialQuality = codecHighQuality;
  d.width = width;
  d.height = height;
  d.hRes = 72 << 16;
  d.vRes = 72 << 16;
  d.frameCount = 1;
  d.depth = 24;
  d.clutID = -1;
  return desc;
}

struct GWorldDispose {
  void operator()(OpaqueGrafPort* world) const { DisposeGWorld(world); }
};
using GWorldOwner = std::unique_ptr<OpaqueGrafPort, GWorldDispose>;

inline GWorldOwner NewPicture(int16_t width, int16_t height) {
  GWorldPtr world = nullptr;
  const Rect bounds{0, 0, height, width};
  QTNewGWorld(&world, k24RGBPixelFormat, &bounds, nullptr, nullptr, 0);
  return GWorldOwner(world);
}

inline uint8_t* Pixels(GWorldPtr world) { return reinterpret_cast<uint8_t*>(GetPixBaseAddr(GetGWorldPixMap(world))); }
