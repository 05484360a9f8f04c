// The outside DV encoders (OutsideEncoders.h): one behaviour behind two CLSIDs.
#pragma once

#include "av_compressor.h"

#include "com/object.h"
#include "encoders/OutsideEncoders.h"

#include <span>

class CDvEncoder final : public com::CObjectRoot<CDvEncoder, CAvCompressorCore> {
 public:
  static std::span<const com::InterfaceEntry> InterfaceTable();

 protected:
  // Picks the DV format from codecParam1, the bit rate and the frame rate, and opens the encoder: E_INVALIDARG
  // for a raster that is not the format's.
  HRESULT InitEncoder(const VideoInitArgs& args) override;
};
