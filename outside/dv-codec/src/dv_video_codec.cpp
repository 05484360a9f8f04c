#include "dv_video_codec.h"

std::span<const com::InterfaceEntry> CDvVideoCodec::InterfaceTable() {
  static const com::InterfaceEntry kTable[] = {COM_INTERFACE_ENTRY(CDvVideoCodec, IDvVideoCodec)};
  return kTable;
}
