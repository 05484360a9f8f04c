#include "dv_encoder.h"

#include "dv_profiles.h"

#include <cmath>

namespace {

constexpr LONG kDvcpro50BitRate = 50000000;

}  // namespace

std::span<const com::InterfaceEntry> CDvEncoder::InterfaceTable() {
  static const com::InterfaceEntry kTable[] = {COM_INTERFACE_ENTRY(CDvEncoder, IVideoCompressor)};
  return kTable;
}

HRESULT CDvEncoder::InitEncoder(const VideoInitArgs& args) {
  const DvFamily family = args.codecParam1 == 0              ? DvFamily::Dv
                          : args.bitRate == kDvcpro50BitRate ? DvFamily::Dvcpro50
                                                             : DvFamily::Dvcpro;
  const bool fiftyHertz = std::fabs(args.frameRate - 25.0) < 0.01;
  const DvProfile* profile = FindDvProfile(family, fiftyHertz);
  if (!profile || args.width != profile->width || args.height != profile->height) return E_INVALIDARG;
  AvStreamSetup setup;
  setup.encoder.id = AV_CODEC_ID_DVVIDEO;
  setup.encoder.width = profile->width;
  setup.encoder.height = profile->height;
  setup.encoder.format = profile->format;
  setup.encoder.timeBase = profile->frameDuration;
  // DV frames are interlaced, lower field first.
  setup.interlaced = true;
  setup.topFieldFirst = false;
  // DV frames code alone, each into the format's fixed size: the pool's threads encode them.
  return OpenEncoder(setup, {.standaloneFrameBytes = profile->frameBytes}, "CDvEncoder");
}
