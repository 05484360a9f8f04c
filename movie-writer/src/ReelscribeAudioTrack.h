// The writer thread's record of one audio track.
#pragma once

#include "ReelscribeThread.h"

struct CReelscribeThread::AudioTrackState {
  AudioTrackState() = default;
  AudioTrackState(const AudioTrackState&) = delete;
  AudioTrackState& operator=(const AudioTrackState&) = delete;
  ~AudioTrackState() {
    if (converter) SoundConverterClose(converter);
  }

  std::unique_ptr<BYTE[]> gather;   // this track's samples of the step, de-interleaved from the step's PCM
  size_t gatherCapacity = 0;
  size_t gatherFill = 0;
  std::unique_ptr<BYTE[]> packed;   // AAC packets of the step
  size_t packedCapacity = 0;
  size_t packedOffset = 0;
  Track track = nullptr;
  Media media = nullptr;
  BYTE enabled = 1;
  SoundConverter converter = nullptr;   // AAC tracks only
  uint32_t primingFrames = 0;           // the encoder's silence before the first sample (AAC tracks)
  int64_t sourceFrames = 0;             // sample frames of the source given to the track
  std::vector<PendingEntry> pending;    // the step's entries: in the gathering buffer (PCM) or the packed one (AAC)
};
