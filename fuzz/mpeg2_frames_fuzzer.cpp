// libFuzzer target for what the movie writer and the engine read of long-GOP MPEG-2 frames. The input is a run of
// frames, each a 16-bit little-endian length and its bytes (the rest of the input for the last). Each frame is
// read for its sequence and picture headers and goes through a decode chain and the display order as the writer
// takes it: a picture the chain refuses, or one out of order, goes as a stand-in, and the slots of the frames
// before the first picture follow it. Every slot must be given once, and each repeat picture must read back as
// the picture it was made as.
#include "Mpeg2DecodeChain.h"
#include "Mpeg2DisplayOrder.h"
#include "Mpeg2Headers.h"
#include "Mpeg2RepeatPictures.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CMpeg2DecodeChain engineChain;
  CMpeg2DecodeChain writerChain;
  CMpeg2DisplayOrder order;
  Mpeg2SequenceInfo sequence;
  BOOL haveSequence = FALSE;
  std::set<LONGLONG> slots;
  std::vector<BYTE> repeat;
  Mpeg2PictureInfo last;
  LONG held = 0;
  const auto give = [&slots](LONGLONG slot) {
    if (slot < 0 || !slots.insert(slot).second) std::abort();
  };
  const auto standIn = [&] {
    CMpeg2DisplayOrder::StandIn kind;
    LONGLONG slot = -1;
    const BOOL canMake = haveSequence && CanRepeatMpeg2Pictures(sequence);
    if (!order.TakeStandIn(canMake, &kind, &slot)) std::abort();
    if (canMake && kind != CMpeg2DisplayOrder::StandIn::RepeatLastB) {
      const bool newer = kind == CMpeg2DisplayOrder::StandIn::RepeatNewer;
      const Mpeg2Repeat repeatKind = newer ? Mpeg2Repeat::NewerReference
                                     : kind == CMpeg2DisplayOrder::StandIn::RepeatOlder
                                         ? Mpeg2Repeat::OlderReference
                                         : Mpeg2Repeat::NewerReferenceBefore;
      const LONG reference = order.TemporalReference(slot);
      if (!MakeMpeg2RepeatPicture(sequence, repeatKind, reference, last.topFieldFirst, last.progressiveFrame, &repeat))
        std::abort();
      Mpeg2PictureInfo made;
      if (FAILED(ParseMpeg2Picture(repeat.data(), repeat.size(), &made)) ||
          made.pictureType != (newer ? kMpeg2PPicture : kMpeg2BPicture) ||
          made.temporalReference != (reference & 0x3FF) || made.sequenceHeader)
        std::abort();
    }
    give(slot);
  };
  for (size_t at = 0; at < size;) {
    size_t length = size - at;
    if (length >= 2) {
      length = std::min<size_t>(data[at] | data[at + 1] << 8, length - 2);
      at += 2;
    }
    // An exact copy, so that a read past the frame is seen.
    const std::vector<BYTE> frame(data + at, data + at + length);
    at += length;

    Mpeg2SequenceInfo frameSequence;
    if (FindMpeg2Sequence(frame.data(), frame.size(), &frameSequence) && !haveSequence) {
      sequence = frameSequence;
      haveSequence = TRUE;
    }
    const BOOL decodable = engineChain.Take(frame.data(), frame.size());
    // The writer behind the engine sees the frames the engine refused as empty ones.
    const BOOL taken = writerChain.Take(frame.data(), decodable ? frame.size() : 0);
    if (decodable != taken) std::abort();
    Mpeg2PictureInfo picture;
    if (!taken || FAILED(ParseMpeg2Picture(frame.data(), frame.size(), &picture))) {
      if (order.Decoded() == 0)
        ++held;
      else
        standIn();
      continue;
    }
    const bool first = order.Decoded() == 0;
    if (first && held > 0) order.HoldSlotsBeforeFirstPicture();
    const LONGLONG slot = order.TakePicture(picture);
    if (slot < 0 && first) std::abort();
    last = picture;
    if (slot < 0)
      standIn();
    else
      give(slot);
    for (; first && held > 0; --held) standIn();
  }
  return 0;
}
